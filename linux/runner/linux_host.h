#pragma once

// The Linux host: loads the application library, runs its UI runtime with
// one fixed-size top-level window, answers the "vpn/native" channel, keeps a
// tray icon and ends with the shutdown clean-up.

#include "linux_process_launcher.h"
#include "linux_tray.h"
#include "nft_filter_engine.h"
#include "single_instance.h"
#include "tarlix/host/host_controller.h"
#include "tarlix/ui_runtime.h"

#include <QPointer>
#include <QWindow>

#include <memory>
#include <string>
#include <vector>

namespace tarlix::linuxhost {

inline constexpr int kWindowWidth = 920;
inline constexpr int kWindowHeight = 620;

class LinuxHost final : public host::HostWindow {
 public:
  LinuxHost();
  ~LinuxHost() override;

  // Loads the library, creates the runtime and the window and runs until
  // the host quits. Returns the process exit code.
  int run(const std::string& appLibraryPath, const std::vector<std::string>& arguments, SingleInstance& instance);

  // host::HostWindow
  void restoreWindow() override;
  void hideWindow() override;
  void postClose() override;
  void sendTrayToggle() override;

  // The end of the session (SIGTERM, SIGHUP, SIGINT): clean up and quit.
  void endSession();

 private:
  static void onChannelMessage(const char* channel, const uint8_t* message, size_t size, TarlixUiResponse* response,
                               void* userData);
  static int onCloseRequest(void* userData);

  NftProgram nft_;
  NftFilterEngine filters_;
  LinuxProcessLauncher launcher_;
  host::HostController* controllerRef_ = nullptr;
  LinuxTray tray_;
  std::unique_ptr<host::HostController> controller_;

  void* library_ = nullptr;
  const TarlixUiRuntimeApi* api_ = nullptr;
  TarlixUiRuntime* runtime_ = nullptr;
  TarlixUiView* view_ = nullptr;
  QPointer<QWindow> window_;
};

}  // namespace tarlix::linuxhost
