// A windowed program the client-stop tests start under the host's file name:
// one top-level window that either closes when asked or ignores WM_CLOSE.
// Exit code 0 when it was told the session ends (WM_QUERYENDSESSION, then
// WM_ENDSESSION with ENDSESSION_CLOSEAPP) before it closed, 3 otherwise.
//   tarlix_host_test_window.exe closes|stays <started-file>

#include <windows.h>

#include <cstring>

namespace {

bool closes = true;
bool askedToEnd = false;
bool toldToEnd = false;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      askedToEnd = (lparam & ENDSESSION_CLOSEAPP) != 0;
      return TRUE;
    case WM_ENDSESSION:
      toldToEnd = askedToEnd && wparam == TRUE && (lparam & ENDSESSION_CLOSEAPP) != 0;
      return 0;
    case WM_CLOSE:
      if (closes) DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(toldToEnd ? 0 : 3);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  closes = __argc > 1 && std::strcmp(__argv[1], "closes") == 0;
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"TarlixTestWindow";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"test", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                nullptr, instance, nullptr);
  if (!window) return 2;
  if (__argc > 2) {
    HANDLE started = CreateFileA(__argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (started != INVALID_HANDLE_VALUE) CloseHandle(started);
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}
