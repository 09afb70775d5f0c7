// A stand-in engine program for the tests and the benchmark. It accepts the
// engine's command line ("run", "-c", <config path>) and behaves as the
// configuration's "test" object says:
//   {"mode": "exit", "code": N, "delay_ms": M}   exit with N after M ms
//   {"mode": "stay"}                               print "ready", run until terminated
//   {"mode": "ignore_term"}                        ignore the terminate request
//   {"mode": "lines", "count": N, "width": W, "then": "exit"|"stay"}
//   {"mode": "partial", "linger_ms": M}           lines split across writes, last line without end
//   {"mode": "args"}                               print the arguments, working folder, config text
// Any other command line exits with 64.
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

void writeAll(int fd, const std::string& text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n <= 0) return;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

void pauseMs(int ms) { ::usleep(static_cast<useconds_t>(ms) * 1000); }

[[noreturn]] void stayForever() {
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  // Never outlive the test that started us.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc != 4 || std::strcmp(argv[1], "run") != 0 || std::strcmp(argv[2], "-c") != 0) return 64;

  std::ifstream in(argv[3], std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string configText = buffer.str();
  const auto config = nlohmann::json::parse(configText, nullptr, false);
  nlohmann::json test = nlohmann::json::object();
  if (config.is_object() && config.contains("test") && config["test"].is_object()) test = config["test"];
  const std::string mode = test.value("mode", "stay");

  if (mode == "exit") {
    pauseMs(test.value("delay_ms", 0));
    return test.value("code", 0);
  }
  if (mode == "ignore_term") {
    std::signal(SIGTERM, SIG_IGN);
    writeAll(1, "ignoring terminate\n");
    stayForever();
  }
  if (mode == "lines") {
    const long count = test.value("count", 0L);
    const int width = test.value("width", 0);
    const std::string pad(width > 0 ? static_cast<size_t>(width) : 0, 'x');
    std::string chunk;
    for (long i = 0; i < count; ++i) {
      chunk += "line " + std::to_string(i) + (pad.empty() ? "" : " " + pad) + "\n";
      if (chunk.size() > 16384) {
        writeAll(1, chunk);
        chunk.clear();
      }
    }
    writeAll(1, chunk);
    if (test.value("then", "exit") == "exit") return 0;
    stayForever();
  }
  if (mode == "partial") {
    // "héllo" with the two bytes of "é" in separate writes.
    writeAll(1, "h\xc3");
    pauseMs(40);
    writeAll(1, "\xa9llo wor");
    pauseMs(40);
    writeAll(1, "ld\r\nsecond\r");
    pauseMs(40);
    writeAll(1, "\nthird\n");
    writeAll(2, "err one\nerr t");
    pauseMs(40);
    writeAll(2, "wo\n");
    writeAll(1, "tail without end");
    pauseMs(test.value("linger_ms", 40));
    return 0;
  }
  if (mode == "args") {
    char cwd[4096] = {0};
    if (::getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = 0;
    std::string text;
    for (int i = 1; i < argc; ++i) text += "arg=" + std::string(argv[i]) + "\n";
    text += "cwd=" + std::string(cwd) + "\n";
    text += "config=" + configText + "\n";
    writeAll(1, text);
    stayForever();
  }
  writeAll(1, "ready\n");
  stayForever();
}
