/*
 * Checks how the host picks out its own engine by full image path, adds the descendants of each
 * match and ends them, while an engine of the same file name in another folder is left alone. The
 * selection tests hand a fixed list to processesRunning, and the last test lets
 * endProcessesRunning work on FakeProcessTable, whose list shrinks as processes end. The fake does
 * not override sameImage, so the path comparison tested is the one ProcessTable brings along.
 */
#include "tarlix/host/image_processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tarlix::host {
namespace {

constexpr std::u16string_view kOurEngine = u"C:\\Program Files\\TarlixVPN\\sing-box.exe";

// A process list in memory: terminate() ends a process when its image still
// matches, as the real table does after a process id was reused.
class FakeProcessTable : public ProcessTable {
 public:
  std::vector<ProcessEntry> processes;
  std::uint32_t self = 1;
  std::set<std::uint32_t> refuse;  // processes that cannot be ended (rights)
  std::vector<std::uint32_t> terminated;
  std::vector<std::uint32_t> waitedFor;

  std::vector<ProcessEntry> snapshot() override { return processes; }
  std::uint32_t currentProcessId() override { return self; }
  bool terminate(std::uint32_t pid, std::u16string_view expectedImage) override {
    const auto it = std::find_if(processes.begin(), processes.end(), [&](const auto& p) { return p.pid == pid; });
    if (it == processes.end() || refuse.count(pid)) return false;
    // An empty expectedImage skips the comparison and ends the process by id alone. A mismatch
    // leaves the process in the list and out of terminated.
    if (!expectedImage.empty() && !sameImage(it->image, expectedImage)) return false;
    terminated.push_back(pid);
    processes.erase(it);
    return true;
  }
  // True when none of the ids is listed any more, and so also for an empty list. The timeout is
  // ignored, as nothing in this table ends by itself.
  bool waitForExit(const std::vector<std::uint32_t>& pids, std::uint32_t) override {
    waitedFor = pids;
    return std::none_of(pids.begin(), pids.end(), [&](std::uint32_t pid) {
      return std::any_of(processes.begin(), processes.end(), [&](const auto& p) { return p.pid == pid; });
    });
  }
};

std::vector<std::uint32_t> pidsOf(const std::vector<ProcessEntry>& entries) {
  std::vector<std::uint32_t> pids;
  for (const auto& entry : entries) pids.push_back(entry.pid);
  return pids;
}

TEST(ImageProcesses, SameImageIgnoresCaseAndSeparatorsOnly) {
  FakeProcessTable table;
  struct Case {
    std::u16string_view other;
    bool same;
  } cases[] = {
      {kOurEngine, true},
      {u"c:\\program files\\tarlixvpn\\SING-BOX.EXE", true},
      {u"C:/Program Files/TarlixVPN/sing-box.exe", true},
      {u"\\\\?\\C:\\Program Files\\TarlixVPN\\sing-box.exe", true},
      {u"C:\\Program Files\\OtherVPN\\sing-box.exe", false},
      {u"C:\\Program Files\\TarlixVPN\\sing-box.exe.bak", false},
      {u"C:\\Program Files\\TarlixVPN\\sing-box", false},
      {u"D:\\Program Files\\TarlixVPN\\sing-box.exe", false},
      {u"sing-box.exe", false},
      {u"", false},
  };
  for (const auto& c : cases) {
    // The paths are plain ASCII, so narrowing each char16_t to a char keeps the message readable.
    EXPECT_EQ(table.sameImage(kOurEngine, c.other), c.same) << std::string(c.other.begin(), c.other.end());
  }
}

TEST(ImageProcesses, FileBesideTheProgram) {
  EXPECT_EQ(fileBeside(u"C:\\Program Files\\TarlixVPN\\TarlixVPN.exe", kEngineImageName), kOurEngine);
  // The folder is taken over as written, forward slashes included.
  EXPECT_EQ(fileBeside(u"C:/x/TarlixVPN.exe", u"sing-box.exe"), u"C:/x/sing-box.exe");
  // A path without a separator names no folder, so the result is empty and not a bare file name.
  EXPECT_EQ(fileBeside(u"TarlixVPN.exe", u"sing-box.exe"), u"");
  EXPECT_EQ(fileBeside(u"", u"sing-box.exe"), u"");
}

TEST(ImageProcesses, OnlyOurEngineAndItsChildrenAreChosen) {
  FakeProcessTable table;
  table.self = 10;
  // Each entry gives process id, parent id, image and start time, with 0 for a time that is not
  // known.
  const std::vector<ProcessEntry> processes = {
      {10, 4, u"C:\\Program Files\\TarlixVPN\\TarlixVPN.exe", 100},
      {20, 10, std::u16string(kOurEngine), 200},
      {21, 20, u"C:\\Windows\\System32\\conhost.exe", 210},
      {22, 21, u"C:\\Windows\\System32\\cmd.exe", 220},
      {30, 4, u"C:\\Program Files\\OtherVPN\\sing-box.exe", 150},
      {31, 30, u"C:\\Windows\\System32\\conhost.exe", 160},
      {40, 4, u"C:\\PROGRAM FILES\\TARLIXVPN\\SING-BOX.EXE", 300},
      // recorded parent 40, but older than it: its parent was another
      // process whose id was reused
      {41, 40, u"C:\\Tools\\editor.exe", 50},
      {50, 4, u"", 0},  // unreadable image
      {60, 20, u"C:\\Tools\\child-without-time.exe", 0},
  };
  // 20 and 40 match by path, 40 in different case. 30 has the right file name in the wrong folder
  // and stays out.
  EXPECT_EQ(pidsOf(processesRunning(table, processes, kOurEngine, false, 10)), (std::vector<std::uint32_t>{20, 40}));
  // Matches come first in list order, then their descendants level by level: 21 and 60 under 20,
  // then 22 under 21. 41 started at 50, before its recorded parent at 300, and is no child of it,
  // while 60 has no known time and is still taken.
  EXPECT_EQ(pidsOf(processesRunning(table, processes, kOurEngine, true, 10)),
            (std::vector<std::uint32_t>{20, 40, 21, 60, 22}));
  // An empty path must choose nothing; otherwise it would match process 50, whose image could not
  // be read.
  EXPECT_TRUE(processesRunning(table, processes, u"", true, 10).empty());
  EXPECT_TRUE(processesRunning(table, processes, u"C:\\Nowhere\\sing-box.exe", true, 10).empty());
}

TEST(ImageProcesses, NeverItselfAndNoLoopsThroughCycles) {
  FakeProcessTable table;
  // 7 and 8 name each other as parent and 9 names itself, so the walk has to take each process
  // once to come to an end. 3 is the caller: it matches the image and is also a child of 7, yet it
  // is left out both ways.
  const std::vector<ProcessEntry> processes = {
      {7, 8, std::u16string(kOurEngine), 0},
      {8, 7, u"C:\\Tools\\a.exe", 0},
      {9, 9, u"C:\\Tools\\b.exe", 0},
      {3, 7, std::u16string(kOurEngine), 0},
  };
  EXPECT_EQ(pidsOf(processesRunning(table, processes, kOurEngine, true, 3)), (std::vector<std::uint32_t>{7, 8}));
}

TEST(ImageProcesses, EndingReportsWhatWasFoundEndedAndGone) {
  struct Case {
    const char* what;
    std::vector<ProcessEntry> processes;
    std::set<std::uint32_t> refuse;
    // Number found, number ended, and whether all that were found are gone. With one refusal, 5
    // and 8 are found, only 5 ends and 8 is still listed, which gives 2, 1 and false.
    EndResult expected;
    std::vector<std::uint32_t> terminated;
  } cases[] = {
      {"nothing running", {{5, 4, u"C:\\Other\\sing-box.exe", 1}}, {}, {0, 0, true}, {}},
      {"ours with a child",
       {{5, 4, std::u16string(kOurEngine), 1}, {6, 5, u"C:\\x\\c.exe", 2}, {7, 4, u"C:\\Other\\sing-box.exe", 1}},
       {},
       {2, 2, true},
       {5, 6}},
      {"one refuses", {{5, 4, std::u16string(kOurEngine), 1}, {8, 4, std::u16string(kOurEngine), 1}}, {8}, {2, 1, false}, {5}},
  };
  for (auto& c : cases) {
    FakeProcessTable table;
    table.processes = c.processes;
    table.refuse = c.refuse;
    EXPECT_EQ(endProcessesRunning(table, kOurEngine, 100), c.expected) << c.what;
    EXPECT_EQ(table.terminated, c.terminated) << c.what;
    // the other program's engine always runs on
    for (const auto& process : c.processes) {
      if (process.image != u"C:\\Other\\sing-box.exe") continue;
      EXPECT_NE(std::find(table.processes.begin(), table.processes.end(), process), table.processes.end()) << c.what;
    }
  }
}

}  // namespace
}  // namespace tarlix::host
