/*
 * Pairs each picture name with a function that builds the window to be photographed. A
 * SettingsShotHome keeps one store and one home controller, and its load() opens a new window on
 * them; settingsShots() combines an empty and a filled home into the list, and its entries scroll,
 * open an editor or open a dialog on top of that. Windows of one home share its navigator, so what
 * one picture opened carries over until load() closes it. The functions refer to the two homes
 * passed in, so these must outlive the list and the windows made from it.
 */
#pragma once

// Offscreen pictures of the settings section, the mode sheet and the split
// tunnelling editors (empty and with entries), for the screenshot test.

#include <QQuickItem>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

#include "quick_view_support.h"
#include "screen_context.h"
#include "screens/home/home_controller.h"
#include "screens/settings/settings_controller.h"

namespace tarlix::testing {

// A home over its own store folder, showing the settings section.
class SettingsShotHome {
 public:
  // The rules are written before the home controller exists, so the page finds them on its first
  // read.
  explicit SettingsShotHome(bool withRules) {
    LocalStoreBackends backends = LocalStore::makeBackends(dir_.path());
    backends.secure = std::make_shared<MemorySecureStore>();
    LocalStore store(backends);
    if (withRules) {
      WindowsSplitTunnelingProfile profile;
      profile.enabled = true;
      // One application has a display name and one has none, so the picture shows both kinds of
      // row: without a name the path serves as the title.
      profile.bypassApps = {{QStringLiteral("C:\\Program Files\\Browser\\browser.exe"), QStringLiteral("Browser")},
                            {QStringLiteral("C:\\Games\\Launcher\\launcher.exe"), std::nullopt}};
      profile.bypassDomains = {QStringLiteral("bank.example"), QStringLiteral("gosuslugi.ru"),
                               QStringLiteral("video.example.com")};
      // One real range and one single address, written as a /32.
      profile.bypassCidrs = {QStringLiteral("10.20.0.0/16"), QStringLiteral("192.0.2.10/32")};
      store.setWindowsSplitTunnelingProfile(profile);
      store.setWindowsKillSwitch(true);
      store.setVpnProtocolPreference(VpnProtocolPreference::hysteria2);
    }
    ScreenServices services;
    services.store = store;
    services.env.isDevBuild = true;
    // The context is created first because the home needs it, then parented to the home, which
    // deletes it.
    auto* context = new ScreenContext(services);
    home = std::make_unique<HomeController>(context, nullptr);
    context->setParent(home.get());
    home->setSection(QStringLiteral("settings"));
  }

  std::unique_ptr<QQuickView> load() {
    // The home outlives its windows, so an editor opened for the previous picture would still be
    // the current page here.
    home->navigator()->close();
    auto view = loadScreen(QStringLiteral("screens/home/HomeShell.qml"), {{"home", QVariant::fromValue(home.get())}});
    // The split rules arrive after the page does; an editor opened earlier could start without
    // them. The controller is checked for null on each poll because the page may not have created
    // it yet.
    waitUntil([&] { return controller(*view) && !controller(*view)->splitLoading(); });
    return view;
  }

  // Null when the QML failed to load or the page has no controller yet, so callers test the
  // result.
  static SettingsController* controller(QQuickView& view) {
    return view.rootObject() ? view.rootObject()->findChild<SettingsController*>() : nullptr;
  }

  std::unique_ptr<HomeController> home;

 private:
  QTemporaryDir dir_;
};

// Each call of `make` builds a new window, which the caller owns.
struct SettingsShot {
  QString name;
  std::function<std::unique_ptr<QQuickView>()> make;
};

inline void scrollSettings(QQuickView& view, bool toEnd) {
  QQuickItem* list = findItemIn(view.contentItem(), QStringLiteral("settingsList"));
  if (!list) return;
  // The farthest scroll position: content of 900 in a list of 600 gives 300. Content of 400 gives
  // -200, which the line below turns into 0.
  const qreal end = list->property("contentHeight").toReal() - list->height();
  list->setProperty("contentY", toEnd ? std::max<qreal>(0, end) : 0);
}

inline std::vector<SettingsShot> settingsShots(SettingsShotHome& empty, SettingsShotHome& full) {
  // The pointer to a member function lets one helper open any of the three editors. Without a
  // controller the window comes back showing the settings page.
  auto editor = [](SettingsShotHome& home, void (SettingsController::*open)()) {
    auto view = home.load();
    if (SettingsController* c = SettingsShotHome::controller(*view)) (c->*open)();
    return view;
  };
  return {
      {"settings", [&] { return full.load(); }},
      {"settings-bottom", [&] {
         auto view = full.load();
         scrollSettings(*view, true);
         return view;
       }},
      {"settings-mode-sheet", [&] {
         auto view = full.load();
         scrollSettings(*view, true);
         // The sheet is a QML object with no C++ type here, so it is found by object name and
         // opened through the meta-object system.
         if (QObject* sheet = view->rootObject()->findChild<QObject*>(QStringLiteral("modeSheet"))) {
           QMetaObject::invokeMethod(sheet, "open");
         }
         return view;
       }},
      {"split-apps-empty", [&] { return editor(empty, &SettingsController::editApps); }},
      {"split-apps", [&] { return editor(full, &SettingsController::editApps); }},
      {"split-apps-dialog", [&] {
         auto view = editor(full, &SettingsController::editApps);
         // The rows are created after the editor opens, so the lookup of entry_0 needs a moment.
         QTest::qWait(100);
         if (QQuickItem* card = findItemIn(view->contentItem(), QStringLiteral("entry_0"))) clickItem(*view, card);
         return view;
       }},
      {"settings-promo-dialog", [&] {
         auto view = full.load();
         if (QObject* dialog = view->rootObject()->findChild<QObject*>(QStringLiteral("promoDialog"))) {
           QMetaObject::invokeMethod(dialog, "open");
         }
         return view;
       }},
      {"split-domains-empty", [&] { return editor(empty, &SettingsController::editDomains); }},
      {"split-domains", [&] { return editor(full, &SettingsController::editDomains); }},
      {"split-domains-dialog", [&] {
         auto view = editor(full, &SettingsController::editDomains);
         QTest::qWait(100);
         // The dialog is reached through an existing entry, so it appears with that entry's text
         // rather than empty.
         if (QQuickItem* card = findItemIn(view->contentItem(), QStringLiteral("entry_0"))) clickItem(*view, card);
         return view;
       }},
      {"split-cidrs-empty", [&] { return editor(empty, &SettingsController::editCidrs); }},
      {"split-cidrs", [&] { return editor(full, &SettingsController::editCidrs); }},
  };
}

}  // namespace tarlix::testing
