/*
 * Makes the process act out a scripted behaviour taken from the "test" object of the
 * configuration. controlBlock() finds the object, readControlBlock() turns it into a bounded
 * ControlPlan, and runControlBlock() carries that out. Some modes return an exit code, others hold
 * the process until a signal ends it. Output bypasses stdio buffering, so the pieces go out as and
 * when the code writes them.
 */
#include "control_block.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace tarlix::standin {
namespace {

// write() may take only part of the data, hence the loop. On an error or a zero result the rest is
// dropped without a report.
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

// With delays capped at 600000 ms the product is at most 600000000, which fits a 32-bit
// useconds_t.
void pauseMs(int ms) { ::usleep(static_cast<useconds_t>(ms) * 1000); }

// pause() returns after a handled signal, so it has to be called again.
[[noreturn]] void stayForever() {
  for (;;) ::pause();
}

// Output is written in pieces of this size.
constexpr std::size_t kLineChunkBytes = 16384;
constexpr int kPartialGapMs = 40;

// Bounds of the control values.
constexpr std::int64_t kMaxExitCode = 255;
constexpr std::int64_t kMaxDelayMs = 600000;
constexpr std::int64_t kMaxLineCount = 100000000;
constexpr std::int64_t kMaxLineWidth = 1048576;

int exitAfterDelay(const ControlPlan& plan) {
  pauseMs(plan.delayMs);
  return plan.exitCode;
}

[[noreturn]] void ignoreTerminate() {
  ::signal(SIGTERM, SIG_IGN);
  // Printed after the signal is ignored, so whoever reads this line can send SIGTERM knowing that
  // it has no effect.
  writeAll(1, "ignoring terminate\n");
  stayForever();
}

int printLines(const ControlPlan& plan) {
  const std::string pad(static_cast<std::size_t>(plan.lineWidth), 'x');
  std::string chunk;
  for (std::int64_t i = 0; i < plan.lineCount; ++i) {
    chunk += "line " + std::to_string(i) + (pad.empty() ? "" : " " + pad) + "\n";
    // Tested after a whole line was added, so a chunk may exceed the size by up to one line; a
    // very wide line is passed to writeAll() on its own.
    if (chunk.size() > kLineChunkBytes) {
      writeAll(1, chunk);
      chunk.clear();
    }
  }
  // Writes what is left below the chunk size; with nothing left, writeAll() makes no call.
  writeAll(1, chunk);
  if (!plan.stayAfterLines) return 0;
  stayForever();
}

int printPartialLines(const ControlPlan& plan) {
  // "héllo" with the two bytes of "é" in separate writes.
  writeAll(1, "h\xc3");
  pauseMs(kPartialGapMs);
  writeAll(1, "\xa9llo wor");
  pauseMs(kPartialGapMs);
  // Splits a CRLF between two writes. A reader that joins the pieces correctly gets "héllo world",
  // "second" and "third" here, and "err one" and "err two" on the error stream.
  writeAll(1, "ld\r\nsecond\r");
  pauseMs(kPartialGapMs);
  writeAll(1, "\nthird\n");
  writeAll(2, "err one\nerr t");
  pauseMs(kPartialGapMs);
  writeAll(2, "wo\n");
  writeAll(1, "tail without end");
  // Keeps the process alive after the unterminated tail, so that text is written well before the
  // stream closes.
  pauseMs(plan.lingerMs);
  return 0;
}

// The configuration text is written as it is, so line breaks in it spread over several output
// lines. If the working directory can't be read, cwd= stays empty.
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

// Reads an optional integer member within [min, max] into `out`; false with
// `error` set when it is there with another kind or out of bounds.
template <typename Number>
bool readInteger(const Json& control, const char* key, std::int64_t min, std::int64_t max, Number& out,
                 std::string& error) {
  // A missing member leaves out untouched, so the caller's default stands.
  const auto it = control.find(key);
  if (it == control.end()) return true;
  bool fits = it->is_number_integer();
  // Large unsigned values are compared before the signed read: 18446744073709551615 would turn
  // into -1 as std::int64_t. The cast of max relies on max not being negative.
  if (fits && it->is_number_unsigned()) {
    fits = it->get<std::uint64_t>() <= static_cast<std::uint64_t>(max);
  }
  if (fits) fits = it->get<std::int64_t>() >= min && it->get<std::int64_t>() <= max;
  if (!fits) {
    error = std::string("test.") + key + ": must be an integer from " + std::to_string(min) + " to " +
            std::to_string(max);
    return false;
  }
  out = static_cast<Number>(it->get<std::int64_t>());
  return true;
}

// Reads an optional text member into `out`; false with `error` set when it is
// there with another kind.
bool readText(const Json& control, const char* key, std::string& out, std::string& error) {
  const auto it = control.find(key);
  if (it == control.end()) return true;
  if (!it->is_string()) {
    error = std::string("test.") + key + ": must be a text";
    return false;
  }
  out = it->get<std::string>();
  return true;
}

// Any unknown name, like "stay" itself, selects Stay without an error.
ControlPlan::Mode modeNamed(const std::string& name) {
  if (name == "exit") return ControlPlan::Mode::Exit;
  if (name == "ignore_term") return ControlPlan::Mode::IgnoreTerminate;
  if (name == "lines") return ControlPlan::Mode::Lines;
  if (name == "partial") return ControlPlan::Mode::Partial;
  if (name == "args") return ControlPlan::Mode::Args;
  return ControlPlan::Mode::Stay;
}

// A blocked signal mask and ignored signals survive exec, so settings inherited from the parent
// could otherwise keep SIGTERM or SIGINT from ending the process.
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

// Returns a pointer into config, valid only while config exists and is not changed.
const Json* controlBlock(const Json& config) {
  if (!config.is_object()) return nullptr;
  const auto it = config.find("test");
  if (it == config.end() || !it->is_object()) return nullptr;
  return &*it;
}

std::optional<ControlPlan> readControlBlock(const Json& control, std::string& error) {
  ControlPlan plan;
  plan.lingerMs = kPartialGapMs;
  std::string mode = "stay";
  std::string then = "exit";
  // The chain stops at the first bad member, so error describes that one. An empty object passes
  // and keeps the defaults: stay, exit and a linger of 40 ms.
  const bool read = readText(control, "mode", mode, error) && readText(control, "then", then, error) &&
                    readInteger(control, "code", 0, kMaxExitCode, plan.exitCode, error) &&
                    readInteger(control, "delay_ms", 0, kMaxDelayMs, plan.delayMs, error) &&
                    readInteger(control, "linger_ms", 0, kMaxDelayMs, plan.lingerMs, error) &&
                    readInteger(control, "count", 0, kMaxLineCount, plan.lineCount, error) &&
                    readInteger(control, "width", 0, kMaxLineWidth, plan.lineWidth, error);
  if (!read) return std::nullopt;
  if (then != "exit" && then != "stay") {
    error = "test.then: must be \"exit\" or \"stay\"";
    return std::nullopt;
  }
  plan.mode = modeNamed(mode);
  plan.stayAfterLines = then == "stay";
  return plan;
}

int runControlBlock(const ControlPlan& plan, const std::vector<std::string>& args, const std::string& configText) {
  // Never outlive the test that started us.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Must come before the mode runs, or it would undo the ignored SIGTERM set by ignoreTerminate().
  restoreDefaultSignals();
  switch (plan.mode) {
    case ControlPlan::Mode::Exit:
      return exitAfterDelay(plan);
    case ControlPlan::Mode::IgnoreTerminate:
      ignoreTerminate();
    case ControlPlan::Mode::Lines:
      return printLines(plan);
    case ControlPlan::Mode::Partial:
      return printPartialLines(plan);
    case ControlPlan::Mode::Args:
      printArguments(args, configText);
    case ControlPlan::Mode::Stay:
      break;
  }
  // Written once the default signal handling is back, so a reader may send SIGTERM as soon as it
  // sees the line.
  writeAll(1, "ready\n");
  stayForever();
}

}  // namespace tarlix::standin
