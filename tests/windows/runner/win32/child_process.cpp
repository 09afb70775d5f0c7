// A small console program the host tests start: waits the given number of
// milliseconds, then exits with the given code. With a third argument it
// first creates that file, so a caller outside wine can tell it has started.
//   tarlix_host_test_child.exe <exit-code> [<wait-ms> [<started-file>]]

#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  const long code = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  const long waitMs = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
  if (argc > 3) {
    HANDLE started = CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (started != INVALID_HANDLE_VALUE) CloseHandle(started);
  }
  if (waitMs > 0) Sleep(static_cast<DWORD>(waitMs));
  return static_cast<int>(code);
}
