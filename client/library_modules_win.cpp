#include "library_modules.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

namespace tarlix {

namespace {
constexpr DWORD kLongPathChars = 32768;
}  // namespace

QString applicationLibraryFolder() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&applicationLibraryFolder), &module)) {
    return {};
  }
  std::wstring path(kLongPathChars, L'\0');
  const DWORD length = GetModuleFileNameW(module, path.data(), kLongPathChars);
  if (length == 0 || length >= kLongPathChars) return {};
  return QFileInfo(QString::fromWCharArray(path.data(), static_cast<int>(length))).absolutePath();
}

void shareLibraryFolderWithPlugins(const QString& folder) {
  // The toolkit loads plugins by full path; their own libraries are then
  // looked for next to the program (the install folder), not in data\ where
  // they lie. One folder serves the whole process, so it is set once.
  static bool shared = false;
  if (shared || folder.isEmpty()) return;
  shared = SetDllDirectoryW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(folder).utf16())) != 0;
}

}  // namespace tarlix
