/*
 * Finds the path of the running executable, loads its version block and looks up one string in it.
 * A step that fails returns an empty text, which buildNumberFromVersion turns into 0.
 */
#include "app_build_number.h"

#include <windows.h>

#include <vector>

namespace tarlix {

// "ProductVersion" of the host executable's version block, in the first
// translation it lists.
QString runningProgramVersion() {
  wchar_t path[32768];
  const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  // A length equal to the buffer size means the path was cut short, so it counts as a failure.
  if (length == 0 || length >= std::size(path)) return {};
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(path, 0, size, block.data())) return {};
  struct Translation {
    WORD language;
    WORD codePage;
  };
  Translation* translations = nullptr;
  UINT translationsSize = 0;
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                      &translationsSize) ||
      translationsSize < sizeof(Translation)) {
    return {};
  }
  wchar_t query[64];
  // Both numbers are written as four hex digits: language 0x0409 with code page 0x04b0 looks under
  // "040904b0".
  swprintf(query, std::size(query), L"\\StringFileInfo\\%04x%04x\\ProductVersion", translations[0].language,
           translations[0].codePage);
  wchar_t* value = nullptr;
  UINT valueSize = 0;
  if (!VerQueryValueW(block.data(), query, reinterpret_cast<void**>(&value), &valueSize) || valueSize == 0) return {};
  return QString::fromWCharArray(value).trimmed();
}

}  // namespace tarlix
