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
// Values of the wrong kind (a text where a number belongs, a fraction) or out
// of bounds (code 0-255, delay_ms and linger_ms up to 600000, count up to
// 100000000, width up to 1048576) are refused with one error line naming the
// value, before anything runs. An unknown mode runs as "stay".
// Signals keep their default actions, and the program ends with the process
// that started it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config_check.h"

namespace tarlix::standin {

// The control object of `config`, or null when it has none.
const Json* controlBlock(const Json& config);

// What a control object asks for, its values checked.
struct ControlPlan {
  enum class Mode { Stay, Exit, IgnoreTerminate, Lines, Partial, Args };
  Mode mode = Mode::Stay;
  int exitCode = 0;
  int delayMs = 0;
  std::int64_t lineCount = 0;
  int lineWidth = 0;
  bool stayAfterLines = false;
  int lingerMs = 0;
};

// The plan of a control object; empty with `error` set (for example
// "test.width: must be an integer from 0 to 1048576") when a value has the
// wrong kind or is out of bounds.
std::optional<ControlPlan> readControlBlock(const Json& control, std::string& error);

// Runs the plan; returns the exit code (some modes never return).
int runControlBlock(const ControlPlan& plan, const std::vector<std::string>& args, const std::string& configText);

}  // namespace tarlix::standin
