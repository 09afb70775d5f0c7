/*
 * Takes the host from library load to exit code. run() fetches the function table of the
 * application library, creates the runtime and then the view, and blocks in runtime_run until
 * something quits it; the code after that call tears everything down again. Calls from the
 * application enter through the two static callbacks and go to the controller, which acts on the
 * window through the HostWindow overrides. Those overrides share runtime_ and window_ and test
 * them for null, because they can be called before the window exists or after the runtime is gone.
 */
#include "linux_host.h"

#include "host_icons.h"
#include "process_utils.h"
#include "tarlix/host/native_methods.h"
#include "tarlix/host/tray.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

namespace tarlix::linuxhost {

// ---- host -----------------------------------------------------------------

LinuxHost::LinuxHost()
    : filters_(nft_,
               [](const std::string& message) {
                 qWarning().noquote() << "[KillSwitch]" << QString::fromUtf8(message);
               }),
      tray_(controllerRef_) {
  // tray_ was built with a reference to controllerRef_, not with its value, so the two can refer
  // to each other: the tray sees the controller from the next assignment on.
  controller_ = std::make_unique<host::HostController>(filters_, tray_, launcher_, *this);
  controllerRef_ = controller_.get();
}

LinuxHost::~LinuxHost() {
  // The tray refers to the controller; nothing may reach it any more.
  controllerRef_ = nullptr;
  tray_.deleteIcon();
}

int LinuxHost::run(const std::string& appLibraryPath, const std::vector<std::string>& arguments,
                   SingleInstance& instance) {
  // RTLD_NOW makes a missing symbol fail here, where it can be reported, and not at some later
  // call.
  library_ = ::dlopen(appLibraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) {
    qCritical().noquote() << "[Host] cannot load the application library:" << ::dlerror();
    return 1;
  }
  const auto getApi = reinterpret_cast<TarlixUiRuntimeApiGetter>(::dlsym(library_, TARLIX_UI_RUNTIME_API_SYMBOL));
  api_ = getApi ? getApi() : nullptr;
  // The version must match exactly, while a larger struct_size is accepted. A smaller table would
  // lack entries that are called below.
  if (!api_ || api_->abi_version != TARLIX_UI_RUNTIME_ABI_VERSION ||
      api_->struct_size < sizeof(TarlixUiRuntimeApi)) {
    qCritical().noquote() << "[Host] the application library has no usable UI runtime interface";
    return 1;
  }

  if (nft_.path().empty()) {
    qWarning().noquote() << "[KillSwitch] nft is not installed: the kill switch is unavailable";
  } else if (!hasEffectiveCapability(kCapNetAdmin)) {
    qWarning().noquote() << "[KillSwitch] the host lacks CAP_NET_ADMIN: the kill switch is unavailable";
  }

  // These pointers borrow from arguments; both vectors stay alive until run() returns, which is
  // after the runtime is destroyed.
  std::vector<const char*> argv;
  for (const auto& a : arguments) argv.push_back(a.c_str());
  const TarlixUiProject project{sizeof(TarlixUiProject), "assets", nullptr, appLibraryPath.c_str(),
                                static_cast<int>(argv.size()), argv.empty() ? nullptr : argv.data()};
  runtime_ = api_->runtime_create(&project);
  if (!runtime_) {
    qCritical().noquote() << "[Host] the UI runtime could not be created";
    return 1;
  }
  api_->messenger_set_handler(runtime_, std::string(host::kNativeChannelName).c_str(), &LinuxHost::onChannelMessage,
                              this);

  QSocketNotifier handOver(instance.listenFd(), QSocketNotifier::Read);
  QObject::connect(&handOver, &QSocketNotifier::activated, [this, &instance] {
    if (instance.takeRestoreRequests()) {
      qInfo().noquote() << "[Host] asked to show the window";
      restoreWindow();
    }
  });
  handOver.setEnabled(instance.listenFd() >= 0);

  // The view is created in device pixels, but the Qt size limits below are in logical ones. At a
  // ratio of 2 the view is asked for 1840 by 1240 and the limits stay 920 by 620.
  const qreal ratio = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->devicePixelRatio() : 1.0;
  view_ = api_->view_create(runtime_, static_cast<int32_t>(kWindowWidth * ratio),
                            static_cast<int32_t>(kWindowHeight * ratio), nullptr);
  int exitCode = 1;
  if (view_) {
    // The library returns only a native window id, so the QWindow is found by comparing ids.
    // Without a match window_ stays null and the window methods do nothing.
    const auto native = reinterpret_cast<WId>(api_->view_native_window(view_));
    for (QWindow* candidate : QGuiApplication::topLevelWindows()) {
      if (candidate->winId() == native) window_ = candidate;
    }
    if (window_) {
      window_->setIcon(hostIcon(host::kAppIconResource));
      // Equal minimum and maximum sizes make the window fixed.
      window_->setMinimumSize(QSize(kWindowWidth, kWindowHeight));
      window_->setMaximumSize(QSize(kWindowWidth, kWindowHeight));
      window_->setFlags((window_->flags() & ~Qt::WindowMaximizeButtonHint) | Qt::CustomizeWindowHint |
                        Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                        Qt::WindowCloseButtonHint);
      window_->setPosition(10, 10);
    }
    api_->view_set_close_callback(view_, &LinuxHost::onCloseRequest, this);
    controller_->tray().add();
    api_->view_force_redraw(view_);
    restoreWindow();
    qInfo().noquote() << "[Host] running";
    exitCode = api_->runtime_run(runtime_) == 0 ? 0 : 1;
  } else {
    qCritical().noquote() << "[Host] the window could not be created";
  }

  // Teardown order matters: the controller is told while the runtime still exists, the handler is
  // removed before the objects behind it go, and the view goes before its runtime. The cleared
  // pointers stop a queued postClose() or a late sendTrayToggle() from using them.
  controller_->onDestroy();
  api_->messenger_set_handler(runtime_, std::string(host::kNativeChannelName).c_str(), nullptr, nullptr);
  if (view_) api_->view_destroy(view_);
  view_ = nullptr;
  api_->runtime_destroy(runtime_);
  runtime_ = nullptr;
  controller_->killSwitch().close();
  qInfo().noquote() << "[Host] stopped";
  return exitCode;
}

void LinuxHost::onChannelMessage(const char*, const uint8_t* message, size_t size, TarlixUiResponse* response,
                                 void* userData) {
  auto* self = static_cast<LinuxHost*>(userData);
  codec::Bytes reply;
  // The caller is the library's C interface, so an exception is turned into an error reply here.
  // The response is then answered on both paths.
  try {
    reply = host::handleNativeMessage(*self->controller_, codec::ByteView(message, size));
  } catch (const std::exception& e) {
    qWarning().noquote() << "[Host] a channel call failed:" << e.what();
    reply = codec::encodeReply(codec::Reply::error(std::string(host::kBadArgs), "Internal error"));
  }
  self->api_->messenger_respond(response, reply.data(), reply.size());
}

int LinuxHost::onCloseRequest(void* userData) {
  auto* self = static_cast<LinuxHost*>(userData);
  return self->controller_->onCloseRequest() ? 1 : 0;
}

void LinuxHost::restoreWindow() {
  if (!window_) return;
  window_->setWindowStates(window_->windowStates() & ~Qt::WindowMinimized);
  window_->show();
  window_->raise();
  window_->requestActivate();
}

void LinuxHost::hideWindow() {
  if (!window_) return;
  if (controller_->tray().present()) {
    window_->hide();
  } else {
    // Without a tray icon a hidden window could only come back by starting
    // the program again; keep it in the task bar instead.
    window_->showMinimized();
  }
}

// The work waits for the next turn of the event loop, so the controller call that asked for it can
// return first. Both pointers are tested when the timer fires, not when it is set.
void LinuxHost::postClose() {
  QTimer::singleShot(0, qApp, [this] {
    if (window_) window_->close();
    if (runtime_) api_->runtime_quit(runtime_, 0);
  });
}

void LinuxHost::sendTrayToggle() {
  if (!runtime_) return;
  const auto message = host::trayToggleMessage();
  api_->messenger_send(runtime_, std::string(host::kNativeChannelName).c_str(), message.data(), message.size(),
                       nullptr, nullptr);
}

// main() calls this from a socket notifier, not from the signal handler itself, so ordinary code
// may run here.
void LinuxHost::endSession() {
  controller_->onQueryEndSession();
  controller_->onEndSession(true);
  if (runtime_) api_->runtime_quit(runtime_, 0);
}

}  // namespace tarlix::linuxhost
