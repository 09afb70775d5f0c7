// Shutting the runtime down while the host still waits for replies.
#include "host_support.h"

using namespace tarlix::codec;
using tarlix::testhost::TestHost;

namespace {

TEST(UiRuntimeTeardown, OutstandingRepliesAreDeliveredEmptyOnDestroy) {
  TestHost host;
  ASSERT_TRUE(host.start({}));

  // The application waits on the host, which holds its answer back; the
  // host in turn waits on the application.
  const Bytes call = encodeMethodCall({"callHost", Value(Map{{"method", Value("later")}})});
  struct Outcome {
    int calls = 0;
    std::size_t size = 99;
  } outcome;
  ASSERT_EQ(host.api->messenger_send(
                host.runtime, "vpn/native", call.data(), call.size(),
                [](const uint8_t*, size_t size, void* user) {
                  auto* o = static_cast<Outcome*>(user);
                  ++o->calls;
                  o->size = size;
                },
                &outcome),
            1);
  // A second message still queued when the runtime goes away.
  const Bytes echo = encodeMethodCall({"echo", Value(true)});
  ASSERT_EQ(host.api->messenger_send(
                host.runtime, "vpn/native", echo.data(), echo.size(),
                [](const uint8_t*, size_t, void* user) { ++static_cast<Outcome*>(user)->calls; }, &outcome),
            1);
  host.pumpUntil([&] { return !host.heldResponses.empty(); });
  const int answeredBefore = outcome.calls;

  TarlixUiResponse* held = host.heldResponses.front();
  const auto* api = host.api;
  host.stop();

  EXPECT_EQ(outcome.calls, 2);
  EXPECT_LE(answeredBefore, 1);
  EXPECT_EQ(outcome.size, 0u);
  // The held response went away with the runtime.
  const Bytes late = encodeReply(Reply::success(Value(true)));
  EXPECT_EQ(api->messenger_respond(held, late.data(), late.size()), 0);
}

}  // namespace
