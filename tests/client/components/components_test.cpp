// The shared QML pieces in a real offscreen window: a dialog leaves out its
// empty parts, a field shows its error, a sheet stops growing at 72 % of the
// window, the page stack lets go of the pages it replaced; the theme's
// colours, and no colour written into a screen.
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>
#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "quick_view_support.h"
#include "tarlix_theme.h"
#include "ui_images.h"

namespace tarlix {
namespace {
using testing::findItemIn;
using testing::waitUntil;

// A 920 x 620 window showing `body` (QML inside an Item that imports the
// module); the window's items and popups are searched by objectName.
class KitView {
 public:
  explicit KitView(const QString& body) {
    const QString path = dir_.filePath(QStringLiteral("Harness.qml"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
      file.write(("import QtQuick\nimport QtQuick.Controls\nimport Tarlix\nItem {\n" + body + "\n}\n").toUtf8());
    }
    file.close();
    prepareQmlEngine(*view.engine());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(920, 620);
    view.setSource(QUrl::fromLocalFile(path));
    view.show();
    (void)QTest::qWaitForWindowExposed(&view);
  }
  QObject* object(const char* name) {
    return view.rootObject() ? view.rootObject()->findChild<QObject*>(QString::fromUtf8(name)) : nullptr;
  }
  QQuickItem* item(const char* name) { return findItemIn(view.contentItem(), QString::fromUtf8(name)); }
  bool open(const char* popup) {
    QObject* p = object(popup);
    if (!p) return false;
    QMetaObject::invokeMethod(p, "open");
    return waitUntil([&] { return p->property("opened").toBool(); });
  }

  // Writes a further document beside the harness, for a body to load.
  void addFile(const QString& name, const QByteArray& text) {
    QFile file(dir_.filePath(name));
    if (file.open(QIODevice::WriteOnly)) file.write(text);
  }

  QQuickView view;

 private:
  QTemporaryDir dir_;
};

qreal heightOf(QObject* o) { return o ? o->property("height").toReal() : -1; }

TEST(TarlixDialog, LeavesOutTheEmptyParts) {
  // The same body with and without a title and buttons: each part present
  // adds its height and one spacing, an absent one adds nothing.
  KitView kit(QStringLiteral(R"(
    TarlixDialog { objectName: "bare"; width: 400
        Rectangle { objectName: "bareBody"; width: 10; height: 30 } }
    TarlixDialog { objectName: "full"; width: 400; title: "Заголовок"
        Rectangle { width: 10; height: 30 }
        buttons: [ TarlixButton { objectName: "ok"; text: "Готово"; primary: true } ] }
  )"));
  ASSERT_TRUE(kit.open("bare"));
  ASSERT_TRUE(kit.open("full"));
  QObject* bare = kit.object("bare");
  QObject* full = kit.object("full");
  const qreal padding = bare->property("padding").toReal();
  const qreal spacing = full->property("spacing").toReal();
  EXPECT_EQ(heightOf(bare), 30 + 2 * padding);
  QQuickItem* ok = kit.item("ok");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->height(), 40);
  // The title (one line of 18 px type) sits above, the buttons below.
  const qreal titleAndButtons = heightOf(full) - heightOf(bare) - 2 * spacing - ok->height();
  EXPECT_GT(titleAndButtons, 18);
  EXPECT_LT(titleAndButtons, 30);
  // The buttons sit at the right edge of the content.
  const QPointF okRight = ok->mapToItem(nullptr, QPointF(ok->width(), 0));
  const auto* fullItem = full->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(fullItem, nullptr);
  EXPECT_EQ(okRight.x(), fullItem->mapToItem(nullptr, QPointF(fullItem->width(), 0)).x());
}

TEST(TarlixTextField, FramesAndShowsTheError) {
  KitView kit(QStringLiteral(R"(
    TarlixTextField { objectName: "field"; width: 300; hint: "Введите имя"
        input.objectName: "input"; errorLabel.objectName: "error" }
  )"));
  QObject* field = kit.object("field");
  QQuickItem* input = kit.item("input");
  QQuickItem* error = kit.item("error");
  ASSERT_TRUE(field && input && error);
  auto frame = [&] { return input->property("background").value<QQuickItem*>()->property("border").value<QObject*>(); };
  auto frameColour = [&] {
    QObject* border = frame();
    return border ? border->property("color").value<QColor>() : QColor();
  };
  EXPECT_FALSE(error->isVisible());
  EXPECT_EQ(frameColour(), TarlixTheme::instance()->border());
  const qreal quietHeight = field->property("height").toReal();

  field->setProperty("error", QStringLiteral("Минимум 2 символа"));
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->property("text").toString(), QStringLiteral("Минимум 2 символа"));
  EXPECT_EQ(frameColour(), TarlixTheme::danger());
  // The column lays its items out again before the next frame.
  EXPECT_TRUE(waitUntil([&] { return field->property("height").toReal() > quietHeight; }));

  field->setProperty("error", QString());
  input->forceActiveFocus();
  EXPECT_FALSE(error->isVisible());
  EXPECT_EQ(frameColour(), TarlixTheme::accent());
  EXPECT_TRUE(waitUntil([&] { return field->property("height").toReal() == quietHeight; }));
}

TEST(BottomSheet, GrowsWithItsContentUpTo72PercentOfTheWindow) {
  KitView kit(QStringLiteral(R"(
    BottomSheet { objectName: "short"
        Rectangle { width: 10; height: 100 } }
    BottomSheet { objectName: "long"
        Repeater { model: 30; Rectangle { width: 10; height: 40 } } }
  )"));
  ASSERT_TRUE(kit.open("short"));
  QObject* shortSheet = kit.object("short");
  // Handle (4), the gap under it (8), the content, the paddings (10 + 18).
  EXPECT_EQ(heightOf(shortSheet), 4 + 8 + 100 + 10 + 18);
  EXPECT_EQ(shortSheet->property("y").toReal() + heightOf(shortSheet), 620);
  QMetaObject::invokeMethod(shortSheet, "close");

  ASSERT_TRUE(kit.open("long"));
  QObject* longSheet = kit.object("long");
  EXPECT_EQ(heightOf(longSheet), 620 * 0.72);
  auto* flick = longSheet->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(flick, nullptr);
  EXPECT_GT(flick->property("contentHeight").toReal(), flick->height());  // the rest scrolls
}

TEST(TarlixButton, BusyShowsTheRingAndKeepsTheWidth) {
  KitView kit(QStringLiteral(R"(
    TarlixButton { objectName: "button"; text: "Сохранить"; minimumWidth: 96 }
    TarlixButton { objectName: "narrow"; text: "OK"; minimumWidth: 96 }
  )"));
  QQuickItem* button = kit.item("button");
  QQuickItem* narrow = kit.item("narrow");
  ASSERT_TRUE(button && narrow);
  EXPECT_EQ(narrow->width(), 96);
  const qreal width = button->width();
  EXPECT_GT(width, 96);
  button->setProperty("busy", true);
  EXPECT_EQ(button->width(), width);
  int shownRings = 0, shownTexts = 0;
  for (QQuickItem* child : button->childItems()) {
    if (!child->isVisible()) continue;
    if (QLatin1String(child->metaObject()->className()).startsWith(QLatin1String("ProgressRing"))) ++shownRings;
    if (child->property("text").toString() == QLatin1String("Сохранить")) ++shownTexts;
  }
  EXPECT_EQ(shownRings, 1);
  EXPECT_EQ(shownTexts, 0);
}

TEST(CrossFadeStack, ReplacedPagesAreDestroyed) {
  // Root screens come and go through the stack for the whole session: a
  // page it replaced must not stay behind, under the new one or in memory.
  struct Case {
    const char* name;
    bool animated;
  };
  for (const Case& c : {Case{"at once", false}, Case{"cross-faded", true}}) {
    SCOPED_TRACE(c.name);
    KitView kit(QStringLiteral("CrossFadeStack { objectName: 'stack'; anchors.fill: parent; fadeDuration: 40 }"));
    kit.addFile(QStringLiteral("Page.qml"), "import QtQuick\nItem { property string tag }\n");
    QObject* stack = kit.object("stack");
    ASSERT_NE(stack, nullptr);
    const QUrl page = QUrl::fromLocalFile(QFileInfo(kit.view.source().toLocalFile()).dir().filePath("Page.qml"));
    auto show = [&](const char* tag, bool animated) {
      const QVariantMap properties{{QStringLiteral("tag"), QString::fromUtf8(tag)}};
      QMetaObject::invokeMethod(stack, "replace", Q_ARG(QVariant, page), Q_ARG(QVariant, properties),
                                Q_ARG(QVariant, animated));
    };
    auto current = [&] { return qvariant_cast<QQuickItem*>(stack->property("currentItem")); };
    auto pages = [&] {
      int count = 0;
      for (QQuickItem* slot : qobject_cast<QQuickItem*>(stack)->childItems()) count += slot->inherits("QQuickLoader");
      return count;
    };

    show("first", c.animated);  // nothing to fade from: shown at once
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(current()->property("tag").toString(), QStringLiteral("first"));
    EXPECT_EQ(current()->width(), 920);
    EXPECT_EQ(pages(), 1);

    show("second", c.animated);
    QPointer<QQuickItem> second = current();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->property("tag").toString(), QStringLiteral("second"));
    EXPECT_EQ(second->height(), 620);
    EXPECT_TRUE(waitUntil([&] { return pages() == 1; })) << "the replaced page is still there";
    EXPECT_EQ(current(), second.data());
    EXPECT_EQ(second->parentItem()->opacity(), 1.0);

    // Screens that change again while a fade still runs leave one page too.
    show("third", c.animated);
    show("fourth", c.animated);
    EXPECT_TRUE(waitUntil([&] { return pages() == 1; })) << "a page replaced mid-fade is still there";
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(current()->property("tag").toString(), QStringLiteral("fourth"));
    EXPECT_EQ(current()->parentItem()->opacity(), 1.0);
  }
}

TEST(TarlixTheme, RolesOfBothThemes) {
  const TarlixPalette dark = TarlixPalette::dark();
  const TarlixPalette light = TarlixPalette::light();
  // The scrim darkens more in the dark theme; both are black.
  EXPECT_EQ(dark.scrim.rgb() & 0xFFFFFF, 0u);
  EXPECT_EQ(light.scrim.rgb() & 0xFFFFFF, 0u);
  EXPECT_GT(dark.scrim.alphaF(), light.scrim.alphaF());
  EXPECT_NE(dark.onboardingBackground, light.onboardingBackground);
  EXPECT_EQ(TarlixTheme::danger(), QColor(QStringLiteral("#EF4444")));
  EXPECT_EQ(TarlixTheme::success(), TarlixTheme::accent());

  struct Case {
    QColor colour;
    qreal alpha;
    qreal expectedAlpha;
  } cases[] = {
      {TarlixTheme::accent(), 0.12, 0.12},
      {QColor(0x10, 0x20, 0x30, 0x80), 1.0, 1.0},  // replaced, not multiplied
      {TarlixTheme::danger(), -1.0, 0.0},          // clamped
      {TarlixTheme::danger(), 7.0, 1.0},
  };
  for (const Case& c : cases) {
    const QColor tinted = TarlixTheme::withAlpha(c.colour, c.alpha);
    EXPECT_EQ(tinted.rgb() & 0xFFFFFF, c.colour.rgb() & 0xFFFFFF);
    EXPECT_NEAR(tinted.alphaF(), c.expectedAlpha, 1e-4) << c.alpha;
  }
}

// Screens take every colour from the theme: no "#RRGGBB" and no Qt.rgba in
// the QML under client/.
TEST(TarlixTheme, ScreensWriteNoColours) {
  const QRegularExpression literal(QStringLiteral(R"(["']#[0-9A-Fa-f]{3,8}["']|Qt\.rgba\s*\()"));
  QDirIterator files(QStringLiteral(TARLIX_SOURCE_DIR "/client"), {QStringLiteral("*.qml")}, QDir::Files,
                     QDirIterator::Subdirectories);
  int checked = 0;
  while (files.hasNext()) {
    QFile file(files.next());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    for (int i = 0; i < lines.size(); ++i) {
      EXPECT_FALSE(literal.match(lines[i]).hasMatch())
          << file.fileName().toStdString() << ":" << i + 1 << ": " << lines[i].trimmed().toStdString();
    }
    ++checked;
  }
  EXPECT_GT(checked, 50);
}

}  // namespace
}  // namespace tarlix
