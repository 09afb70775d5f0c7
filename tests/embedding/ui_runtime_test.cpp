// A host that knows nothing of Qt loads the application library through the
// C interface, starts it in an offscreen view and talks to it over
// "vpn/native" in both directions.
#include "host_support.h"

#include <cmath>
#include <limits>

using namespace tarlix::codec;
using tarlix::testhost::TestHost;

namespace tarlix::codec {
// Lives in the namespace of Value because GoogleTest finds PrintTo through the argument's type;
// failures then show the described value and not raw bytes.
void PrintTo(const Value& v, std::ostream* os) { *os << describe(v); }
}  // namespace tarlix::codec

namespace {

// Shares one host among all its tests, since a process can have one runtime at a time. What a test
// changes on the runtime or the view therefore reaches the tests after it, and has to be put back.
class UiRuntime : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host = new TestHost;
    ASSERT_TRUE(host->start({"--minimized", "ещё один"}));
  }
  static void TearDownTestSuite() {
    host->stop();
    delete host;
    host = nullptr;
  }
  void SetUp() override {
    // If the suite's start failed there is no view, and each test stops here before it calls
    // through missing pointers. Clearing the calls makes the counts below belong to one test.
    ASSERT_NE(host->view, nullptr);
    host->calls.clear();
  }

  static TestHost* host;
};

TestHost* UiRuntime::host = nullptr;

TEST_F(UiRuntime, EntryReceivesTheHostsArguments) {
  const Reply reply = host->call("arguments");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.value, Value(List{Value("--minimized"), Value("ещё один")}));
}

TEST_F(UiRuntime, TrayToggleReachesTheAppWhichAsksTheHost) {
  // Starts as true so that the expected false must have been written by sendRaw.
  bool answeredDuringSend = true;
  const Bytes bytes = host->sendRaw("vpn/native", encodeMethodCall({"trayToggleVpn", Value()}), &answeredDuringSend);
  EXPECT_FALSE(answeredDuringSend) << "a reply must never arrive inside the send call";

  auto reply = decodeReply(tarlix::testhost::bytesView(bytes));
  // Two separate questions: whether the bytes could be decoded, and whether the decoded reply is a
  // success.
  ASSERT_TRUE(reply.ok());
  ASSERT_TRUE(reply->ok());
  EXPECT_EQ(reply->value, Value(Map{{"toggled", Value(true)},
                                    {"killSwitch", Value(Map{{"kind", Value("success")}, {"value", Value(true)}})}}));
  ASSERT_EQ(host->calls.size(), 1u);
  EXPECT_EQ(host->calls[0].method, "isKillSwitchEnabled");
  EXPECT_TRUE(host->calls[0].arguments.isNull());
}

TEST_F(UiRuntime, TrayToggleWithoutReplyHandlerStillRuns) {
  const Bytes call = encodeMethodCall({"trayToggleVpn", Value()});
  ASSERT_EQ(host->api->messenger_send(host->runtime, "vpn/native", call.data(), call.size(), nullptr, nullptr), 1);
  // With no reply callback there is no answer to wait for, so the application's own call back to
  // the host is the sign that its handler ran.
  host->pumpUntil([] { return !host->calls.empty(); });
  EXPECT_EQ(host->calls.at(0).method, "isKillSwitchEnabled");
}

// Values go host -> application (into QVariant) -> host unchanged.
TEST_F(UiRuntime, ValuesSurviveTheApplicationsRoundTrip) {
  const Value cases[] = {
      Value(),
      Value(false),
      Value(std::numeric_limits<std::int32_t>::min()),
      Value(std::int64_t{5}),
      Value(std::numeric_limits<std::int64_t>::max()),
      Value(-2.5),
      Value("Tarlix — Подключено"),
      Value(Bytes{0, 1, 255}),
      Value(List{}),
      Value(Map{{"endpoints", Value(List{Value(Map{{"ip", Value("10.0.0.1")}, {"port", Value(std::int32_t{443})}})})},
                {"allowLan", Value(true)}}),
  };
  for (const Value& value : cases) {
    const Reply reply = host->call("echo", value);
    ASSERT_TRUE(reply.ok()) << describe(value);
    EXPECT_EQ(reply.value, value);
  }
}

TEST_F(UiRuntime, QtValuesArriveAsCodecValues) {
  const Reply reply = host->call("qtTypes");
  ASSERT_TRUE(reply.ok());
  struct Case {
    const char* key;
    Value expected;
  };
  // Unsigned values take the smallest type that holds them: 7 fits 32 bits, while 4000000000 is
  // above 2147483647 and arrives as 64 bits. The largest 64-bit unsigned value exceeds the signed
  // range and arrives as a double. The float 1.5 is exact in binary, so widening it does not
  // change it.
  const Case cases[] = {
      {"int", Value(std::int32_t{5})},
      {"longlong", Value(std::int64_t{5})},
      {"uint small", Value(std::int32_t{7})},
      {"uint large", Value(std::int64_t{4000000000})},
      {"ulonglong huge", Value(static_cast<double>(std::numeric_limits<std::uint64_t>::max()))},
      {"float", Value(1.5)},
      {"string list", Value(List{Value("a"), Value("б")})},
      {"hash", Value(Map{{"k", Value(std::int32_t{1})}})},
      {"url", Value("https://example.com/x")},
      {"null", Value()},
      {"nullptr", Value()},
      {"bytes", Value(Bytes{0, 1})},
  };
  for (const auto& c : cases) {
    const Value* got = reply.value.find(c.key);
    // A missing key gives a null pointer, whereas the "null" row must be present and hold a null
    // Value.
    ASSERT_NE(got, nullptr) << c.key;
    EXPECT_EQ(*got, c.expected) << c.key;
  }
}

TEST_F(UiRuntime, ApplicationReplyKinds) {
  struct Case {
    const char* method;
    Reply expected;
  };
  // Every method is called with the argument 3. "fail" returns it as details; "throw" carries the
  // exception's text and no details.
  const Case cases[] = {
      {"fail", Reply::error("bad_args", "Expected map", Value(std::int32_t{3}))},
      {"throw", Reply::error("handler_failed", "handler exploded")},
      {"isVpnRunning", Reply::notImplemented()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host->call(c.method, Value(std::int32_t{3})), c.expected) << c.method;
  }
}

TEST_F(UiRuntime, UnreadableMessagesToTheApplicationGetAnErrorReply) {
  const Bytes cases[] = {
      {},
      {0xff},
      {7, 200, 'x'},
      {7, 1, 'x'},              // a name without an argument
      {7, 1, 'x', 0, 0},        // trailing bytes
      {7, 4, 'e', 'c', 'h', 'o', 12, 255, 255, 255, 255, 255},
  };
  for (const Bytes& message : cases) {
    auto reply = decodeReply(tarlix::testhost::bytesView(host->sendRaw("vpn/native", message)));
    // Unreadable input must still get a well-formed reply. With silence, sendRaw would wait until
    // its time limit.
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->kind, Reply::Kind::Error);
    EXPECT_EQ(reply->errorCode, "bad_message");
  }
  // The channel keeps working afterwards.
  EXPECT_EQ(host->call("echo", Value(true)), Reply::success(Value(true)));
}

TEST_F(UiRuntime, ChannelWithoutApplicationHandlerAnswersNotImplemented) {
  const Bytes call = encodeMethodCall({"echo", Value(true)});
  // The raw bytes are checked here because "not implemented" is an empty reply. "echo" works on
  // "vpn/native", so the refusal comes from the channel's name.
  EXPECT_TRUE(host->sendRaw("other/channel", call).empty());
}

// Builds the map the test application uses to describe a reply. A null value is left out here,
// while the application writes "value" for every success, so a success holding null would not
// match.
Value describedReply(const char* kind, Value value = Value()) {
  Map m{{"kind", Value(kind)}};
  if (!value.isNull()) m.emplace("value", std::move(value));
  return Value(std::move(m));
}

// The application calls the host; the host's handler decides the reply.
TEST_F(UiRuntime, HostReplyKindsAsSeenByTheApplication) {
  struct Case {
    const char* method;
    Value arguments;
    const char* kind;
    const char* code;
  };
  const Case cases[] = {
      {"isKillSwitchEnabled", Value(), "success", ""},
      {"enableKillSwitch", Value(Map{{"allowLan", Value(true)}}), "success", ""},
      {"enableKillSwitch", Value("not a map"), "error", "bad_args"},
      {"isVpnRunning", Value(), "notImplemented", ""},
      {"garbage", Value(), "error", "bad_reply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const Reply reply = host->call("callHost", Value(Map{{"method", Value(c.method)}, {"arguments", c.arguments}}));
    ASSERT_TRUE(reply.ok());
    ASSERT_NE(reply.value.find("kind"), nullptr);
    EXPECT_EQ(reply.value.find("kind")->textOr(""), c.kind);
    // Rows with an empty code skip this: the description of a success or of "not implemented" has
    // no "code" entry to look up.
    if (*c.code) EXPECT_EQ(reply.value.find("code")->textOr(""), c.code);
  }
  // One recorded call per row, junk and "not implemented" included, so index 1 is the row that
  // passed a map.
  ASSERT_EQ(host->calls.size(), 5u);
  EXPECT_EQ(host->calls[1].arguments, Value(Map{{"allowLan", Value(true)}}));
}

TEST_F(UiRuntime, HostMayAnswerLaterAndOnlyOnce) {
  const Bytes call = encodeMethodCall({"callHost", Value(Map{{"method", Value("later")}})});
  TestHost::PendingReply pending;
  ASSERT_EQ(host->api->messenger_send(host->runtime, "vpn/native", call.data(), call.size(),
                                      &TestHost::PendingReply::receive, &pending),
            1);
  host->pumpUntil([] { return !host->heldResponses.empty(); });
  // The host's handler has returned by now, but the application is still waiting for the answer
  // and cannot reply itself.
  EXPECT_FALSE(pending.done);

  TarlixUiResponse* response = host->heldResponses.back();
  // The response is used up by the first answer below, so the list must not keep it for a later
  // test.
  host->heldResponses.clear();
  const Bytes answer = encodeReply(Reply::success(Value("late")));
  EXPECT_EQ(host->api->messenger_respond(response, answer.data(), answer.size()), 1);
  // The second answer is refused with 0, and the application sees the first one.
  EXPECT_EQ(host->api->messenger_respond(response, answer.data(), answer.size()), 0);
  host->pumpUntil([&] { return pending.done; });

  auto reply = decodeReply(tarlix::testhost::bytesView(pending.bytes));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->value, describedReply("success", Value("late")));
}

TEST_F(UiRuntime, WithoutHostHandlerTheApplicationGetsNotImplemented) {
  host->api->messenger_set_handler(host->runtime, "vpn/native", nullptr, nullptr);
  const Reply reply = host->call("trayToggleVpn");
  // Put back before the assertions, because a failing ASSERT leaves the test at once and the later
  // tests would then run without a handler.
  host->installHandler();
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply.value.find("killSwitch"), describedReply("notImplemented"));
  EXPECT_TRUE(host->calls.empty());
}

TEST_F(UiRuntime, NextFrameCallbackAndRedraw) {
  int frames = 0;
  host->api->view_set_next_frame_callback(host->view, [](void* n) { ++*static_cast<int*>(n); }, &frames);
  host->api->view_force_redraw(host->view);
  host->pumpUntil([&] { return frames == 1; });

  // A newer registration replaces one not yet called.
  int replaced = 0;
  int latest = 0;
  host->api->view_set_next_frame_callback(host->view, [](void* n) { ++*static_cast<int*>(n); }, &replaced);
  host->api->view_set_next_frame_callback(host->view, [](void* n) { ++*static_cast<int*>(n); }, &latest);
  host->api->view_force_redraw(host->view);
  host->pumpUntil([&] { return latest == 1; });
  EXPECT_EQ(replaced, 0);
  // The first callback stays at one call through the later redraws: a registration is good for a
  // single frame.
  EXPECT_EQ(frames, 1);
}

TEST_F(UiRuntime, ViewOperations) {
  // Hides and then shows the view, so the later tests find it visible. Most of these calls give
  // nothing to compare, and the echo at the end shows that the runtime still answers.
  host->api->view_resize(host->view, 640, 480);
  host->api->view_set_visible(host->view, 0);
  host->api->view_set_visible(host->view, 1);
  host->api->runtime_reload_system_fonts(host->runtime);
  host->api->resync_output_streams();
  intptr_t result = 42;
  EXPECT_EQ(host->api->view_handle_top_level_message(host->view, nullptr, 0x001D /* WM_FONTCHANGE */, 0, 0, &result),
            0);
  EXPECT_EQ(host->call("echo", Value(std::int32_t{1})), Reply::success(Value(std::int32_t{1})));
}

TEST_F(UiRuntime, CloseCallbackDecidesWhetherATopLevelViewCloses) {
  struct Case {
    int answer;
    bool stillVisible;
  };
  // The refusal comes first because the second round really closes the view: answer 0 leaves it
  // visible, answer 1 does not.
  for (const Case c : {Case{0, true}, Case{1, false}}) {
    int asked = 0;
    // The callback is a plain C function pointer, so its lambda cannot capture, and the user
    // pointer already carries the counter. A static can be read without capture.
    static int answer;
    answer = c.answer;
    host->api->view_set_close_callback(
        host->view,
        [](void* n) {
          ++*static_cast<int*>(n);
          return answer;
        },
        &asked);
    EXPECT_EQ(host->call("closeView"), Reply::success(Value(c.stillVisible))) << c.answer;
    EXPECT_EQ(asked, 1);
  }
  // The callback held the address of `asked`, which ended with the loop, so it is removed before
  // the view is shown again.
  host->api->view_set_close_callback(host->view, nullptr, nullptr);
  host->api->view_set_visible(host->view, 1);
  EXPECT_EQ(host->call("echo", Value(true)), Reply::success(Value(true)));
}

TEST_F(UiRuntime, RunReturnsTheQuitCode) {
  const Bytes call = encodeMethodCall({"echo", Value()});
  // The send merely queues the message. Its reply arrives once runtime_run turns the loop, so the
  // quit request is made from inside the running loop.
  ASSERT_EQ(host->api->messenger_send(
                host->runtime, "vpn/native", call.data(), call.size(),
                [](const uint8_t*, size_t, void*) { host->api->runtime_quit(host->runtime, 7); }, nullptr),
            1);
  EXPECT_EQ(host->api->runtime_run(host->runtime), 7);
}

TEST_F(UiRuntime, MisuseOfTheInterfaceIsRefused) {
  const auto* api = host->api;
  const TarlixUiProject project{sizeof(TarlixUiProject), nullptr, nullptr, nullptr, 0, nullptr};
  // The suite's own runtime is still alive, which is what makes this second creation fail.
  EXPECT_EQ(api->runtime_create(&project), nullptr) << "one runtime per process";
  EXPECT_EQ(api->runtime_create(nullptr), nullptr);
  EXPECT_EQ(api->view_create(host->runtime, 0, 100, nullptr), nullptr);
  EXPECT_EQ(api->view_create(nullptr, 100, 100, nullptr), nullptr);
  EXPECT_EQ(api->messenger_send(host->runtime, nullptr, nullptr, 0, nullptr, nullptr), 0);
  // A null message with a length of 5 would have to be read from nowhere, so it is refused even
  // though the runtime and channel are valid.
  EXPECT_EQ(api->messenger_send(host->runtime, "vpn/native", nullptr, 5, nullptr, nullptr), 0);
  EXPECT_EQ(api->messenger_send(nullptr, "vpn/native", nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(api->messenger_set_handler(nullptr, "vpn/native", nullptr, nullptr), 0);
  EXPECT_EQ(api->messenger_respond(nullptr, nullptr, 0), 0);
  // These three return nothing to check; coming back from them with a null argument is the whole
  // test.
  api->view_destroy(nullptr);
  api->runtime_destroy(nullptr);
  api->runtime_process_events(nullptr);
  EXPECT_EQ(api->view_native_window(nullptr), nullptr);
  EXPECT_EQ(api->runtime_run(nullptr), -1);
}

}  // namespace
