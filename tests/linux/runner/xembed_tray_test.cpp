// The tray icon in a real X11 system tray: Xvfb with trayer, real pointer
// and keyboard input through xdotool.

#include "x_display.h"
#include "xembed_tray.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarlix::test {
namespace {

using linuxhost::TrayClick;
using linuxhost::XEmbedTray;

// Drives the tray icon from outside, as a user would: xdotool sends pointer and key input to the X
// server, and the Qt event loop then hands it to the icon. That loop turns only inside spinUntil,
// so a test acts first, then spins until the effect shows up in the icon's windows or in what the
// callbacks recorded. The fixture starts a tray, creates the icon and waits until it has docked
// before a test body runs. The placement test at the end is pure arithmetic and needs no tray.
std::unique_ptr<BackgroundProgram> startTray() {
  return std::make_unique<BackgroundProgram>(
      std::vector<std::string>{"trayer", "--edge", "bottom", "--widthtype", "pixel", "--width", "200"});
}

// The X11 parent of a window: the tray's own window once docked.
xcb_window_t parentOf(const QWindow& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11->connection();
  auto* reply = xcb_query_tree_reply(connection, xcb_query_tree(connection, static_cast<xcb_window_t>(window.winId())),
                                     nullptr);
  // A failed query counts as not docked, so docked() simply tries again.
  if (!reply) return 0;
  const xcb_window_t parent = reply->parent;
  const xcb_window_t root = reply->root;
  // xcb hands over a malloc'ed reply that the caller frees; the two ids are copied out before
  // that.
  std::free(reply);
  // A window directly under the root is top-level and sits in no tray, hence 0.
  return parent == root ? 0 : parent;
}

// Gives only the start of an xdotool command line. xdotool runs chained commands in order, so an
// appended " click 1" presses at the new position.
std::string pointAt(const QPoint& point) {
  return "mousemove " + std::to_string(point.x()) + " " + std::to_string(point.y());
}

// Filled by the callbacks set in SetUp. GoogleTest builds a new fixture object for each test, so
// the lists start empty.
struct Recorded {
  std::vector<TrayClick> clicks;
  std::vector<std::uint32_t> commands;
  int menuRequests = 0;
};

class XEmbedTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tray_ = startTray();
    // The icon is created only once a tray is there to dock into.
    ASSERT_TRUE(spinUntil([] { return XEmbedTray::trayPresent(); })) << "trayer did not start";
    linuxhost::TrayEvents events;
    events.clicked = [this](TrayClick click) { recorded_.clicks.push_back(click); };
    events.commandChosen = [this](std::uint32_t command) { recorded_.commands.push_back(command); };
    events.menuAboutToShow = [this] { ++recorded_.menuRequests; };
    icon_ = XEmbedTray::create(std::move(events));
    ASSERT_NE(icon_, nullptr);
    icon_->setToolTip(QStringLiteral("Tarlix — Ожидание"));
    // Id 0 with no text is a separator. Indexes therefore differ from command ids: index 2 carries
    // command 2, index 4 carries command 3.
    icon_->setMenu({{1, "Показать Tarlix"}, {0, ""}, {2, "Подключить VPN"}, {0, ""}, {3, "Выход"}});
    // iconCentre() dereferences the icon window, so no test may start before it exists.
    ASSERT_TRUE(docked());
  }
  void TearDown() override {
    // The icon goes first, while its tray is still there and while recorded_, which its callbacks
    // write to, is still alive. As a later member, recorded_ would be destroyed before icon_ if
    // this were left to the destructor.
    icon_.reset();
    tray_.reset();
    // The tray's selection goes with it; the next test starts a new one.
    spinUntil([] { return !XEmbedTray::trayPresent(); }, 3000);
  }

  bool docked() {
    return spinUntil([this] {
      // The null check must come first, since parentOf() needs a window. Exposure is awaited too,
      // because a docked window may not be on screen yet.
      return icon_->iconWindow() && parentOf(*icon_->iconWindow()) != 0 && icon_->iconWindow()->isExposed();
    });
  }
  bool menuShown() const { return icon_->menuPopup() && icon_->menuPopup()->isExposed(); }
  QPoint iconCentre() const {
    const QWindow* window = icon_->iconWindow();
    // xdotool works in screen coordinates, while the window's own are relative to its place in the
    // tray.
    return window->mapToGlobal(QPoint(window->width() / 2, window->height() / 2));
  }
  // The centre of a menu item, in global coordinates.
  QPoint menuItemCentre(int index) {
    auto& menu = *icon_->menuPopup();
    // Scans down the middle column. The first row that belongs to the item is its top edge, and 8
    // pixels more lead into it: a first hit at y = 30 gives y = 38.
    for (int y = 0; y < menu.height(); ++y) {
      if (menu.itemAt(QPoint(menu.width() / 2, y)) == index) return menu.mapToGlobal(QPoint(menu.width() / 2, y + 8));
    }
    // No row matched; the caller detects this with isNull().
    return {};
  }

  std::unique_ptr<BackgroundProgram> tray_;
  std::unique_ptr<XEmbedTray> icon_;
  Recorded recorded_;
};

TEST_F(XEmbedTrayTest, ClicksOnTheIconReachTheHost) {
  ASSERT_TRUE(xdotool(pointAt(iconCentre()) + " click 1"));
  ASSERT_TRUE(spinUntil([this] { return !recorded_.clicks.empty(); }));
  EXPECT_EQ(recorded_.clicks.front(), TrayClick::Primary);

  // The pointer still rests on the icon, so no move is needed.
  ASSERT_TRUE(xdotool("click --repeat 2 --delay 50 1"));
  ASSERT_TRUE(spinUntil([this] {
    // Searched for anywhere in the list, as single clicks may be recorded around the double one.
    return std::find(recorded_.clicks.begin(), recorded_.clicks.end(), TrayClick::Double) != recorded_.clicks.end();
  }));
  EXPECT_TRUE(recorded_.commands.empty());
  EXPECT_FALSE(menuShown());
}

TEST_F(XEmbedTrayTest, TheMenuChoosesByPointerAndByKeyboard) {
  // A right click asks for the items of the moment and opens the menu.
  ASSERT_TRUE(xdotool(pointAt(iconCentre()) + " click 3"));
  ASSERT_TRUE(spinUntil([this] { return menuShown(); }));
  EXPECT_EQ(recorded_.menuRequests, 1);
  ASSERT_EQ(icon_->menuPopup()->items().size(), 5U);
  // The menu opens on the screen, above the tray at the bottom edge.
  EXPECT_LT(icon_->menuPopup()->geometry().bottom(), iconCentre().y());

  const QPoint item = menuItemCentre(2);
  ASSERT_FALSE(item.isNull());
  ASSERT_TRUE(xdotool(pointAt(item) + " click 1"));
  ASSERT_TRUE(spinUntil([this] { return !recorded_.commands.empty(); }));
  // Comparing the whole list also shows that the command came exactly once.
  EXPECT_EQ(recorded_.commands, std::vector<std::uint32_t>{2});
  EXPECT_TRUE(spinUntil([this] { return !menuShown(); }));

  // Down goes to the first item, skips separators; Return chooses.
  ASSERT_TRUE(xdotool(pointAt(iconCentre()) + " click 3"));
  ASSERT_TRUE(spinUntil([this] { return menuShown(); }));
  // The three steps land on indexes 0, 2 and 4, and index 4 holds command 3.
  ASSERT_TRUE(xdotool("key Down Down Down Return"));
  // The command chosen by pointer is still in the list, so the second one makes the size 2.
  ASSERT_TRUE(spinUntil([this] { return recorded_.commands.size() == 2; }));
  EXPECT_EQ(recorded_.commands.back(), 3U);
  EXPECT_TRUE(recorded_.clicks.empty());
}

TEST_F(XEmbedTrayTest, EscapeOrAClickElsewhereClosesTheMenuWithoutACommand) {
  // The point (20, 20) is in the top left corner, far from the tray at the bottom edge.
  const std::vector<std::string> ways = {"key Escape", "mousemove 20 20 click 1"};
  for (const auto& way : ways) {
    SCOPED_TRACE(way);
    ASSERT_TRUE(xdotool(pointAt(iconCentre()) + " click 3"));
    ASSERT_TRUE(spinUntil([this] { return menuShown(); }));
    ASSERT_TRUE(xdotool(way));
    EXPECT_TRUE(spinUntil([this] { return !menuShown(); }));
  }
  EXPECT_TRUE(recorded_.commands.empty());
  EXPECT_TRUE(recorded_.clicks.empty());
}

TEST_F(XEmbedTrayTest, AMessageShowsNextToTheIconUntilClicked) {
  icon_->showMessage(QStringLiteral("Tarlix"), QStringLiteral("VPN подключён"));
  ASSERT_TRUE(spinUntil([this] { return icon_->messageBubble().isExposed(); }));
  const QRect bubble = icon_->messageBubble().geometry();
  EXPECT_LT(bubble.bottom(), iconCentre().y());
  // The rectangle is the screen size VirtualDisplay passes to Xvfb; the two must change together.
  EXPECT_TRUE(QRect(0, 0, 1024, 768).contains(bubble));

  ASSERT_TRUE(xdotool(pointAt(bubble.center()) + " click 1"));
  EXPECT_TRUE(spinUntil([this] { return !icon_->messageBubble().isVisible(); }));
  EXPECT_TRUE(recorded_.clicks.empty());
}

TEST_F(XEmbedTrayTest, TheIconDocksAgainWhenTheTrayRestarts) {
  tray_->stop();
  // Waiting for the old window to go keeps docked() from succeeding on leftovers of the first
  // tray.
  ASSERT_TRUE(spinUntil([this] { return icon_->iconWindow() == nullptr; }));
  // The old program object is destroyed here; stop() already cleared its pid, so nothing is
  // signalled twice.
  tray_ = startTray();
  ASSERT_TRUE(docked());
  ASSERT_TRUE(xdotool(pointAt(iconCentre()) + " click 1"));
  EXPECT_TRUE(spinUntil([this] { return !recorded_.clicks.empty(); }));
}

TEST(TrayPopupPlacement, StaysOnTheScreenBesideItsAnchor) {
  const QRect screen(0, 0, 1000, 800);
  const QSize size(200, 100);
  struct Case {
    const char* name;
    QRect anchor;
    QPoint expected;
  };
  // The gap to the anchor is 2 pixels. Below: 10 + 20 + 2 = 32. Above: 770 - 2 - 100 = 668,
  // because below would end at 892 on a screen 800 high. At the right edge x becomes 1000 - 200 =
  // 800.
  const Case cases[] = {
      {"below an anchor high on the screen", QRect(100, 10, 20, 20), QPoint(100, 32)},
      {"above an anchor at the bottom", QRect(100, 770, 20, 20), QPoint(100, 668)},
      {"pulled in from the right edge", QRect(950, 10, 20, 20), QPoint(800, 32)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(linuxhost::popupPosition(c.anchor, size, screen), c.expected);
  }
  // Taller than the screen: from its top.
  EXPECT_EQ(linuxhost::popupPosition(QRect(100, 60, 20, 20), QSize(200, 900), screen), QPoint(100, 0));
}

}  // namespace
}  // namespace tarlix::test

// A main of its own is needed because DISPLAY and the Qt platform must be set before
// QGuiApplication connects.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (tarlix::test::listingTestsOnly()) return RUN_ALL_TESTS();
  tarlix::test::VirtualDisplay display;
  if (!display.ready()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  // The X11 tray only: no session bus, so no status notifier host.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  // Declared after the display, so it is destroyed first and disconnects while the X server still
  // runs.
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
