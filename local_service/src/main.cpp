// tarlix-local-service: runs the local stand-in of the Tarlix service until
// SIGINT or SIGTERM.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "local_service.h"

namespace {

const char* kUsage =
    "Usage: tarlix-local-service --db FILE [options]\n"
    "  --db FILE               SQLite file (created and seeded when missing)\n"
    "  --port N                port to listen on (default 8787; 0 picks a free one)\n"
    "  --bind ADDR             127.0.0.1 (default), ::1 or localhost; nothing else\n"
    "  --client-key KEY        require this x-client-key on API requests\n"
    "  --device-limit N        devices per account (default 3)\n"
    "  --trial-days N          subscription days of a new account (default 7)\n"
    "  --pay-mode mock|page    checkout pay address: mock://... (default) or a payment page\n"
    "  --update-enabled        answer the update check with an available update\n"
    "  --update-file FILE      serve FILE as the update installer under /downloads/\n"
    "  --update-signing-key K  PEM Ed25519 private key; /downloads/NAME.sig is the file's signature\n"
    "  --telegram-disabled     messenger sign-in answers telegram_auth_not_configured\n"
    "  --no-dev                disable the /dev/ endpoints\n";

// Succeeds only when the whole text is one number within min..max, and leaves `out` untouched
// otherwise. std::stol throws on empty, non-numeric or overlong input, which the catch turns into
// false; for "80x" it stops after two of three characters, so the `used` check refuses it.
bool parseInt(const std::string& text, int min, int max, int& out) {
  try {
    std::size_t used = 0;
    const long v = std::stol(text, &used);
    // The range is tested on the long, so the cast to int below cannot lose bits.
    if (used != text.size() || v < min || v > max) return false;
    out = static_cast<int>(v);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  tarlix::local::ServiceOptions options;
  int port = 8787;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves `i` onto the value it takes, so the loop does not read that value as an option. When
    // the option is the last argument it returns false and leaves `out` alone.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    bool ok = true;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--db") {
      ok = value(options.dbPath);
    } else if (arg == "--port") {
      ok = value(v) && parseInt(v, 0, 65535, port);
    } else if (arg == "--bind") {
      ok = value(options.bindAddress);
    } else if (arg == "--client-key") {
      ok = value(options.clientKey);
    } else if (arg == "--device-limit") {
      ok = value(v) && parseInt(v, 0, 1000, options.defaultDeviceLimit);
    } else if (arg == "--trial-days") {
      ok = value(v) && parseInt(v, 0, 36500, options.trialDays);
    } else if (arg == "--pay-mode") {
      ok = value(options.payMode) && (options.payMode == "mock" || options.payMode == "page");
    } else if (arg == "--update-enabled") {
      options.updateEnabled = true;
    } else if (arg == "--update-file") {
      ok = value(options.updateFile);
    } else if (arg == "--update-signing-key") {
      ok = value(options.updateSigningKey);
    } else if (arg == "--telegram-disabled") {
      options.telegramEnabled = false;
    } else if (arg == "--no-dev") {
      options.devEndpoints = false;
    } else {
      ok = false;
    }
    // `arg` still holds the option's own name here, so the message points at the option even when
    // its value was the problem. Exit status 2 means a bad command line, 1 a failure while
    // running.
    if (!ok) {
      std::cerr << "tarlix-local-service: bad argument " << arg << "\n" << kUsage;
      return 2;
    }
  }
  if (options.dbPath.empty()) {
    std::cerr << "tarlix-local-service: --db is required\n" << kUsage;
    return 2;
  }

  // Signals are taken synchronously below, never in a handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Must come before the service is created: new threads inherit this mask. A thread with the
  // signals unblocked could receive SIGINT and end the process by the default action, bypassing
  // the sigwait below.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    tarlix::local::LocalService service(options);
    service.start(port);
    // Printed only after start() has returned, because with port 0 the address is not known
    // earlier.
    std::cout << "[local-service] listening on " << service.baseUrl() << std::endl;
    int received = 0;
    // A signal that came during start-up has stayed pending since the mask was set, so this
    // returns at once in that case.
    sigwait(&signals, &received);
    std::cout << "[local-service] stopping" << std::endl;
    service.stop();
  } catch (const std::exception& e) {
    std::cerr << "tarlix-local-service: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
