/*
 * Carries method calls between the application and the host over one named messenger channel,
 * converting QVariant trees to codec values and back. An outgoing call is encoded, sent, and its
 * coroutine suspended until the messenger's callback delivers the reply bytes, which are then
 * decoded into a MethodReply. An incoming call travels the other way: it is decoded, passed to the
 * installed handler in a coroutine of its own, and that result is encoded for the reply function.
 * Encoding and decoding failures end as error replies, so callers see them as a MethodReply and
 * not as an exception.
 */
#include "services/native_channel.h"
#include "services/subsystem_log.h"

#include <QDebug>
#include <QStringList>

#include <coroutine>
#include <limits>
#include <memory>

namespace tarlix {

namespace {

codec::Bytes toBytes(const QByteArray& data) {
  return codec::Bytes(reinterpret_cast<const std::uint8_t*>(data.constData()),
                      reinterpret_cast<const std::uint8_t*>(data.constData()) + data.size());
}

QByteArray fromBytes(const codec::Bytes& data) {
  return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

// Borrows the array's memory without copying, so the array must stay alive and unchanged while the
// view is in use.
codec::ByteView viewOf(const QByteArray& data) {
  return codec::ByteView(reinterpret_cast<const std::uint8_t*>(data.constData()),
                         static_cast<std::size_t>(data.size()));
}

// The length is passed explicitly, so a zero character inside the text does not cut it short.
std::string utf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString fromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The reply to one call, filled from the messenger's callback and awaited by
// invokeMethod. Shared so that whichever side finishes last frees it.
struct PendingReply {
  bool done = false;
  QByteArray bytes;
  std::coroutine_handle<> waiter;

  // Only the first reply counts; a repeated callback returns without touching the bytes or
  // resuming a coroutine again.
  void complete(const QByteArray& reply) {
    if (done) return;
    done = true;
    // Stored before resuming, because the resumed coroutine reads the bytes at once through
    // await_resume.
    bytes = reply;
    // The handle is cleared before the resume, since the coroutine may run to its end and free its
    // frame inside that call. With no waiter yet, the reply came during send and await_ready will
    // find it done.
    if (waiter) std::exchange(waiter, {}).resume();
  }
};

// Lets invokeMethod wait on a PendingReply, or go straight on when the reply is already there. No
// lock guards the shared state, so complete has to run on the thread that runs the awaiting
// coroutine.
struct PendingReplyAwaiter {
  std::shared_ptr<PendingReply> pending;
  bool await_ready() const noexcept { return pending->done; }
  void await_suspend(std::coroutine_handle<> h) noexcept { pending->waiter = h; }
  QByteArray await_resume() const { return pending->bytes; }
};

// Runs one host call to its end and replies once on each path. The parameters are taken by value
// because the coroutine can outlive the onMessage call that started it, and references would then
// dangle.
QCoro::Task<void> answerCall(MethodChannel::Handler handler, QString method, QVariant arguments,
                             UiMessenger::ReplyFn reply) {
  MethodReply result;
  try {
    result = co_await handler(method, arguments);
  } catch (const std::exception& e) {
    qCWarning(lcHost).noquote() << "[NativeChannel] handler for" << method << "failed:" << e.what();
    result = MethodReply::error(QStringLiteral("handler_failed"), QString::fromUtf8(e.what()));
  } catch (...) {
    qCWarning(lcHost).noquote() << "[NativeChannel] handler for" << method << "failed";
    result = MethodReply::error(QStringLiteral("handler_failed"), QStringLiteral("Handler failed"));
  }
  QByteArray bytes;
  try {
    bytes = fromBytes(codec::encodeReply(toCodecReply(result)));
  } catch (const codec::EncodeError& e) {
    // The handler's result could not be encoded, so a plain text error goes out in its place and
    // the host still gets an answer.
    bytes = fromBytes(codec::encodeReply(codec::Reply::error("bad_result", e.what())));
  }
  reply(bytes);
}

}  // namespace

// Lists and maps are converted recursively, element by element. The integer width follows the
// QVariant's type: a qlonglong 5 travels as int64, while a uint 5 travels as int32.
codec::Value toCodecValue(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
      return codec::Value();
    case QMetaType::Bool:
      return codec::Value(value.toBool());
    case QMetaType::Int:
      return codec::Value(static_cast<std::int32_t>(value.toInt()));
    case QMetaType::LongLong:
      return codec::Value(static_cast<std::int64_t>(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
      return codec::Value::integer(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
      const qulonglong u = value.toULongLong();
      // 9223372036854775807 still goes as an integer; one more goes as a double, as the cast to
      // int64 would make it negative. A double cannot hold every integer of that size exactly.
      if (u > static_cast<qulonglong>(std::numeric_limits<std::int64_t>::max())) {
        return codec::Value(static_cast<double>(u));
      }
      return codec::Value::integer(static_cast<std::int64_t>(u));
    }
    case QMetaType::Double:
    case QMetaType::Float:
      return codec::Value(value.toDouble());
    case QMetaType::QString:
      return codec::Value(utf8(value.toString()));
    case QMetaType::QByteArray:
      return codec::Value(toBytes(value.toByteArray()));
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      codec::List list;
      for (const QVariant& item : value.toList()) list.push_back(toCodecValue(item));
      return codec::Value(std::move(list));
    }
    case QMetaType::QVariantMap: {
      codec::Map map;
      // toMap returns a new map on each call, so both iterators must come from this one copy.
      const QVariantMap source = value.toMap();
      for (auto it = source.cbegin(); it != source.cend(); ++it) map.emplace(utf8(it.key()), toCodecValue(it.value()));
      return codec::Value(std::move(map));
    }
    case QMetaType::QVariantHash: {
      codec::Map map;
      const QVariantHash source = value.toHash();
      for (auto it = source.cbegin(); it != source.cend(); ++it) map.emplace(utf8(it.key()), toCodecValue(it.value()));
      return codec::Value(std::move(map));
    }
    default:
      if (value.canConvert<QString>()) return codec::Value(utf8(value.toString()));
      return codec::Value();
  }
}

// Each case dereferences only the accessor that matches the type just tested. A list comes back as
// QVariantList even if it was sent as a QStringList.
QVariant fromCodecValue(const codec::Value& value) {
  switch (value.type()) {
    case codec::Value::Type::Null:
      return QVariant();
    case codec::Value::Type::Bool:
      return QVariant(*value.asBool());
    case codec::Value::Type::Int32:
      return QVariant(static_cast<int>(*value.asInt32()));
    case codec::Value::Type::Int64:
      return QVariant(static_cast<qlonglong>(*value.asInt64()));
    case codec::Value::Type::Double:
      return QVariant(*value.asDouble());
    case codec::Value::Type::Text:
      return QVariant(fromUtf8(*value.asText()));
    case codec::Value::Type::Bytes:
      return QVariant(fromBytes(*value.asBytes()));
    case codec::Value::Type::List: {
      QVariantList list;
      list.reserve(static_cast<qsizetype>(value.asList()->size()));
      for (const codec::Value& item : *value.asList()) list.append(fromCodecValue(item));
      return QVariant(list);
    }
    case codec::Value::Type::Map: {
      QVariantMap map;
      // Keys that differ only in invalid UTF-8 can become the same text here; the later one then
      // replaces the earlier.
      for (const auto& [key, item] : *value.asMap()) map.insert(fromUtf8(key), fromCodecValue(item));
      return QVariant(map);
    }
  }
  return QVariant();
}

MethodReply fromCodecReply(const codec::Reply& reply) {
  switch (reply.kind) {
    case codec::Reply::Kind::Success:
      return MethodReply::success(fromCodecValue(reply.value));
    case codec::Reply::Kind::Error:
      return MethodReply::error(fromUtf8(reply.errorCode), fromUtf8(reply.errorMessage),
                                fromCodecValue(reply.errorDetails));
    case codec::Reply::Kind::NotImplemented:
      break;
  }
  return MethodReply::notImplemented();
}

// Only the fields belonging to the reply's kind are carried over, so a value set on an error reply
// is dropped.
codec::Reply toCodecReply(const MethodReply& reply) {
  switch (reply.kind) {
    case MethodReply::Kind::Success:
      return codec::Reply::success(toCodecValue(reply.value));
    case MethodReply::Kind::Error:
      return codec::Reply::error(utf8(reply.errorCode), utf8(reply.errorMessage), toCodecValue(reply.errorDetails));
    case MethodReply::Kind::NotImplemented:
      break;
  }
  return codec::Reply::notImplemented();
}

NativeChannel::NativeChannel(UiMessenger* messenger, QString name, QObject* parent)
    : QObject(parent), messenger_(messenger), name_(std::move(name)) {
  if (messenger_) {
    // The messenger may still hold this callback when the channel is gone; the guarded pointer
    // then reads null and the call gets an empty reply, the same answer as for a missing handler.
    QPointer<NativeChannel> self(this);
    messenger_->setHandler(name_, [self](const QByteArray& message, UiMessenger::ReplyFn reply) {
      if (!self) {
        reply(QByteArray());
        return;
      }
      self->onMessage(message, std::move(reply));
    });
  }
}

NativeChannel::~NativeChannel() {
  // The guarded pointer is null when the messenger was destroyed first, so the two can go in
  // either order.
  if (messenger_) messenger_->setHandler(name_, {});
}

QCoro::Task<MethodReply> NativeChannel::invokeMethod(QString method, QVariant arguments) {
  if (!messenger_) co_return MethodReply::notImplemented();
  QByteArray call;
  try {
    call = fromBytes(codec::encodeMethodCall({utf8(method), toCodecValue(arguments)}));
  } catch (const codec::EncodeError& e) {
    co_return MethodReply::error(QStringLiteral("bad_args"), QString::fromUtf8(e.what()));
  }
  auto pending = std::make_shared<PendingReply>();
  // The callback holds its own share of the pending state, so it stays valid however late the
  // reply comes. There is no timeout: the call stays suspended until the messenger calls back.
  messenger_->send(name_, call, [pending](const QByteArray& reply) { pending->complete(reply); });
  PendingReplyAwaiter awaiter{pending};
  const QByteArray bytes = co_await awaiter;

  // From here on only locals and parameters are used, not members, so the channel may be destroyed
  // while a call is waiting.
  auto decoded = codec::decodeReply(viewOf(bytes));
  if (!decoded.ok()) {
    qCWarning(lcHost).noquote() << "[NativeChannel] unreadable reply to" << method << ":"
                         << QString::fromStdString(decoded.error().message);
    co_return MethodReply::error(QStringLiteral("bad_reply"),
                                 QStringLiteral("Unreadable reply: ") + fromUtf8(decoded.error().message));
  }
  co_return fromCodecReply(decoded.value());
}

// Affects calls that arrive later; an empty handler brings back the not-implemented answer.
void NativeChannel::setMethodCallHandler(Handler handler) { handler_ = std::move(handler); }

// Decoding comes before the handler check, so an unreadable call is reported as such even when no
// handler is set. A handler that never suspends has answered by the time this returns.
void NativeChannel::onMessage(const QByteArray& message, UiMessenger::ReplyFn reply) {
  auto call = codec::decodeMethodCall(viewOf(message));
  if (!call.ok()) {
    qCWarning(lcHost).noquote() << "[NativeChannel] unreadable call from the host:"
                         << QString::fromStdString(call.error().message);
    reply(fromBytes(codec::encodeReply(
        codec::Reply::error("bad_message", "Unreadable method call: " + call.error().message))));
    return;
  }
  if (!handler_) {
    reply(QByteArray());
    return;
  }
  // The handler is copied into the call so that replacing it meanwhile does
  // not pull it from under a running call.
  auto running = answerCall(handler_, fromUtf8(call->method), fromCodecValue(call->arguments), std::move(reply));
  Q_UNUSED(running);  // runs on by itself and answers when done
}

}  // namespace tarlix
