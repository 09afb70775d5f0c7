#pragma once

// The kill switch's filtering engine on Windows: Windows Filtering Platform
// management calls on one session (dynamic for the standard kill switch,
// lasting for the strict one), and the IP Helper alias lookup.

#include "tarlix/host/kill_switch.h"

namespace tarlix::host {

class Win32FilterEngine : public FilterEngine {
 public:
  Win32FilterEngine() = default;
  ~Win32FilterEngine() override;
  Win32FilterEngine(const Win32FilterEngine&) = delete;
  Win32FilterEngine& operator=(const Win32FilterEngine&) = delete;

  std::uint32_t openSession(SessionKind kind) override;
  void closeSession() override;
  std::uint32_t addProvider() override;
  std::uint32_t addSublayer() override;
  std::uint32_t deleteSublayer() override;
  std::uint32_t deleteProvider() override;
  std::uint32_t beginTransaction() override;
  std::uint32_t commitTransaction() override;
  std::uint32_t abortTransaction() override;
  std::uint32_t addFilter(const FilterSpec& filter, std::uint64_t* filterId) override;
  std::uint32_t deleteFilter(std::uint64_t filterId) override;
  std::uint32_t createProviderFilterEnum(EnumHandle* handle) override;
  std::uint32_t enumFilters(EnumHandle handle, std::uint32_t maxCount, std::vector<std::uint64_t>* filterIds) override;
  void destroyFilterEnum(EnumHandle handle) override;
  std::uint32_t interfaceAliasToLuid(const std::u16string& alias, std::uint64_t* luid) override;

 private:
  void* engine_ = nullptr;  // HANDLE of the filtering-engine session
};

}  // namespace tarlix::host
