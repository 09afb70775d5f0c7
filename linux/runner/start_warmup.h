#pragma once

#include <thread>

namespace tarlix::linuxhost {

// Work the window needs before its first frame that can run beside the UI
// thread while it connects to the display and loads the application:
// - the system's font configuration (fontconfig's XML files and its font
//   caches), which the first text laid out would otherwise read on the UI
//   thread (fontconfig is safe to use from several threads);
// - the session bus connection, which the tray, the accessibility bridge and
//   the secret store share; the first of them to ask would otherwise wait for
//   the connection (or, without a bus, for the failed attempt to start one).
// Start it once the application object exists (the bus needs it); the
// destructor waits for the work to end.
class StartWarmup {
 public:
  StartWarmup();
  ~StartWarmup();
  StartWarmup(const StartWarmup&) = delete;
  StartWarmup& operator=(const StartWarmup&) = delete;

 private:
  std::thread fonts_;
  std::thread bus_;
};

}  // namespace tarlix::linuxhost
