#include "library_modules.h"

#include <QFileInfo>

#include <dlfcn.h>

namespace tarlix {

QString applicationLibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&applicationLibraryFolder), &info) == 0 || !info.dli_fname) return {};
  return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

void shareLibraryFolderWithPlugins(const QString&) {
  // The dynamic loader finds a plugin's libraries through its run path.
}

}  // namespace tarlix
