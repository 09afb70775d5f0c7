#pragma once

#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace tarlix {

// Environment settings, made once at start and passed to every screen that
// talks to the service.
struct AppEnv {
  QString apiBaseUrl;
  QString apiClientKey;
  QString googleClientId;
  QString googleDesktopRedirectUri;
  bool isDevBuild = false;
  bool devAuthBypass = false;

  bool operator==(const AppEnv&) const = default;
};

// Values fixed when the program is built.
AppEnv buildTimeEnv();

// Returns the package name of the installed application, or nothing when the
// platform cannot tell.
using PackageNameProvider = std::function<std::optional<QString>()>;
// Returns the bytes of a bundled asset by key ("build_defines.dev.json"), or
// nothing when the asset is missing.
using AssetReader = std::function<std::optional<QByteArray>(const QString& key)>;

// The platform's package name: the host executable's InternalName on
// Windows, the build-time package name elsewhere.
std::optional<QString> platformPackageName();
// Reads an asset from the library's resources (":/assets/<key>").
std::optional<QByteArray> readBundledAsset(const QString& key);

bool isDevPackageName(const std::optional<QString>& packageName);

// Fills the fields the build left empty from one build-definitions asset.
// Any failure ends the merge silently and keeps what was set so far.
void mergeEnvFromAsset(AppEnv& env, const std::optional<QByteArray>& assetBytes);

AppEnv loadEnvWith(AppEnv buildValues, const PackageNameProvider& packageName,
                   const AssetReader& readAsset);

// Builds the environment from the build-time values and the matching asset.
// Never fails.
QCoro::Task<AppEnv> loadEnv();

}  // namespace tarlix
