/*
 * Takes the process from the host's entry call to a loaded root screen. startApplication prepares
 * the view's engine, queues QML for reading ahead and hands the start sequence its clean-up steps,
 * with showing the UI as the last step. That step runs a coroutine which waits for the
 * environment, builds the root controller and only then sets the view's source. The engine
 * controller and the network client are shared process-wide and belong to the application object,
 * while each session gets its own connection through a factory.
 */
#include "main.h"

#include <QDebug>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QQmlEngine>
#include <QQuickView>
#include <QUrl>

#include "app_entry.h"
#include "app_lifecycle.h"
#include "main_windows.h"
#include "qml_preload.h"
#include "runtime_log.h"
#include "connection/connection_controller.h"
#include "screens/home/home_controller.h"
#include "services/method_channel.h"
#include "services/vpn_api_transport.h"
#include "services/external_links.h"
#include "startup_marks.h"
#include "services/windows_killswitch.h"
#include "services/windows_vpn_adapter.h"
#include "tarlix_theme.h"
#include "ui_images.h"

namespace tarlix {

namespace {

// Read ahead in startApplication and loaded in showRootView; both must name the same document, or
// the early read is wasted.
const char kRootQml[] = "qrc:/qt/qml/Tarlix/VpnApp.qml";
// The signed-in start's first screen, read ahead on the loader thread after
// the root document (a start into sign-in reads them for nothing, but beside
// the UI thread).
const char* const kHomeQml[] = {"qrc:/qt/qml/Tarlix/screens/home/HomeShell.qml",
                                "qrc:/qt/qml/Tarlix/screens/home/DashboardPage.qml"};

}  // namespace

bool showRootView(QQuickView& view, VpnAppController* root) {
  prepareQmlEngine(*view.engine());
  view.setColor(TarlixTheme::instance()->background());
  view.setTitle(QStringLiteral("Tarlix"));
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  // Initial properties are applied while setSource creates the root object, so they have to be in
  // place before that call.
  view.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(root)}});
  view.setSource(QUrl(QString::fromLatin1(kRootQml)));
  // Only Error counts as failure; a view that is still loading also returns true.
  if (view.status() == QQuickView::Error) {
    for (const auto& e : view.errors()) qDebug().noquote() << "[VpnApp] QML error:" << e.toString();
    return false;
  }
  return true;
}

QCoro::Task<VpnAppController*> runVpnApp(QPointer<QQuickView> view, RootServices services,
                                         WindowsVpnEngine* engine, MethodChannel* nativeChannel) {
  WindowsRuntimeLog::ensureInstalled();
  const AppEnv env = co_await loadEnv();
  // The view can be destroyed during the wait above; the QPointer then reads null and no
  // controller is built.
  if (!view) co_return nullptr;
  services.engine = engine;
  services.nativeChannel = nativeChannel;
  // A factory supplied by the caller is kept; this one only fills an empty slot.
  if (!services.makeConnection) services.makeConnection = sessionConnectionFactory(env, engine, nativeChannel);
  auto* root = new VpnAppController(env, std::move(services), view);
  // Connected before start(), so a home controller that appears during start() is not missed. The
  // inner connection uses home as its context and ends with it.
  QObject::connect(root, &VpnAppController::homeChanged, root, [root] {
    if (HomeController* home = root->home()) {
      QObject::connect(home, &HomeController::linkRequested, home,
                       [](const QString& url) { openExternalLink(QUrl(url)); });
    }
  });
  root->start();
  traceFirstFrames(view, root);
  observeAppLifecycle(view, root);
  showRootView(*view, root);
  co_return root;
}

std::function<ConnectionController*(ScreenContext*)> sessionConnectionFactory(const AppEnv& env,
                                                                              WindowsVpnEngine* engine,
                                                                              MethodChannel* channel) {
  // The closure copies env because it can be called after the coroutine holding the original has
  // finished. With a null context, the store, profile and makeApi keep their defaults.
  return [env, engine, channel](ScreenContext* context) -> ConnectionController* {
    ConnectionControllerDeps deps;
    deps.env = env;
    deps.engine = engine;
    deps.channel = channel;
    // The callbacks below may run after the session context is gone; they then yield a null API or
    // do nothing.
    QPointer<ScreenContext> session(context);
    if (context) {
      deps.store = context->store();
      deps.profile = context->profile();
      deps.makeApi = [session]() -> std::shared_ptr<RealVpnApi> { return session ? session->makeApi() : nullptr; };
    }
    deps.sessionEnded = [session] {
      if (session) session->sessionEnded();
    };
    auto* connection = new ConnectionController(std::move(deps), context);
    connection->open();
    return connection;
  };
}

WindowsVpnEngine* processVpnEngine() {
  // If the application object has deleted the engine, this reads null and the next call makes a
  // new one.
  static QPointer<WindowsVpnEngine> engine;
  if (!engine) engine = new WindowsVpnEngine(QCoreApplication::instance());
  return engine;
}

QCoro::Task<bool> cleanupStaleKillSwitch(MethodChannel* channel) {
  // Lives in the coroutine's frame, so it must be awaited here: returning the inner task directly
  // would destroy it too early. The channel must not be null.
  WindowsKillSwitch killSwitch(*channel);
  co_return co_await killSwitch.cleanupStale();
}

void shareServiceClient() {
  static QPointer<QNetworkAccessManager> client;
  if (client) return;
  client = new QNetworkAccessManager(QCoreApplication::instance());
  VpnApiTransport::setSharedClient(client);
}

void startApplication(AppEntryContext& context) {
  // One access manager for every service request of the UI.
  shareServiceClient();
  QPointer<QQuickView> view(context.view);
  // The root document's imports and the home screen are read while the
  // start steps run.
  if (view) {
    prepareQmlEngine(*view->engine());
    preloadQml(*view, QUrl(QString::fromLatin1(kRootQml)));
    for (const char* home : kHomeQml) preloadQml(*view, QUrl(QString::fromLatin1(home)));
  }
  // Copied out so that the steps, which can run after this function returns, hold no reference to
  // context.
  MethodChannel* channel = context.nativeChannel;
  const QStringList arguments = context.arguments;
  StartSteps steps;
  steps.killStaleEngine = [] { return killStaleSingboxProcesses(); };
  // Without a channel the step stays empty, which the sequence treats as nothing to do.
  if (channel) steps.cleanupStaleKillSwitch = [channel] { return cleanupStaleKillSwitch(channel); };
  steps.runApp = [view, channel] {
    if (!view) return;
    // The task is not kept: a QCoro task starts at once and carries on after its handle is
    // dropped.
    runVpnApp(view, RootServices{}, processVpnEngine(), channel);
  };
  runStartSequence(arguments, std::move(steps));
}

}  // namespace tarlix
