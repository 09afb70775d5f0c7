// The settings screen as a user meets it: the home shell loaded offscreen
// with the "Настройки" section, driven by clicks and typing.
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>

#include "await_task.h"
#include "quick_view_support.h"
#include "notice_center.h"
#include "screen_context.h"
#include "screens/home/home_controller.h"
#include "screens/settings/settings_controller.h"
#include "tarlix_theme.h"

namespace tarlix {
namespace {

using testing::clickItem;
using testing::waitUntil;

// Searches the whole window, popups included; an item shown wins over a
// hidden one of the same name.
QQuickItem* findIn(QQuickItem* item, const QString& name, bool visibleOnly) {
  // Qt Quick reports an item as visible only if its ancestors are too, so stopping at a hidden
  // item skips nothing shown below it. A null item ends the search the same way.
  if (!item || (visibleOnly && !item->isVisible())) return nullptr;
  if (item->objectName() == name) return item;
  // Follows the visual parents, not QObject ownership, because popups and list rows hang in the
  // window by visual parent. The search is depth first, so among several matches the first in
  // child order is returned.
  const auto children = item->childItems();
  for (QQuickItem* child : children) {
    if (QQuickItem* found = findIn(child, name, visibleOnly)) return found;
  }
  return nullptr;
}

// Makes two passes: shown items first, then everything. A non-null result therefore doesn't prove
// that the item is on screen; tests that care also check isVisible().
QQuickItem* findAny(QQuickView& view, const QString& name) {
  if (QQuickItem* shown = findIn(view.contentItem(), name, true)) return shown;
  return findIn(view.contentItem(), name, false);
}

// Looks the item up again on each poll, since a page or dialog may create or replace it while the
// wait runs. The value returned is that of clickItem for the last item found, not that of the
// wait.
bool clickNamed(QQuickView& view, const QString& name) {
  QQuickItem* item = nullptr;
  waitUntil([&] {
    item = findAny(view, name);
    // An item can be visible before its layout has given it a size, and a zero-wide item offers no
    // area to click.
    return item && item->isVisible() && item->width() > 0;
  }, 3000);
  return clickItem(view, item);
}

// Each test gets its own store folder, home controller and window. The theme and the notice centre
// are shared by the whole process, so the fixture resets the theme around each test, and tests
// that raise notices clear them.
class SettingsScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes googletest skip the test body but still run TearDown, where
    // resetting an empty pointer does nothing.
    ASSERT_TRUE(dir_.isValid());
    TarlixTheme::instance()->setMode(TarlixTheme::Mode::Dark);
    LocalStoreBackends backends = LocalStore::makeBackends(dir_.path());
    // The memory store replaces the default secure backend, so a test run leaves no secrets behind
    // on the machine. It must be set before the store is built from the backends.
    backends.secure = std::make_shared<MemorySecureStore>();
    store_ = LocalStore(backends);
    ScreenServices services;
    // The controllers work on this copy while the tests read results through store_, so the tests
    // rely on both copies seeing the same data.
    services.store = store_;
    services.env.isDevBuild = true;
    // The home's constructor needs the context, so the context starts without a parent and is
    // handed to the home just below. From then on the home deletes it, after the home's own
    // destructor body has run.
    auto* context = new ScreenContext(services);
    home_ = std::make_unique<HomeController>(context, nullptr);
    context->setParent(home_.get());
    home_->setSection(QStringLiteral("settings"));
    // The QML side gets a plain pointer to the home, which stays owned by home_.
    view_ = testing::loadScreen(QStringLiteral("screens/home/HomeShell.qml"), {{"home", QVariant::fromValue(home_.get())}});
    ASSERT_NE(view_->rootObject(), nullptr);
    // Waits for the row to exist, not to be in view: it may lie below the visible part of the
    // list, which is why the tests call scrollTo first.
    ASSERT_TRUE(waitUntil([&] { return findAny(*view_, QStringLiteral("modeRow")) != nullptr; }));
  }
  void TearDown() override {
    // The window goes first because its QML still refers to the home.
    view_.reset();
    home_.reset();
    TarlixTheme::instance()->setMode(TarlixTheme::Mode::Dark);
  }

  // `at` is in the item's own coordinates. The scene point is used directly as a pixel index,
  // which holds while the grabbed image has one pixel per scene unit.
  QColor pixel(const QImage& image, QQuickItem* item, QPointF at) {
    return image.pixelColor(item->mapToScene(at).toPoint());
  }

  // Scrolls the settings list so that `name` is in view.
  void scrollTo(const QString& name) {
    QQuickItem* list = findAny(*view_, QStringLiteral("settingsList"));
    QQuickItem* row = findAny(*view_, name);
    ASSERT_TRUE(list && row);
    // Measured against the list's moving content item, so y doesn't depend on how far the list is
    // already scrolled.
    const qreal y = row->mapToItem(list->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y();
    // Leaves 40 units above the row: a row at y 300 gives contentY 260, and one at y 25 gives 0
    // rather than -15.
    list->setProperty("contentY", std::max<qreal>(0, y - 40));
    // Lets the event loop process the new position before a test clicks the row.
    QTest::qWait(50);
  }

  // The applications editor with its add dialog open.
  void openAppDialog() {
    // The steps depend on each other: the row must be in view to be clicked, and the page must
    // have changed before the add button is looked up, as the domain editor has a button of the
    // same name.
    scrollTo(QStringLiteral("appsRow"));
    ASSERT_TRUE(clickNamed(*view_, QStringLiteral("appsRow")));
    ASSERT_TRUE(waitUntil([&] { return home_->navigator()->current() == Navigator::Page::SplitApps; }));
    ASSERT_TRUE(clickNamed(*view_, QStringLiteral("addButton")));
    ASSERT_TRUE(waitUntil([&] {
      QQuickItem* save = findAny(*view_, QStringLiteral("appDialogSave"));
      return save && save->isVisible();
    }));
  }

  // Members are destroyed in reverse order, so the window goes before the home, and the folder
  // goes last, after the store that writes into it.
  QTemporaryDir dir_;
  LocalStore store_;
  std::unique_ptr<HomeController> home_;
  std::unique_ptr<QQuickView> view_;
};

TEST_F(SettingsScreenTest, ThemeSwitchChangesTheWholeWindowAtOnce) {
  const TarlixPalette light = TarlixPalette::light();
  const TarlixPalette dark = TarlixPalette::dark();
  // Both pointers are used across the two switches below, so the test also relies on the theme
  // recolouring these items in place instead of rebuilding them.
  QQuickItem* sidebar = findAny(*view_, QStringLiteral("sidebar"));
  QQuickItem* row = findAny(*view_, QStringLiteral("darkThemeRow"));
  ASSERT_TRUE(sidebar && row);

  // SetUp left the theme dark, so the first click turns it light.
  ASSERT_TRUE(clickNamed(*view_, QStringLiteral("darkThemeRowSwitch")));
  EXPECT_FALSE(TarlixTheme::instance()->isDark());
  // Grabbed straight after the click, with no wait: a colour that faded in would still be between
  // the two palettes and fail the exact comparison.
  QImage image = view_->grabWindow();
  // Window background, sidebar card and the settings card in the same frame.
  EXPECT_EQ(image.pixelColor(2, 2), light.background);
  // An exact colour needs a spot free of text and icons. For a sidebar of 200 by 600 the point is
  // (100, 360), just below the middle.
  EXPECT_EQ(pixel(image, sidebar, {sidebar->width() / 2, sidebar->height() / 2 + 60}), light.card);
  EXPECT_EQ(pixel(image, row, {row->width() * 0.6, 4}), light.card);
  EXPECT_EQ(store_.getThemeMode(), QStringLiteral("light"));

  ASSERT_TRUE(clickNamed(*view_, QStringLiteral("darkThemeRowSwitch")));
  image = view_->grabWindow();
  EXPECT_EQ(image.pixelColor(2, 2), dark.background);
  EXPECT_EQ(pixel(image, sidebar, {sidebar->width() / 2, sidebar->height() / 2 + 60}), dark.card);
  EXPECT_EQ(pixel(image, row, {row->width() * 0.6, 4}), dark.card);
  EXPECT_EQ(store_.getThemeMode(), QStringLiteral("dark"));

  // "Как в системе": follows the system (no scheme published here: light);
  // off again keeps what is shown.
  ASSERT_TRUE(clickNamed(*view_, QStringLiteral("systemThemeRowSwitch")));
  EXPECT_EQ(TarlixTheme::instance()->mode(), TarlixTheme::Mode::System);
  EXPECT_EQ(store_.getThemeMode(), QStringLiteral("system"));
  // Read from the theme rather than assumed, so the checks after switching off hold whichever
  // scheme the system gives.
  const bool shownDark = TarlixTheme::instance()->isDark();
  ASSERT_TRUE(clickNamed(*view_, QStringLiteral("systemThemeRowSwitch")));
  EXPECT_EQ(TarlixTheme::instance()->isDark(), shownDark);
  // Switching off stores a concrete mode that matches what was shown, so "system" must be gone
  // from the store.
  EXPECT_EQ(store_.getThemeMode(), shownDark ? QStringLiteral("dark") : QStringLiteral("light"));
}

TEST_F(SettingsScreenTest, ModeSheetStoresTheChoice) {
  scrollTo(QStringLiteral("modeRow"));
  ASSERT_TRUE(clickNamed(*view_, QStringLiteral("modeRow")));
  QQuickItem* sheetCheck = nullptr;
  // The check on the automatic option must show before anything is chosen, which also tells that
  // the sheet has opened.
  ASSERT_TRUE(waitUntil([&] {
    sheetCheck = findAny(*view_, QStringLiteral("modeCheck_auto"));
    return sheetCheck && sheetCheck->isVisible();
  }));
  ASSERT_TRUE(clickNamed(*view_, QStringLiteral("modeOption_hysteria2")));
  // The store is polled because the choice may reach it after the click has returned.
  ASSERT_TRUE(waitUntil([&] {
    return store_.getVpnProtocolPreference() == VpnProtocolPreference::hysteria2;
  }));
  // The controller is found by type among the QObject descendants of the root, since the fixture
  // itself holds no pointer to it.
  auto* settings = view_->rootObject()->findChild<SettingsController*>();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->modeLabel(), QStringLiteral("Быстрый"));
}

TEST_F(SettingsScreenTest, DomainEditorAddsSavesAndGoesBack) {
  scrollTo(QStringLiteral("domainsRow"));
  ASSERT_TRUE(clickNamed(*view_, QStringLiteral("domainsRow")));
  ASSERT_TRUE(waitUntil([&] { return home_->navigator()->current() == Navigator::Page::SplitRules; }));
  QQuickItem* empty = nullptr;
  // The pointer is kept, because the same item must be hidden once the first entry exists.
  ASSERT_TRUE(waitUntil([&] {
    empty = findAny(*view_, QStringLiteral("emptyText"));
    return empty && empty->isVisible();
  }));
  EXPECT_EQ(empty->property("text").toString(), QStringLiteral("Пока нет доменов в обход VPN"));

  ASSERT_TRUE(clickNamed(*view_, QStringLiteral("addButton")));
  QQuickItem* field = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    field = findAny(*view_, QStringLiteral("ruleField"));
    return field && field->isVisible() && field->width() > 0;
  }));
  // The keys go to whatever has focus in the window, and the field isn't clicked first, so the
  // dialog must focus it on opening. The blanks around the name must be trimmed: the store is
  // later expected to hold exactly "shop.example".
  for (const char ch : std::string("  shop.example ")) QTest::keyClick(view_.get(), ch);
  ASSERT_TRUE(clickNamed(*view_, QStringLiteral("ruleDialogSave")));
  ASSERT_TRUE(waitUntil([&] { return findAny(*view_, QStringLiteral("entry_0")) != nullptr; }));
  EXPECT_FALSE(empty->isVisible());

  ASSERT_TRUE(clickNamed(*view_, QStringLiteral("titleAction")));
  ASSERT_TRUE(waitUntil([&] { return home_->navigator()->current() == Navigator::Page::NoPage; }));
  // The page can close before the rules are written, so the store gets time to catch up. The
  // result of the wait is dropped because the assertion below repeats the comparison and prints
  // both lists on a mismatch.
  waitUntil([&] {
    return store_.getWindowsSplitTunnelingProfile().bypassDomains == QList<QString>{"shop.example"};
  });
  ASSERT_EQ(store_.getWindowsSplitTunnelingProfile().bypassDomains, QList<QString>{"shop.example"});

  // Back discards: the entry deleted in the editor stays stored.
  ASSERT_TRUE(clickNamed(*view_, QStringLiteral("domainsRow")));
  ASSERT_TRUE(waitUntil([&] { return home_->navigator()->current() == Navigator::Page::SplitRules; }));
  // The list holds one entry, so this button can only be that of shop.example.
  ASSERT_TRUE(clickNamed(*view_, QStringLiteral("deleteButton")));
  ASSERT_TRUE(clickNamed(*view_, QStringLiteral("backButton")));
  ASSERT_TRUE(waitUntil([&] { return home_->navigator()->current() == Navigator::Page::NoPage; }));
  EXPECT_EQ(store_.getWindowsSplitTunnelingProfile().bypassDomains, QList<QString>{"shop.example"});
}

TEST_F(SettingsScreenTest, AppDialogKeepsAnEmptyPathOpen) {
  scrollTo(QStringLiteral("appsRow"));
  ASSERT_TRUE(clickNamed(*view_, QStringLiteral("appsRow")));
  ASSERT_TRUE(waitUntil([&] { return home_->navigator()->current() == Navigator::Page::SplitApps; }));
  ASSERT_TRUE(clickNamed(*view_, QStringLiteral("addButton")));
  QQuickItem* dialogSave = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    dialogSave = findAny(*view_, QStringLiteral("appDialogSave"));
    return dialogSave && dialogSave->isVisible();
  }));
  ASSERT_TRUE(findAny(*view_, QStringLiteral("browseButton")));
  clickItem(*view_, dialogSave);
  // The expected outcome is that nothing happens, which can't be polled for, so a fixed time is
  // given for a wrong close or a new row to appear.
  QTest::qWait(100);
  EXPECT_TRUE(dialogSave->isVisible());
  // findAny also returns hidden items, so null means that no row was created at all.
  EXPECT_EQ(findAny(*view_, QStringLiteral("entry_0")), nullptr);
}

// Back from an editor, by the back arrow or "Сохранить", the page is where
// the user left it.
TEST_F(SettingsScreenTest, ComingBackFromAnEditorKeepsTheScrollPosition) {
  scrollTo(QStringLiteral("appsRow"));
  QQuickItem* list = findAny(*view_, QStringLiteral("settingsList"));
  const qreal scrolled = list->property("contentY").toReal();
  // At position 0 a page that jumped back to the top would look the same as one that kept its
  // place.
  ASSERT_GT(scrolled, 0);
  for (const char* leave : {"backButton", "titleAction"}) {
    SCOPED_TRACE(leave);
    // No new scrollTo here: the second pass starts from the position that the first one came back
    // to.
    ASSERT_TRUE(clickNamed(*view_, QStringLiteral("appsRow")));
    ASSERT_TRUE(waitUntil([&] { return home_->navigator()->current() == Navigator::Page::SplitApps; }));
    ASSERT_TRUE(clickNamed(*view_, QString::fromLatin1(leave)));
    ASSERT_TRUE(waitUntil([&] { return home_->navigator()->current() == Navigator::Page::NoPage; }));
    // Leaves time for the page change to finish, so that a late jump of the list is caught too.
    QTest::qWait(300);
    // Looked up again, since the page may have been rebuilt while the editor was open and the
    // earlier pointer would then dangle.
    list = findAny(*view_, QStringLiteral("settingsList"));
    EXPECT_EQ(list->property("contentY").toReal(), scrolled);
    // Notices outlive the page, so one raised in this pass is cleared before the next.
    NoticeCenter::instance()->clear();
  }
}

// A file dialog that cannot load (the folder list module missing, as on a
// system without its package) never takes the window down: a notice says so
// and the path is typed instead. Runs before any dialog of this process has
// loaded the module.
TEST_F(SettingsScreenTest, AFileDialogThatCannotLoadLeavesThePathToTyping) {
  // The system's QML folder without Qt.labs.folderlistmodel, as symbolic links.
  const QString system = QLibraryInfo::path(QLibraryInfo::QmlImportsPath);
  QTemporaryDir imports;
  // Links everything in `from` except the branch leading to `skipped`, a path relative to `from`.
  // For "Qt/labs/folderlistmodel", Qt becomes a real folder with its entries linked, then labs
  // does too, and inside labs the last name has no rest and is left out. A std::function is used
  // because the lambda calls itself.
  const std::function<void(const QString&, const QString&, const QString&)> mirror =
      [&](const QString& from, const QString& to, const QString& skipped) {
        QDir().mkpath(to);
        for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
          const QString rest = skipped.section(u'/', 1);
          if (entry.fileName() == skipped.section(u'/', 0, 0)) {
            if (!rest.isEmpty()) mirror(entry.filePath(), to + u'/' + entry.fileName(), rest);
            continue;
          }
          // Linking a whole folder brings in all that lies below it, so recursion is needed only
          // along the skipped path.
          QFile::link(entry.filePath(), to + u'/' + entry.fileName());
        }
      };
  mirror(system, imports.path(), QStringLiteral("Qt/labs/folderlistmodel"));
  QStringList paths = view_->engine()->importPathList();
  // Swaps just the system folder, so the other import paths and their order stay as they were.
  paths.replaceInStrings(system, imports.path());
  view_->engine()->setImportPathList(paths);

  openAppDialog();
  ASSERT_TRUE(clickNamed(*view_, QStringLiteral("browseButton")));
  ASSERT_TRUE(waitUntil([] { return NoticeCenter::instance()->isVisible(); }));
  EXPECT_EQ(NoticeCenter::instance()->text(), QStringLiteral("Окно выбора файла недоступно. Введите путь вручную."));
  EXPECT_EQ(testing::findFileDialog(*view_, QStringLiteral("appFilePicker")), nullptr);
  QQuickItem* path = findAny(*view_, QStringLiteral("pathField"));
  // The keys below go to the focused item, so typing may start only once the inner input of the
  // path field has focus without a click.
  ASSERT_TRUE(waitUntil([&] { return path->property("input").value<QQuickItem*>()->hasActiveFocus(); }));
  for (const char ch : std::string("/opt/tool")) QTest::keyClick(view_.get(), ch);
  ASSERT_TRUE(clickNamed(*view_, QStringLiteral("appDialogSave")));
  ASSERT_TRUE(waitUntil([&] { return findAny(*view_, QStringLiteral("entry_0")) != nullptr; }));
  NoticeCenter::instance()->clear();
}

// "Обзор…" opens the file dialog over the application dialog; Escape
// cancels it and leaves the dialog and its path as they were.
TEST_F(SettingsScreenTest, BrowseOpensTheFileDialogAndEscapeCancelsIt) {
  openAppDialog();
  ASSERT_TRUE(clickNamed(*view_, QStringLiteral("browseButton")));
  QObject* picker = nullptr;
  // The picker is handled as a plain QObject, so its state is read through the "visible" property.
  ASSERT_TRUE(waitUntil([&] {
    picker = testing::findFileDialog(*view_, QStringLiteral("appFilePicker"));
    return picker && picker->property("visible").toBool();
  }));
  QTest::qWait(300);
  // The result of saving isn't checked: if the folder doesn't exist, no picture is written and the
  // test goes on.
  view_->grabWindow().save(QDir(qEnvironmentVariable("TARLIX_SHOTS_DIR", QStringLiteral("/tmp/tarlix-shots")))
                               .filePath(QStringLiteral("split-apps-file-dialog-dark.png")));
  QTest::keyClick(view_.get(), Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return !picker->property("visible").toBool(); }));
  // Escape reaches the window with two dialogs stacked, and it must close just the upper one.
  EXPECT_TRUE(findAny(*view_, QStringLiteral("appDialogSave"))->isVisible());
  EXPECT_TRUE(findAny(*view_, QStringLiteral("pathField"))->property("text").toString().isEmpty());

  // It opens again.
  ASSERT_TRUE(clickNamed(*view_, QStringLiteral("browseButton")));
  // Checks the same picker object, so closing must hide it and not destroy it.
  ASSERT_TRUE(waitUntil([&] { return picker->property("visible").toBool(); }));
  QTest::keyClick(view_.get(), Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return !picker->property("visible").toBool(); }));
}

#ifndef Q_OS_WIN
// Texts that name Windows say what is true on this platform instead: the
// settings page and the applications dialog, as shown.
TEST_F(SettingsScreenTest, NoTextNamesWindowsOnThisPlatform) {
  // Collects the texts of shown items by walking the visual tree and leaving out hidden branches.
  const auto shownTexts = [&] {
    QStringList texts;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
      if (!item || !item->isVisible()) return;
      for (const char* property : {"text", "placeholderText"}) {
        const QVariant value = item->property(property);
        // An item without the property gives an invalid variant, and some types have a "text" that
        // isn't a string; the type check drops both.
        if (value.typeId() == QMetaType::QString && !value.toString().isEmpty()) texts << value.toString();
      }
      for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(view_->contentItem());
    return texts;
  };
  // Taken before the dialog opens, because by then the editor has replaced the settings page.
  QStringList texts = shownTexts();
  openAppDialog();
  texts << shownTexts();
  // The loop below would pass on an empty list. One known text from the page and one from the
  // dialog prove that both walks saw what they should.
  ASSERT_TRUE(texts.contains(QStringLiteral("Автозапуск")));
  ASSERT_TRUE(texts.contains(QStringLiteral("Путь к программе")));
  for (const QString& text : texts) {
    // The comparison is case-sensitive, and "exe" also matches inside longer words.
    for (const char* word : {"Windows", "WFP", ".exe", "exe"}) {
      EXPECT_FALSE(text.contains(QString::fromLatin1(word))) << text.toStdString();
    }
  }
}
#endif

TEST_F(SettingsScreenTest, StandAlonePageHasABackAction) {
  // Leaves the settings section first, so that the page is shown through the navigator, where it
  // has a way back.
  home_->setSection(QStringLiteral("dashboard"));
  home_->navigator()->open(Navigator::Page::Settings);
  ASSERT_TRUE(waitUntil([&] {
    QQuickItem* back = findAny(*view_, QStringLiteral("backButton"));
    return back && back->isVisible();
  }));
  ASSERT_TRUE(clickNamed(*view_, QStringLiteral("backButton")));
  ASSERT_TRUE(waitUntil([&] { return home_->navigator()->current() == Navigator::Page::NoPage; }));
}

}  // namespace
}  // namespace tarlix
