// The Windows link opener's own checks, built with mingw-w64 and run under
// wine: the elevation query answers, and targets that are not a plain link
// text are refused before anything is asked of the shell.
#include "services/shell_open.h"

#include <cstdio>
#include <string>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "PASS" : "FAIL", what);
  if (!ok) ++failures;
}

}  // namespace

int main() {
  const bool elevated = tarlix::shell::processIsElevated();
  std::printf("INFO process elevated: %s\n", elevated ? "yes" : "no");
  check(tarlix::shell::processIsElevated() == elevated, "elevation query is stable");

  struct Case {
    std::wstring target;
    const char* what;
  };
  const Case refused[] = {
      {L"", "empty target refused"},
      {std::wstring(L"https://example.com/\n") + L"calc.exe", "newline in target refused"},
      {std::wstring(L"https://example.com/") + wchar_t(0x7F), "DEL in target refused"},
      {std::wstring(L"https://example.com/a") + wchar_t(0) + L"b", "NUL in target refused"},
      {L"https://example.com/" + std::wstring(9000, L'a'), "overlong target refused"},
  };
  for (const Case& c : refused) check(!tarlix::shell::openUnelevated(c.target), c.what);

  std::printf("%s\n", failures == 0 ? "ALL PASSED" : "FAILURES");
  return failures == 0 ? 0 : 1;
}
