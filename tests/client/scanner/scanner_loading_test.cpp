// The camera scanner's module (Tarlix.Scanner: the camera toolkit and the QR
// reader) loads with the pairing-join screen and with nothing before it, so a
// start into home maps none of it; without the module that screen says the
// camera is unavailable and a typed code still signs in.
//
// A mapped library stays mapped, so each case checks the start first and the
// case without the module runs only in a process that has not loaded it yet
// (ctest runs every case in a process of its own).
#include "connection/connection_status.h"
#include "library_modules.h"
#include "quick_view_support.h"
#include "screens/home/home_controller.h"
#include "screens/signin/pairing_controller.h"
#include "signin_support.h"
#include "ui_images.h"

#include <QFile>
#include <QFileInfo>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSet>

#include <gtest/gtest.h>

using namespace tarlix;
using namespace tarlix::testing;

namespace {

// The libraries of the camera stack, by file name.
const QStringList kCameraStack = {QStringLiteral("libQt6Multimedia.so"), QStringLiteral("libZXing.so"),
                                  QStringLiteral("libtarlix_scanner.so")};
// Loader.Status values.
constexpr int kLoaderReady = 1;
constexpr int kLoaderLoading = 2;
constexpr int kLoaderError = 3;

// The file names of the shared objects this process maps now.
QSet<QString> mappedLibraries() {
  QSet<QString> names;
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) return names;
  for (const QByteArray& line : maps.readAll().split('\n')) {
    const int slash = line.indexOf('/');
    if (slash < 0) continue;
    const QString name = QFileInfo(QString::fromLocal8Bit(line.mid(slash))).fileName();
    if (name.contains(QStringLiteral(".so"))) names.insert(name);
  }
  return names;
}

// The pieces of the camera stack that are mapped (a versioned name counts).
QStringList cameraStackMapped() {
  QStringList found;
  const QSet<QString> names = mappedLibraries();
  for (const QString& library : kCameraStack) {
    for (const QString& name : names) {
      if (name.startsWith(library)) found.append(name);
    }
  }
  return found;
}

// The home shell as a start into home shows it: it maps no camera stack.
void expectHomeWithoutCameraStack() {
  ConnectionStatus status;
  HomeController home(&status);
  auto view = loadScreen(QStringLiteral("screens/home/HomeShell.qml"), {{"home", QVariant::fromValue(&home)}});
  ASSERT_NE(view->rootObject(), nullptr);
  QTest::qWait(300);  // the dashboard's loaders settle
  EXPECT_EQ(cameraStackMapped().join(QLatin1Char(' ')).toStdString(), "");
}

// The pairing-join screen for `controller`. Without `withModules` the folder
// of modules beside the application library is left off the import path,
// as when the scanner was not installed.
std::unique_ptr<QQuickView> loadPairingJoin(PairingJoinController* controller, bool withModules) {
  auto view = std::make_unique<QQuickView>();
  prepareQmlEngine(*view->engine());
  if (!withModules) {
    QStringList paths = view->engine()->importPathList();
    paths.removeAll(libraryModuleFolder(applicationLibraryFolder()));
    view->engine()->setImportPathList(paths);
  }
  view->setResizeMode(QQuickView::SizeRootObjectToView);
  view->resize(920, 620);
  view->setInitialProperties({{"controller", QVariant::fromValue(controller)}});
  view->setSource(screenUrl(QStringLiteral("screens/signin/PairingJoinScreen.qml")));
  view->show();
  (void)QTest::qWaitForWindowExposed(view.get());
  return view;
}

class ScannerModule : public LocalServiceSuite {};

TEST_F(ScannerModule, MissingLeavesTheTypedCodeSigningIn) {
  if (!cameraStackMapped().isEmpty()) GTEST_SKIP() << "this process loaded the scanner already; run this case alone";
  expectHomeWithoutCameraStack();

  // The other device's code.
  auto api = std::make_shared<RealVpnApi>(service->baseUrl(), QString());
  TempStore sharer, joiner;
  const QString sharerId = QCoro::waitFor(sharer.store.getOrCreateDeviceId());
  QCoro::waitFor(sharer.store.setToken(QCoro::waitFor(api->registerDevice(sharerId)).token));
  PairingShareController share(api, sharer.store);
  share.open();
  ASSERT_TRUE(eventually([&] { return !share.loading(); }));
  ASSERT_TRUE(share.hasCode());

  PairingJoinController controller(api, joiner.store);
  QList<bool> finished;
  QObject::connect(&controller, &PairingJoinController::finished, [&](bool ok) { finished.append(ok); });
  auto view = loadPairingJoin(&controller, false);
  ASSERT_NE(view->rootObject(), nullptr) << view->errors().value(0).toString().toStdString();

  QQuickItem* loader = findItem(*view, QStringLiteral("scannerLoader"));
  ASSERT_NE(loader, nullptr);
  ASSERT_TRUE(eventually([&] { return loader->property("status").toInt() == kLoaderError; }));
  EXPECT_EQ(findItem(*view, QStringLiteral("qrScanner")), nullptr);
  QQuickItem* unavailable = findItem(*view, QStringLiteral("cameraUnavailable"));
  ASSERT_NE(unavailable, nullptr);
  EXPECT_TRUE(unavailable->isVisible());

  // The code typed by hand signs in.
  QQuickItem* field = findItem(*view, QStringLiteral("codeField"));
  ASSERT_TRUE(clickItem(*view, field));
  for (const QChar c : share.code()) QTest::keyClick(view.get(), c.toLatin1());
  ASSERT_EQ(field->property("text").toString(), share.code());
  ASSERT_TRUE(clickItem(*view, findItem(*view, QStringLiteral("connectButton"))));
  ASSERT_TRUE(eventually([&] { return !finished.isEmpty(); }));
  EXPECT_EQ(finished, QList<bool>{true});
  EXPECT_EQ(cameraStackMapped().join(QLatin1Char(' ')).toStdString(), "");
}

TEST_F(ScannerModule, StartIntoHomeMapsNoneAndPairingJoinLoadsIt) {
  expectHomeWithoutCameraStack();

  TempStore joiner;
  PairingJoinController controller(std::make_shared<RealVpnApi>(service->baseUrl(), QString()), joiner.store);
  auto view = loadPairingJoin(&controller, true);
  ASSERT_NE(view->rootObject(), nullptr) << view->errors().value(0).toString().toStdString();
  QQuickItem* loader = findItem(*view, QStringLiteral("scannerLoader"));
  ASSERT_NE(loader, nullptr);
  ASSERT_TRUE(eventually([&] { return loader->property("status").toInt() != kLoaderLoading; }));
  ASSERT_EQ(loader->property("status").toInt(), kLoaderReady);
  QQuickItem* scanner = findItem(*view, QStringLiteral("qrScanner"));
  ASSERT_NE(scanner, nullptr);
  EXPECT_TRUE(scanner->inherits("tarlix::QrScannerItem")) << scanner->metaObject()->className();
  EXPECT_TRUE(scanner->property("active").toBool());
  EXPECT_EQ(scanner->property("radius").toReal(), 24);
  // The test machine has no camera: the box says so.
  EXPECT_TRUE(findItem(*view, QStringLiteral("cameraUnavailable"))->isVisible());
  // What the camera reads reaches the screen's controller.
  ASSERT_TRUE(QMetaObject::invokeMethod(scanner, "detected", Q_ARG(QString, QStringLiteral("TARLIX:ABCdef1234"))));
  EXPECT_TRUE(controller.taken());
  EXPECT_TRUE(eventually([&] { return !controller.busy(); }));  // the made-up code is refused
  const QStringList loaded = cameraStackMapped();
  for (const QString& library : kCameraStack) {
    EXPECT_TRUE(std::any_of(loaded.begin(), loaded.end(), [&](const QString& n) { return n.startsWith(library); }))
        << library.toStdString();
  }
}

}  // namespace
