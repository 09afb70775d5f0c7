// A document loaded ahead on the loader thread: the view's own load of the
// same address gives the same result as without the preload (the root object,
// or the errors), whether the preload has finished or is still running, and
// the preload lets go of the document once the view has its source.
#include "qml_preload.h"

#include <QFile>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include "quick_view_support.h"

namespace tarlix {
namespace {

using testing::waitUntil;

void writeFile(const QString& path, const QByteArray& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

TEST(QmlPreload, TheViewLoadsWhatWasPreloadedAndThePreloadLetsGo) {
  struct Case {
    const char* name;
    const char* document;  // nullptr: no such file
    bool waitForPreload;
    bool loads;
    const char* errorMentions;
  } cases[] = {
      {"ready", "import QtQuick\nBadge { objectName: \"root\" }\n", true, true, ""},
      {"still loading", "import QtQuick\nBadge { objectName: \"root\" }\n", false, true, ""},
      {"syntax error", "import QtQuick\nItem { width: }\n", true, false, "Broken.qml"},
      {"missing", nullptr, false, false, "Missing.qml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    // A sibling type, so the document has a second file to load.
    writeFile(dir.filePath(QStringLiteral("Badge.qml")), "import QtQuick\nRectangle { width: 10; height: 10 }\n");
    const QString file = c.document ? (c.loads ? QStringLiteral("Main.qml") : QStringLiteral("Broken.qml"))
                                    : QStringLiteral("Missing.qml");
    if (c.document) writeFile(dir.filePath(file), c.document);
    const QUrl url = QUrl::fromLocalFile(dir.filePath(file));

    QQuickView view;
    QPointer<QQmlComponent> preload = preloadQml(view, url);
    ASSERT_TRUE(preload);
    if (c.waitForPreload) ASSERT_TRUE(waitUntil([&] { return !preload->isLoading(); }));

    view.setSource(url);
    if (c.loads) {
      EXPECT_EQ(view.status(), QQuickView::Ready);
      ASSERT_NE(view.rootObject(), nullptr);
      EXPECT_EQ(view.rootObject()->objectName(), QStringLiteral("root"));
    } else {
      EXPECT_EQ(view.status(), QQuickView::Error);
      ASSERT_FALSE(view.errors().isEmpty());
      EXPECT_TRUE(view.errors().first().toString().contains(QString::fromUtf8(c.errorMentions)))
          << view.errors().first().toString().toStdString();
    }
    EXPECT_TRUE(waitUntil([&] { return preload.isNull(); }));
  }
}

}  // namespace
}  // namespace tarlix
