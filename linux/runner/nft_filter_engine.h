#pragma once

// The filtering engine of the kill switch on Linux: an nftables table of its
// own (inet tarlix_killswitch). The provider is the table, the sublayer its
// output chain (and its input chain for inbound filters), each filter one
// rule. The engine keeps the table's contents and writes the complete table
// with one `nft -f -` run after every change, so each change is atomic. A
// dynamic "session" ends by deleting the table, and a removal guard deletes
// it when the host is killed: like the dynamic filtering session on Windows,
// the standard kill switch does not outlive the host that armed it. A lasting
// session (the strict kill switch) leaves the table in force when it ends or
// its host dies; the next host's clean-up or `tarlixctl killswitch-remove`
// removes it.

#include "nft_ruleset.h"
#include "tarlix/host/kill_switch.h"

#include <functional>
#include <optional>
#include <string>

namespace tarlix::linuxhost {

// Runs nft with a ruleset on standard input (or, for `list`, none) and
// reports the exit code and output.
class NftRunner {
 public:
  struct Result {
    bool started = false;
    int exitCode = -1;
    std::string output;
  };
  virtual ~NftRunner() = default;
  virtual Result applyRuleset(const std::string& ruleset) = 0;
  virtual Result listTables() = 0;
  // Starts a watcher that deletes the table once this process is gone
  // without having called stopRemovalGuard (a killed host): what makes a
  // dynamic session's table go with its host. True when it runs.
  virtual bool startRemovalGuard() { return true; }
  // Ends the watcher without it touching the table, and waits for it.
  virtual void stopRemovalGuard() {}
};

// Runs the nft program found on this machine (fork and exec); the table list
// comes from the kernel over netlink when it can.
class NftProgram final : public NftRunner {
 public:
  NftProgram();
  explicit NftProgram(std::string path) : path_(std::move(path)) {}
  ~NftProgram() override { stopRemovalGuard(); }
  NftProgram(const NftProgram&) = delete;
  NftProgram& operator=(const NftProgram&) = delete;
  const std::string& path() const { return path_; }
  Result applyRuleset(const std::string& ruleset) override;
  Result listTables() override;
  // A forked child that waits on a pipe from this process: a byte ends it
  // quietly, the end of the pipe (this process died) makes it run
  // `nft delete table inet tarlix_killswitch`.
  bool startRemovalGuard() override;
  void stopRemovalGuard() override;

 private:
  std::string path_;
  int guardPid_ = -1;
  int guardPipe_ = -1;
};

class NftFilterEngine final : public host::FilterEngine {
 public:
  // Failure status of every operation (the success status is 0).
  static constexpr std::uint32_t kStatusFailed = 1;

  using Log = std::function<void(const std::string&)>;
  explicit NftFilterEngine(NftRunner& runner, Log log = {});

  std::uint32_t openSession(host::SessionKind kind) override;
  void closeSession() override;
  std::uint32_t addProvider() override;
  std::uint32_t addSublayer() override;
  std::uint32_t deleteSublayer() override;
  std::uint32_t deleteProvider() override;
  std::uint32_t beginTransaction() override;
  std::uint32_t commitTransaction() override;
  std::uint32_t abortTransaction() override;
  std::uint32_t addFilter(const host::FilterSpec& filter, std::uint64_t* filterId) override;
  std::uint32_t deleteFilter(std::uint64_t filterId) override;
  std::uint32_t createProviderFilterEnum(EnumHandle* handle) override;
  std::uint32_t enumFilters(EnumHandle handle, std::uint32_t maxCount, std::vector<std::uint64_t>* filterIds) override;
  void destroyFilterEnum(EnumHandle handle) override;
  std::uint32_t interfaceAliasToLuid(const std::u16string& alias, std::uint64_t* luid) override;

  const NftTableState& state() const { return state_; }

 private:
  struct Snapshot {
    NftTableState state;
    bool stale = false;
  };
  Snapshot snapshot() const { return {state_, staleTable_}; }
  // Writes the whole table as the state says; on failure the previous
  // state is taken back (nft changes nothing when it refuses a ruleset).
  std::uint32_t write(const Snapshot& previous);
  // A change of the state: written at once, at the commit of the
  // transaction, or at the end of the enumeration in progress.
  std::uint32_t change(const Snapshot& previous);
  // Reads whether the table exists: one left by someone else is taken as
  // stale, one of ours that vanished is forgotten.
  bool syncWithKernel();
  bool inTransaction() const { return transactionBase_.has_value(); }
  void log(const std::string& message) const;

  NftRunner& runner_;
  Log log_;
  bool open_ = false;
  host::SessionKind session_ = host::SessionKind::Dynamic;
  NftTableState state_;
  // A table found at open that this engine did not write (left by a host
  // that was killed). It counts as one filter until it is deleted.
  bool staleTable_ = false;
  std::optional<Snapshot> transactionBase_;
  std::uint64_t nextId_ = 1;
  // The enumeration in progress: the ids not yet handed out. Deletions made
  // while it runs are written once, when it is destroyed.
  std::optional<std::vector<std::uint64_t>> enumeration_;
  bool enumerationChanged_ = false;
  std::optional<Snapshot> enumerationBase_;
};

// The stand-in id of a table left over by another host.
inline constexpr std::uint64_t kStaleTableId = ~0ull;

}  // namespace tarlix::linuxhost
