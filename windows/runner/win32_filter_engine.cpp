/*
 * Translates the kill switch's platform-neutral filter descriptions into Windows Filtering
 * Platform structures and passes them to one engine session. The session handle in engine_ is
 * shared by the management calls, so openSession must succeed before them; the alias lookup alone
 * does without it. Objects build on each other: the provider comes first, then the sublayer that
 * names it, then filters that name both, and removal runs the other way. Status codes go back to
 * the caller unchanged, which leaves the decision to commit or abort a transaction there. The
 * provider key ties the filters together, so a later session can find and delete them.
 */
#include "win32_filter_engine.h"

#include "win32_text.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <fwpmu.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <string>
#include <vector>

namespace tarlix::host {

namespace {

// Identifiers of the filtering layers and condition fields the kill switch
// uses (not all of them are declared by every SDK's headers).
constexpr GUID kLayerAleAuthConnectV4 = {0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
constexpr GUID kLayerAleAuthConnectV6 = {0x4a72393b, 0x319f, 0x44bc, {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4}};
constexpr GUID kLayerAleAuthRecvAcceptV4 = {
    0xe1cd9fe7, 0xf4b5, 0x4273, {0x96, 0xc0, 0x59, 0x2e, 0x48, 0x7b, 0x86, 0x50}};
constexpr GUID kLayerAleAuthRecvAcceptV6 = {
    0xa3b42c97, 0x9f04, 0x4672, {0xb8, 0x7e, 0xce, 0xe9, 0xc4, 0x83, 0x25, 0x7f}};
constexpr GUID kConditionFlags = {0x632ce23b, 0x5167, 0x435c, {0x86, 0xd7, 0xe9, 0x03, 0x68, 0x4a, 0xa8, 0x0c}};
constexpr GUID kConditionIpProtocol = {0x3971ef2b, 0x623e, 0x4f9a, {0x8c, 0xb1, 0x6e, 0x79, 0xb8, 0x06, 0xb9, 0xa7}};
constexpr GUID kConditionIpLocalPort = {0x0c1ba1af, 0x5765, 0x453f, {0xaf, 0x22, 0xa8, 0xf7, 0x91, 0xac, 0x77, 0x5b}};
constexpr GUID kConditionIpRemoteAddress = {
    0xb235ae9a, 0x1d64, 0x49b8, {0xa4, 0x4c, 0x5f, 0xf3, 0xd9, 0x09, 0x50, 0x45}};
constexpr GUID kConditionIpRemotePort = {0xc35a604d, 0xd22b, 0x4e1a, {0x91, 0xb4, 0x68, 0xf6, 0x74, 0xee, 0x67, 0x4b}};
constexpr GUID kConditionIpLocalInterface = {
    0x4cd62a49, 0x59c3, 0x4969, {0xb7, 0xf3, 0xbd, 0xa5, 0xd3, 0x28, 0x90, 0xa4}};
constexpr UINT32 kSessionFlagDynamic = 0x00000001;  // FWPM_SESSION_FLAG_DYNAMIC

GUID toGuid(const Guid& g) {
  GUID out{};
  out.Data1 = g.data1;
  out.Data2 = g.data2;
  out.Data3 = g.data3;
  for (int i = 0; i < 8; ++i) out.Data4[i] = g.data4[i];
  return out;
}

const GUID& layerKey(FilterLayer layer) {
  switch (layer) {
    case FilterLayer::AleAuthConnectV4: return kLayerAleAuthConnectV4;
    case FilterLayer::AleAuthConnectV6: return kLayerAleAuthConnectV6;
    case FilterLayer::AleAuthRecvAcceptV4: return kLayerAleAuthRecvAcceptV4;
    case FilterLayer::AleAuthRecvAcceptV6: return kLayerAleAuthRecvAcceptV6;
  }
  // Reached just for a value outside the enumeration; the enumerators have all returned above.
  return kLayerAleAuthConnectV4;
}

const GUID& fieldKey(FilterField field) {
  switch (field) {
    case FilterField::Flags: return kConditionFlags;
    case FilterField::IpProtocol: return kConditionIpProtocol;
    case FilterField::IpLocalPort: return kConditionIpLocalPort;
    case FilterField::IpRemoteAddress: return kConditionIpRemoteAddress;
    case FilterField::IpRemotePort: return kConditionIpRemotePort;
    case FilterField::IpLocalInterface: return kConditionIpLocalInterface;
    // For ICMP the filtering engine carries the message type in the local
    // port field (FWPM_CONDITION_ICMP_TYPE is the same key).
    case FilterField::IcmpType: return kConditionIpLocalPort;
  }
  return kConditionFlags;
}

HANDLE handleOf(void* engine) { return static_cast<HANDLE>(engine); }

}  // namespace

Win32FilterEngine::~Win32FilterEngine() { closeSession(); }

std::uint32_t Win32FilterEngine::openSession(SessionKind kind) {
  // An open session is kept and reported as success whatever kind is asked for, so switching
  // between dynamic and lasting takes a closeSession first.
  if (engine_) return ERROR_SUCCESS;
  std::wstring name = toWide(kKillSwitchSessionName);
  FWPM_SESSION0 session{};
  session.displayData.name = name.data();
  // A lasting session adds objects without the persistent flag: they outlive
  // the session and this process, and go when the filtering engine restarts.
  session.flags = kind == SessionKind::Dynamic ? kSessionFlagDynamic : 0;
  HANDLE engine = nullptr;
  const DWORD status = FwpmEngineOpen0(nullptr, RPC_C_AUTHN_DEFAULT, nullptr, &session, &engine);
  if (status != ERROR_SUCCESS) return status;
  // Stored only on success, so a null engine_ reliably means that no session is open and a failed
  // open can be tried again.
  engine_ = engine;
  return ERROR_SUCCESS;
}

// Closing a dynamic session makes the filtering engine delete the objects added through it, while
// those of a lasting session stay. A transaction still in progress is aborted. Clearing the handle
// makes a second call, such as the one from the destructor, do nothing.
void Win32FilterEngine::closeSession() {
  if (!engine_) return;
  FwpmEngineClose0(handleOf(engine_));
  engine_ = nullptr;
}

std::uint32_t Win32FilterEngine::addProvider() {
  std::wstring name = toWide(kKillSwitchProviderName);
  std::wstring description = toWide(kKillSwitchProviderDescription);
  FWPM_PROVIDER0 provider{};
  // The fixed key, not the display name, identifies the provider, so a second add while it exists
  // returns an error status instead of creating a duplicate.
  provider.providerKey = toGuid(kKillSwitchProviderKey);
  provider.displayData.name = name.data();
  provider.displayData.description = description.data();
  return FwpmProviderAdd0(handleOf(engine_), &provider, nullptr);
}

std::uint32_t Win32FilterEngine::addSublayer() {
  std::wstring name = toWide(kKillSwitchSublayerName);
  std::wstring description = toWide(kKillSwitchSublayerDescription);
  GUID providerKey = toGuid(kKillSwitchProviderKey);
  FWPM_SUBLAYER0 sublayer{};
  sublayer.subLayerKey = toGuid(kKillSwitchSublayerKey);
  sublayer.displayData.name = name.data();
  sublayer.displayData.description = description.data();
  // The provider must already exist in the engine, or the add fails. The pointer to a local is
  // enough because the engine takes its own copy during the call.
  sublayer.providerKey = &providerKey;
  sublayer.weight = kKillSwitchSublayerWeight;
  return FwpmSubLayerAdd0(handleOf(engine_), &sublayer, nullptr);
}

// The engine refuses to delete a sublayer that filters still refer to, so those filters have to be
// deleted first.
std::uint32_t Win32FilterEngine::deleteSublayer() {
  const GUID key = toGuid(kKillSwitchSublayerKey);
  return FwpmSubLayerDeleteByKey0(handleOf(engine_), &key);
}

// Comes after deleteSublayer, because a provider that the sublayer or a filter still refers to
// counts as in use.
std::uint32_t Win32FilterEngine::deleteProvider() {
  const GUID key = toGuid(kKillSwitchProviderKey);
  return FwpmProviderDeleteByKey0(handleOf(engine_), &key);
}

// Flags of 0 ask for a read/write transaction. Changes made between begin and commit take effect
// together, so traffic does not meet a half-built filter set; abort drops them all.
std::uint32_t Win32FilterEngine::beginTransaction() { return FwpmTransactionBegin0(handleOf(engine_), 0); }
std::uint32_t Win32FilterEngine::commitTransaction() { return FwpmTransactionCommit0(handleOf(engine_)); }
std::uint32_t Win32FilterEngine::abortTransaction() { return FwpmTransactionAbort0(handleOf(engine_)); }

std::uint32_t Win32FilterEngine::addFilter(const FilterSpec& spec, std::uint64_t* filterId) {
  std::wstring name = toWide(spec.name);
  GUID providerKey = toGuid(kKillSwitchProviderKey);

  // Storage the conditions point into; sized up front so nothing moves.
  std::vector<FWPM_FILTER_CONDITION0> conditions(spec.conditions.size());
  std::vector<FWP_V4_ADDR_AND_MASK> addresses(spec.conditions.size());
  std::vector<UINT64> wide(spec.conditions.size());
  // Slot i of the three vectors belongs to condition i. The engine combines conditions on
  // different fields with AND, and conditions on the same field with OR.
  for (std::size_t i = 0; i < spec.conditions.size(); ++i) {
    const auto& c = spec.conditions[i];
    auto& out = conditions[i];
    out.fieldKey = fieldKey(c.field);
    out.matchType = c.match == FilterMatch::FlagsAllSet ? FWP_MATCH_FLAGS_ALL_SET : FWP_MATCH_EQUAL;
    switch (c.type) {
      case FilterValueType::UInt8:
        out.conditionValue.type = FWP_UINT8;
        out.conditionValue.uint8 = static_cast<UINT8>(c.value);
        break;
      case FilterValueType::UInt16:
        out.conditionValue.type = FWP_UINT16;
        out.conditionValue.uint16 = static_cast<UINT16>(c.value);
        break;
      case FilterValueType::UInt32:
        out.conditionValue.type = FWP_UINT32;
        out.conditionValue.uint32 = static_cast<UINT32>(c.value);
        break;
      case FilterValueType::UInt64:
        // A condition value holds 64-bit numbers by pointer, unlike the smaller integers stored
        // inline, so the number needs a home that lasts until FwpmFilterAdd0 returns.
        wide[i] = c.value;
        out.conditionValue.type = FWP_UINT64;
        out.conditionValue.uint64 = &wide[i];
        break;
      case FilterValueType::V4AddrMask:
        addresses[i].addr = static_cast<UINT32>(c.value);
        addresses[i].mask = c.mask;
        out.conditionValue.type = FWP_V4_ADDR_MASK;
        out.conditionValue.v4AddrMask = &addresses[i];
        break;
    }
  }

  FWPM_FILTER0 filter{};
  filter.displayData.name = name.data();
  filter.providerKey = &providerKey;
  filter.layerKey = layerKey(spec.layer);
  filter.subLayerKey = toGuid(kKillSwitchSublayerKey);
  // As an 8-bit value the weight names a range from 0 to 15, within which the engine works out the
  // exact weight itself. Filters in a higher range are evaluated earlier in the sublayer, which is
  // how a permit can be placed ahead of a general block.
  filter.weight.type = FWP_UINT8;
  filter.weight.uint8 = spec.weight;
  filter.numFilterConditions = static_cast<UINT32>(conditions.size());
  // A filter without conditions is valid and matches all traffic at its layer.
  filter.filterCondition = conditions.empty() ? nullptr : conditions.data();
  filter.action.type = spec.action == FilterAction::Block ? FWP_ACTION_BLOCK : FWP_ACTION_PERMIT;

  UINT64 id = 0;
  const DWORD status = FwpmFilterAdd0(handleOf(engine_), &filter, nullptr, &id);
  // The id is written only on success, so the caller's variable keeps its old value after a
  // failure. deleteFilter takes this same id.
  if (status == ERROR_SUCCESS) *filterId = id;
  return status;
}

std::uint32_t Win32FilterEngine::deleteFilter(std::uint64_t filterId) {
  return FwpmFilterDeleteById0(handleOf(engine_), filterId);
}

std::uint32_t Win32FilterEngine::createProviderFilterEnum(EnumHandle* handle) {
  GUID providerKey = toGuid(kKillSwitchProviderKey);
  FWPM_FILTER_ENUM_TEMPLATE0 templ{};
  templ.providerKey = &providerKey;
  templ.enumType = FWP_FILTER_ENUM_OVERLAPPING;
  // With all bits set the action type is ignored, so block and permit filters are both returned.
  templ.actionMask = 0xFFFFFFFF;
  HANDLE enumHandle = nullptr;
  const DWORD status = FwpmFilterCreateEnumHandle0(handleOf(engine_), &templ, &enumHandle);
  if (status == ERROR_SUCCESS) *handle = reinterpret_cast<EnumHandle>(enumHandle);
  return status;
}

std::uint32_t Win32FilterEngine::enumFilters(EnumHandle handle, std::uint32_t maxCount,
                                             std::vector<std::uint64_t>* filterIds) {
  // Cleared first, so a failed call leaves an empty list and not ids from the previous batch. Each
  // call continues where the last one on this handle stopped; success with an empty list means
  // nothing is left.
  filterIds->clear();
  FWPM_FILTER0** entries = nullptr;
  UINT32 returned = 0;
  const DWORD status =
      FwpmFilterEnum0(handleOf(engine_), reinterpret_cast<HANDLE>(handle), maxCount, &entries, &returned);
  if (status != ERROR_SUCCESS) return status;
  if (entries) {
    for (UINT32 i = 0; i < returned; ++i) filterIds->push_back(entries[i]->filterId);
    // The engine allocated the array, so it must be released with its own function, and only after
    // the ids have been copied out.
    FwpmFreeMemory0(reinterpret_cast<void**>(&entries));
  }
  return ERROR_SUCCESS;
}

// Needs the session that created the handle, so it has to run before closeSession.
void Win32FilterEngine::destroyFilterEnum(EnumHandle handle) {
  FwpmFilterDestroyEnumHandle0(handleOf(engine_), reinterpret_cast<HANDLE>(handle));
}

std::uint32_t Win32FilterEngine::interfaceAliasToLuid(const std::u16string& alias, std::uint64_t* luid) {
  const std::wstring name = toWide(alias);
  NET_LUID out{};
  const DWORD status = ConvertInterfaceAliasToLuid(name.c_str(), &out);
  // The LUID is a 64-bit number that fits a UInt64 condition on IpLocalInterface. An unknown alias
  // returns an error and leaves *luid untouched.
  if (status == NO_ERROR) *luid = out.Value;
  return status;
}

}  // namespace tarlix::host
