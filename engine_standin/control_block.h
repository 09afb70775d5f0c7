// The stand-in's control block, for tests of the code that runs an engine
// program (start, output, stop, failures) rather than of the configuration.
// A configuration whose top level holds a "test" object is not checked as an
// engine configuration; the stand-in does what the object says instead:
//   {"mode": "stay"}                 print "ready", run until terminated (the default)
//   {"mode": "exit", "code": N, "delay_ms": M}
//                                    exit with N after M ms
//   {"mode": "ignore_term"}          ignore SIGTERM, print "ignoring terminate", run on
//   {"mode": "lines", "count": N, "width": W, "then": "exit"|"stay"}
//                                    print N numbered lines padded by W characters
//   {"mode": "partial", "linger_ms": M}
//                                    lines split across writes (a UTF-8 character
//                                    too), CR LF and CR ends, a last line without
//                                    end, on stdout and stderr; exit 0 after M ms
//   {"mode": "args"}                 print "arg=" per argument, "cwd=" the working
//                                    folder and "config=" the configuration text,
//                                    then run until terminated
// Signals keep their default actions, and the program ends with the process
// that started it.
#pragma once

#include <string>
#include <vector>

#include "config_check.h"

namespace tarlix::standin {

// The control object of `config`, or null when it has none.
const Json* controlBlock(const Json& config);

// Runs the control object; returns the exit code (some modes never return).
int runControlBlock(const Json& control, const std::vector<std::string>& args, const std::string& configText);

}  // namespace tarlix::standin
