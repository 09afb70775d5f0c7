/*
 * Implements the host's platform interfaces in memory and logs calls as short strings, so that
 * tests can compare their order. FakeFilterEngine carries the real state: added filters wait in
 * staged while a transaction is open and move to filters on commit, and the kind of session
 * decides what survives a close. The other fakes return preset results and record their arguments.
 * Tests set the public knobs before the call they examine and read the public logs afterwards.
 */
#pragma once

// Recording stand-ins for the platform seams of the host (filtering engine,
// notification area, process start, window). They keep enough state to
// behave like the real thing for the sequences the host runs.

#include "tarlix/host/host_controller.h"
#include "tarlix/host/kill_switch.h"
#include "tarlix/host/process_launcher.h"
#include "tarlix/host/tray.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarlix::host::testing {

inline constexpr std::uint32_t kFakeNotFound = 0x80320003;          // FWP_E_FILTER_NOT_FOUND
inline constexpr std::uint32_t kFakeSublayerNotFound = 0x80320007;  // FWP_E_SUBLAYER_NOT_FOUND
// General failure, returned for a missing session or provider and used by tests as the injected
// error.
inline constexpr std::uint32_t kFakeFailure = 0x80320011;
inline constexpr std::uint32_t kFakeNoSuchAlias = 1168;  // ERROR_NOT_FOUND

// An in-memory filtering engine. Everything added through a dynamic session
// goes away when it closes; what a lasting session added stays.
class FakeFilterEngine : public FilterEngine {
 public:
  // The id is the one handed out by addFilter, and lasting is fixed by the kind of session open at
  // that moment.
  struct Filter {
    std::uint64_t id;
    FilterSpec spec;
    bool lasting = false;
  };

  // Knobs
  std::uint32_t openStatus = kStatusSuccess;
  std::uint32_t providerStatus = kStatusSuccess;  // used when the provider is new
  std::uint32_t beginStatus = kStatusSuccess;
  std::uint32_t commitStatus = kStatusSuccess;
  std::uint32_t enumCreateStatus = kStatusSuccess;
  std::optional<int> failAddFilterAt;  // 0-based index among addFilter calls from now on
  std::optional<std::uint64_t> failDeleteOf;
  // The one adapter known by default; an alias that is not in this map fails with
  // kFakeNoSuchAlias.
  std::map<std::u16string, std::uint64_t> adapters{{u"TarlixTun", 0x0006000100000017ull}};

  // Observations
  std::vector<std::string> calls;
  // Holds the maxCount asked for by each fetch, not the number of ids returned, so a fetch that
  // yields nothing shows up too.
  std::vector<std::uint32_t> fetchSizes;
  bool sessionOpen = false;
  SessionKind sessionKind = SessionKind::Dynamic;
  std::vector<SessionKind> sessionsOpened;
  bool providerRegistered = false;
  bool sublayerRegistered = false;
  // Stamped when the provider is registered, so a lasting provider outlives a later dynamic
  // session.
  bool providerLasting = false;
  bool sublayerLasting = false;
  bool inTransaction = false;
  std::vector<Filter> filters;  // committed or added outside a transaction
  std::vector<Filter> staged;   // added inside the open transaction
  // Goes up with each enumeration created and down with each one destroyed; 0 at the end of a test
  // means no handle was left open.
  int openEnums = 0;

  std::vector<FilterSpec> activeSpecs() const {
    std::vector<FilterSpec> out;
    for (const auto& f : filters) out.push_back(f.spec);
    return out;
  }
  std::vector<std::string> activeNames() const {
    std::vector<std::string> out;
    // The IPv4 and IPv6 variants of a filter share one name, so the layer is appended to tell them
    // apart.
    for (const auto& f : filters) out.push_back(f.spec.name + (f.spec.layer == FilterLayer::AleAuthConnectV6 ? " v6" : " v4"));
    return out;
  }
  bool hasFilter(std::uint64_t id) const {
    return std::any_of(filters.begin(), filters.end(), [&](const Filter& f) { return f.id == id; });
  }
  std::size_t count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }

  std::uint32_t openSession(SessionKind kind) override {
    calls.push_back(kind == SessionKind::Dynamic ? "open" : "open lasting");
    // A failed open is logged in calls but leaves sessionsOpened and the session state untouched.
    if (openStatus != kStatusSuccess) return openStatus;
    sessionOpen = true;
    sessionKind = kind;
    sessionsOpened.push_back(kind);
    return kStatusSuccess;
  }
  void closeSession() override {
    calls.push_back("close");
    sessionOpen = false;
    // An open transaction ends with the session, and its staged filters are lost even if the
    // session was a lasting one.
    inTransaction = false;
    staged.clear();
    std::erase_if(filters, [](const Filter& f) { return !f.lasting; });
    if (!providerLasting) providerRegistered = false;
    if (!sublayerLasting) sublayerRegistered = false;
  }
  std::uint32_t addProvider() override {
    calls.push_back("addProvider");
    if (!sessionOpen) return kFakeFailure;
    if (providerRegistered) return kStatusAlreadyExists;
    if (providerStatus != kStatusSuccess) return providerStatus;
    providerRegistered = true;
    providerLasting = sessionKind == SessionKind::Lasting;
    return kStatusSuccess;
  }
  std::uint32_t addSublayer() override {
    calls.push_back("addSublayer");
    // Together with the check in addFilter this enforces the order provider, sublayer, filter: a
    // caller that skips a step gets an error.
    if (!sessionOpen || !providerRegistered) return kFakeFailure;
    if (sublayerRegistered) return kStatusAlreadyExists;
    sublayerRegistered = true;
    sublayerLasting = sessionKind == SessionKind::Lasting;
    return kStatusSuccess;
  }
  std::uint32_t deleteSublayer() override {
    calls.push_back("deleteSublayer");
    if (!sublayerRegistered) return kFakeSublayerNotFound;
    sublayerRegistered = false;
    return kStatusSuccess;
  }
  std::uint32_t deleteProvider() override {
    calls.push_back("deleteProvider");
    if (!providerRegistered) return kFakeFailure;
    providerRegistered = false;
    return kStatusSuccess;
  }
  std::uint32_t beginTransaction() override {
    calls.push_back("begin");
    if (beginStatus != kStatusSuccess) return beginStatus;
    inTransaction = true;
    return kStatusSuccess;
  }
  std::uint32_t commitTransaction() override {
    calls.push_back("commit");
    inTransaction = false;
    // A failed commit also ends the transaction. The staged filters are dropped, while those
    // committed earlier stay.
    if (commitStatus != kStatusSuccess) {
      staged.clear();
      return commitStatus;
    }
    filters.insert(filters.end(), staged.begin(), staged.end());
    staged.clear();
    return kStatusSuccess;
  }
  std::uint32_t abortTransaction() override {
    calls.push_back("abort");
    inTransaction = false;
    staged.clear();
    return kStatusSuccess;
  }
  std::uint32_t addFilter(const FilterSpec& filter, std::uint64_t* filterId) override {
    calls.push_back("add " + filter.name);
    if (!sessionOpen) return kFakeFailure;
    if (!sublayerRegistered) return kFakeSublayerNotFound;
    // The old value is compared and then lowered. With 1, the first add sees 1 and passes, the
    // second sees 0 and fails, and the knob is left at -1, so later adds succeed again. Adds
    // turned away by the two checks above do not count.
    if (failAddFilterAt && (*failAddFilterAt)-- == 0) return kFakeFailure;
    // A failed add returns before this line and uses up no id, so ids run without gaps in the
    // order of successful adds.
    const Filter f{nextId_++, filter, sessionKind == SessionKind::Lasting};
    *filterId = f.id;
    (inTransaction ? staged : filters).push_back(f);
    return kStatusSuccess;
  }
  std::uint32_t deleteFilter(std::uint64_t filterId) override {
    calls.push_back("delete " + std::to_string(filterId));
    if (failDeleteOf && *failDeleteOf == filterId) return kFakeFailure;
    // Searches only filters, so a staged one is reported as not found. The deletion takes effect
    // at once, even inside a transaction, and an abort does not bring the filter back.
    const auto it = std::find_if(filters.begin(), filters.end(), [&](const Filter& f) { return f.id == filterId; });
    if (it == filters.end()) return kFakeNotFound;
    filters.erase(it);
    return kStatusSuccess;
  }
  std::uint32_t createProviderFilterEnum(EnumHandle* handle) override {
    calls.push_back("createEnum");
    if (!sessionOpen) return kFakeFailure;
    if (enumCreateStatus != kStatusSuccess) return enumCreateStatus;
    // The ids are copied, so a caller may delete filters between fetches without the cursor
    // skipping entries.
    std::vector<std::uint64_t> snapshot;
    for (const auto& f : filters) snapshot.push_back(f.id);
    enums_[nextEnum_] = {snapshot, 0};
    *handle = nextEnum_++;
    ++openEnums;
    return kStatusSuccess;
  }
  std::uint32_t enumFilters(EnumHandle handle, std::uint32_t maxCount,
                            std::vector<std::uint64_t>* filterIds) override {
    calls.push_back("fetch");
    fetchSizes.push_back(maxCount);
    // at() throws for an unknown or destroyed handle, so using an enumeration after its end makes
    // the test fail.
    auto& e = enums_.at(handle);
    // Each fetch replaces the caller's list. When the ids run out the call still succeeds but
    // leaves the list empty: 609 ids in pages of 256 come as 256, 256, 97 and then 0.
    filterIds->clear();
    while (filterIds->size() < maxCount && e.cursor < e.ids.size()) filterIds->push_back(e.ids[e.cursor++]);
    return kStatusSuccess;
  }
  void destroyFilterEnum(EnumHandle handle) override {
    calls.push_back("destroyEnum");
    enums_.erase(handle);
    --openEnums;
  }
  std::uint32_t interfaceAliasToLuid(const std::u16string& alias, std::uint64_t* luid) override {
    calls.push_back("luid");
    const auto it = adapters.find(alias);
    if (it == adapters.end()) return kFakeNoSuchAlias;
    *luid = it->second;
    return kStatusSuccess;
  }

 private:
  struct Enum {
    std::vector<std::uint64_t> ids;
    // Index of the next id to hand out; equal to ids.size() once the enumeration is used up.
    std::size_t cursor;
  };
  // A fixed start lets tests name the first filter by its id, and it keeps 0 free, which
  // KillSwitch reports when it holds no permit.
  std::uint64_t nextId_ = 1000;
  EnumHandle nextEnum_ = 1;
  std::map<EnumHandle, Enum> enums_;
};

class FakeShellNotify : public ShellNotify {
 public:
  // When false, addIcon still logs the call but returns false and leaves shown as it was.
  bool acceptAdd = true;
  std::vector<std::string> calls;
  std::vector<std::string> balloons;
  // The last appearance accepted by addIcon or passed to modifyIcon; deleteIcon does not reset it.
  TrayAppearance shown;

  bool addIcon(const TrayAppearance& appearance) override {
    calls.push_back("add");
    if (acceptAdd) shown = appearance;
    return acceptAdd;
  }
  void setVersion() override { calls.push_back("setVersion"); }
  void modifyIcon(const TrayAppearance& appearance) override {
    calls.push_back("modify");
    shown = appearance;
  }
  void showBalloon(std::string_view title, std::string_view text) override {
    calls.push_back("balloon");
    balloons.push_back(std::string(title) + "|" + std::string(text));
  }
  void deleteIcon() override { calls.push_back("delete"); }
};

class FakeProcessLauncher : public ProcessLauncher {
 public:
  // Success, error code 0 and a process handle that is not 0. A handle of 0 stands for a start
  // that gave no process to wait for.
  ShellOpenResult shellResult{true, 0, 77};
  // The answer of waitForExit, which returns at once, so no test spends the timeout it passes.
  bool exitsEarly = false;
  std::uint32_t code = 0;
  bool startHiddenResult = true;

  std::vector<ShellOpenRequest> opened;
  std::vector<std::string> calls;
  std::vector<std::u16string> hiddenCommands;

  ShellOpenResult shellOpen(const ShellOpenRequest& request) override {
    opened.push_back(request);
    calls.push_back("shellOpen");
    return shellResult;
  }
  void waitForInputIdle(ProcessHandle, std::uint32_t timeoutMs) override {
    // The timeout is part of the entry, so comparing the log checks the waiting times along with
    // the order.
    calls.push_back("idle " + std::to_string(timeoutMs));
  }
  bool waitForExit(ProcessHandle, std::uint32_t timeoutMs) override {
    calls.push_back("wait " + std::to_string(timeoutMs));
    return exitsEarly;
  }
  std::uint32_t exitCode(ProcessHandle) override {
    calls.push_back("exitCode");
    return code;
  }
  void closeProcess(ProcessHandle) override { calls.push_back("close"); }
  bool startHidden(const std::u16string& commandLine) override {
    // Recorded whatever the result, so a refused start still counts as an attempt.
    hiddenCommands.push_back(commandLine);
    return startHiddenResult;
  }
};

// Only logs. postClose does not lead back into the controller, so a test has to call
// onCloseRequest itself to play the close that would follow.
class FakeHostWindow : public HostWindow {
 public:
  std::vector<std::string> calls;
  void restoreWindow() override { calls.push_back("restore"); }
  void hideWindow() override { calls.push_back("hide"); }
  void postClose() override { calls.push_back("postClose"); }
  void sendTrayToggle() override { calls.push_back("trayToggleVpn"); }
};

}  // namespace tarlix::host::testing
