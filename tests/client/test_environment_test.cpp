// Every test gets the whole environment its folder declares, not only the
// first entry (the list passes through several re-splits in CMake's test
// discovery). Run by hand, without CTest, there is nothing to check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(TestEnvironment, CTestPassesEveryEntry) {
  if (!std::getenv("TARLIX_UNDER_CTEST")) GTEST_SKIP() << "not started by CTest";
  for (const char* name : {"QT_QPA_PLATFORM", "QT_QUICK_BACKEND", "TARLIX_TEST_BINARY_DIR", "TARLIX_SOURCE_DIR"}) {
    const char* value = std::getenv(name);
    ASSERT_NE(value, nullptr) << name;
    EXPECT_EQ(std::string(value).find(';'), std::string::npos) << name << "=" << value;
  }
  EXPECT_STREQ(std::getenv("QT_QUICK_BACKEND"), "software");
}

}  // namespace
