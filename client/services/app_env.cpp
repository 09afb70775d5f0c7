/*
 * Builds the environment in layers: the build-time constants come first, then a JSON asset fills
 * in what they left empty. The package name has to be known before the asset is read, because it
 * chooses between the dev and the prod asset. loadEnvWith does this work with the two readers it
 * is handed, and loadEnv only supplies the real ones. An exception from either reader is
 * swallowed, so the values gathered up to then are still returned.
 */
#include "services/app_env.h"

#include "app_build_config.h"

#include "services/vpn_json.h"

#include <QFile>

namespace tarlix {

AppEnv buildTimeEnv() {
  AppEnv env;
  env.apiBaseUrl = QString::fromUtf8(build::kApiBaseUrl);
  env.apiClientKey = QString::fromUtf8(build::kApiClientKey);
  env.googleClientId = QString::fromUtf8(build::kGoogleClientId);
  env.googleDesktopRedirectUri = QString::fromUtf8(build::kGoogleDesktopRedirectUri);
  env.devAuthBypass = build::kDevAuthBypass;
  return env;
}

#ifndef _WIN32
std::optional<QString> platformPackageName() {
  return QString::fromUtf8(build::kPackageName);
}
#endif

std::optional<QByteArray> readBundledAsset(const QString& key) {
  QFile file(QStringLiteral(":/assets/") + key);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll();
}

// Blanks around the name and its case don't matter, so "app.DEV " counts as dev; an unknown name
// does not.
bool isDevPackageName(const std::optional<QString>& packageName) {
  if (!packageName) return false;
  return packageName->trimmed().toLower().endsWith(QStringLiteral(".dev"));
}

void mergeEnvFromAsset(AppEnv& env, const std::optional<QByteArray>& assetBytes) {
  if (!assetBytes) return;
  const std::optional<Json> parsed = json::parseBounded(assetBytes->toStdString());
  if (!parsed || !parsed->is_object()) return;
  const Json& decoded = *parsed;

  const auto fill = [&decoded](QString& field, const char* key) {
    if (!field.isEmpty()) return;
    // Strings as they are, other scalars by their JSON text, absent or
    // null as empty.
    field = json::text(decoded, key);
  };
  fill(env.apiBaseUrl, "API_BASE_URL");
  fill(env.apiClientKey, "API_CLIENT_KEY");
  fill(env.googleClientId, "GOOGLE_CLIENT_ID");
  fill(env.googleDesktopRedirectUri, "GOOGLE_DESKTOP_REDIRECT_URI");
  // The asset can turn the bypass on but not off, and only a JSON boolean counts: the string
  // "true" leaves it false.
  if (!env.devAuthBypass) {
    const auto it = decoded.find("DEV_AUTH_BYPASS");
    env.devAuthBypass = it != decoded.end() && it->is_boolean() && it->get<bool>();
  }
}

AppEnv loadEnvWith(AppEnv buildValues, const PackageNameProvider& packageName,
                   const AssetReader& readAsset) {
  AppEnv env = std::move(buildValues);
  std::optional<QString> name;
  try {
    // An empty provider and one that throws both end as no name, which selects the prod asset.
    name = packageName ? packageName() : std::nullopt;
  } catch (...) {
    name.reset();
  }
  env.isDevBuild = isDevPackageName(name);
  const QString asset = env.isDevBuild ? QStringLiteral("build_defines.dev.json")
                                       : QStringLiteral("build_defines.prod.json");
  try {
    mergeEnvFromAsset(env, readAsset ? readAsset(asset) : std::nullopt);
  } catch (...) {
    // A broken asset never stops the start.
  }
  return env;
}

QCoro::Task<AppEnv> loadEnv() {
  co_return loadEnvWith(buildTimeEnv(), platformPackageName, readBundledAsset);
}

}  // namespace tarlix
