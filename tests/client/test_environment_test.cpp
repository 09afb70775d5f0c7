// What a test gets from its build and from CTest: the source and build
// folders as compile definitions, and under CTest the entry that marks the
// run, with Qt's offscreen settings the test main derives from it.
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(TestEnvironment, PathsComeFromTheBuild) {
  struct Case {
    const char* folder;
    const char* file;
  } cases[] = {
      {TARLIX_SOURCE_DIR, "CMakeLists.txt"},
      {TARLIX_SOURCE_DIR, "tests/support/test_environment.h"},
      {TARLIX_TEST_BINARY_DIR, "CMakeCache.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(fs::path(c.folder).is_absolute()) << c.folder;
    EXPECT_TRUE(fs::is_regular_file(fs::path(c.folder) / c.file)) << c.folder << " / " << c.file;
  }
}

TEST(TestEnvironment, CTestPassesEveryEntry) {
  if (!std::getenv("TARLIX_UNDER_CTEST")) GTEST_SKIP() << "not started by CTest";
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {
      {"TARLIX_UNDER_CTEST", "1"},
      {"QT_QPA_PLATFORM", "offscreen"},
      {"QT_QUICK_BACKEND", "software"},
  };
  for (const auto& c : cases) {
    const char* value = std::getenv(c.name);
    ASSERT_NE(value, nullptr) << c.name;
    EXPECT_EQ(std::string(value), c.value) << c.name;
  }
  EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
}

}  // namespace
