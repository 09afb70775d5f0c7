#pragma once

// The "vpn/native" method channel to the host, carried by the UI runtime's
// messenger and encoded with the standard method codec.
//
// QVariant <-> codec value:
//   invalid / null            <-> null
//   bool                      <-> bool
//   int                       <-> int32
//   qlonglong                 <-> int64
//   other integer types        -> int32 when the value fits, else int64
//                                 (an unsigned above the int64 range -> double)
//   double, float              -> double (double <-)
//   QString                   <-> text (UTF-8; invalid UTF-8 arrives with
//                                 replacement characters)
//   QByteArray                <-> bytes
//   QVariantList, QStringList  -> list (QVariantList <-)
//   QVariantMap, QVariantHash  -> map (QVariantMap <-)
//   anything else              -> its text form when it has one, else null

#include "embedding/ui_messenger.h"
#include "services/method_channel.h"

#include "tarlix/standard_codec.h"

#include <QObject>
#include <QPointer>

namespace tarlix {

codec::Value toCodecValue(const QVariant& value);
QVariant fromCodecValue(const codec::Value& value);

MethodReply fromCodecReply(const codec::Reply& reply);
codec::Reply toCodecReply(const MethodReply& reply);

class NativeChannel : public QObject, public MethodChannel {
 public:
  static constexpr const char* kName = "vpn/native";

  explicit NativeChannel(UiMessenger* messenger, QString name = QString::fromLatin1(kName),
                         QObject* parent = nullptr);
  ~NativeChannel() override;

  QString name() const override { return name_; }

  // Replies that cannot be read become the error "bad_reply"; arguments that
  // cannot be encoded (nesting too deep) the error "bad_args" without a call.
  QCoro::Task<MethodReply> invokeMethod(QString method, QVariant arguments) override;

  // Calls from the host that cannot be read are answered with the error
  // "bad_message"; without a handler every call is answered not-implemented.
  // A handler that throws answers the error "handler_failed".
  void setMethodCallHandler(Handler handler) override;

 private:
  void onMessage(const QByteArray& message, UiMessenger::ReplyFn reply);

  QPointer<UiMessenger> messenger_;
  QString name_;
  Handler handler_;
};

}  // namespace tarlix
