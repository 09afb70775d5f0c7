// sing-box stand-in: `sing-box run -c FILE`. Checks the configuration, prints
// engine-like log lines and runs until SIGTERM or SIGINT (exit 0). A
// configuration error ends it at once with an error line and exit code 1;
// wrong arguments with exit code 2.
//
// Extra settings, read from the configuration's
//   "experimental": {"tarlix_standin": {"exit_after_ms": 300, "exit_code": 3,
//                                       "traffic_interval_ms": 5000}}
//   "experimental": {"tarlix_standin": {"log_lines_per_second": 5000}}
// exit_after_ms: end on its own after this many milliseconds with exit_code
// (a failing engine); traffic_interval_ms: period of the traffic line;
// log_lines_per_second: after start, connection lines at this rate (every
// 20th a WARN line, every 100th an ERROR line), written in bursts every 10 ms.
// Environment: TARLIX_STANDIN_NO_TUN=1 skips creating the TUN device.
// A configuration with a top-level "test" object is the control block of
// control_block.h: no check, the program does what the object says.
// A configuration over 4 MiB or nested deeper than the shared JSON bound is
// refused like a malformed one; SIGTERM and SIGINT end the run even while
// the configuration is still being read.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <tarlix/bounded_json.h>

#include "config_check.h"
#include "control_block.h"
#include "tun_linux.h"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point gStart = Clock::now();

void line(FILE* out, const char* level, const char* format, ...) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - gStart).count();
  std::fprintf(out, "%s[%04lld] ", level, static_cast<long long>(seconds));
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
  std::fputc('\n', out);
  std::fflush(out);
}

volatile std::sig_atomic_t gStopSignal = 0;

void onStopSignal(int signal) { gStopSignal = signal; }

// Configurations the client writes are a few kilobytes.
constexpr std::size_t kMaxConfigBytes = 4 * 1024 * 1024;

struct ConfigRead {
  std::string text;
  std::string error;  // empty when read; also empty when a stop signal came
};

// Reads at most kMaxConfigBytes; a stop signal ends the read early.
ConfigRead readConfig(const std::string& path) {
  ConfigRead out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != EINTR) out.error = std::strerror(errno);
    return out;
  }
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno != EINTR) out.error = std::strerror(errno);
      break;
    }
    out.text.append(chunk, static_cast<std::size_t>(n));
    if (out.text.size() > kMaxConfigBytes) {
      out.error = "configuration larger than " + std::to_string(kMaxConfigBytes) + " bytes";
      break;
    }
  }
  ::close(fd);
  return out;
}

constexpr auto kLogBurst = std::chrono::milliseconds(10);

// Writes the connection lines due by `now` in one write.
class LogFlood {
 public:
  explicit LogFlood(std::int64_t perSecond) : perSecond_(perSecond), start_(Clock::now()) {}

  bool enabled() const { return perSecond_ > 0; }
  Clock::time_point nextBurst() const { return next_; }

  void write(Clock::time_point now) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count();
    const long long due = static_cast<long long>(elapsed * perSecond_ / 1000000);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - gStart).count();
    buffer_.clear();
    char text[256];
    for (; written_ < due; ++written_) {
      const long long n = written_ + 1;
      int size;
      if (n % 100 == 0) {
        size = std::snprintf(text, sizeof text,
                             "ERROR[%04lld] [%lld 0ms] outbound/vless[proxy]: read tcp 172.19.0.1:%lld: connection reset by peer\n",
                             static_cast<long long>(seconds), n, 40000 + n % 20000);
      } else if (n % 20 == 0) {
        size = std::snprintf(text, sizeof text,
                             "WARN[%04lld] [%lld 12ms] dns: lookup failed for host-%lld.example: timeout, retrying\n",
                             static_cast<long long>(seconds), n, n % 997);
      } else {
        size = std::snprintf(text, sizeof text,
                             "INFO[%04lld] [%lld %lldms] outbound/vless[proxy]: outbound connection to host-%lld.example:443\n",
                             static_cast<long long>(seconds), n, n % 90, n % 997);
      }
      buffer_.append(text, static_cast<std::size_t>(size));
    }
    if (!buffer_.empty()) {
      std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
      std::fflush(stdout);
    }
    next_ = now + kLogBurst;
  }

 private:
  std::int64_t perSecond_;
  Clock::time_point start_;
  Clock::time_point next_ = Clock::now();
  long long written_ = 0;
  std::string buffer_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace tarlix::standin;
  if (argc != 4 || std::strcmp(argv[1], "run") != 0 || std::strcmp(argv[2], "-c") != 0 || argv[3][0] == '\0') {
    std::fprintf(stderr, "usage: sing-box run -c FILE\n");
    return 2;
  }
  const std::string path = argv[3];

  // While the configuration is read (a FIFO or a device may block or never
  // end) a signal only interrupts the read; afterwards signals are taken
  // synchronously in the wait below.
  struct sigaction interrupt {};
  interrupt.sa_handler = onStopSignal;
  sigemptyset(&interrupt.sa_mask);
  sigaction(SIGTERM, &interrupt, nullptr);
  sigaction(SIGINT, &interrupt, nullptr);

  const ConfigRead read = readConfig(path);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  if (gStopSignal != 0) {
    line(stdout, "INFO", "sing-box closing (%s)", gStopSignal == SIGTERM ? "SIGTERM" : "SIGINT");
    return 0;
  }
  if (!read.error.empty()) {
    line(stderr, "FATAL", "read config at %s: %s", path.c_str(), read.error.c_str());
    return 1;
  }
  const std::optional<Json> config = tarlix::bounded_json::parse<Json>(read.text);
  if (!config) {
    line(stderr, "FATAL", "decode config at %s: not valid JSON or nested too deeply", path.c_str());
    return 1;
  }
  if (const Json* control = controlBlock(*config)) {
    std::string error;
    const auto plan = readControlBlock(*control, error);
    if (!plan) {
      line(stderr, "FATAL", "decode config at %s: %s", path.c_str(), error.c_str());
      return 1;
    }
    return runControlBlock(*plan, std::vector<std::string>(argv + 1, argv + argc), read.text);
  }
  RunPlan plan;
  try {
    plan = checkConfig(*config);
  } catch (const std::exception& e) {
    line(stderr, "FATAL", "initialize: %s", e.what());
    return 1;
  }

  line(stdout, "INFO", "sing-box stand-in, configuration %s", path.c_str());
  TunResult tun;
  const char* noTun = std::getenv("TARLIX_STANDIN_NO_TUN");
  if (noTun && std::strcmp(noTun, "1") == 0) {
    line(stdout, "WARN", "inbound/tun[tun-in]: device creation skipped (TARLIX_STANDIN_NO_TUN), continuing without TarlixTun");
  } else {
    tun = createTun("TarlixTun", plan.tunAddress);
    if (tun.fd >= 0) {
      line(stdout, "INFO", "inbound/tun[tun-in]: %s", tun.message.c_str());
    } else if (tun.permissionDenied) {
      line(stdout, "WARN",
           "inbound/tun[tun-in]: no permission to create TarlixTun (needs CAP_NET_ADMIN), continuing without a device");
    } else {
      line(stdout, "WARN", "inbound/tun[tun-in]: %s, continuing without a device", tun.message.c_str());
    }
  }
  for (const auto& o : plan.outbounds) {
    if (o.server.empty()) {
      line(stdout, "INFO", "outbound/%s[%s]: ready", o.type.c_str(), o.tag.c_str());
    } else {
      line(stdout, "INFO", "outbound/%s[%s]: server %s:%lld", o.type.c_str(), o.tag.c_str(), o.server.c_str(),
           static_cast<long long>(o.port));
    }
  }
  line(stdout, "INFO", "dns: %zu servers, route: %zu rules", plan.dnsServers.size(), plan.routeRules);
  line(stdout, "INFO", "sing-box started");

  const bool exits = plan.exitAfterMs.has_value();
  const auto exitAt = gStart + std::chrono::milliseconds(plan.exitAfterMs.value_or(0));
  auto nextTraffic = Clock::now() + std::chrono::milliseconds(plan.trafficIntervalMs);
  long long ticks = 0;
  LogFlood flood(plan.logLinesPerSecond);
  for (;;) {
    auto wakeAt = nextTraffic;
    if (exits && exitAt < wakeAt) wakeAt = exitAt;
    if (flood.enabled() && flood.nextBurst() < wakeAt) wakeAt = flood.nextBurst();
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(wakeAt - Clock::now());
    timespec ts{};
    if (wait.count() > 0) {
      ts.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
      ts.tv_nsec = static_cast<long>(wait.count() % 1000000000);
    }
    const int sig = sigtimedwait(&signals, nullptr, &ts);
    if (sig == SIGTERM || sig == SIGINT) {
      line(stdout, "INFO", "sing-box closing (%s)", sig == SIGTERM ? "SIGTERM" : "SIGINT");
      if (tun.fd >= 0) close(tun.fd);
      line(stdout, "INFO", "sing-box closed");
      return 0;
    }
    const auto now = Clock::now();
    if (exits && now >= exitAt) {
      line(stderr, "FATAL", "tarlix_standin: exiting with code %lld as configured", static_cast<long long>(plan.exitCode));
      if (tun.fd >= 0) close(tun.fd);
      return static_cast<int>(plan.exitCode);
    }
    if (flood.enabled() && now >= flood.nextBurst()) flood.write(now);
    if (now >= nextTraffic) {
      ++ticks;
      line(stdout, "INFO", "traffic: uplink %lld B, downlink %lld B, connections %d", ticks * 1380, ticks * 9640, 1);
      nextTraffic += std::chrono::milliseconds(plan.trafficIntervalMs);
    }
  }
}
