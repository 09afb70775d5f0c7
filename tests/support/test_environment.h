// The environment a test program sets up before its first test: Qt draws
// offscreen with the software scene graph. Run by CTest (which sets
// TARLIX_UNDER_CTEST) these values always win, so a desktop session's own
// settings never leak into the suite; run by hand, values already set are kept.
#pragma once

#include <cstdlib>

namespace tarlix::testing {

inline void prepareTestEnvironment() {
  const char* underCTest = std::getenv("TARLIX_UNDER_CTEST");
  const int overwrite = underCTest && *underCTest ? 1 : 0;
  for (const auto& [name, value] : {std::pair{"QT_QPA_PLATFORM", "offscreen"}, std::pair{"QT_QUICK_BACKEND", "software"}}) {
    const char* current = std::getenv(name);
    if (overwrite || !current || !*current) ::setenv(name, value, 1);
  }
}

}  // namespace tarlix::testing
