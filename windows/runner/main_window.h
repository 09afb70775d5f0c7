#pragma once

// The host's one top-level window: it carries the application's view, the
// "vpn/native" channel, the tray icon and the kill switch.

#include "tarlix/host/host_controller.h"
#include "ui_runtime_library.h"
#include "win32_filter_engine.h"
#include "win32_process_launcher.h"
#include "win32_shell_notify.h"

#include <string>
#include <vector>

namespace tarlix::host {

inline constexpr wchar_t kWindowClassName[] = L"VPN_HOST_MAIN_WINDOW";
inline constexpr wchar_t kWindowTitle[] = L"Tarlix";
inline constexpr int kWindowWidth = 920;
inline constexpr int kWindowHeight = 620;

// "Tarlix.RestoreWindow", registered once per process.
UINT restoreWindowMessage();

// Shows a running instance's window and asks it to come to the front; false
// when there is none.
bool handOverToRunningInstance();

class MainWindow : public HostWindow {
 public:
  MainWindow(const UiRuntimeLibrary& runtime, UiProject project);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window at origin/size in logical pixels; false when the
  // window or the application's view cannot be created.
  bool create(const std::wstring& title, POINT origin, SIZE size);
  void setQuitOnClose(bool quitOnClose) { quitOnClose_ = quitOnClose; }
  void show();
  HWND handle() const { return window_; }

  // Runs the runtime's queued work; called after every dispatched message.
  void processRuntimeEvents();

  // HostWindow
  void restoreWindow() override;
  void hideWindow() override;
  void postClose() override;
  void sendTrayToggle() override;

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static void onChannelMessage(const char* channel, const uint8_t* message, size_t size, TarlixUiResponse* response,
                               void* self);
  static void onFirstFrame(void* self);

  LRESULT messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT baseHandling(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  bool onCreate();
  void onDestroy();
  void destroy();
  void applyTitleBarTheme();
  void showTrayMenu();
  HWND childWindow() const;
  void resizeChild();
  void releaseRuntime();

  const TarlixUiRuntimeApi* api_;
  UiProject project_;
  std::vector<const char*> projectArguments_;
  TarlixUiRuntime* runtime_ = nullptr;
  TarlixUiView* view_ = nullptr;
  bool channel_ = false;
  bool quitOnClose_ = false;
  HWND window_ = nullptr;

  Win32ShellNotify shell_;
  Win32ProcessLauncher launcher_;
  Win32FilterEngine filters_;
  HostController host_;
};

}  // namespace tarlix::host
