// Notices wait their turn: each one is shown for the display time, one asked
// for meanwhile follows after it, and the account screens' replace() removes
// what is shown and waiting first.
#include "notice_center.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace tarlix {
namespace {

// The centre is one instance shared by every test in the program, so both SetUp and TearDown empty
// it. TearDown also puts back the normal display time, which the short one would otherwise replace
// for tests that run later.
class NoticeCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    center()->clear();
    center()->setDisplayMs(kShortDisplayMs);
  }
  void TearDown() override {
    center()->clear();
    center()->setDisplayMs(NoticeCenter::kDisplayMs);
  }
  static NoticeCenter* center() { return NoticeCenter::instance(); }

  // Every notice that reached the screen, in order, until none is left.
  QStringList displayedUntilQuiet() {
    QStringList texts;
    // A notice already on screen was displayed before the connection below exists, so its text is
    // taken by hand; the signal brings only the later ones.
    if (center()->isVisible()) texts << center()->text();
    const auto connection =
        QObject::connect(center(), &NoticeCenter::displayed, [&texts](const QString& text) { texts << text; });
    EXPECT_TRUE(QTest::qWaitFor([] { return !center()->isVisible() && center()->waiting().isEmpty(); }, 20000))
        << "notices were still showing or waiting";
    // The lambda writes to the local list by reference while the centre lives on; left connected,
    // the next notice would write to a list that is gone.
    QObject::disconnect(connection);
    return texts;
  }

  static constexpr int kShortDisplayMs = 120;
};

TEST_F(NoticeCenterTest, ALaterNoticeWaitsForTheOneShown) {
  center()->show(QStringLiteral("Сеть изменилась. Переподключаемся…"));
  center()->show(QStringLiteral("Не удалось подключиться"));
  EXPECT_EQ(center()->text(), QStringLiteral("Сеть изменилась. Переподключаемся…"));
  EXPECT_EQ(center()->waiting(), QStringList{QStringLiteral("Не удалось подключиться")});
  EXPECT_EQ(displayedUntilQuiet(),
            (QStringList{QStringLiteral("Сеть изменилась. Переподключаемся…"), QStringLiteral("Не удалось подключиться")}));
}

TEST_F(NoticeCenterTest, WhatIsAskedForAndWhatIsShown) {
  struct Case {
    const char* name;
    std::function<void()> act;
    QStringList shown;
  } cases[] = {
      {"blank texts add nothing",
       [] {
         center()->show(QStringLiteral("  "));
         center()->show(QString());
         center()->replace(QStringLiteral(" "));
       },
       {}},
      {"the same text twice in a row shows once",
       [] {
         center()->show(QStringLiteral("a"));
         // Equal to the text on screen, so it is dropped; the second "b" below is dropped because
         // it equals the last one waiting.
         center()->show(QStringLiteral("a"));
         center()->show(QStringLiteral("b"));
         center()->show(QStringLiteral("b"));
       },
       {"a", "b"}},
      {"replace drops what is shown and waiting",
       [] {
         center()->show(QStringLiteral("a"));
         center()->show(QStringLiteral("b"));
         center()->replace(QStringLiteral("Имя обновлено"));
       },
       {"Имя обновлено"}},
      {"a notice after a replace waits again",
       [] {
         center()->replace(QStringLiteral("a"));
         center()->show(QStringLiteral("b"));
       },
       {"a", "b"}},
      {"dismissing brings the next one",
       [] {
         center()->show(QStringLiteral("a"));
         center()->show(QStringLiteral("b"));
         center()->dismiss();
       },
       {"b"}},
      {"the oldest waiting ones go when too many wait",
       [] {
         // Two more than may wait: "0" is shown at once, "1" to kMaxWaiting + 1 queue up, which is
         // one too many, so "1" is dropped and "0", "2", "3" and so on remain.
         for (int i = 0; i <= NoticeCenter::kMaxWaiting + 1; ++i) center()->show(QString::number(i));
       },
       [] {
         QStringList kept{QStringLiteral("0")};
         for (int i = 2; i <= NoticeCenter::kMaxWaiting + 1; ++i) kept << QString::number(i);
         return kept;
       }()},
  };
  for (const Case& c : cases) {
    center()->clear();
    c.act();
    EXPECT_EQ(displayedUntilQuiet(), c.shown) << c.name;
  }
}

TEST_F(NoticeCenterTest, ClearRemovesEverythingAndEveryRequestIsAnnounced) {
  // shown is emitted for each of these requests, whereas displayed, used by displayedUntilQuiet(),
  // tells when a text reaches the screen.
  QSignalSpy asked(center(), &NoticeCenter::shown);
  center()->show(QStringLiteral("a"));
  center()->show(QStringLiteral("b"));
  EXPECT_EQ(asked.size(), 2);  // at once, also for the one that waits
  center()->clear();
  EXPECT_FALSE(center()->isVisible());
  EXPECT_TRUE(center()->waiting().isEmpty());
  // The centre is quiet already, so the wait ends on its first check.
  EXPECT_TRUE(displayedUntilQuiet().isEmpty());
}

}  // namespace
}  // namespace tarlix
