#pragma once

// Windows: opening a link with the signed-in user's normal rights from an
// elevated process. Plain Win32/COM, no Qt, so it builds with any Windows
// toolchain and is checked on its own.

#include <string>

namespace tarlix::shell {

// True when this process runs elevated (UAC).
bool processIsElevated();

// Opens `target` (an already checked link) with its default handler. An
// elevated process asks the desktop shell (Explorer) to run it, so the
// browser never inherits the elevation; when the desktop shell is not there,
// nothing is started and the answer is false. A process that is not elevated
// opens it directly.
bool openUnelevated(const std::wstring& target);

}  // namespace tarlix::shell
