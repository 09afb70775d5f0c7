/*
 * Gives the embedding tests one object that plays the native side. start() loads the library,
 * checks its function table, creates the runtime, installs the call handler and then creates the
 * view; stop() undoes the view and the runtime in reverse. A call to the application is encoded,
 * sent, and waited for by turning the event loop until the reply callback has run. Calls from the
 * application land in onAppCall, which records them and answers at once or keeps the response for
 * the test.
 */
#pragma once

// A minimal test host: loads an application library through the C interface
// only (no Qt here), answers "vpn/native" calls from a table and drives the
// runtime's event loop.

#include "tarlix/standard_codec.h"
#include "tarlix/ui_runtime.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tarlix::testhost {

using namespace tarlix::codec;

inline ByteView bytesView(const Bytes& b) { return ByteView(b.data(), b.size()); }

struct HostCall {
  std::string method;
  Value arguments;
};

class TestHost {
 public:
  const TarlixUiRuntimeApi* api = nullptr;
  TarlixUiRuntime* runtime = nullptr;
  TarlixUiView* view = nullptr;
  std::vector<HostCall> calls;                  // every readable call the host received
  std::vector<TarlixUiResponse*> heldResponses; // calls of "later", answered by the test

  // Loads the library and starts the runtime and one view; false on failure.
  bool start(const std::vector<std::string>& arguments) {
    // RTLD_NOW resolves the library's functions here, so a missing one is reported through dlerror
    // and not in the middle of a test.
    void* library = dlopen(TARLIX_TEST_APP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      ADD_FAILURE() << dlerror();
      return false;
    }
    auto getter = reinterpret_cast<TarlixUiRuntimeApiGetter>(dlsym(library, TARLIX_UI_RUNTIME_API_SYMBOL));
    if (!getter) {
      ADD_FAILURE() << "no " << TARLIX_UI_RUNTIME_API_SYMBOL;
      return false;
    }
    api = getter();
    // A larger table is accepted, since the fields this host knows come first. A smaller one could
    // lack functions called below.
    if (!api || api->abi_version != TARLIX_UI_RUNTIME_ABI_VERSION || api->struct_size < sizeof(TarlixUiRuntimeApi)) {
      ADD_FAILURE() << "unexpected interface version";
      return false;
    }
    std::vector<const char*> argv;
    // The pointers borrow from `arguments`, and the project borrows argv; both last until start()
    // returns.
    for (const auto& a : arguments) argv.push_back(a.c_str());
    const TarlixUiProject project{sizeof(TarlixUiProject), "data/assets", nullptr, TARLIX_TEST_APP_LIBRARY,
                                  static_cast<int>(argv.size()), argv.data()};
    runtime = api->runtime_create(&project);
    if (!runtime) return false;
    // Installed before the view exists, so a call the application makes while the view comes up
    // already finds a handler.
    installHandler();
    view = api->view_create(runtime, 920, 620, nullptr);
    return view != nullptr;
  }

  void installHandler() { api->messenger_set_handler(runtime, "vpn/native", &TestHost::onAppCall, this); }

  void stop() {
    // Copes with a start() that stopped halfway. The view goes before the runtime it was created
    // from, and clearing both pointers makes a second stop() harmless.
    if (!api) return;
    if (view) api->view_destroy(view);
    if (runtime) api->runtime_destroy(runtime);
    view = nullptr;
    runtime = nullptr;
  }

  // Runs the event loop until `done` holds; fails the test after a generous
  // bound instead of hanging.
  bool pumpUntil(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition is tested first, so nothing is processed when it already holds.
    while (!done()) {
      if (std::chrono::steady_clock::now() > giveUp) {
        ADD_FAILURE() << "the runtime never got there";
        return false;
      }
      api->runtime_process_events(runtime);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  struct PendingReply {
    bool done = false;
    Bytes bytes;
    static void receive(const uint8_t* reply, size_t size, void* userData) {
      auto* self = static_cast<PendingReply*>(userData);
      // Arrival is tracked by its own flag because an empty reply is a valid one. The bytes are
      // copied, as the buffer belongs to the caller.
      self->done = true;
      self->bytes.assign(reply, reply + size);
    }
  };

  // Sends raw bytes to the application and waits for the raw reply.
  Bytes sendRaw(const char* channel, const Bytes& message, bool* answeredDuringSend = nullptr) {
    PendingReply pending;
    EXPECT_EQ(api->messenger_send(runtime, channel, message.data(), message.size(), &PendingReply::receive, &pending),
              1);
    // Sampled before the loop turns, so it tells whether the reply came from inside
    // messenger_send.
    if (answeredDuringSend) *answeredDuringSend = pending.done;
    pumpUntil([&] { return pending.done; });
    return pending.bytes;
  }

  Reply call(const std::string& method, const Value& arguments = Value()) {
    const Bytes reply = sendRaw("vpn/native", encodeMethodCall({method, arguments}));
    auto decoded = decodeReply(bytesView(reply));
    EXPECT_TRUE(decoded.ok()) << decoded.error().message;
    return decoded.ok() ? decoded.value() : Reply::error("undecodable", "");
  }

 private:
  // The host's side of "vpn/native".
  static void onAppCall(const char*, const uint8_t* message, size_t size, TarlixUiResponse* response,
                        void* userData) {
    auto* self = static_cast<TestHost*>(userData);
    auto call = decodeMethodCall(ByteView(message, size));
    Reply reply = Reply::notImplemented();
    if (!call.ok()) {
      reply = Reply::error("bad_message", call.error().message);
    } else {
      // Recorded before the method is looked at, so calls that end in junk, a held response or
      // "not implemented" are counted too.
      self->calls.push_back({call->method, call->arguments});
      const std::string& m = call->method;
      if (m == "isKillSwitchEnabled") {
        reply = Reply::success(Value(true));
      } else if (m == "enableKillSwitch") {
        reply = call->arguments.isMap() ? Reply::success(Value(true)) : Reply::error("bad_args", "Expected map");
      } else if (m == "garbage") {
        const Bytes junk{0xff, 0x01, 0x02};
        self->api->messenger_respond(response, junk.data(), junk.size());
        return;
      } else if (m == "later") {
        // Returning without an answer leaves the response open. The pointer stays usable until the
        // test answers it or the runtime is destroyed.
        self->heldResponses.push_back(response);
        return;
      }
    }
    const Bytes bytes = encodeReply(reply);
    self->api->messenger_respond(response, bytes.data(), bytes.size());
  }
};

}  // namespace tarlix::testhost
