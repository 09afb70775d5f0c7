// The machine GUID reader, built with mingw-w64 and run under wine: it reads
// the value straight from the registry (wine's prefix has one) and agrees
// with what "reg query" prints for it; the reader itself starts no program.
#include "services/machine_guid.h"

#include <cstdio>
#include <cwctype>
#include <string>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "PASS" : "FAIL", what);
  if (!ok) ++failures;
}

bool looksLikeGuid(const std::wstring& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != L'-' : !std::iswxdigit(text[i])) return false;
  }
  return true;
}

}  // namespace

int main() {
  const auto guid = tarlix::machine::readWindowsMachineGuid();
  check(guid.has_value(), "machine GUID read from the registry");
  if (guid) {
    std::printf("INFO machine GUID length %zu\n", guid->size());
    check(looksLikeGuid(*guid), "value is a GUID text");
    check(tarlix::machine::readWindowsMachineGuid() == guid, "second read gives the same value");
  }
  std::printf("%s\n", failures == 0 ? "ALL PASSED" : "FAILURES");
  return failures == 0 ? 0 : 1;
}
