#include "main.h"

#include <QDebug>
#include <QDesktopServices>
#include <QQmlEngine>
#include <QQuickView>
#include <QUrl>

#include "app_entry.h"
#include "main_windows.h"
#include "runtime_log.h"
#include "screens/home/home_controller.h"
#include "tarlix_theme.h"
#include "ui_images.h"

namespace tarlix {

bool showRootView(QQuickView& view, VpnAppController* root) {
  prepareQmlEngine(*view.engine());
  view.setColor(TarlixTheme::instance()->background());
  view.setTitle(QStringLiteral("Tarlix"));
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(root)}});
  view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Tarlix/VpnApp.qml")));
  if (view.status() == QQuickView::Error) {
    for (const auto& e : view.errors()) qDebug().noquote() << "[VpnApp] QML error:" << e.toString();
    return false;
  }
  return true;
}

QCoro::Task<VpnAppController*> runVpnApp(QPointer<QQuickView> view, RootServices services) {
  WindowsRuntimeLog::ensureInstalled();
  const AppEnv env = co_await _loadEnv();
  if (!view) co_return nullptr;
  auto* root = new VpnAppController(env, std::move(services), view);
  QObject::connect(root, &VpnAppController::homeChanged, root, [root] {
    if (HomeController* home = root->home()) {
      QObject::connect(home, &HomeController::linkRequested, home,
                       [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); });
    }
  });
  root->start();
  showRootView(*view, root);
  co_return root;
}

namespace {

void startApplication(AppEntryContext& context) {
  QPointer<QQuickView> view(context.view);
  const QStringList arguments = context.arguments;
  StartSteps steps;
  steps.runApp = [view] {
    if (!view) return;
    runVpnApp(view, RootServices{});
  };
  runStartSequence(arguments, std::move(steps));
}

const bool kEntryRegistered = [] {
  registerAppEntry(&startApplication);
  return true;
}();

}  // namespace
}  // namespace tarlix
