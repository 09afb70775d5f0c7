#include "services/app_env.h"

#include "app_build_config.h"

#include <QFile>

#include <nlohmann/json.hpp>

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

bool isDevPackageName(const std::optional<QString>& packageName) {
  if (!packageName) return false;
  return packageName->trimmed().toLower().endsWith(QStringLiteral(".dev"));
}

namespace {

// Textual form of a JSON value as the definitions assets use it: strings as
// they are, other scalars by their JSON text, absent or null as empty.
QString textOf(const nlohmann::json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

}  // namespace

void mergeEnvFromAsset(AppEnv& env, const std::optional<QByteArray>& assetBytes) {
  if (!assetBytes) return;
  const auto decoded = nlohmann::json::parse(assetBytes->constBegin(), assetBytes->constEnd(),
                                             nullptr, /*allow_exceptions=*/false);
  if (decoded.is_discarded() || !decoded.is_object()) return;

  const auto fill = [&decoded](QString& field, const char* key) {
    if (!field.isEmpty()) return;
    const auto it = decoded.find(key);
    field = it == decoded.end() ? QString() : textOf(*it);
  };
  fill(env.apiBaseUrl, "API_BASE_URL");
  fill(env.apiClientKey, "API_CLIENT_KEY");
  fill(env.googleClientId, "GOOGLE_CLIENT_ID");
  fill(env.googleDesktopRedirectUri, "GOOGLE_DESKTOP_REDIRECT_URI");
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

QCoro::Task<AppEnv> _loadEnv() {
  co_return loadEnvWith(buildTimeEnv(), platformPackageName, readBundledAsset);
}

}  // namespace tarlix
