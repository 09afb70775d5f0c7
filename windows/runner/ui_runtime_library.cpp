/*
 * Locates the application library beside the running executable, loads it and hands out the
 * function table it exports. The table is published only after its version and size pass the
 * checks, so api() stays null until then. The destructor unloads the module, so the table pointer
 * must not be used once the UiRuntimeLibrary is gone. Project paths are built separately from a
 * base directory and then lent to the runtime as raw pointers.
 */
#include "ui_runtime_library.h"

#include "win32_text.h"

#include <cstddef>

namespace tarlix::host {

namespace {
constexpr const char* kAssetsDirectoryName = "assets";
constexpr const char* kIcuDataFile = "\\icudtl.dat";
constexpr const char* kAppLibraryFile = "\\app.dll";
}  // namespace

// The pointers reach into this object's strings and into argumentStorage, so both must outlive the
// returned struct, and refilling argumentStorage invalidates an earlier view.
TarlixUiProject UiProject::view(std::vector<const char*>& argumentStorage) const {
  argumentStorage.clear();
  for (const auto& argument : arguments) argumentStorage.push_back(argument.c_str());
  TarlixUiProject project{};
  project.struct_size = sizeof(TarlixUiProject);
  project.assets_path = assetsPath.c_str();
  project.icu_data_path = icuDataPath.c_str();
  project.app_library_path = appLibraryPath.c_str();
  project.argument_count = static_cast<int>(argumentStorage.size());
  project.arguments = argumentStorage.empty() ? nullptr : argumentStorage.data();
  return project;
}

UiProject makeUiProject(const std::string& baseDirectory, std::vector<std::string> arguments) {
  return {baseDirectory + "\\" + kAssetsDirectoryName, baseDirectory + kIcuDataFile, baseDirectory + kAppLibraryFile,
          std::move(arguments)};
}

std::wstring executableDirectory() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // A path that does not fit makes the call return the full buffer size, so that value counts as
  // failure too and a truncated path is not used.
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  const auto cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

UiRuntimeLibrary::~UiRuntimeLibrary() {
  if (module_) FreeLibrary(module_);
}

bool UiRuntimeLibrary::load(const std::string& relativePath) {
  const std::wstring directory = executableDirectory();
  if (directory.empty()) return false;
  const std::wstring path = directory + L"\\" + toWide(relativePath);
  // The library's own folder and the system folders serve its dependencies.
  module_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!module_) return false;
  const auto getter = reinterpret_cast<TarlixUiRuntimeApiGetter>(
      reinterpret_cast<void*>(GetProcAddress(module_, TARLIX_UI_RUNTIME_API_SYMBOL)));
  if (!getter) return false;
  const TarlixUiRuntimeApi* api = getter();
  // The table must reach at least through messenger_respond; a longer one with the same version is
  // accepted.
  if (!api || api->abi_version != TARLIX_UI_RUNTIME_ABI_VERSION ||
      api->struct_size < offsetof(TarlixUiRuntimeApi, messenger_respond) + sizeof(api->messenger_respond)) {
    return false;
  }
  api_ = api;
  return true;
}

}  // namespace tarlix::host
