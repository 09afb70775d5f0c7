// The navigator alone (open, replace, close with a result, back) and the home
// shell showing the page it names.
#include <QMetaEnum>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "navigation/navigator.h"
#include "quick_view_support.h"
#include "screens/home/home_controller.h"

namespace tarlix {
namespace {
using Page = Navigator::Page;
using testing::findItem;
using testing::loadScreen;
using testing::waitUntil;

TEST(Navigator, OpensReplacesAndClosesWithTheResult) {
  Navigator nav;
  QSignalSpy changed(&nav, &Navigator::currentChanged);
  QSignalSpy closed(&nav, &Navigator::closed);
  EXPECT_EQ(nav.current(), Page::NoPage);

  nav.close(true);  // nothing shown: nothing happens
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(closed.count(), 0);

  nav.open(Page::Tariffs);
  nav.open(Page::Tariffs);  // the page shown already
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(nav.isOpen(Page::Tariffs));
  EXPECT_FALSE(nav.isOpen(Page::NoPage));

  nav.open(Page::Referral);  // replaces without a result
  EXPECT_EQ(nav.current(), Page::Referral);
  EXPECT_EQ(closed.count(), 0);

  nav.close(true);
  EXPECT_EQ(nav.current(), Page::NoPage);
  ASSERT_EQ(closed.count(), 1);
  EXPECT_EQ(closed[0][0].value<Page>(), Page::Referral);
  EXPECT_TRUE(closed[0][1].toBool());

  nav.open(Page::Logs);
  nav.back();
  ASSERT_EQ(closed.count(), 2);
  EXPECT_EQ(closed[1][0].value<Page>(), Page::Logs);
  EXPECT_FALSE(closed[1][1].toBool());

  nav.open(Page::Settings);
  nav.open(Page::NoPage);  // the same as back()
  EXPECT_EQ(nav.current(), Page::NoPage);
  EXPECT_EQ(closed.count(), 3);
}

TEST(Navigator, SubjectFollowsThePageAndItsLifetime) {
  Navigator nav;
  auto first = std::make_unique<QObject>();
  QObject second;
  QSignalSpy changed(&nav, &Navigator::currentChanged);

  nav.open(Page::SplitRules, first.get());
  EXPECT_EQ(nav.subject(), first.get());
  // The same page on another subject is shown anew.
  nav.open(Page::SplitRules, &second);
  EXPECT_EQ(nav.subject(), &second);
  EXPECT_EQ(changed.count(), 2);

  nav.open(Page::SplitApps, first.get());
  first.reset();  // an editor gone while its page is shown
  EXPECT_EQ(nav.subject(), nullptr);
  nav.close();
  EXPECT_EQ(nav.subject(), nullptr);
  nav.open(Page::Logs);
  EXPECT_EQ(nav.subject(), nullptr);
}

TEST(Navigator, EveryPageHasItsOwnName) {
  const QMetaEnum pages = QMetaEnum::fromType<Page>();
  QStringList names;
  for (int i = 0; i < pages.keyCount(); ++i) {
    const auto page = static_cast<Page>(pages.value(i));
    const QString name = Navigator::pageName(page);
    EXPECT_EQ(name.isEmpty(), page == Page::NoPage) << pages.key(i);
    if (!name.isEmpty()) {
      EXPECT_FALSE(names.contains(name)) << name.toStdString();
      names << name;
    }
  }
}

// Every page the navigator names is shown over the shell and leaves it again
// through back(); the sidebar stays where it was.
TEST(NavigatorInShell, ShowsEachPageOverTheShell) {
  HomeController home;
  home.showSection(HomeController::Section::Servers);
  auto view = loadScreen(QStringLiteral("screens/home/HomeShell.qml"), {{"home", QVariant::fromValue(&home)}});
  ASSERT_NE(view->rootObject(), nullptr);
  QQuickItem* loader = findItem(*view, "standalonePage");
  ASSERT_NE(loader, nullptr);
  EXPECT_FALSE(loader->property("active").toBool());

  const struct {
    Page page;
    const char* screen;  // the QML type shown
  } cases[] = {
      {Page::Tariffs, "TariffsScreen"},
      {Page::Settings, "SettingsScreen"},
      {Page::Logs, "VpnLogsScreen"},
      {Page::SplitApps, "SplitAppsScreen"},
      {Page::SplitRules, "SplitTextRulesScreen"},
      {Page::PairingShare, "PairingSharePage"},
      {Page::AccountSecurity, "AccountSecurityPage"},
      {Page::Referral, "ReferralPage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    home.navigator()->open(c.page);
    ASSERT_TRUE(waitUntil([&] { return loader->property("item").value<QObject*>() != nullptr; }));
    const QString type = QString::fromLatin1(loader->property("item").value<QObject*>()->metaObject()->className());
    EXPECT_TRUE(type.startsWith(QLatin1String(c.screen) + QLatin1Char('_'))) << type.toStdString();
    home.navigator()->back();
    ASSERT_TRUE(waitUntil([&] { return !loader->property("active").toBool(); }));
  }
  EXPECT_EQ(home.section(), HomeController::Section::Servers);
}

}  // namespace
}  // namespace tarlix
