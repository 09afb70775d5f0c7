#include "services/machine_guid.h"

#include <windows.h>

namespace tarlix::machine {

namespace {
constexpr wchar_t kCryptographyKey[] = L"SOFTWARE\\Microsoft\\Cryptography";
constexpr wchar_t kMachineGuidValue[] = L"MachineGuid";
// A GUID text is 36 characters; room for a longer value and the end mark.
constexpr DWORD kValueChars = 128;
}  // namespace

std::optional<std::wstring> readWindowsMachineGuid() {
  wchar_t value[kValueChars] = {0};
  DWORD bytes = sizeof(value);
  // The 64-bit view: a 32-bit view would be redirected under WOW64.
  const LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, kCryptographyKey, kMachineGuidValue,
                                      RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value, &bytes);
  if (status != ERROR_SUCCESS) return std::nullopt;
  std::wstring guid(value);
  if (guid.empty()) return std::nullopt;
  return guid;
}

}  // namespace tarlix::machine
