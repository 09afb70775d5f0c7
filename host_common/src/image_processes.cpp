/*
 * Finds the processes that run a given program image, with their descendants if asked, and ends
 * them. The sameImage() defined here compares paths with separators unified, the long-path prefix
 * removed and ASCII case folded. endProcessesRunning() takes one snapshot, picks its targets
 * through processesRunning(), then has the table terminate them and wait for them.
 */
#include "tarlix/host/image_processes.h"

#include <map>
#include <set>

namespace tarlix::host {

namespace {

constexpr std::u16string_view kLongPathPrefix = u"\\\\?\\";

char16_t foldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

}  // namespace

std::u16string normalizedImagePath(std::u16string_view path) {
  std::u16string out(path);
  for (auto& c : out) {
    if (c == u'/') c = u'\\';
  }
  // A network path keeps its prefix, since cutting four characters from \\?\UNC\server would leave
  // UNC\server, which names something else. \\?\C:\a.exe becomes C:\a.exe.
  if (out.size() > kLongPathPrefix.size() && out.compare(0, kLongPathPrefix.size(), kLongPathPrefix) == 0 &&
      out.compare(0, 8, u"\\\\?\\UNC\\") != 0) {
    out.erase(0, kLongPathPrefix.size());
  }
  return out;
}

bool ProcessTable::sameImage(std::u16string_view a, std::u16string_view b) {
  const std::u16string left = normalizedImagePath(a);
  const std::u16string right = normalizedImagePath(b);
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (foldAscii(left[i]) != foldAscii(right[i])) return false;
  }
  return true;
}

std::u16string fileBeside(std::u16string_view programPath, std::u16string_view fileName) {
  const auto cut = programPath.find_last_of(u"\\/");
  if (cut == std::u16string_view::npos) return {};
  // The separator at cut is kept: C:\app\host.exe with tool.exe gives C:\app\tool.exe.
  std::u16string path(programPath.substr(0, cut + 1));
  path += fileName;
  return path;
}

std::vector<ProcessEntry> processesRunning(ProcessTable& table, const std::vector<ProcessEntry>& processes,
                                           std::u16string_view image, bool withChildren, std::uint32_t self) {
  std::vector<ProcessEntry> found;
  if (image.empty()) return found;
  std::set<std::uint32_t> taken;
  for (const auto& process : processes) {
    if (process.pid == self || process.image.empty() || !table.sameImage(process.image, image)) continue;
    if (taken.insert(process.pid).second) found.push_back(process);
  }
  if (!withChildren) return found;

  std::multimap<std::uint32_t, const ProcessEntry*> children;
  for (const auto& process : processes) {
    if (process.pid != process.parentPid) children.emplace(process.parentPid, &process);
  }
  // found doubles as the work queue: children appended below get their own round, so grandchildren
  // are reached too. taken admits a pid once, which also ends the loop when parent ids form a
  // cycle.
  for (std::size_t next = 0; next < found.size(); ++next) {
    // Copied rather than referenced, because push_back() below may reallocate found.
    const ProcessEntry parent = found[next];
    const auto range = children.equal_range(parent.pid);
    for (auto it = range.first; it != range.second; ++it) {
      const ProcessEntry& child = *it->second;
      // Windows reuses process ids: a process whose recorded parent id now
      // belongs to a younger process was not started by it.
      const bool olderThanParent = parent.startTime != 0 && child.startTime != 0 && child.startTime < parent.startTime;
      // If either start time is 0, the age test is skipped and the child is kept.
      if (child.pid == self || olderThanParent) continue;
      if (taken.insert(child.pid).second) found.push_back(child);
    }
  }
  return found;
}

EndResult endProcessesRunning(ProcessTable& table, std::u16string_view image, std::uint32_t waitMs) {
  EndResult result;
  const auto targets = processesRunning(table, table.snapshot(), image, true, table.currentProcessId());
  result.matched = static_cast<int>(targets.size());
  if (targets.empty()) return result;
  std::vector<std::uint32_t> pids;
  for (const auto& target : targets) {
    if (table.terminate(target.pid, target.image)) ++result.ended;
    pids.push_back(target.pid);
  }
  result.allGone = table.waitForExit(pids, waitMs);
  return result;
}

}  // namespace tarlix::host
