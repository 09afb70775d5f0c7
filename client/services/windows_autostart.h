#pragma once

// Start with the user's session, without Qt so that it builds anywhere.
//
// Windows: the value "TarlixVPN" under
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run, of type
// REG_SZ, holding the quoted path of the running program and " --minimized".
// Linux: the desktop entry "tarlix-vpn.desktop" in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart) whose Exec line runs
// the running program with "--minimized".
//
// No operation reports failure: a failed write or delete goes unnoticed and
// isEnabled() turns every error into false.

#include <optional>
#include <string>

namespace tarlix {

class WindowsAutostart {
 public:
#ifdef _WIN32
  using Text = std::wstring;
#else
  using Text = std::string;
#endif

  // True when the entry can be read (an empty value counts).
  static bool isEnabled();
  // Writes the entry for the running program.
  static void enable();
  // Removes the entry; nothing happens when there is none.
  static void deleteRunValue();

  // The entry's command text, or nothing.
  static std::optional<Text> readRunValue();
  static void writeRunValue(const Text& text);
  // The command text that starts `programPath` minimised.
  static Text commandFor(const Text& programPath);
  // Full path of the running program (empty when unknown).
  static Text currentProgramPath();

#ifdef _WIN32
  static constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  static constexpr const wchar_t* kValueName = L"TarlixVPN";
  static std::optional<Text> readString(const Text& valueName);
  static void writeString(const Text& valueName, const Text& text);
#else
  static constexpr const char* kEntryName = "tarlix-vpn.desktop";
  // Full path of the desktop entry file.
  static std::string entryPath();
#endif
};

}  // namespace tarlix
