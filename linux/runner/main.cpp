// tarlix-vpn: the Linux host of the Tarlix VPN client. Every command-line
// argument goes to the application.

#include "start_warmup.h"
#include "linux_host.h"
#include "process_utils.h"
#include "single_instance.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int signal) {
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

// The qt program name only: none of the application's arguments may be
// taken as a Qt option.
int g_qtArgc = 1;
char g_qtProgram[] = "tarlix-vpn";
char* g_qtArgv[] = {g_qtProgram, nullptr};

}  // namespace

int main(int argc, char** argv) {
  using namespace tarlix::linuxhost;

  SingleInstance instance;
  switch (instance.acquire(SingleInstance::defaultName())) {
    case SingleInstance::Role::HandedOver:
      std::fprintf(stderr, "[Host] Tarlix is already running; its window was asked to come forward\n");
      return 0;
    case SingleInstance::Role::Failed:
      std::fprintf(stderr, "[Host] cannot claim the single-instance socket\n");
      return 1;
    case SingleInstance::Role::Primary:
      break;
  }

  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);

  // The window is flat 2D. Qt Quick's software renderer draws its first frame
  // in about a third of the time and with less than half the memory of an
  // OpenGL context (Mesa's llvmpipe on machines without a GPU). A backend the
  // user chose stays.
  if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(g_qtArgc, g_qtArgv);
  QGuiApplication::setApplicationName(QStringLiteral("TarlixVPN"));
  // Closing the window hides it; the host ends only through its own quit.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  const StartWarmup warmup;

  LinuxHost host;

  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&host] {
    unsigned char byte = 0;
    while (::read(g_signalPipe[0], &byte, 1) == 1) {
    }
    host.endSession();
  });

  const std::string library = executableDirectory() + "/libapp.so";
  const int code = host.run(library, arguments, instance);

  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &defaults, nullptr);
  return code;
}
