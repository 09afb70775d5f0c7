// The Windows autostart entry against a real registry (run under wine).
// Prints one line per check and exits non-zero when any check fails.
#include "services/windows_autostart.h"

#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using tarlix::WindowsAutostart;

namespace {

// Counts failed checks over the whole run; main turns it into the exit code, so one failure does
// not stop the later checks.
int failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "PASS" : "FAIL", what);
  if (!ok) ++failures;
}

struct RawValue {
  DWORD type = 0;
  std::vector<BYTE> data;
};

// Reads through the registry API and not through readRunValue, so a mistake made the same way in
// writing and reading still shows. A missing key and a missing value both give nothing.
std::optional<RawValue> readRaw() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, WindowsAutostart::kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  RawValue value;
  DWORD size = 0;
  // The first call passes no buffer and only fetches type and size; the second one fetches the
  // data.
  LONG status = RegQueryValueExW(key, WindowsAutostart::kValueName, nullptr, &value.type, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    value.data.resize(size);
    status = RegQueryValueExW(key, WindowsAutostart::kValueName, nullptr, &value.type,
                              value.data.empty() ? nullptr : value.data.data(), &size);
    // The second call stores the number of bytes it really copied in size, so the vector is cut to
    // that.
    value.data.resize(size);
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

// The byte count is stored as given, and no terminating zero is added. That lets the checks store
// text without a terminator or with no data at all.
void writeRaw(DWORD type, const void* data, DWORD bytes) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, WindowsAutostart::kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    check(false, "create the Run key for the test");
    return;
  }
  RegSetValueExW(key, WindowsAutostart::kValueName, 0, type, static_cast<const BYTE*>(data), bytes);
  RegCloseKey(key);
}

std::wstring modulePath() {
  wchar_t buffer[32768];
  // The returned length leaves out the terminating zero. On failure it is 0 and the result is an
  // empty string.
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
  return std::wstring(buffer, length);
}

}  // namespace

// The checks work on the current user's real value under this name: they overwrite it several
// times and delete it at the end. Each block relies on the state that the one before it left
// behind.
int main() {
  // The Run key exists on a real system; make sure it does here too.
  writeRaw(REG_SZ, L"", 0);
  // Removes the value but keeps the key, so the next delete meets an existing key without the
  // value.
  WindowsAutostart::deleteRunValue();

  // Deleting when nothing is there does nothing.
  WindowsAutostart::deleteRunValue();
  check(!readRaw().has_value(), "delete when absent leaves no value");
  check(!WindowsAutostart::isEnabled(), "absent value is not enabled");
  check(!WindowsAutostart::readRunValue().has_value(), "absent value reads as nothing");

  // Enable writes the quoted program path and the flag, with the zero.
  WindowsAutostart::enable();
  const std::wstring expected = L"\"" + modulePath() + L"\" --minimized";
  const auto raw = readRaw();
  check(raw.has_value(), "enable writes the value");
  if (raw) {
    check(raw->type == REG_SZ, "the value is REG_SZ");
    // A wchar_t has two bytes on Windows: a command of 30 characters takes 2 x 31 = 62 bytes with
    // its zero.
    check(raw->data.size() == 2 * (expected.size() + 1), "byte count is 2 x (characters + 1)");
    // Drops the terminator from the length. The condition keeps data shorter than one character
    // from wrapping 0 - 1 to a huge length.
    const std::wstring stored(reinterpret_cast<const wchar_t*>(raw->data.data()),
                              raw->data.size() / 2 > 0 ? raw->data.size() / 2 - 1 : 0);
    check(stored == expected, "data is the quoted program path and --minimized");
    check(raw->data.size() >= 2 && raw->data[raw->data.size() - 1] == 0 && raw->data[raw->data.size() - 2] == 0,
          "data ends with a zero character");
  }
  check(WindowsAutostart::isEnabled(), "enabled after enable");
  check(WindowsAutostart::readRunValue() == expected, "read back equals the written command");
  // Ties the check to the program's file name, so renaming the executable means changing this
  // text.
  check(expected.find(L"autostart_wine_check") != std::wstring::npos, "the path names this program");

  // Other kinds of values.
  const wchar_t expandText[] = L"%SystemRoot%\\app.exe";
  writeRaw(REG_EXPAND_SZ, expandText, sizeof expandText);
  check(!WindowsAutostart::isEnabled(), "REG_EXPAND_SZ counts as not enabled");

  const DWORD number = 1;
  writeRaw(REG_DWORD, &number, sizeof number);
  check(!WindowsAutostart::isEnabled(), "REG_DWORD counts as not enabled");

  // Zero bytes of data, not even a terminator: the value's presence and type decide that it is
  // enabled, not its content.
  writeRaw(REG_SZ, L"", 0);
  check(WindowsAutostart::isEnabled(), "empty REG_SZ counts as enabled");
  check(WindowsAutostart::readRunValue() == std::wstring(), "empty REG_SZ reads as empty text");

  const wchar_t unterminated[] = {L'a', L'b', L'c'};
  // Six bytes for three characters with no zero after them, so the reader has to go by the byte
  // count.
  writeRaw(REG_SZ, unterminated, sizeof unterminated);
  check(WindowsAutostart::readRunValue() == std::wstring(L"abc"), "data without zero reads all characters");

  const wchar_t early[] = L"ab\0cd";
  // The literal has six characters, a, b, zero, c, d and the final zero, so 12 bytes are stored
  // and the reader must stop after the second character.
  writeRaw(REG_SZ, early, sizeof early);
  check(WindowsAutostart::readRunValue() == std::wstring(L"ab"), "text ends at the first zero");

  WindowsAutostart::deleteRunValue();
  check(!WindowsAutostart::isEnabled(), "deleted value is not enabled");

  std::printf("%s\n", failures == 0 ? "autostart registry checks passed" : "autostart registry checks FAILED");
  return failures == 0 ? 0 : 1;
}
