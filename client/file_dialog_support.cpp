#include "file_dialog_support.h"

#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>

namespace tarlix {

namespace {

Q_LOGGING_CATEGORY(lcFileDialog, "tarlix.ui.filedialog")

// The dialog the toolkit draws when the platform has none; compiling it
// loads every module it imports.
constexpr char kDrawnDialog[] =
    "import QtQuick.Dialogs.quickimpl as DialogImpl\n"
    "DialogImpl.FileDialog {}\n";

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
  QQmlComponent probe(&engine);
  probe.setData(kDrawnDialog, QUrl(QStringLiteral("qrc:/tarlix/file-dialog-check.qml")));
  if (probe.isReady()) return true;
  qCWarning(lcFileDialog).noquote() << "[FileDialog] the file dialog cannot load:"
                                    << (probe.isLoading() ? QStringLiteral("still loading") : probe.errorString());
  return false;
}

}  // namespace tarlix
