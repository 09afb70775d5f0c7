/*
 * Tests the onboarding flow at two levels: the controller alone, for its labels and texts, and the
 * QML screen bound to it, driven by clicks and swipes on an offscreen view. Both sides share the
 * controller's page index: a click on the main button advances it and the pages follow, while a
 * swipe moves the pages and the index follows. The flow ends with the done signal, sent by the
 * skip button or by the main button on the last page. The final tests check that loading gives no
 * warnings and respects an index set beforehand.
 */
#include "screens/onboarding/onboarding_controller.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "quick_view_support.h"

namespace tarlix {
namespace {
using testing::clickItem;
using testing::findItem;
using testing::waitUntil;

// Indexes outside 0 to 2 take the labels of the nearest page: 9 reads like the last page, -4 like
// the first.
TEST(Onboarding, LabelsFollowThePage) {
  struct Case {
    int page;
    const char* button;
    bool skip;
  } cases[] = {{0, "Далее", true}, {1, "Далее", true}, {2, "Начать", false}, {9, "Начать", false}, {-4, "Далее", true}};
  for (const auto& c : cases) {
    OnboardingController o;
    o.setPageIndex(c.page);
    EXPECT_EQ(o.primaryButtonText().toStdString(), c.button) << c.page;
    EXPECT_EQ(o.skipVisible(), c.skip) << c.page;
  }
}

TEST(Onboarding, PagesCarryTheirTexts) {
  OnboardingController o;
  const QVariantList pages = o.pages();
  // Fatal, since the lines below index the list up to 2.
  ASSERT_EQ(pages.size(), 3);
  EXPECT_EQ(pages[0].toMap()["title"].toString(), QStringLiteral("Быстрый и безопасный VPN"));
  EXPECT_EQ(pages[1].toMap()["text"].toString(),
            QStringLiteral("Подключайтесь к серверам в разных странах\nдля стабильного и быстрого соединения"));
  EXPECT_EQ(pages[2].toMap()["title"].toString(), QStringLiteral("Одно нажатие — и вы защищены"));
}

// The controller is declared first so that it outlives the view whose QML is bound to it.
class OnboardingScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view = testing::loadScreen(QStringLiteral("screens/onboarding/OnboardingScreen.qml"),
                               {{"controller", QVariant::fromValue(&controller)}});
    ASSERT_NE(view->rootObject(), nullptr);
  }
  OnboardingController controller;
  std::unique_ptr<QQuickView> view;
};

TEST_F(OnboardingScreenTest, SkipOnFirstPageFinishesAtOnce) {
  QSignalSpy done(&controller, &OnboardingController::done);
  ASSERT_TRUE(clickItem(*view, findItem(*view, "onboardingSkip")));
  EXPECT_EQ(done.count(), 1);
}

TEST_F(OnboardingScreenTest, ButtonWalksThePagesThenFinishes) {
  QSignalSpy done(&controller, &OnboardingController::done);
  QQuickItem* button = findItem(*view, "onboardingPrimary");
  // Full width, within the page's margins, also in a wide window.
  EXPECT_GE(button->width(), view->width() - 64);
  ASSERT_TRUE(clickItem(*view, button));
  ASSERT_TRUE(clickItem(*view, button));
  EXPECT_EQ(controller.pageIndex(), 2);
  // The index changes with the click, but the skip button may take a moment to go, so this one is
  // waited for.
  ASSERT_TRUE(waitUntil([&] { return !findItem(*view, "onboardingSkip")->isVisible(); }));
  EXPECT_EQ(done.count(), 0);
  ASSERT_TRUE(clickItem(*view, button));
  EXPECT_EQ(done.count(), 1);
}

TEST_F(OnboardingScreenTest, SwipingByHandMovesThePageIndex) {
  QQuickItem* pages = findItem(*view, "onboardingPages");
  ASSERT_NE(pages, nullptr);
  const QPointF centre = pages->mapToScene(QPointF(pages->width() / 2, pages->height() / 2));
  for (int swipe = 0; swipe < 2; ++swipe) {
    const int before = controller.pageIndex();
    // The drag starts 300 px right of the centre and goes left in 12 steps of 50 px, 600 px in
    // all, ending 300 px left of it. The view must be wide enough for both ends.
    QPoint p = centre.toPoint() + QPoint(300, 0);
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, p);
    for (int step = 0; step < 12; ++step) {
      p -= QPoint(50, 0);
      QTest::mouseMove(view.get(), p, 10);
    }
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, p, 10);
    ASSERT_TRUE(waitUntil([&] { return controller.pageIndex() == before + 1; })) << swipe;
  }
  EXPECT_EQ(controller.primaryButtonText(), QStringLiteral("Начать"));
  ASSERT_TRUE(waitUntil([&] { return !findItem(*view, "onboardingSkip")->isVisible(); }));
}

// Global because a Qt message handler is a plain function and cannot capture anything; each test
// that uses it has to clear it first.
QStringList warningsSeen;
void recordWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtDebugMsg && type != QtInfoMsg) warningsSeen.append(message);
}

TEST(OnboardingStart, LoadsWithoutWarnings) {
  warningsSeen.clear();
  // The inner block destroys the view and the controller while the handler is still installed, so
  // warnings from teardown are caught as well.
  const QtMessageHandler previous = qInstallMessageHandler(recordWarnings);
  {
    OnboardingController controller;
    auto view = testing::loadScreen(QStringLiteral("screens/onboarding/OnboardingScreen.qml"),
                                    {{"controller", QVariant::fromValue(&controller)}});
    QTest::qWait(50);
    view->resize(600, 500);  // a narrower window re-lays the pages out
    QTest::qWait(50);
  }
  qInstallMessageHandler(previous);
  EXPECT_TRUE(warningsSeen.isEmpty()) << warningsSeen.join(u'\n').toStdString();
}

TEST(OnboardingStart, StartsOnTheControllersPage) {
  // Page 0 is left out because a new controller starts there and it would prove nothing.
  for (int page : {1, 2}) {
    OnboardingController controller;
    controller.setPageIndex(page);
    auto view = testing::loadScreen(QStringLiteral("screens/onboarding/OnboardingScreen.qml"),
                                    {{"controller", QVariant::fromValue(&controller)}});
    QQuickItem* pages = findItem(*view, "onboardingPages");
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages->property("currentIndex").toInt(), page);
    // Loading the screen must not write its own starting index back to the controller.
    EXPECT_EQ(controller.pageIndex(), page);
    // The page in view is that page, not only the index.
    auto* list = qvariant_cast<QQuickItem*>(pages->property("contentItem"));
    ASSERT_NE(list, nullptr);
    // Pages lie side by side, each as wide as the list: page 2 in a list 920 wide sits at contentX
    // 1840. A difference under one pixel is accepted.
    ASSERT_TRUE(waitUntil([&] { return qAbs(list->property("contentX").toReal() - page * list->width()) < 1; }))
        << page << " at " << list->property("contentX").toReal();
    EXPECT_EQ(findItem(*view, "onboardingSkip")->isVisible(), page < 2);
  }
}

}  // namespace
}  // namespace tarlix
