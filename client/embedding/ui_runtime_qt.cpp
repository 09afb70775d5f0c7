// The UI runtime of the application library, over Qt Quick: the C interface
// of tarlix/ui_runtime.h that a host uses to start the application.
#define TARLIX_UI_RUNTIME_BUILD 1
#include "tarlix/ui_runtime.h"
#include "services/subsystem_log.h"

#include "app_entry.h"
#include "embedding/ui_messenger.h"
#include "services/native_channel.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickView>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

struct TarlixUiRuntime;

struct TarlixUiResponse {
  TarlixUiRuntime* runtime = nullptr;
  tarlix::UiMessenger::ReplyFn reply;
};

struct TarlixUiView final : QObject {
  TarlixUiRuntime* runtime = nullptr;
  std::unique_ptr<QWindow> foreignParent;  // declared first: outlives the view
  std::unique_ptr<QQuickView> view;

  TarlixUiCallback frameCallback = nullptr;
  void* frameUserData = nullptr;
  quint64 frameGeneration = 0;

  TarlixUiCloseCallback closeCallback = nullptr;
  void* closeUserData = nullptr;

  void resizePhysical(int32_t width, int32_t height) {
    const qreal ratio = view->devicePixelRatio() > 0 ? view->devicePixelRatio() : 1.0;
    view->resize(qMax(1, qRound(width / ratio)), qMax(1, qRound(height / ratio)));
  }

  void setNextFrameCallback(TarlixUiCallback callback, void* userData) {
    const quint64 generation = ++frameGeneration;
    frameCallback = callback;
    frameUserData = userData;
    if (!callback) return;
    auto fire = [this, generation] {
      if (generation != frameGeneration || !frameCallback) return;
      TarlixUiCallback cb = std::exchange(frameCallback, nullptr);
      cb(frameUserData);
    };
    // Rendering may happen on a render thread; the context object brings the
    // call back to the UI thread.
    QObject::connect(view.get(), &QQuickWindow::frameSwapped, this, fire, Qt::SingleShotConnection);
    // A view that is not on screen (a child of a hidden host window) draws
    // nothing; the host still needs its call to show the window.
    if (!view->isExposed()) QTimer::singleShot(50, this, fire);
    view->update();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == view.get() && event->type() == QEvent::Close && closeCallback) {
      if (!closeCallback(closeUserData)) {
        event->ignore();
        return true;
      }
    }
    return false;
  }
};

namespace {

TarlixUiRuntime* g_runtime = nullptr;
// Responses handed to the host and not yet answered; lets a stale or
// repeated answer be refused instead of touching freed memory.
std::unordered_set<TarlixUiResponse*> g_liveResponses;

// QGuiApplication keeps references to its arguments for its whole life.
// The entry arguments are not given to Qt, so that none of them is taken
// as a Qt option.
int g_qtArgc = 1;
char g_qtProgram[] = "TarlixVPN";
char* g_qtArgv[] = {g_qtProgram, nullptr};

QString resolveAgainstExecutable(const char* path) {
  if (!path || !*path) return {};
  const QString text = QString::fromUtf8(path);
  if (QDir::isAbsolutePath(text)) return QDir::cleanPath(text);
  return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(text));
}

}  // namespace

struct TarlixUiRuntime final : tarlix::UiMessenger {
  struct HostHandler {
    TarlixUiMessageHandler fn = nullptr;
    void* userData = nullptr;
  };
  struct HostReply {
    TarlixUiReplyCallback fn = nullptr;
    void* userData = nullptr;
  };

  std::unique_ptr<QGuiApplication> ownedApp;
  QString assetsPath;
  QString appLibraryPath;
  QStringList arguments;
  std::unique_ptr<tarlix::NativeChannel> nativeChannel;
  std::vector<TarlixUiView*> views;
  std::map<std::string, HostHandler> hostHandlers;  // application -> host
  QHash<QString, Handler> appHandlers;              // host -> application
  std::map<quint64, HostReply> hostReplies;         // host -> application, awaiting the application
  quint64 nextMessageId = 0;
  bool destroying = false;

  void deliverLater(ReplyFn reply, QByteArray bytes) {
    QMetaObject::invokeMethod(
        this, [reply = std::move(reply), bytes = std::move(bytes)] { reply(bytes); }, Qt::QueuedConnection);
  }

  // Application -> host.
  void send(const QString& channel, const QByteArray& message, ReplyFn reply) override {
    const std::string name = channel.toStdString();
    auto it = hostHandlers.find(name);
    if (destroying || it == hostHandlers.end()) {
      deliverLater(std::move(reply), QByteArray());
      return;
    }
    const HostHandler handler = it->second;
    auto* response = new TarlixUiResponse{this, std::move(reply)};
    g_liveResponses.insert(response);
    handler.fn(name.c_str(), reinterpret_cast<const uint8_t*>(message.constData()),
               static_cast<size_t>(message.size()), response, handler.userData);
  }

  void setHandler(const QString& channel, Handler handler) override {
    if (handler) {
      appHandlers.insert(channel, std::move(handler));
    } else {
      appHandlers.remove(channel);
    }
  }

  // Host -> application.
  bool sendToApp(const QString& channel, QByteArray message, TarlixUiReplyCallback reply, void* userData) {
    if (destroying) return false;
    const quint64 id = ++nextMessageId;
    if (reply) hostReplies[id] = {reply, userData};
    QMetaObject::invokeMethod(
        this, [this, id, channel, message = std::move(message)] { dispatchToApp(id, channel, message); },
        Qt::QueuedConnection);
    return true;
  }

  void dispatchToApp(quint64 id, const QString& channel, const QByteArray& message) {
    const auto it = appHandlers.constFind(channel);
    if (it == appHandlers.constEnd()) {
      completeHostReply(id, QByteArray());
      return;
    }
    const Handler handler = it.value();
    QPointer<TarlixUiRuntime> self(this);
    handler(message, [self, id](const QByteArray& reply) {
      if (self) self->completeHostReply(id, reply);
    });
  }

  void completeHostReply(quint64 id, const QByteArray& reply) {
    auto it = hostReplies.find(id);
    if (it == hostReplies.end()) return;
    const HostReply callback = it->second;
    hostReplies.erase(it);
    callback.fn(reinterpret_cast<const uint8_t*>(reply.constData()), static_cast<size_t>(reply.size()),
                callback.userData);
  }
};

extern "C" {

TarlixUiRuntime* tarlix_ui_runtime_create(const TarlixUiProject* project) {
  if (!project || project->struct_size < sizeof(TarlixUiProject) || g_runtime) return nullptr;
  if (project->argument_count < 0 || (project->argument_count > 0 && !project->arguments)) return nullptr;

  std::unique_ptr<QGuiApplication> ownedApp;
  if (!QCoreApplication::instance()) {
    ownedApp = std::make_unique<QGuiApplication>(g_qtArgc, g_qtArgv);
  } else if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    qCWarning(tarlix::lcApp) << "[UiRuntime] a non-GUI application object already exists";
    return nullptr;
  }

  auto* runtime = new TarlixUiRuntime;
  runtime->ownedApp = std::move(ownedApp);
  runtime->assetsPath = resolveAgainstExecutable(project->assets_path);
  runtime->appLibraryPath = resolveAgainstExecutable(project->app_library_path);
  for (int i = 0; i < project->argument_count; ++i) {
    const char* argument = project->arguments[i];
    runtime->arguments.append(argument ? QString::fromUtf8(argument) : QString());
  }
  runtime->nativeChannel = std::make_unique<tarlix::NativeChannel>(runtime);
  g_runtime = runtime;
  return runtime;
}

void tarlix_ui_runtime_destroy(TarlixUiRuntime* runtime) {
  if (!runtime || runtime != g_runtime) return;
  runtime->destroying = true;
  while (!runtime->views.empty()) tarlix_ui_view_destroy(runtime->views.back());
  runtime->nativeChannel.reset();
  runtime->appHandlers.clear();
  runtime->hostHandlers.clear();

  // Every reply the host still waits for is delivered, empty, so that it can
  // release what it passed along.
  while (!runtime->hostReplies.empty()) runtime->completeHostReply(runtime->hostReplies.begin()->first, {});
  for (auto it = g_liveResponses.begin(); it != g_liveResponses.end();) {
    if ((*it)->runtime == runtime) {
      delete *it;
      it = g_liveResponses.erase(it);
    } else {
      ++it;
    }
  }

  std::unique_ptr<QGuiApplication> app = std::move(runtime->ownedApp);
  g_runtime = nullptr;
  delete runtime;
  app.reset();
}

int tarlix_ui_runtime_run(TarlixUiRuntime* runtime) {
  if (!runtime || runtime != g_runtime) return -1;
  return QGuiApplication::exec();
}

void tarlix_ui_runtime_quit(TarlixUiRuntime* runtime, int exit_code) {
  if (!runtime || runtime != g_runtime) return;
  QCoreApplication::exit(exit_code);
}

void tarlix_ui_runtime_process_events(TarlixUiRuntime* runtime) {
  if (!runtime || runtime != g_runtime) return;
#if defined(_WIN32)
  // The host's own loop dispatches the thread's window messages (Qt's timers
  // and wake-ups included). Only Qt's queued work runs here: processEvents()
  // would take WM_QUIT off the host's queue.
  QCoreApplication::sendPostedEvents();
#else
  QCoreApplication::processEvents(QEventLoop::AllEvents);
#endif
  // Outside a Qt event loop deferred deletions run only when asked for.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tarlix_ui_runtime_reload_system_fonts(TarlixUiRuntime* runtime) {
  if (!runtime || runtime != g_runtime) return;
  // Qt has no public call to re-scan the installed fonts; re-applying the
  // application font makes every item lay its text out again with whatever
  // the platform font database now offers.
  QGuiApplication::setFont(QGuiApplication::font());
  for (TarlixUiView* view : runtime->views) view->view->update();
}

void tarlix_ui_resync_output_streams(void) {
#if defined(_WIN32)
  // After AllocConsole/AttachConsole the C runtime of this library still
  // writes to the old (absent) handles.
  if (!std::freopen("CONOUT$", "w", stdout)) return;
  std::freopen("CONOUT$", "w", stderr);
  std::cout.clear();
  std::cerr.clear();
#else
  std::fflush(stdout);
  std::fflush(stderr);
#endif
}

TarlixUiView* tarlix_ui_view_create(TarlixUiRuntime* runtime, int32_t width, int32_t height, void* parent_window) {
  if (!runtime || runtime != g_runtime || runtime->destroying || width <= 0 || height <= 0) return nullptr;

  auto view = std::make_unique<TarlixUiView>();
  view->runtime = runtime;
  if (parent_window) {
    view->foreignParent.reset(QWindow::fromWinId(reinterpret_cast<WId>(parent_window)));
    if (!view->foreignParent) return nullptr;
  }
  view->view = std::make_unique<QQuickView>();
  if (view->foreignParent) {
    view->view->setParent(view->foreignParent.get());
    view->view->setPosition(0, 0);
  } else {
    view->view->setTitle(QStringLiteral("Tarlix"));
  }
  view->view->setResizeMode(QQuickView::SizeRootObjectToView);
  view->resizePhysical(width, height);
  if (!runtime->assetsPath.isEmpty() && QFileInfo(runtime->assetsPath).isDir()) {
    view->view->engine()->addImportPath(runtime->assetsPath);
  }
  view->view->installEventFilter(view.get());

  if (const tarlix::AppEntry& entry = tarlix::registeredAppEntry()) {
    tarlix::AppEntryContext context{view->view.get(), runtime->nativeChannel.get(), runtime->arguments};
    try {
      entry(context);
    } catch (const std::exception& e) {
      qCWarning(tarlix::lcApp).noquote() << "[UiRuntime] the application entry failed:" << e.what();
      return nullptr;
    } catch (...) {
      qCWarning(tarlix::lcApp).noquote() << "[UiRuntime] the application entry failed";
      return nullptr;
    }
  } else {
    qCWarning(tarlix::lcApp).noquote() << "[UiRuntime] no application entry is registered; the view stays empty";
  }

  if (!view->foreignParent) {
    // A window of its own stays see-through until its first frame is drawn,
    // so a slow start never shows an unpainted window (where the desktop
    // composites windows; elsewhere it shows at once as before).
    QQuickView* shown = view->view.get();
    shown->setOpacity(0.0);
    QObject::connect(shown, &QQuickWindow::frameSwapped, view.get(), [shown] { shown->setOpacity(1.0); },
                     Qt::SingleShotConnection);
  }
  view->view->show();
  runtime->views.push_back(view.get());
  return view.release();
}

void tarlix_ui_view_destroy(TarlixUiView* view) {
  if (!view || !g_runtime) return;
  auto& views = g_runtime->views;
  auto it = std::find(views.begin(), views.end(), view);
  if (it == views.end()) return;
  views.erase(it);
  delete view;
}

void* tarlix_ui_view_native_window(TarlixUiView* view) {
  if (!view) return nullptr;
  return reinterpret_cast<void*>(view->view->winId());
}

void tarlix_ui_view_set_next_frame_callback(TarlixUiView* view, TarlixUiCallback callback, void* user_data) {
  if (view) view->setNextFrameCallback(callback, user_data);
}

void tarlix_ui_view_force_redraw(TarlixUiView* view) {
  if (view) view->view->update();
}

void tarlix_ui_view_set_visible(TarlixUiView* view, int visible) {
  if (view) view->view->setVisible(visible != 0);
}

void tarlix_ui_view_resize(TarlixUiView* view, int32_t width, int32_t height) {
  if (view && width > 0 && height > 0) view->resizePhysical(width, height);
}

void tarlix_ui_view_set_close_callback(TarlixUiView* view, TarlixUiCloseCallback callback, void* user_data) {
  if (!view) return;
  view->closeCallback = callback;
  view->closeUserData = user_data;
}

int tarlix_ui_view_handle_top_level_message(TarlixUiView* view, void* hwnd, uint32_t message, uintptr_t wparam,
                                            intptr_t lparam, intptr_t* result) {
  Q_UNUSED(hwnd);
  Q_UNUSED(message);
  Q_UNUSED(wparam);
  Q_UNUSED(lparam);
  // Qt's child window receives its own input, focus, DPI and paint
  // messages; nothing of the host's top-level window needs taking over.
  if (result) *result = 0;
  Q_UNUSED(view);
  return 0;
}

int tarlix_ui_messenger_set_handler(TarlixUiRuntime* runtime, const char* channel, TarlixUiMessageHandler handler,
                                    void* user_data) {
  if (!runtime || runtime != g_runtime || !channel) return 0;
  if (handler) {
    runtime->hostHandlers[channel] = {handler, user_data};
  } else {
    runtime->hostHandlers.erase(channel);
  }
  return 1;
}

int tarlix_ui_messenger_send(TarlixUiRuntime* runtime, const char* channel, const uint8_t* message,
                             size_t message_size, TarlixUiReplyCallback reply, void* user_data) {
  if (!runtime || runtime != g_runtime || !channel || (!message && message_size > 0)) return 0;
  if (message_size > static_cast<size_t>(std::numeric_limits<qsizetype>::max())) return 0;
  QByteArray bytes(reinterpret_cast<const char*>(message), static_cast<qsizetype>(message_size));
  return runtime->sendToApp(QString::fromUtf8(channel), std::move(bytes), reply, user_data) ? 1 : 0;
}

int tarlix_ui_messenger_respond(TarlixUiResponse* response, const uint8_t* reply, size_t reply_size) {
  auto it = g_liveResponses.find(response);
  if (!response || it == g_liveResponses.end()) return 0;
  g_liveResponses.erase(it);
  QByteArray bytes;
  if (reply && reply_size > 0 && reply_size <= static_cast<size_t>(std::numeric_limits<qsizetype>::max())) {
    bytes = QByteArray(reinterpret_cast<const char*>(reply), static_cast<qsizetype>(reply_size));
  }
  response->runtime->deliverLater(std::move(response->reply), std::move(bytes));
  delete response;
  return 1;
}

const TarlixUiRuntimeApi* tarlix_ui_runtime_api(void) {
  static const TarlixUiRuntimeApi api = {
      sizeof(TarlixUiRuntimeApi),
      TARLIX_UI_RUNTIME_ABI_VERSION,
      &tarlix_ui_runtime_create,
      &tarlix_ui_runtime_destroy,
      &tarlix_ui_runtime_run,
      &tarlix_ui_runtime_quit,
      &tarlix_ui_runtime_process_events,
      &tarlix_ui_runtime_reload_system_fonts,
      &tarlix_ui_resync_output_streams,
      &tarlix_ui_view_create,
      &tarlix_ui_view_destroy,
      &tarlix_ui_view_native_window,
      &tarlix_ui_view_set_next_frame_callback,
      &tarlix_ui_view_force_redraw,
      &tarlix_ui_view_set_visible,
      &tarlix_ui_view_resize,
      &tarlix_ui_view_set_close_callback,
      &tarlix_ui_view_handle_top_level_message,
      &tarlix_ui_messenger_set_handler,
      &tarlix_ui_messenger_send,
      &tarlix_ui_messenger_respond,
  };
  return &api;
}

}  // extern "C"
