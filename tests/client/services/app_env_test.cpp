/*
 * Checks how configuration values compiled into the program are combined with a JSON asset picked
 * by package name. All but the last test hand loadEnvWith a starting AppEnv, a package name
 * callback and an in-memory asset reader, then inspect the returned AppEnv. The last test uses the
 * real bundled assets and the loadEnv coroutine instead.
 */
#include "services/app_env.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <map>

using tarlix::AppEnv;

namespace {

AppEnv emptyBuild() { return AppEnv{}; }

AppEnv productionBuild() {
  AppEnv env;
  env.apiBaseUrl = "https://api.example.test";
  env.googleClientId = "client-id";
  env.googleDesktopRedirectUri = "http://127.0.0.1:42813/google-auth-callback";
  return env;
}

// Stands in for the bundled assets and records each requested key, found or not. The reader
// captures this object by pointer, so the object must outlive it.
struct Assets {
  std::map<QString, QByteArray> files;
  QStringList asked;
  tarlix::AssetReader reader() {
    return [this](const QString& key) -> std::optional<QByteArray> {
      asked << key;
      auto it = files.find(key);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
  }
};

tarlix::PackageNameProvider name(std::optional<QString> value) {
  return [value] { return value; };
}

}  // namespace

TEST(AppEnv, PackageNameSelectsAsset) {
  struct Case { std::optional<QString> name; bool dev; const char* asset; };
  // Padding and upper case do not hide a trailing ".dev", while "tarlix.dev.app", with the same
  // part in the middle, stays production, as does a missing name.
  const Case cases[] = {
      {QString("TarlixVPN"), false, "build_defines.prod.json"},
      {QString("  com.Tarlix.Client.DEV \t"), true, "build_defines.dev.json"},
      {QString("tarlix.dev.app"), false, "build_defines.prod.json"},
      {std::nullopt, false, "build_defines.prod.json"},
  };
  for (const auto& c : cases) {
    Assets assets;
    const AppEnv env = tarlix::loadEnvWith(productionBuild(), name(c.name), assets.reader());
    EXPECT_EQ(env.isDevBuild, c.dev) << c.name.value_or("<none>").toStdString();
    // Exactly one read is expected, so the other asset is never tried as a fallback; stopping here
    // also keeps front() off an empty list.
    ASSERT_EQ(assets.asked.size(), 1);
    EXPECT_EQ(assets.asked.front(), c.asset);
  }
}

TEST(AppEnv, ThrowingPackageNameMeansProduction) {
  Assets assets;
  const AppEnv env = tarlix::loadEnvWith(
      productionBuild(), [] () -> std::optional<QString> { throw std::runtime_error("no"); },
      assets.reader());
  EXPECT_FALSE(env.isDevBuild);
}

TEST(AppEnv, AssetFillsOnlyEmptyFields) {
  Assets assets;
  // The URL competes with a build value and loses; the key has none, so the JSON number 12345
  // arrives as the text "12345".
  assets.files["build_defines.prod.json"] = R"({
    "API_BASE_URL": "https://other.example.test",
    "API_CLIENT_KEY": 12345,
    "GOOGLE_CLIENT_ID": null,
    "DEV_AUTH_BYPASS": true
  })";
  const AppEnv env = tarlix::loadEnvWith(productionBuild(), name("TarlixVPN"), assets.reader());
  EXPECT_EQ(env.apiBaseUrl, "https://api.example.test");
  EXPECT_EQ(env.apiClientKey, "12345");
  EXPECT_EQ(env.googleClientId, "client-id");
  EXPECT_TRUE(env.devAuthBypass);
}

TEST(AppEnv, EmptyBuildValueTakenFromAsset) {
  Assets assets;
  assets.files["build_defines.prod.json"] = R"({"API_BASE_URL": "https://asset.example.test"})";
  const AppEnv env = tarlix::loadEnvWith(emptyBuild(), name("TarlixVPN"), assets.reader());
  EXPECT_EQ(env.apiBaseUrl, "https://asset.example.test");
  EXPECT_EQ(env.googleClientId, "");
}

TEST(AppEnv, DevAuthBypassNeedsTheLiteralTrue) {
  // The raw strings keep their quotes, so "true" reaches the parser as a JSON string, not a
  // boolean.
  for (const char* value : {R"("true")", "1", "null", "false", R"("yes")"}) {
    Assets assets;
    assets.files["build_defines.prod.json"] = QByteArray("{\"DEV_AUTH_BYPASS\": ") + value + "}";
    EXPECT_FALSE(tarlix::loadEnvWith(productionBuild(), name("TarlixVPN"), assets.reader())
                     .devAuthBypass)
        << value;
  }
}

TEST(AppEnv, BadAssetsKeepBuildValues) {
  // Comparing the whole AppEnv shows that even the object cut off after its key changes no field.
  for (const char* body : {"[1,2]", "not json", "", "\"text\"", "{\"API_CLIENT_KEY\": "}) {
    Assets assets;
    assets.files["build_defines.prod.json"] = body;
    EXPECT_EQ(tarlix::loadEnvWith(productionBuild(), name("TarlixVPN"), assets.reader()),
              productionBuild())
        << body;
  }
  Assets missing;
  EXPECT_EQ(tarlix::loadEnvWith(productionBuild(), name("TarlixVPN"), missing.reader()),
            productionBuild());
}

TEST(AppEnv, BundledAssetsShipWithTheLibrary) {
  EXPECT_TRUE(tarlix::readBundledAsset("build_defines.dev.json").has_value());
  EXPECT_TRUE(tarlix::readBundledAsset("build_defines.prod.json").has_value());
  EXPECT_FALSE(tarlix::readBundledAsset("nope.json").has_value());
  const AppEnv env = QCoro::waitFor(tarlix::loadEnv());
  EXPECT_FALSE(env.apiBaseUrl.isEmpty());
}
