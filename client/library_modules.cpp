/*
 * Puts the QML modules that lie beside the application library within reach of an engine,
 * preparing the library search for their plugins first.
 */
#include "library_modules.h"

#include <QDir>
#include <QFileInfo>
#include <QQmlEngine>

#include "services/subsystem_log.h"

namespace tarlix {

namespace {
const QString kModuleFolderName = QStringLiteral("qml");
}  // namespace

QString libraryModuleFolder(const QString& libraryFolder) {
  if (libraryFolder.isEmpty()) return {};
  return QDir(libraryFolder).filePath(kModuleFolderName);
}

void addLibraryModuleFolder(QQmlEngine& engine) {
  const QString libraryFolder = applicationLibraryFolder();
  const QString modules = libraryModuleFolder(libraryFolder);
  if (modules.isEmpty() || !QFileInfo(modules).isDir()) {
    qCDebug(lcApp).noquote() << "[Modules] no module folder beside the application library";
    return;
  }
  // Done before the import path is added, so a plugin's own libraries can be found once the engine
  // loads it.
  shareLibraryFolderWithPlugins(libraryFolder);
  // Repeated calls on one engine add no second entry.
  if (!engine.importPathList().contains(modules)) engine.addImportPath(modules);
}

}  // namespace tarlix
