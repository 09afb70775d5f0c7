#pragma once

// Windows: the machine GUID read straight from the registry
// (HKLM\SOFTWARE\Microsoft\Cryptography, value MachineGuid, 64-bit view).
// No program is started for it: an elevated process that ran "reg" by name
// could be made to run a planted "reg.exe". Plain Win32, no Qt, so it is
// checked on its own under wine.

#include <optional>
#include <string>

namespace tarlix::machine {

// The value as stored (a GUID text without braces), or none when the key or
// value is missing, not a text, or empty.
std::optional<std::wstring> readWindowsMachineGuid();

}  // namespace tarlix::machine
