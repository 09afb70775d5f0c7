// Windows: the package name is the "InternalName" entry of the host
// executable's version resource.
#include "services/app_env.h"

#include <windows.h>

#include <vector>

namespace tarlix {

// Goes from path to version block to translation list to string, and returns nothing at the first
// step that fails; loadEnvWith then treats the build as not dev.
std::optional<QString> platformPackageName() {
  wchar_t path[MAX_PATH * 2];
  const DWORD len = GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
  // A full buffer means a truncated path, which could name another file.
  if (len == 0 || len >= std::size(path)) return std::nullopt;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(path, 0, size, data.data())) return std::nullopt;

  struct LangCodePage { WORD language; WORD codePage; };
  LangCodePage* translations = nullptr;
  UINT translationBytes = 0;
  // The size test makes sure that a first entry exists before translations[0] is read.
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translations), &translationBytes) ||
      translationBytes < sizeof(LangCodePage)) {
    return std::nullopt;
  }
  wchar_t query[64];
  swprintf(query, std::size(query), L"\\StringFileInfo\\%04x%04x\\InternalName",
           translations[0].language, translations[0].codePage);
  wchar_t* value = nullptr;
  UINT valueChars = 0;
  if (!VerQueryValueW(data.data(), query, reinterpret_cast<void**>(&value), &valueChars) ||
      value == nullptr) {
    return std::nullopt;
  }
  // The value points into the local block, so it is copied into a QString before the block is
  // freed.
  return QString::fromWCharArray(value);
}

}  // namespace tarlix
