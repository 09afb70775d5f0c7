/*
 * Keeps the autostart setting as a desktop entry file and reads it back; nothing is cached, so the
 * file alone decides the state. Enabling finds the program's path, quotes it as a command and
 * writes the entry, while the enabled check asks whether reading yields a command text. Two layers
 * of escaping apply: commandFor quotes for the Exec syntax, and the writer then escapes the result
 * as a string value. Reading removes only the second layer, so it returns what was passed to the
 * writer. Without a usable folder each file operation does nothing.
 */
#include "services/windows_autostart.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <unistd.h>

namespace tarlix {

namespace {

namespace fs = std::filesystem;

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  // Text of blanks only has no first character to keep, and substr would throw with npos as its
  // start.
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Escapes of a desktop entry's string values.
std::string escapeValue(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      // Also doubles the backslashes that commandFor adds: a dollar sign in the path becomes \$ in
      // the command and \\$ in the file.
      case '\\': out += "\\\\"; break;
      // A raw line break would end the Exec line and turn the rest of the command into a separate
      // line of the entry.
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

// Reverses escapeValue in one pass from left to right, so an escaped backslash followed by n stays
// a backslash and an n, not a line break. A lone backslash at the end and unknown escapes are kept
// as they are.
std::string unescapeValue(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    switch (next) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      default: out += '\\'; out += next;
    }
  }
  return out;
}

bool isFalse(const std::string& value) { return value == "false"; }
bool isTrue(const std::string& value) { return value == "true"; }

}  // namespace

std::string WindowsAutostart::entryPath() {
  std::string base;
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  // An unset, empty or relative value falls back to HOME, which must be absolute too; otherwise
  // the path is empty and callers stop.
  if (configHome != nullptr && configHome[0] == '/') {
    base = configHome;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return {};
    base = std::string(home) + "/.config";
  }
  return base + "/autostart/" + kEntryName;
}

// Nothing means no active entry; an empty text means an entry without an Exec line, which still
// counts as enabled.
std::optional<WindowsAutostart::Text> WindowsAutostart::readRunValue() {
  const std::string path = entryPath();
  if (path.empty()) return std::nullopt;
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;

  bool inEntry = false;
  bool sawEntry = false;
  std::optional<std::string> exec;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string trimmed = trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    if (trimmed.front() == '[') {
      // Any other group header ends the entry's group, so an Exec line of a desktop action is not
      // picked up.
      inEntry = trimmed == "[Desktop Entry]";
      sawEntry = sawEntry || inEntry;
      continue;
    }
    if (!inEntry) continue;
    // Splits at the first equals sign, because the command itself may contain more.
    const auto equals = trimmed.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = trim(trimmed.substr(0, equals));
    const std::string value = trim(trimmed.substr(equals + 1));
    // An entry the desktop is told to ignore does not start anything.
    if (key == "Hidden" && isTrue(value)) return std::nullopt;
    if (key == "X-GNOME-Autostart-enabled" && isFalse(value)) return std::nullopt;
    // The first Exec line wins, but reading goes on because a later line may still disable the
    // entry.
    if (key == "Exec" && !exec) exec = unescapeValue(value);
  }
  if (!sawEntry) return std::nullopt;
  return exec.value_or(std::string());
}

void WindowsAutostart::writeRunValue(const Text& text) {
  const std::string path = entryPath();
  if (path.empty()) return;
  std::error_code error;
  const fs::path target(path);
  // An existing folder is not an error, so the error code is tested and not the return value.
  fs::create_directories(target.parent_path(), error);
  if (error) return;

  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Tarlix VPN\n"
        << "Exec=" << escapeValue(text) << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
  // Written beside the target and moved over it, so a reader never sees half a file.
  const fs::path temporary = target.parent_path() / ("." + std::string(kEntryName) + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << entry.str();
    // Pushes buffered data out so that a full disk shows in the stream state before the rename.
    out.flush();
    if (!out) {
      out.close();
      fs::remove(temporary, error);
      return;
    }
  }
  // Source and target share a folder, so the rename replaces the old entry in one step. If it
  // fails, the old entry stays and the temporary file is removed.
  fs::rename(temporary, target, error);
  if (error) fs::remove(temporary, error);
}

void WindowsAutostart::deleteRunValue() {
  const std::string path = entryPath();
  if (path.empty()) return;
  std::error_code error;
  fs::remove(path, error);
}

WindowsAutostart::Text WindowsAutostart::currentProgramPath() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? Text() : self.string();
}

WindowsAutostart::Text WindowsAutostart::commandFor(const Text& programPath) {
  // Exec quoting: the path in double quotes with ", `, $ and \ escaped; a
  // percent sign is doubled so it is not taken for a field code.
  std::string quoted = "\"";
  // A folder named "50% off" becomes "50%% off" inside the quotes.
  for (const char c : programPath) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += "\"";
  return quoted + " --minimized";
}

bool WindowsAutostart::isEnabled() { return readRunValue().has_value(); }

void WindowsAutostart::enable() {
  const Text program = currentProgramPath();
  // Without a path the entry would hold a command that starts nothing.
  if (program.empty()) return;
  writeRunValue(commandFor(program));
}

}  // namespace tarlix
