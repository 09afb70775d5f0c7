#pragma once

// QML modules that ship beside the application library, in the folder "qml"
// next to it (libapp.so or data\app.dll, and client/ of the build): the
// camera scanner's module Tarlix.Scanner is one, a plugin the engine loads
// only when a file imports it.

#include <QString>

class QQmlEngine;

namespace tarlix {

// The folder the application library was loaded from; empty when it cannot
// be told.
QString applicationLibraryFolder();

// Lets plugins loaded from below `folder` find the toolkit libraries that
// lie in `folder` itself (Windows looks for a plugin's libraries next to the
// program, not next to the plugin); nothing to do elsewhere.
void shareLibraryFolderWithPlugins(const QString& folder);

// The folder of modules beside the application library: "<library
// folder>/qml".
QString libraryModuleFolder(const QString& libraryFolder);

// Adds that folder to the engine's import path when it exists; without it
// the modules there are missing and the screens that use them go on without.
void addLibraryModuleFolder(QQmlEngine& engine);

}  // namespace tarlix
