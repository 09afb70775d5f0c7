// A small console program the host tests start: waits the given number of
// milliseconds, then exits with the given code.
//   tarlix_host_test_child.exe <exit-code> [<wait-ms>]

#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  const long code = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  const long waitMs = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
  if (waitMs > 0) Sleep(static_cast<DWORD>(waitMs));
  return static_cast<int>(code);
}
