// Feeds arbitrary bytes to every decoder of the method codec. A decoded
// message must encode again and decode to the same thing.
#include "tarlix/standard_codec.h"

#include <cstdio>
#include <cstdlib>

using namespace tarlix::codec;

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "codec_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);

  auto value = decodeValue(input);
  if (value.ok()) {
    auto again = decodeValue(encodeValue(value.value()));
    check(again.ok() && again.value() == value.value(), "value does not round-trip");
    describe(value.value());
  }

  auto call = decodeMethodCall(input);
  if (call.ok()) {
    auto again = decodeMethodCall(encodeMethodCall(call.value()));
    check(again.ok() && again.value() == call.value(), "method call does not round-trip");
  }

  auto reply = decodeReply(input);
  if (reply.ok()) {
    auto again = decodeReply(encodeReply(reply.value()));
    check(again.ok() && again.value() == reply.value(), "reply does not round-trip");
  }
  return 0;
}
