#include "start_warmup.h"

#include <fontconfig/fontconfig.h>

#include <QDBusConnection>

#include <system_error>

namespace tarlix::linuxhost {

namespace {

// A thread for `work`, or none when the system refuses one (the work is
// then done where it is first needed, as without the warm-up).
template <typename Work>
std::thread startThread(Work work) {
  try {
    return std::thread(std::move(work));
  } catch (const std::system_error&) {
    return {};
  }
}

}  // namespace

StartWarmup::StartWarmup()
    : fonts_(startThread([] { FcInit(); })),
      bus_(startThread([] { QDBusConnection::sessionBus().isConnected(); })) {}

StartWarmup::~StartWarmup() {
  if (fonts_.joinable()) fonts_.join();
  if (bus_.joinable()) bus_.join();
}

}  // namespace tarlix::linuxhost
