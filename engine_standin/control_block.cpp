#include "control_block.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstddef>

namespace tarlix::standin {
namespace {

void writeAll(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n <= 0) return;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

void pauseMs(int ms) { ::usleep(static_cast<useconds_t>(ms) * 1000); }

[[noreturn]] void stayForever() {
  for (;;) ::pause();
}

// Output is written in pieces of this size.
constexpr std::size_t kLineChunkBytes = 16384;
constexpr int kPartialGapMs = 40;

int exitAfterDelay(const Json& control) {
  pauseMs(control.value("delay_ms", 0));
  return control.value("code", 0);
}

[[noreturn]] void ignoreTerminate() {
  ::signal(SIGTERM, SIG_IGN);
  writeAll(1, "ignoring terminate\n");
  stayForever();
}

int printLines(const Json& control) {
  const long count = control.value("count", 0L);
  const int width = control.value("width", 0);
  const std::string pad(width > 0 ? static_cast<std::size_t>(width) : 0, 'x');
  std::string chunk;
  for (long i = 0; i < count; ++i) {
    chunk += "line " + std::to_string(i) + (pad.empty() ? "" : " " + pad) + "\n";
    if (chunk.size() > kLineChunkBytes) {
      writeAll(1, chunk);
      chunk.clear();
    }
  }
  writeAll(1, chunk);
  if (control.value("then", std::string("exit")) == "exit") return 0;
  stayForever();
}

int printPartialLines(const Json& control) {
  // "héllo" with the two bytes of "é" in separate writes.
  writeAll(1, "h\xc3");
  pauseMs(kPartialGapMs);
  writeAll(1, "\xa9llo wor");
  pauseMs(kPartialGapMs);
  writeAll(1, "ld\r\nsecond\r");
  pauseMs(kPartialGapMs);
  writeAll(1, "\nthird\n");
  writeAll(2, "err one\nerr t");
  pauseMs(kPartialGapMs);
  writeAll(2, "wo\n");
  writeAll(1, "tail without end");
  pauseMs(control.value("linger_ms", kPartialGapMs));
  return 0;
}

[[noreturn]] void printArguments(const std::vector<std::string>& args, const std::string& configText) {
  char cwd[4096] = {0};
  if (::getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = 0;
  std::string text;
  for (const auto& arg : args) text += "arg=" + arg + "\n";
  text += "cwd=" + std::string(cwd) + "\n";
  text += "config=" + configText + "\n";
  writeAll(1, text);
  stayForever();
}

void restoreDefaultSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigprocmask(SIG_UNBLOCK, &signals, nullptr);
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGINT, SIG_DFL);
}

}  // namespace

const Json* controlBlock(const Json& config) {
  if (!config.is_object()) return nullptr;
  const auto it = config.find("test");
  if (it == config.end() || !it->is_object()) return nullptr;
  return &*it;
}

int runControlBlock(const Json& control, const std::vector<std::string>& args, const std::string& configText) {
  // Never outlive the test that started us.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  restoreDefaultSignals();
  const std::string mode = control.value("mode", std::string("stay"));
  if (mode == "exit") return exitAfterDelay(control);
  if (mode == "ignore_term") ignoreTerminate();
  if (mode == "lines") return printLines(control);
  if (mode == "partial") return printPartialLines(control);
  if (mode == "args") printArguments(args, configText);
  writeAll(1, "ready\n");
  stayForever();
}

}  // namespace tarlix::standin
