// A stand-alone client for the update tests, run as its own process under the
// name "tarlix-upd-e2e": it checks for an update at the local service, shows
// the update bar offscreen, presses "Обновить" as a user would and lets the
// flow download, verify and hand over to the updater helper through the same
// host code as the Linux host (host_common's installer launch with the Linux
// process launcher). The flow ends this process with exit code 0.
//
//   tarlix-upd-e2e --service URL --build N --state DIR --key BASE64
//   tarlix-upd-e2e            (as restarted by the helper: marks the restart)
//
// Every step is printed on stdout, one line each.

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QTimer>

#include <cstdio>

#include "linux_process_launcher.h"
#include "screens/updates/app_update_check.h"
#include "screens/updates/update_bar_controller.h"
#include "screens/updates/windows_update_notifier.h"
#include "services/local_store.h"
#include "services/method_channel.h"
#include "services/native_channel.h"
#include "services/update_install_platform.h"
#include "services/vpn_api.h"
#include "tarlix/host/native_methods.h"
#include "ui_images.h"

namespace {

using namespace tarlix;

void say(const QString& line) {
  std::fputs(line.toUtf8().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The host's side of the two methods the update flow calls.
class HostSideChannel final : public MethodChannel {
 public:
  QString name() const override { return QStringLiteral("vpn/native"); }
  QCoro::Task<MethodReply> invokeMethod(QString method, QVariant arguments) override {
    say(QStringLiteral("channel %1").arg(method));
    if (method == QLatin1String("launchInstallerUi")) {
      auto request = host::installerArgument(toCodecValue(arguments));
      if (const auto* message = std::get_if<std::string>(&request)) {
        co_return MethodReply::error(QStringLiteral("bad_args"), QString::fromStdString(*message));
      }
      const auto& installer = std::get<host::InstallerRequest>(request);
      co_return MethodReply::success(fromCodecValue(
          host::installerReply(host::launchInstaller(launcher_, installer.filePath, installer.parameters))));
    }
    co_return MethodReply::success(true);
  }
  void setMethodCallHandler(Handler) override {}

 private:
  linuxhost::LinuxProcessLauncher launcher_;
};

QString argument(const QStringList& args, const QString& name) {
  const qsizetype at = args.indexOf(name);
  return at >= 0 && at + 1 < args.size() ? args[at + 1] : QString();
}

QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

LocalStore storeIn(const QString& dir) {
  LocalStoreBackends backends;
  backends.preferences = PreferencesStore::open(dir + QStringLiteral("/preferences.ini"));
  backends.secure = std::make_shared<MemorySecureStore>();
  backends.stableDeviceId = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
  return LocalStore(backends);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    QFile marker(QString::fromLocal8Bit(qgetenv("TARLIX_E2E_DIR")) + QStringLiteral("/restarted"));
    return marker.open(QIODevice::WriteOnly) ? 0 : 1;
  }
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  const QString serviceUrl = argument(args, QStringLiteral("--service"));
  const qint64 build = argument(args, QStringLiteral("--build")).toLongLong();
  const LocalStore store = storeIn(argument(args, QStringLiteral("--state")));
  const QByteArray key = argument(args, QStringLiteral("--key")).toLatin1();

  AppUpdateCheck check(store, [serviceUrl] { return std::make_shared<RealVpnApi>(serviceUrl, QString()); },
                       [build] { return build; }, WindowsUpdateNotifier::instance());
  check.checkForAppUpdate();
  if (!QTest::qWaitFor([] { return WindowsUpdateNotifier::instance()->state().has_value(); }, 20000)) {
    say(QStringLiteral("no-bar"));
    return 3;
  }

  HostSideChannel channel;
  auto* controller = new UpdateBarController(&app);
  UpdateBarServices services;
  services.store = store;
  services.channel = &channel;
  services.makePlatform = [key] { return makeUpdateInstallPlatform(UpdateTrust{key, {}}); };
  controller->configure(services);
  QObject::connect(controller, &UpdateBarController::changed, controller, [controller] {
    say(QStringLiteral("stage=%1 progress=%2 error=%3")
            .arg(controller->stageName())
            .arg(controller->progress(), 0, 'f', 4)
            .arg(controller->error()));
    if (controller->stage() == WinUpdateStage::idle && !controller->error().isEmpty()) {
      QTimer::singleShot(0, [] { QCoreApplication::exit(4); });
    }
  });

  QQuickView view;
  prepareQmlEngine(*view.engine());
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.resize(920, 140);
  view.setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(controller)}});
  view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Tarlix/screens/updates/UpdateBar.qml")));
  view.show();
  (void)QTest::qWaitForWindowExposed(&view);
  QQuickItem* button = findItem(view.rootObject(), QStringLiteral("updateNowButton"));
  if (!view.rootObject() || !view.rootObject()->isVisible() || !button || !button->isVisible()) {
    say(QStringLiteral("bar-not-visible"));
    return 5;
  }
  say(QStringLiteral("bar-shown title=%1 later=%2")
          .arg(controller->title())
          .arg(findItem(view.rootObject(), QStringLiteral("updateLaterButton"))->isVisible()));
  const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
  QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  return app.exec();
}
