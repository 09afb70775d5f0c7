/*
 * Runs the host's top-level window, which carries the UI runtime's view as a child filling its
 * client area. Creation stores the object in the window, starts the runtime, connects the native
 * channel and keeps the window hidden until the first frame is drawn. Each message then goes to
 * the view first, next to the host controller for closing, session end and tray events, and last
 * to the default handling. WM_DESTROY is where the host is told and the runtime released, so the
 * destructor destroys the window before anything else. The window count and class flag are shared
 * without a lock.
 */
#include "main_window.h"

#include "tarlix/host/native_methods.h"
#include "win32_text.h"

#include <dwmapi.h>

namespace tarlix::host {

namespace {

// Numbers for DwmSetWindowAttribute. A system that does not know one returns an error, which
// applyTitleBarTheme ignores, leaving the standard title bar.
constexpr DWORD kDwmUseImmersiveDarkMode = 20;
constexpr DWORD kDwmBorderColor = 34;
constexpr DWORD kDwmCaptionColor = 35;
constexpr DWORD kDwmTextColor = 36;

// Counts MainWindow objects, not open windows: the constructor adds one and the last destructor
// unregisters the window class.
int liveWindows = 0;
bool classRegistered = false;

// DPI of a monitor; 96 when the system cannot tell.
UINT monitorDpi(HMONITOR monitor) {
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  // Looked up once and kept, with the library left loaded so that the pointer stays valid. The
  // function is missing before Windows 8.1, where the screen's own DPI below is used.
  static const auto getDpiForMonitor = [] {
    HMODULE shcore = LoadLibraryExW(L"Shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return shcore ? reinterpret_cast<GetDpiForMonitorFn>(
                        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                  : nullptr;
  }();
  UINT dpiX = 0;
  UINT dpiY = 0;
  if (getDpiForMonitor && monitor && SUCCEEDED(getDpiForMonitor(monitor, 0 /* MDT_EFFECTIVE_DPI */, &dpiX, &dpiY)) &&
      dpiX > 0) {
    return dpiX;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// Without a sizing border or a maximize box the user cannot resize the window. Creation and the
// frame calculation must use the same style, or the client area gets the wrong size.
constexpr DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// The window size whose client area is `client` (physical pixels) at `dpi`:
// the title bar and the borders come on top of it.
SIZE windowSizeForClient(SIZE client, UINT dpi) {
  using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const AdjustForDpiFn adjustForDpi = [] {
    HMODULE user32 = GetModuleHandleW(L"User32.dll");
    return user32 ? reinterpret_cast<AdjustForDpiFn>(
                        reinterpret_cast<void*>(GetProcAddress(user32, "AdjustWindowRectExForDpi")))
                  : nullptr;
  }();
  // The adjustment moves left and top below zero, so the size is a difference. With 8-pixel side
  // borders a client width of 400 gives left -8 and right 408, a window width of 416.
  RECT frame{0, 0, client.cx, client.cy};
  const BOOL adjusted = adjustForDpi ? adjustForDpi(&frame, kWindowStyle, FALSE, 0, dpi)
                                     : AdjustWindowRectEx(&frame, kWindowStyle, FALSE, 0);
  if (!adjusted) return client;
  return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

// Takes effect only when called during WM_NCCREATE. Systems without the function keep their usual
// title bar scaling.
void enableNonClientDpiScaling(HWND window) {
  using Fn = BOOL(WINAPI*)(HWND);
  HMODULE user32 = GetModuleHandleW(L"User32.dll");
  if (!user32) return;
  if (const auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")))) {
    fn(window);
  }
}

}  // namespace

// Registering the same string gives the same number in every process of the session, so a second
// instance and the running one agree on it. The value is known only at run time, hence the
// comparison before the switch in messageHandler.
UINT restoreWindowMessage() {
  static const UINT message = RegisterWindowMessageW(L"Tarlix.RestoreWindow");
  return message;
}

// Finds the window by class and exact title, even while it is hidden in the tray. The message is
// posted, so true means a window was found, not that it has been restored.
bool handOverToRunningInstance() {
  HWND running = FindWindowW(kWindowClassName, kWindowTitle);
  if (!running) return false;
  ShowWindow(running, SW_SHOW);
  PostMessageW(running, restoreWindowMessage(), 0, 0);
  return true;
}

MainWindow::MainWindow(const UiRuntimeLibrary& runtime, UiProject project)
    : api_(runtime.api()), project_(std::move(project)), host_(filters_, shell_, launcher_, *this) {
  ++liveWindows;
}

MainWindow::~MainWindow() {
  // DestroyWindow delivers WM_DESTROY before it returns, so the host and the runtime are shut down
  // while all members still exist, and no later message can reach a dead object.
  destroy();
  filters_.closeSession();
  if (--liveWindows == 0 && classRegistered) {
    UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr));
    classRegistered = false;
  }
}

void MainWindow::destroy() {
  if (window_) DestroyWindow(window_);
  window_ = nullptr;
}

bool MainWindow::create(const std::wstring& title, POINT origin, SIZE size) {
  // Calling create again replaces the earlier window and releases its runtime first.
  destroy();
  if (!classRegistered) {
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &MainWindow::windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(kAppIconResource));
    windowClass.lpszClassName = kWindowClassName;
    if (!RegisterClassW(&windowClass)) return false;
    classRegistered = true;
  }

  const UINT dpi = monitorDpi(MonitorFromPoint(origin, MONITOR_DEFAULTTONEAREST));
  // At 144 DPI the scale is 1.5, so an origin of 10 becomes 15 and a client width of 400 becomes
  // 600.
  const double scale = dpi / 96.0;
  // `size` is the client area the view gets.
  const SIZE outer = windowSizeForClient(
      SIZE{static_cast<LONG>(size.cx * scale), static_cast<LONG>(size.cy * scale)}, dpi);
  // The object travels as the creation parameter, and windowProc sets window_ from it before this
  // call returns; the two calls below rely on that.
  HWND window = CreateWindowExW(0, kWindowClassName, title.c_str(), kWindowStyle, static_cast<int>(origin.x * scale),
                                static_cast<int>(origin.y * scale), outer.cx, outer.cy, nullptr, nullptr,
                                GetModuleHandleW(nullptr), this);
  if (!window) return false;
  applyTitleBarTheme();
  return onCreate();
}

void MainWindow::show() {
  if (window_) ShowWindow(window_, SW_SHOWNORMAL);
}

LRESULT CALLBACK MainWindow::windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Messages that arrive before this one, such as the first WM_GETMINMAXINFO, find no stored
  // object and get the default handling. This message goes on to DefWindowProcW too, whose result
  // lets the creation continue.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* self = static_cast<MainWindow*>(create->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    enableNonClientDpiScaling(window);
    if (self) self->window_ = window;
  } else if (auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
    return self->messageHandler(window, message, wparam, lparam);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// A false return can leave the window, runtime or view behind; destroy cleans them up through
// WM_DESTROY.
bool MainWindow::onCreate() {
  if (!api_) return false;
  RECT client{};
  GetClientRect(window_, &client);

  const TarlixUiProject project = project_.view(projectArguments_);
  runtime_ = api_->runtime_create(&project);
  if (!runtime_) return false;
  // The channel is in place before the application's entry runs in the view.
  channel_ = api_->messenger_set_handler(runtime_, kNativeChannelName.data(), &MainWindow::onChannelMessage, this) == 1;
  view_ = api_->view_create(runtime_, client.right - client.left, client.bottom - client.top, window_);
  HWND child = childWindow();
  if (!view_ || !child) return false;

  // Only a lower-integrity second instance sends this; let it through.
  ChangeWindowMessageFilterEx(window_, restoreWindowMessage(), MSGFLT_ALLOW, nullptr);

  shell_.setOwner(window_, GetModuleHandleW(nullptr));
  launcher_.setOwner(window_);

  SetParent(child, window_);
  resizeChild();
  // Keyboard input belongs to the view's window, not to the frame around it.
  SetFocus(child);

  host_.tray().add();
  // The callback is set before the redraw is requested, so the frame that makes the window visible
  // cannot be missed.
  api_->view_set_next_frame_callback(view_, &MainWindow::onFirstFrame, this);
  api_->view_force_redraw(view_);
  return true;
}

void MainWindow::onFirstFrame(void* self) {
  auto* window = static_cast<MainWindow*>(self);
  // The window may already be gone when the frame arrives.
  if (window->window_) ShowWindow(window->window_, SW_SHOWNORMAL);
}

void MainWindow::onChannelMessage(const char*, const uint8_t* message, size_t size, TarlixUiResponse* response,
                                  void* self) {
  auto* window = static_cast<MainWindow*>(self);
  codec::Bytes reply;
  try {
    reply = handleNativeMessage(window->host_, codec::ByteView(message, message ? size : 0));
  } catch (...) {
    reply.clear();  // answered as not implemented; nothing may escape into the runtime
  }
  // Reached on success and on an exception alike, so each message gets one response.
  window->api_->messenger_respond(response, reply.data(), reply.size());
}

// Does nothing once the runtime is released, since the message loop still calls it after
// WM_DESTROY.
void MainWindow::processRuntimeEvents() {
  if (api_ && runtime_) api_->runtime_process_events(runtime_);
}

HWND MainWindow::childWindow() const {
  return view_ ? static_cast<HWND>(api_->view_native_window(view_)) : nullptr;
}

void MainWindow::resizeChild() {
  HWND child = childWindow();
  // WM_SIZE can arrive before the view exists or after it is released.
  if (!child || !window_) return;
  RECT client{};
  GetClientRect(window_, &client);
  MoveWindow(child, client.left, client.top, client.right - client.left, client.bottom - client.top, TRUE);
}

void MainWindow::restoreWindow() {
  if (!window_) return;
  // SW_RESTORE brings back a minimized window; one hidden in the tray only needs to be shown.
  ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOW);
  BringWindowToTop(window_);
  SetForegroundWindow(window_);
}

void MainWindow::hideWindow() {
  if (window_) ShowWindow(window_, SW_HIDE);
}

void MainWindow::postClose() {
  // Posted rather than sent, so the window is not destroyed while the caller is still running. It
  // takes the same path as the close button, including the host's right to refuse.
  if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
}

// Sends without asking for a reply, and is dropped when the channel is not connected.
void MainWindow::sendTrayToggle() {
  if (!channel_ || !runtime_) return;
  const auto message = trayToggleMessage();
  api_->messenger_send(runtime_, kNativeChannelName.data(), message.data(), message.size(), nullptr, nullptr);
}

void MainWindow::applyTitleBarTheme() {
  if (!window_) return;
  DWORD light = 1;
  DWORD size = sizeof(light);
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) == ERROR_SUCCESS) {
    // A value of 0 means dark applications. If the setting cannot be read, the mode is left alone,
    // while the fixed colours below are set in either case.
    const BOOL dark = light == 0 ? TRUE : FALSE;
    DwmSetWindowAttribute(window_, kDwmUseImmersiveDarkMode, &dark, sizeof(dark));
  }
  const COLORREF caption = RGB(23, 76, 55);
  const COLORREF text = RGB(236, 253, 245);
  const COLORREF border = RGB(16, 54, 39);
  DwmSetWindowAttribute(window_, kDwmCaptionColor, &caption, sizeof(caption));
  DwmSetWindowAttribute(window_, kDwmTextColor, &text, sizeof(text));
  DwmSetWindowAttribute(window_, kDwmBorderColor, &border, sizeof(border));
}

void MainWindow::showTrayMenu() {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  for (const auto& item : host_.tray().menu()) {
    if (item.isSeparator()) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(menu, MF_STRING, item.command, toWide(item.text).c_str());
    }
  }
  POINT cursor{};
  GetCursorPos(&cursor);
  // Without the foreground, the menu would stay open when the user clicks elsewhere.
  SetForegroundWindow(window_);
  // TPM_RETURNCMD hands back the chosen command instead of sending WM_COMMAND. A dismissed menu
  // gives 0, which is passed to the host as well.
  const UINT command = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_RETURNCMD, cursor.x, cursor.y, 0, window_, nullptr));
  DestroyMenu(menu);
  host_.onTrayCommand(command);
}

LRESULT MainWindow::messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == restoreWindowMessage()) {
    restoreWindow();
    return 0;
  }
  if (view_) {
    intptr_t result = 0;
    // A message the view has handled ends here and never reaches the cases below.
    if (api_->view_handle_top_level_message(view_, window, message, wparam, lparam, &result) == 1) return result;
  }
  switch (message) {
    case WM_CLOSE:
      // A refusal keeps the window alive. Otherwise the default handling of WM_CLOSE destroys it.
      if (!host_.onCloseRequest()) return 0;
      break;
    case WM_QUERYENDSESSION:
      host_.onQueryEndSession();
      return TRUE;
    case WM_ENDSESSION:
      // FALSE means the session end was cancelled after all, so the host must be told which of the
      // two happened.
      host_.onEndSession(wparam == TRUE);
      return 0;
    case WM_FONTCHANGE:
      if (runtime_) api_->runtime_reload_system_fonts(runtime_);
      break;
    case kTrayCallbackMessage: {
      bool showMenu = false;
      if (host_.onTrayEvent(LOWORD(lparam), showMenu)) {
        if (showMenu) showTrayMenu();
        return 0;
      }
      break;
    }
    default:
      break;
  }
  return baseHandling(window, message, wparam, lparam);
}

LRESULT MainWindow::baseHandling(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      // Cleared first, so that calls made during the shutdown, such as hideWindow or postClose,
      // find no window and do nothing.
      window_ = nullptr;
      onDestroy();
      if (quitOnClose_) PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      resizeChild();
      return 0;
    case WM_ACTIVATE:
      if (HWND child = childWindow()) SetFocus(child);
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      // The fixed size is the client area's; the frame comes on top.
      const UINT dpi = monitorDpi(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
      const double scale = dpi / 96.0;
      const SIZE outer = windowSizeForClient(
          SIZE{static_cast<LONG>(kWindowWidth * scale), static_cast<LONG>(kWindowHeight * scale)}, dpi);
      // Equal minimum and maximum sizes fix the window size. They are worked out again for the
      // monitor the window is on: at 120 DPI a client width of 400 becomes 500 before the frame is
      // added.
      info->ptMinTrackSize = {outer.cx, outer.cy};
      info->ptMaxTrackSize = {outer.cx, outer.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      // Takes the position and size Windows suggests for the new DPI; the resulting WM_SIZE then
      // fits the view to it.
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DWMCOLORIZATIONCOLORCHANGED:
      applyTitleBarTheme();
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

void MainWindow::onDestroy() {
  // The host goes first, while the runtime and the channel still exist.
  host_.onDestroy();
  releaseRuntime();
}

// Works backwards from onCreate: the handler is removed so no message reaches this object, then
// the view goes before the runtime it was created from. Clearing each handle makes a second call
// harmless and keeps messages after WM_DESTROY away from the view.
void MainWindow::releaseRuntime() {
  if (!api_) return;
  if (channel_ && runtime_) api_->messenger_set_handler(runtime_, kNativeChannelName.data(), nullptr, nullptr);
  channel_ = false;
  if (view_) api_->view_destroy(view_);
  view_ = nullptr;
  if (runtime_) api_->runtime_destroy(runtime_);
  runtime_ = nullptr;
}

}  // namespace tarlix::host
