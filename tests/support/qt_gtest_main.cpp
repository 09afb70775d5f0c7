// GoogleTest entry for tests that need a Qt event loop (network, timers,
// processes, offscreen views). Coroutines are driven with QCoro::waitFor.
#include <QGuiApplication>
#include <gtest/gtest.h>

#include "test_environment.h"

int main(int argc, char** argv) {
  tarlix::testing::prepareTestEnvironment();
  QGuiApplication app(argc, argv);
  QCoreApplication::setOrganizationName("TarlixVPN-tests");
  QCoreApplication::setApplicationName("TarlixVPN-tests");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
