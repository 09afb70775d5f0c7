// The toolkit's floor for the desktop figures: a Qt Quick window of the
// client's size, drawn by the same renderer, holding one text and one button.
// desktop_figures.py runs it beside the client and reports the client's
// figures as ratios to this program's.
//
//   quick_floor TRACE_FILE
//
// Appends "<local time> floor:first-frame" to TRACE_FILE when the first frame
// is drawn (the format of the client's start-up trace). Closing the window
// hides it; the program runs until it is ended by a signal.
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QQuickView>

#include <cstdio>

namespace {

constexpr int kWidth = 920;   // the client's window
constexpr int kHeight = 620;

void appendTrace(const QString& path, const QString& text) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  file.write((stamp + u' ' + text + u'\n').toUtf8());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quick_floor TRACE_FILE\n");
    return 2;
  }
  // The client's Linux host draws with the software renderer unless told otherwise.
  if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);
  QGuiApplication::setQuitOnLastWindowClosed(false);
  const QString trace = QString::fromLocal8Bit(argv[1]);

  QQuickView view;
  view.setTitle(QStringLiteral("Quick floor"));
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.resize(kWidth, kHeight);
  QMetaObject::Connection first;
  first = QObject::connect(&view, &QQuickWindow::frameSwapped, &app, [&] {
    QObject::disconnect(first);
    appendTrace(trace, QStringLiteral("floor:first-frame"));
  });
  view.setSource(QUrl(QStringLiteral("qrc:/floor/Floor.qml")));
  if (view.status() != QQuickView::Ready) return 1;
  view.show();
  return app.exec();
}
