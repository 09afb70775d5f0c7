/*
 * Keeps the autostart command as a string value in the current user's Run key, which needs no
 * administrator rights. The general read and write functions take a value name, and the wrappers
 * supply the fixed one. Each registry operation opens the key with only the access it needs and
 * closes it again, and errors are dropped.
 */
#include "services/windows_autostart.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace tarlix {

std::optional<WindowsAutostart::Text> WindowsAutostart::readString(const Text& valueName) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;

  std::optional<Text> result;
  DWORD type = 0;
  DWORD size = 0;
  // The first query passes no buffer and learns only the type and the size in bytes.
  if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      type == REG_SZ) {
    if (size == 0) {
      result = Text();
    } else {
      // Two bytes make one character, so an odd last byte is dropped. The value may change between
      // the two queries, which is why the second one checks the type again and fails if the data
      // has grown.
      std::vector<wchar_t> buffer(size / 2);
      DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
      if (!buffer.empty() &&
          RegQueryValueExW(key, valueName.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()),
                           &bytes) == ERROR_SUCCESS &&
          type == REG_SZ) {
        const size_t units = std::min<size_t>(buffer.size(), bytes / sizeof(wchar_t));
        // Registry strings may lack a terminator or carry extra ones, so the text ends at the
        // first null or at the end of the data: "ab" stored in 6 bytes gives length 2.
        size_t length = 0;
        while (length < units && buffer[length] != L'\0') ++length;
        result = Text(buffer.data(), length);
      }
    }
  }
  RegCloseKey(key);
  return result;
}

void WindowsAutostart::writeString(const Text& valueName, const Text& text) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  // The size is in bytes and includes the terminator: 10 characters take 22 bytes.
  const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  RegSetValueExW(key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes);
  RegCloseKey(key);
}

std::optional<WindowsAutostart::Text> WindowsAutostart::readRunValue() { return readString(kValueName); }

void WindowsAutostart::writeRunValue(const Text& text) { writeString(kValueName, text); }

void WindowsAutostart::deleteRunValue() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, kValueName);
  RegCloseKey(key);
}

WindowsAutostart::Text WindowsAutostart::currentProgramPath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return Text();
    // A result equal to the buffer size means the path was cut off, so the buffer doubles from 260
    // up to 33280 characters before the search gives up.
    if (length < buffer.size()) return Text(buffer.data(), length);
    if (buffer.size() >= 32768) return Text();
    buffer.resize(buffer.size() * 2);
  }
}

// Quotes keep a path with spaces together; Windows file names cannot contain a double quote, so
// nothing needs escaping.
WindowsAutostart::Text WindowsAutostart::commandFor(const Text& programPath) {
  return L"\"" + programPath + L"\" --minimized";
}

bool WindowsAutostart::isEnabled() { return readRunValue().has_value(); }

void WindowsAutostart::enable() { writeRunValue(commandFor(currentProgramPath())); }

}  // namespace tarlix
