/*
 * Opens a link while keeping an elevated process from starting the handler itself. openUnelevated
 * filters the text, then picks a route by the process token: directly through ShellExecuteExW, or
 * over a chain of COM interfaces that leads from the desktop window to an object living in
 * Explorer. Each step of that chain needs the one before it, and a failed step ends in false,
 * without turning to the direct route.
 */
#include "services/shell_open.h"

#include <windows.h>
#include <exdisp.h>
#include <servprov.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace tarlix::shell {

namespace {

// Releases a COM interface at scope end.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // A copy would release the same reference a second time.
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (ptr_) ptr_->Release();
  }
  // For out parameters: the callee overwrites the pointer without releasing the old one, so pass
  // this only while the holder is empty.
  T** put() { return &ptr_; }
  void** putVoid() { return reinterpret_cast<void**>(&ptr_); }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  T* get() const { return ptr_; }

 private:
  T* ptr_ = nullptr;
};

// COM for the calling thread for the length of one call; the UI thread
// usually has it already, in which case nothing changes.
class ComScope {
 public:
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    // S_OK and S_FALSE both need a matching CoUninitialize. RPC_E_CHANGED_MODE means the thread
    // already runs COM in the other apartment model: usable, but no reference was taken here to
    // give back.
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

VARIANT int32Variant(long value) {
  VARIANT variant;
  VariantInit(&variant);
  variant.vt = VT_I4;
  variant.lVal = value;
  return variant;
}

// Accepts 1 to 8192 UTF-16 units without control characters, so a tab (0x09) or line break is
// refused. An embedded null is refused too, which matters because openDirectly passes c_str() and
// would cut the text there.
bool plausibleTarget(const std::wstring& target) {
  if (target.empty() || target.size() > 8192) return false;
  for (const wchar_t c : target) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool openDirectly(const std::wstring& target) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // NO_UI turns error dialogs into a plain failure result; NOASYNC finishes the launch before
  // returning, so it does not depend on the calling thread living on or pumping messages.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  return ShellExecuteExW(&info) != FALSE;
}

// The desktop's folder view → its Shell.Application object, which runs in
// Explorer and so starts programs with Explorer's (the user's) rights.
bool openThroughDesktopShell(const std::wstring& target) {
  // Declared before the ComPtr objects so that it is destroyed after them: the interfaces must be
  // released before CoUninitialize.
  ComScope com;
  if (!com.usable()) return false;

  ComPtr<IShellWindows> windows;
  if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                              windows.putVoid()))) {
    return false;
  }
  VARIANT location = int32Variant(CSIDL_DESKTOP);
  VARIANT empty;
  VariantInit(&empty);
  long desktopWindow = 0;
  ComPtr<IDispatch> desktopDispatch;
  // Compared with S_OK because a search that finds no window returns S_FALSE, which SUCCEEDED
  // would accept.
  if (windows->FindWindowSW(&location, &empty, SWC_DESKTOP, &desktopWindow, SWFO_NEEDDISPATCH,
                            desktopDispatch.put()) != S_OK ||
      !desktopDispatch) {
    return false;
  }

  ComPtr<IServiceProvider> provider;
  if (FAILED(desktopDispatch->QueryInterface(IID_IServiceProvider, provider.putVoid()))) return false;
  ComPtr<IShellBrowser> browser;
  if (FAILED(provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.putVoid()))) return false;
  ComPtr<IShellView> view;
  if (FAILED(browser->QueryActiveShellView(view.put())) || !view) return false;
  ComPtr<IDispatch> background;
  if (FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.putVoid()))) return false;
  ComPtr<IShellFolderViewDual> folderView;
  if (FAILED(background->QueryInterface(IID_IShellFolderViewDual, folderView.putVoid()))) return false;
  ComPtr<IDispatch> application;
  if (FAILED(folderView->get_Application(application.put())) || !application) return false;
  ComPtr<IShellDispatch2> shellDispatch;
  if (FAILED(application->QueryInterface(IID_IShellDispatch2, shellDispatch.putVoid()))) return false;

  BSTR file = SysAllocStringLen(target.data(), static_cast<UINT>(target.size()));
  BSTR verb = SysAllocString(L"open");
  // SysFreeString accepts null, so one branch covers either allocation failing.
  if (!file || !verb) {
    SysFreeString(file);
    SysFreeString(verb);
    return false;
  }
  VARIANT none;
  VariantInit(&none);
  VARIANT operation;
  VariantInit(&operation);
  // The variant only borrows `verb`; it is never cleared, as the string is freed once below.
  operation.vt = VT_BSTR;
  operation.bstrVal = verb;
  VARIANT show = int32Variant(SW_SHOWNORMAL);
  const HRESULT result = shellDispatch->ShellExecute(file, none, none, operation, show);
  SysFreeString(file);
  SysFreeString(verb);
  return SUCCEEDED(result);
}

}  // namespace

bool processIsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) != FALSE;
  CloseHandle(token);
  return ok && elevation.TokenIsElevated != 0;
}

bool openUnelevated(const std::wstring& target) {
  if (!plausibleTarget(target)) return false;
  if (!processIsElevated()) return openDirectly(target);
  return openThroughDesktopShell(target);
}

}  // namespace tarlix::shell
