/*
 * Models the kill switch in memory as one table, one chain and a list of rules, and writes that
 * model to the kernel as a whole. Methods that edit it take a snapshot, change state_ and call
 * change(), which writes at once or leaves the write to the end of a transaction or enumeration.
 * If a write fails, the snapshot is put back so that the model keeps matching the kernel.
 * NftProgram does the outside work: it runs nft and keeps a guard process that deletes the table
 * if the host dies. openSession() has to succeed before any edit.
 */
#include "nft_filter_engine.h"

#include "nft_table_list.h"
#include "process_utils.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <iostream>
#include <sstream>

namespace tarlix::linuxhost {
namespace {

constexpr std::uint32_t kOk = host::kStatusSuccess;

std::string oneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // Longer text is cut to 400 bytes plus three dots, which bounds what a failing nft run can add
  // to the log.
  if (text.size() > 400) text = text.substr(0, 400) + "...";
  return text;
}

// Compares whole trimmed lines, so a table whose name merely begins with ours does not count.
bool listsOurTable(const std::string& output) {
  const std::string wanted = "table " + std::string(kNftFamily) + " " + std::string(kNftTable);
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const auto first = line.find_first_not_of(" \t");
    const auto last = line.find_last_not_of(" \t\r");
    if (first != std::string::npos && line.substr(first, last - first + 1) == wanted) return true;
  }
  return false;
}

}  // namespace

NftProgram::NftProgram() : path_(findExecutable({"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft", "/bin/nft"})) {}

NftRunner::Result NftProgram::applyRuleset(const std::string& ruleset) {
  if (path_.empty()) return {false, -1, "the nft program is not installed (package nftables)"};
  if (!hasEffectiveCapability(kCapNetAdmin)) {
    return {false, -1, "the host lacks CAP_NET_ADMIN (run it as root or give it the capability)"};
  }
  // The ruleset goes in through standard input. nft applies one input as a single transaction, so
  // a refused ruleset leaves the tables as they were; the rollback in write() relies on this.
  const auto run = runProgram(path_, {"-f", "-"}, ruleset);
  return {run.started, run.exitCode, run.started ? run.output : "nft could not start: " + std::to_string(run.startError)};
}

NftRunner::Result NftProgram::listTables() {
  if (path_.empty()) return {false, -1, "the nft program is not installed (package nftables)"};
  if (!hasEffectiveCapability(kCapNetAdmin)) {
    return {false, -1, "the host lacks CAP_NET_ADMIN (run it as root or give it the capability)"};
  }
  // Straight from the kernel first; the nft program when netlink cannot
  // answer (it then reports the reason in its own words).
  if (auto listing = listNftTablesOverNetlink(); listing.text) return {true, 0, std::move(*listing.text)};
  const auto run = runProgram(path_, {"list", "tables"});
  return {run.started, run.exitCode, run.started ? run.output : "nft could not start: " + std::to_string(run.startError)};
}

// Forks a child that sleeps in read() on a pipe whose write end the host holds. A byte means a
// planned stop and the child just exits. End of file means the host died, since the kernel then
// closes its end, and the child becomes the nft command that deletes the table.
bool NftProgram::startRemovalGuard() {
  if (guardPid_ > 0) return true;
  if (path_.empty()) return false;
  int fds[2];
  // O_CLOEXEC keeps other programs the host starts from inheriting the write end. A copy held
  // there would hide the host's death from the guard.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  // Everything the child uses is made before the fork: after it, only
  // async-signal-safe calls (the host has other threads).
  const std::string family(kNftFamily), table(kNftTable);
  const char* const argv[] = {path_.c_str(), "delete", "table", family.c_str(), table.c_str(), nullptr};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (pid == 0) {
    ::prctl(PR_SET_NAME, "tarlix-ks-guard", 0, 0, 0);
    ::dup2(fds[0], 3);
    ::close_range(4, ~0U, 0);  // the write end and everything of the host's
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
      // If the host ran with a standard stream closed, open() may have returned 0, 1 or 2, which
      // must stay open.
      if (null > 3) ::close(null);
    }
    char byte = 0;
    ssize_t n = 0;
    do {
      n = ::read(3, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1) ::_exit(0);  // stopped by the host
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(fds[0]);
  guardPid_ = pid;
  guardPipe_ = fds[1];
  return true;
}

void NftProgram::stopRemovalGuard() {
  if (guardPid_ <= 0) return;
  // The byte has to be written before the pipe is closed, or the guard would see end of file and
  // delete the table.
  [[maybe_unused]] const auto written = ::write(guardPipe_, "q", 1);
  ::close(guardPipe_);
  while (::waitpid(guardPid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  guardPid_ = -1;
  guardPipe_ = -1;
}

NftFilterEngine::NftFilterEngine(NftRunner& runner, Log log) : runner_(runner), log_(std::move(log)) {}

void NftFilterEngine::log(const std::string& message) const {
  if (log_) {
    log_(message);
  } else {
    std::cerr << "[KillSwitch] " << message << std::endl;
  }
}

// Compares the model with the kernel. If our table is gone, the model is emptied; if a table
// exists that the model does not know, it is marked stale, meaning left by another host.
bool NftFilterEngine::syncWithKernel() {
  const auto listed = runner_.listTables();
  if (!listed.started || listed.exitCode != 0) {
    log("cannot read the nftables tables: " + oneLine(listed.output));
    return false;
  }
  const bool present = listsOurTable(listed.output);
  if (!present) {
    // Removed from outside (for example by a firewall reload): nothing of
    // ours is in force any more.
    if (state_.table) {
      // The interface names survive the reset: they were looked up from the system and do not
      // depend on the table.
      auto names = std::move(state_.interfaceNames);
      state_ = {};
      state_.interfaceNames = std::move(names);
    }
    staleTable_ = false;
  } else if (!state_.table) {
    staleTable_ = true;
  }
  return true;
}

std::uint32_t NftFilterEngine::openSession(host::SessionKind kind) {
  // A second open succeeds without effect and keeps the kind of the first.
  if (open_) return kOk;
  if (!syncWithKernel()) return kStatusFailed;
  open_ = true;
  session_ = kind;
  return kOk;
}

void NftFilterEngine::closeSession() {
  if (!open_) return;
  // Only what this session wrote goes with it: a table left by another host
  // stays until someone removes it on purpose.
  if (session_ == host::SessionKind::Dynamic && state_.table) {
    const auto result = runner_.applyRuleset(removalRuleset());
    if (!result.started || result.exitCode != 0) log("cannot remove the kill switch table: " + oneLine(result.output));
  }
  // The guard is stopped only after the removal, so a host killed in between still has its table
  // removed.
  runner_.stopRemovalGuard();
  state_ = {};
  staleTable_ = false;
  transactionBase_.reset();
  enumeration_.reset();
  enumerationBase_.reset();
  open_ = false;
}

// Renders the whole model and hands it to nft. On failure both state_ and staleTable_ go back to
// the given snapshot, which may lie many edits back when a transaction is committed.
std::uint32_t NftFilterEngine::write(const Snapshot& previous) {
  const auto ruleset = renderRuleset(state_);
  if (!ruleset) {
    log("a filter cannot be expressed as an nftables rule");
    state_ = previous.state;
    staleTable_ = previous.stale;
    return kStatusFailed;
  }
  const auto result = runner_.applyRuleset(*ruleset);
  if (!result.started || result.exitCode != 0) {
    log("nft refused the kill switch table: " + oneLine(result.output));
    state_ = previous.state;
    staleTable_ = previous.stale;
    return kStatusFailed;
  }
  // The whole table was written anew: whatever another host left is gone.
  staleTable_ = false;
  // The guard is wanted once a table is in force. Failing to start it is only logged, because the
  // filters themselves are already active.
  if (session_ == host::SessionKind::Dynamic && state_.table && !runner_.startRemovalGuard()) {
    log("no removal guard: a killed host would leave the kill switch in force");
  }
  return kOk;
}

// Decides when an edit reaches the kernel. Inside a transaction or an open enumeration kOk only
// means that the edit was recorded; the later write can still fail and undo it.
std::uint32_t NftFilterEngine::change(const Snapshot& previous) {
  if (inTransaction()) return kOk;
  if (enumeration_) {
    enumerationChanged_ = true;
    return kOk;
  }
  return write(previous);
}

std::uint32_t NftFilterEngine::addProvider() {
  if (!open_) return kStatusFailed;
  if (state_.table) return host::kStatusAlreadyExists;
  const Snapshot previous = snapshot();
  state_.table = true;
  return change(previous);
}

std::uint32_t NftFilterEngine::addSublayer() {
  if (!open_ || !state_.table) return kStatusFailed;
  if (state_.chain) return host::kStatusAlreadyExists;
  const Snapshot previous = snapshot();
  state_.chain = true;
  return change(previous);
}

std::uint32_t NftFilterEngine::deleteSublayer() {
  if (!open_ || !state_.chain) return kStatusFailed;
  const Snapshot previous = snapshot();
  state_.chain = false;
  // The rules live in the chain, so they go with it.
  state_.rules.clear();
  return change(previous);
}

std::uint32_t NftFilterEngine::deleteProvider() {
  // A stale table is enough here: this is the way to remove on purpose what another host left.
  if (!open_ || (!state_.table && !staleTable_)) return kStatusFailed;
  const Snapshot previous = snapshot();
  auto names = std::move(state_.interfaceNames);
  state_ = {};
  state_.interfaceNames = std::move(names);
  staleTable_ = false;
  return change(previous);
}

std::uint32_t NftFilterEngine::beginTransaction() {
  if (!open_ || inTransaction()) return kStatusFailed;
  transactionBase_ = snapshot();
  return kOk;
}

std::uint32_t NftFilterEngine::commitTransaction() {
  if (!inTransaction()) return kStatusFailed;
  // The snapshot dates from beginTransaction(), so a refused commit undoes every edit since then,
  // not just the last one.
  const Snapshot previous = std::move(*transactionBase_);
  transactionBase_.reset();
  return write(previous);
}

std::uint32_t NftFilterEngine::abortTransaction() {
  if (!inTransaction()) return kStatusFailed;
  // Nothing was sent to the kernel during the transaction, so restoring the model is enough.
  state_ = transactionBase_->state;
  staleTable_ = transactionBase_->stale;
  transactionBase_.reset();
  return kOk;
}

std::uint32_t NftFilterEngine::addFilter(const host::FilterSpec& filter, std::uint64_t* filterId) {
  if (!open_ || !state_.chain) return kStatusFailed;
  // A trial rendering rejects an impossible filter right away. Inside a transaction it would
  // otherwise surface only at commit and take all the other edits down with it.
  if (!renderRule(filter, state_.interfaceNames)) {
    log("the filter \"" + filter.name + "\" cannot be expressed as an nftables rule");
    return kStatusFailed;
  }
  const Snapshot previous = snapshot();
  // The number is used up even if the write fails, so an id is not given to a second filter.
  const std::uint64_t id = nextId_++;
  state_.rules.push_back({id, filter});
  const auto status = change(previous);
  if (status == kOk && filterId) *filterId = id;
  return status;
}

std::uint32_t NftFilterEngine::deleteFilter(std::uint64_t filterId) {
  if (!open_) return kStatusFailed;
  const Snapshot previous = snapshot();
  // This id stands for the whole leftover table, whose single rules are unknown here.
  if (filterId == kStaleTableId && staleTable_) {
    staleTable_ = false;
    return change(previous);
  }
  const auto it = std::find_if(state_.rules.begin(), state_.rules.end(),
                               [filterId](const NftRule& rule) { return rule.id == filterId; });
  if (it == state_.rules.end()) return kStatusFailed;
  state_.rules.erase(it);
  return change(previous);
}

std::uint32_t NftFilterEngine::createProviderFilterEnum(EnumHandle* handle) {
  if (!open_ || enumeration_ || !handle) return kStatusFailed;
  // No sync inside a transaction: after an uncommitted addProvider() the model has a table the
  // kernel lacks, and the sync would take it as removed from outside and drop the edits.
  if (!inTransaction() && !syncWithKernel()) return kStatusFailed;
  std::vector<std::uint64_t> ids;
  if (staleTable_) ids.push_back(kStaleTableId);
  for (const auto& rule : state_.rules) ids.push_back(rule.id);
  // With a stale table S and rules 5 and 6 the list becomes 6, 5, S, and popping from the back
  // yields S, 5, 6.
  std::reverse(ids.begin(), ids.end());  // handed out from the back
  enumeration_ = std::move(ids);
  enumerationBase_ = snapshot();
  enumerationChanged_ = false;
  *handle = 1;
  return kOk;
}

// Hands out the listed ids in batches and skips those deleted meanwhile. With 5, 6 and 7 listed, 6
// deleted and maxCount 2, the result is 5 and 7. An empty batch with kOk, for a maxCount above
// zero, means the end.
std::uint32_t NftFilterEngine::enumFilters(EnumHandle handle, std::uint32_t maxCount,
                                           std::vector<std::uint64_t>* filterIds) {
  if (!enumeration_ || handle != 1 || !filterIds) return kStatusFailed;
  filterIds->clear();
  while (filterIds->size() < maxCount && !enumeration_->empty()) {
    const std::uint64_t id = enumeration_->back();
    enumeration_->pop_back();
    const bool exists = (id == kStaleTableId && staleTable_) ||
                        std::any_of(state_.rules.begin(), state_.rules.end(),
                                    [id](const NftRule& rule) { return rule.id == id; });
    if (exists) filterIds->push_back(id);
  }
  return kOk;
}

// Ends the enumeration and sends the edits made during it in one write, so deleting ten filters in
// a loop runs nft once. A failed write restores all of them.
void NftFilterEngine::destroyFilterEnum(EnumHandle handle) {
  if (!enumeration_ || handle != 1) return;
  const bool changed = enumerationChanged_;
  const Snapshot base = std::move(*enumerationBase_);
  enumeration_.reset();
  enumerationBase_.reset();
  enumerationChanged_ = false;
  if (!changed || inTransaction()) return;
  write(base);
}

std::uint32_t NftFilterEngine::interfaceAliasToLuid(const std::u16string& alias, std::uint64_t* luid) {
  std::string name;
  for (char16_t unit : alias) {
    // Only ASCII passes, since each UTF-16 unit is narrowed to one char.
    if (unit == 0 || unit > 0x7F) return kStatusFailed;
    name += static_cast<char>(unit);
  }
  if (!isValidInterfaceName(name) || !luid) return kStatusFailed;
  const unsigned index = ::if_nametoindex(name.c_str());
  if (index == 0) {
    log("no network interface is named " + name);
    return kStatusFailed;
  }
  // The interface index serves as the luid, and the name is kept so that rules can be rendered
  // with it. As part of state_, a name added inside a transaction is lost again on abort.
  state_.interfaceNames[index] = name;
  *luid = index;
  return kOk;
}

}  // namespace tarlix::linuxhost
