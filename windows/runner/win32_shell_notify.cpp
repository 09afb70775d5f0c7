/*
 * Drives one tray icon through a single record that persists between shell calls. Each operation
 * fills the fields it needs, sets the flags naming the valid ones and passes the record on. Owner
 * window and instance must be set before the icon is added, and adding comes before the other
 * shell calls, since only it writes the record's size and id.
 */
#include "win32_shell_notify.h"

#include "win32_text.h"

#include <cstring>

namespace tarlix::host {

namespace {

constexpr UINT kTrayFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;

// Copies text into a fixed buffer, cut to fit with its terminator and never
// in the middle of a surrogate pair.
template <std::size_t N>
void copyText(WCHAR (&target)[N], std::string_view utf8) {
  const std::wstring text = toWide(utf8);
  std::size_t count = text.size() < N - 1 ? text.size() : N - 1;
  // With N = 128 and 130 units of text, count starts at 127; if unit 126 is a high surrogate, it
  // drops to 126.
  if (count > 0 && count < text.size() && text[count - 1] >= 0xD800 && text[count - 1] <= 0xDBFF) --count;
  std::memcpy(target, text.data(), count * sizeof(WCHAR));
  target[count] = L'\0';
}

}  // namespace

Win32ShellNotify::Win32ShellNotify() { std::memset(&record_, 0, sizeof(record_)); }

void Win32ShellNotify::setOwner(HWND window, HINSTANCE instance) {
  instance_ = instance;
  record_.hWnd = window;
}

void Win32ShellNotify::fill(const TrayAppearance& appearance) {
  // LR_SHARED leaves the handle to the system, so replacing hIcon needs no DestroyIcon.
  record_.hIcon = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(appearance.iconResource), IMAGE_ICON, 0, 0,
                                                LR_DEFAULTSIZE | LR_SHARED));
  copyText(record_.szTip, appearance.tip);
}

bool Win32ShellNotify::addIcon(const TrayAppearance& appearance) {
  record_.cbSize = sizeof(NOTIFYICONDATAW);
  record_.uID = kTrayIconId;
  record_.uFlags = kTrayFlags;
  record_.uCallbackMessage = kTrayCallbackMessage;
  fill(appearance);
  return Shell_NotifyIconW(NIM_ADD, &record_) == TRUE;
}

void Win32ShellNotify::setVersion() {
  record_.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &record_);
}

void Win32ShellNotify::modifyIcon(const TrayAppearance& appearance) {
  fill(appearance);
  // Without NIF_MESSAGE the shell keeps the callback message registered by addIcon.
  record_.uFlags = NIF_ICON | NIF_TIP;
  Shell_NotifyIconW(NIM_MODIFY, &record_);
  record_.uFlags = kTrayFlags;
}

void Win32ShellNotify::showBalloon(std::string_view title, std::string_view text) {
  record_.uFlags = NIF_INFO;
  record_.dwInfoFlags = NIIF_INFO;
  copyText(record_.szInfoTitle, title);
  copyText(record_.szInfo, text);
  Shell_NotifyIconW(NIM_MODIFY, &record_);
  record_.uFlags = kTrayFlags;
}

void Win32ShellNotify::deleteIcon() { Shell_NotifyIconW(NIM_DELETE, &record_); }

}  // namespace tarlix::host
