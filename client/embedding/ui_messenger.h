#pragma once

// The application's view of the UI runtime's messenger: named channels that
// carry encoded method calls (tarlix/standard_codec.h) between the
// application and the host. Everything runs on the UI thread.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

namespace tarlix {

class UiMessenger : public QObject {
 public:
  using QObject::QObject;

  // Receives the reply bytes (empty: not implemented). Called exactly once,
  // always from the event loop, never inside the call that started it.
  using ReplyFn = std::function<void(const QByteArray& reply)>;
  // Handles one message from the host; must call `reply` exactly once,
  // possibly later.
  using Handler = std::function<void(const QByteArray& message, ReplyFn reply)>;

  // Sends a message to the host's handler of `channel`.
  virtual void send(const QString& channel, const QByteArray& message, ReplyFn reply) = 0;

  // Installs (or, with an empty handler, removes) the application's handler
  // for messages the host sends on `channel`.
  virtual void setHandler(const QString& channel, Handler handler) = 0;
};

}  // namespace tarlix
