// GoogleTest entry for tests without a Qt event loop.
#include <gtest/gtest.h>

#include "test_environment.h"

int main(int argc, char** argv) {
  tarlix::testing::prepareTestEnvironment();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
