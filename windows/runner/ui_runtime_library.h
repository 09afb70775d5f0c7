#pragma once

// Loads the application library and reaches its UI runtime through the one
// exported function table.

#include "tarlix/ui_runtime.h"

#include <string>
#include <vector>

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

namespace tarlix::host {

// What the runtime is started with; the texts stay alive as long as the project.
struct UiProject {
  std::string assetsPath;
  std::string icuDataPath;
  std::string appLibraryPath;
  std::vector<std::string> arguments;

  // A view of the project for the runtime; valid while this object lives unchanged.
  TarlixUiProject view(std::vector<const char*>& argumentStorage) const;
};

// Paths relative to the directory of the executable.
UiProject makeUiProject(const std::string& baseDirectory, std::vector<std::string> arguments);

class UiRuntimeLibrary {
 public:
  UiRuntimeLibrary() = default;
  ~UiRuntimeLibrary();
  UiRuntimeLibrary(const UiRuntimeLibrary&) = delete;
  UiRuntimeLibrary& operator=(const UiRuntimeLibrary&) = delete;

  // Loads the library at a path relative to the executable's directory
  // (never through the search path) and checks its interface version.
  bool load(const std::string& relativePath);
  const TarlixUiRuntimeApi* api() const { return api_; }

 private:
  HMODULE module_ = nullptr;
  const TarlixUiRuntimeApi* api_ = nullptr;
};

// The directory of the running executable, without a trailing separator.
std::wstring executableDirectory();

}  // namespace tarlix::host
