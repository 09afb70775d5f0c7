#include "file_dialog_support.h"

#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>

namespace tarlix {

namespace {

Q_LOGGING_CATEGORY(lcFileDialog, "tarlix.ui.filedialog")

// Loads the module of the dialog the toolkit draws when the platform has
// none (its files live in the module's resources).
constexpr char kDrawnDialogModule[] =
    "import QtQml\n"
    "import QtQuick.Dialogs.quickimpl\n"
    "QtObject {}\n";
// The dialog itself, as the toolkit loads it (the engine's style selector
// applies); compiling it loads every module it imports.
constexpr char kDrawnDialog[] = "qrc:/qt-project.org/imports/QtQuick/Dialogs/quickimpl/qml/FileDialog.qml";

}  // namespace

FileDialogSupport::FileDialogSupport(QQmlEngine* engine, QObject* parent) : QObject(parent), engine_(engine) {}

FileDialogSupport* FileDialogSupport::create(QQmlEngine* engine, QJSEngine*) {
  return new FileDialogSupport(engine);
}

bool FileDialogSupport::available() {
  if (!available_) {
#ifdef Q_OS_WIN
    // The system's own dialog.
    available_ = true;
#else
    available_ = engine_ && drawnDialogLoads(*engine_);
#endif
  }
  return *available_;
}

bool FileDialogSupport::drawnDialogLoads(QQmlEngine& engine) {
  QQmlComponent module(&engine);
  module.setData(kDrawnDialogModule, QUrl(QStringLiteral("qrc:/tarlix/file-dialog-check.qml")));
  QQmlComponent probe(&engine);
  if (module.isReady()) probe.loadUrl(QUrl(QString::fromLatin1(kDrawnDialog)));
  if (probe.isReady()) return true;
  if (!module.isReady()) {
    qCWarning(lcFileDialog).noquote() << "[FileDialog] the file dialog cannot load:" << module.errorString();
    return false;
  }
  qCWarning(lcFileDialog).noquote() << "[FileDialog] the file dialog cannot load:"
                                    << (probe.isLoading() ? QStringLiteral("still loading") : probe.errorString());
  return false;
}

}  // namespace tarlix
