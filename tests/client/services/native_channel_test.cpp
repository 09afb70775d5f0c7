/*
 * Checks how Qt variants and codec values convert in both directions, then drives NativeChannel
 * through a messenger double that answers with prepared bytes. A call goes from invokeMethod to
 * the messenger, which records the encoded bytes, and the answer comes back through the event loop
 * that QCoro::waitFor runs until the task ends. The remaining tests cover arguments that cannot be
 * encoded, a null messenger and the handler's removal on destruction.
 */
#include "services/native_channel.h"

#include <QCoro/QCoroTask>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include <limits>

using namespace tarlix;
using codec::Value;

namespace tarlix::codec {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Value
// for failed comparisons to show the describe() text.
void PrintTo(const Value& v, std::ostream* os) { *os << describe(v); }
}  // namespace tarlix::codec

namespace {

// A messenger whose host answers every call with fixed bytes, from the event
// loop as the runtime does.
class ScriptedMessenger : public UiMessenger {
 public:
  QByteArray answer;
  QList<QByteArray> sent;
  Handler appHandler;

  // The zero timer delays the reply until control is back in the event loop, so it never runs
  // inside send(). The bytes are captured at the call, so set answer beforehand; with this as
  // context, a destroyed messenger drops the pending reply.
  void send(const QString&, const QByteArray& message, ReplyFn reply) override {
    sent.append(message);
    QTimer::singleShot(0, this, [reply, bytes = answer] { reply(bytes); });
  }
  // The channel name is ignored, so one handler is kept at a time, and an empty Handler clears it.
  void setHandler(const QString&, Handler handler) override { appHandler = std::move(handler); }
};

// This QByteArray constructor copies the data, so passing a temporary Bytes is fine.
QByteArray toQt(const codec::Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), b.size()); }

TEST(NativeChannelValues, QtToCodec) {
  QVariantHash hash;
  hash.insert("a", true);
  struct Case {
    const char* name;
    QVariant in;
    Value out;
  };
  // The source type and the range both matter: uint 9 becomes int32, 3000000000 exceeds 2147483647
  // and becomes int64, yet a qlonglong 5 stays int64. The largest qulonglong does not fit int64
  // and becomes a double. The byte array needs its explicit length because it starts with a zero
  // byte.
  const Case cases[] = {
      {"invalid", QVariant(), Value()},
      {"nullptr", QVariant::fromValue(nullptr), Value()},
      {"bool", QVariant(true), Value(true)},
      {"int", QVariant(-5), Value(std::int32_t{-5})},
      {"qlonglong small", QVariant(qlonglong{5}), Value(std::int64_t{5})},
      {"uint fits", QVariant(uint{9}), Value(std::int32_t{9})},
      {"uint above int32", QVariant(uint{3000000000u}), Value(std::int64_t{3000000000})},
      {"ulonglong huge", QVariant(std::numeric_limits<qulonglong>::max()),
       Value(static_cast<double>(std::numeric_limits<qulonglong>::max()))},
      {"double", QVariant(0.5), Value(0.5)},
      {"float", QVariant(0.25f), Value(0.25)},
      {"text", QVariant(QString("Выход")), Value("Выход")},
      {"bytes", QVariant(QByteArray("\x00z", 2)), Value(codec::Bytes{0, 'z'})},
      {"string list", QVariant(QStringList{"x"}), Value(codec::List{Value("x")})},
      {"map", QVariant(QVariantMap{{"connected", true}}), Value(codec::Map{{"connected", Value(true)}})},
      {"hash", QVariant(hash), Value(codec::Map{{"a", Value(true)}})},
      {"url", QVariant(QUrl("https://a.b/")), Value("https://a.b/")},
  };
  for (const auto& c : cases) EXPECT_EQ(toCodecValue(c.in), c.out) << c.name;
}

TEST(NativeChannelValues, CodecToQt) {
  struct Case {
    const char* name;
    Value in;
    QVariant out;
  };
  const Case cases[] = {
      {"null", Value(), QVariant()},
      {"int32", Value(std::int32_t{443}), QVariant(int{443})},
      {"int64", Value(std::int64_t{443}), QVariant(qlonglong{443})},
      {"double", Value(1.5), QVariant(1.5)},
      {"text", Value("Tarlix — Ожидание"), QVariant(QString("Tarlix — Ожидание"))},
      {"invalid utf-8", Value(std::string("a\xff")), QVariant(QString("a\uFFFD"))},
      {"bytes", Value(codec::Bytes{1}), QVariant(QByteArray("\x01"))},
      {"list", Value(codec::List{Value(false)}), QVariant(QVariantList{false})},
      {"map", Value(codec::Map{{"k", Value()}}), QVariant(QVariantMap{{"k", QVariant()}})},
  };
  for (const auto& c : cases) {
    const QVariant got = fromCodecValue(c.in);
    // QVariant equality converts between number types, so int 443 equals qlonglong 443; only the
    // type check tells the two integer cases apart.
    EXPECT_EQ(got.typeId(), c.out.typeId()) << c.name;
    EXPECT_EQ(got, c.out) << c.name;
  }
}

TEST(NativeChannel, HostRepliesBecomeMethodReplies) {
  struct Case {
    const char* name;
    QByteArray answer;
    MethodReply::Kind kind;
    QVariant value;
    QString code;
  };
  // An empty answer means not implemented, so the unreadable case passes length 1 to get a single
  // zero byte instead of an empty array.
  const Case cases[] = {
      {"success", toQt(codec::encodeReply(codec::Reply::success(Value(true)))), MethodReply::Kind::Success, true, {}},
      {"error", toQt(codec::encodeReply(codec::Reply::error("bad_args", "Expected map"))), MethodReply::Kind::Error,
       {}, "bad_args"},
      {"not implemented", QByteArray(), MethodReply::Kind::NotImplemented, {}, {}},
      {"unreadable", QByteArray("\x00", 1), MethodReply::Kind::Error, {}, "bad_reply"},
  };
  for (const auto& c : cases) {
    ScriptedMessenger messenger;
    // Declared after the messenger, the channel is destroyed first, while the messenger it clears
    // its handler on still exists.
    NativeChannel channel(&messenger);
    messenger.answer = c.answer;
    const MethodReply reply =
        QCoro::waitFor(channel.invokeMethod(QStringLiteral("isKillSwitchEnabled"), QVariant()));
    EXPECT_EQ(reply.kind, c.kind) << c.name;
    EXPECT_EQ(reply.value, c.value) << c.name;
    EXPECT_EQ(reply.errorCode, c.code) << c.name;
    // This must stop the test on failure, since the next check indexes sent[0].
    ASSERT_EQ(messenger.sent.size(), 1) << c.name;
    EXPECT_EQ(messenger.sent[0], toQt(codec::encodeMethodCall({"isKillSwitchEnabled", Value()})));
  }
}

TEST(NativeChannel, UnencodableArgumentsAreNotSent) {
  ScriptedMessenger messenger;
  NativeChannel channel(&messenger);
  QVariant deep = 1;
  // Runs kMaxDepth + 1 times, one list more than the limit; a limit of 2 would give [[[1]]].
  for (std::size_t i = 0; i <= codec::kMaxDepth; ++i) deep = QVariantList{deep};
  const MethodReply reply = QCoro::waitFor(channel.invokeMethod(QStringLiteral("enableKillSwitch"), deep));
  EXPECT_EQ(reply.kind, MethodReply::Kind::Error);
  EXPECT_EQ(reply.errorCode, "bad_args");
  EXPECT_TRUE(messenger.sent.isEmpty());
}

TEST(NativeChannel, WithoutMessengerEveryCallIsNotImplemented) {
  NativeChannel channel(nullptr);
  EXPECT_EQ(QCoro::waitFor(channel.invokeMethod(QStringLiteral("isKillSwitchEnabled"), QVariant())).kind,
            MethodReply::Kind::NotImplemented);
}

TEST(NativeChannel, DestroyedChannelLeavesTheMessenger) {
  ScriptedMessenger messenger;
  {
    NativeChannel channel(&messenger);
    EXPECT_TRUE(static_cast<bool>(messenger.appHandler));
  }
  // The inner scope has ended the channel's life, while the messenger lives on to show that its
  // handler was emptied.
  EXPECT_FALSE(static_cast<bool>(messenger.appHandler));
}

}  // namespace
