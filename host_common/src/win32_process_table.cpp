// Windows only: other systems build this unit empty.
#ifdef _WIN32
#include "tarlix/host/win32_process_table.h"

// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <algorithm>
#include <chrono>

namespace tarlix::host {

namespace {

// Longer than MAX_PATH: images may live under long paths.
constexpr DWORD kImagePathCapacity = 32768;
// WaitForMultipleObjects waits on at most this many handles at once.
constexpr std::size_t kWaitBatch = MAXIMUM_WAIT_OBJECTS;

// On Windows wchar_t is also 16 bits wide, so both helpers copy unit by unit without any
// conversion.
std::wstring wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
std::u16string narrow16(const wchar_t* text, std::size_t length) { return std::u16string(text, text + length); }

std::u16string imageOf(HANDLE process) {
  std::wstring buffer(kImagePathCapacity, L'\0');
  // Holds the buffer's capacity on the way in and the path's length, without the terminator, on
  // the way out.
  DWORD length = kImagePathCapacity;
  if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &length)) return {};
  return narrow16(buffer.data(), length);
}

// Returns the creation time in units of 100 nanoseconds, or 0 if it cannot be read. Together with
// the process id it identifies a process even after the id has been reused.
std::uint64_t startTimeOf(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Owns one handle and closes it at the end of the scope. Copying is disabled, since two owners
// would close the same handle twice. Both null and INVALID_HANDLE_VALUE count as empty because
// OpenProcess fails with the first and CreateToolhelp32Snapshot with the second.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

}  // namespace

// Lists the processes at one moment; a failed snapshot gives an empty list. A process that cannot
// be opened is still listed with its ids, but its image and start time keep their defaults.
std::vector<ProcessEntry> Win32ProcessTable::snapshot() {
  std::vector<ProcessEntry> processes;
  Handle list(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!list) return processes;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless this size is set beforehand.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(list.get(), &entry); more; more = Process32NextW(list.get(), &entry)) {
    ProcessEntry process;
    process.pid = entry.th32ProcessID;
    process.parentPid = entry.th32ParentProcessID;
    // Id 0 is the system idle process, which OpenProcess cannot open.
    if (process.pid != 0) {
      Handle handle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process.pid));
      if (handle) {
        process.image = imageOf(handle.get());
        process.startTime = startTimeOf(handle.get());
      }
    }
    processes.push_back(std::move(process));
  }
  return processes;
}

std::uint32_t Win32ProcessTable::currentProcessId() { return GetCurrentProcessId(); }

bool Win32ProcessTable::terminate(std::uint32_t pid, std::u16string_view expectedImage) {
  Handle process(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
  if (!process) return false;
  // The image is read through the same handle that is terminated below, so an id reused by another
  // program in the meantime is noticed. An empty expectedImage skips this check.
  if (!expectedImage.empty() && !sameImage(imageOf(process.get()), expectedImage)) return false;
  // Success means that termination has begun; the process may still exist for a moment, which is
  // why waiting is a separate method.
  return TerminateProcess(process.get(), 1) != 0;
}

// Waits for the processes batch by batch under one common deadline. With a timeout of 5000 ms, a
// first batch that takes 3000 leaves 2000 for the next. An empty list returns true at once.
bool Win32ProcessTable::waitForExit(const std::vector<std::uint32_t>& pids, std::uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (std::size_t first = 0; first < pids.size(); first += kWaitBatch) {
    std::vector<HANDLE> handles;
    for (std::size_t i = first; i < std::min(pids.size(), first + kWaitBatch); ++i) {
      // A process that cannot be opened any more has ended.
      if (HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, pids[i])) handles.push_back(handle);
    }
    // Waiting on zero handles would be an error and would look like a timeout below.
    if (handles.empty()) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped at 0, because a negative remainder would turn into a huge unsigned wait. A wait of 0
    // still detects processes that have already ended.
    const DWORD waitMs = static_cast<DWORD>(std::max<std::int64_t>(0, left.count()));
    const DWORD outcome = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, waitMs);
    // Closed before the outcome is examined, so the early return leaks nothing.
    for (HANDLE handle : handles) CloseHandle(handle);
    // With three handles, success is one of WAIT_OBJECT_0 to WAIT_OBJECT_0 + 2; a timeout and a
    // failed wait both give larger values.
    if (outcome >= WAIT_OBJECT_0 + handles.size()) return false;
  }
  return true;
}

// Normalizes both paths, then compares them without regard to case and independently of the user's
// locale.
bool Win32ProcessTable::sameImage(std::u16string_view a, std::u16string_view b) {
  const std::wstring left = wide(normalizedImagePath(a));
  const std::wstring right = wide(normalizedImagePath(b));
  return CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                              static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

std::u16string processImagePath(std::uint32_t pid) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  return process ? imageOf(process.get()) : std::u16string();
}

// GetCurrentProcess returns a pseudo handle that does not need closing, so no Handle wraps it.
std::u16string currentProgramPath() { return imageOf(GetCurrentProcess()); }

std::u16string longPathOf(std::u16string_view path) {
  const std::wstring input = wide(path);
  std::wstring buffer(kImagePathCapacity, L'\0');
  const DWORD length = GetLongPathNameW(input.c_str(), buffer.data(), kImagePathCapacity);
  // A result of 0 means failure, for instance when the path does not exist, and a result at or
  // above the capacity means that the buffer was too small. Either way the caller gets its own
  // path back.
  if (length == 0 || length >= kImagePathCapacity) return std::u16string(path);
  return narrow16(buffer.data(), length);
}

// Builds the engine's full path from the running program's own path, so the search is for that
// path and not for a bare file name. If no path can be built, it returns an empty result before
// any process is looked at.
EndResult endOwnEngineProcesses(std::uint32_t waitMs) {
  const std::u16string engine = fileBeside(currentProgramPath(), kEngineImageName);
  if (engine.empty()) return {};
  Win32ProcessTable table;
  return endProcessesRunning(table, engine, waitMs);
}

}  // namespace tarlix::host

#endif  // _WIN32
