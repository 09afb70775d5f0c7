#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace tarlix {

// Runs one tarlixctl command. `args` excludes the program name. Reads the
// input document from `in`, writes the result to `out` and returns 0; bad
// arguments or bad input write one English line to `err` and return 2.
int runTarlixctl(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err);

}  // namespace tarlix
