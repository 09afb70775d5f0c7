#pragma once

// The application's side of a named method channel to the host ("vpn/native").
// Values are QVariant trees of the kinds the channel codec carries: invalid
// (null), bool, int, qlonglong, double, QString, QByteArray, QVariantList and
// QVariantMap with text keys.

#include <QString>
#include <QVariant>
#include <QCoro/QCoroTask>

#include <functional>

namespace tarlix {

struct MethodReply {
  enum class Kind { Success, Error, NotImplemented };
  Kind kind = Kind::NotImplemented;
  QVariant value;        // Success
  QString errorCode;     // Error
  QString errorMessage;  // Error
  QVariant errorDetails; // Error, optional

  static MethodReply success(QVariant v) { return {Kind::Success, std::move(v), {}, {}, {}}; }
  static MethodReply error(QString code, QString message, QVariant details = {}) {
    return {Kind::Error, {}, std::move(code), std::move(message), std::move(details)};
  }
  static MethodReply notImplemented() { return {}; }
  bool ok() const { return kind == Kind::Success; }
};

class MethodChannel {
 public:
  virtual ~MethodChannel() = default;
  virtual QString name() const = 0;

  // Calls a host method with one argument value and waits for the reply.
  // A channel without a host answers not-implemented.
  virtual QCoro::Task<MethodReply> invokeMethod(QString method, QVariant arguments) = 0;

  // Handles calls from the host; the handler's reply goes back to the caller.
  using Handler = std::function<QCoro::Task<MethodReply>(QString method, QVariant arguments)>;
  virtual void setMethodCallHandler(Handler handler) = 0;
};

}  // namespace tarlix
