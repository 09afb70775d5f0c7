#pragma once

// What the signed-in screens work with, handed down by the root: the
// environment, the store, a way to make a service client, the process's
// engine and host channel, the commands of the session's connection, the
// clipboard and the link opener. A screen controller takes a ScreenContext
// and never reaches up to the root.
//
// The root's context belongs to the signed-in session (the root is its
// parent); a context made without a parent belongs to the first home shown
// with it.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "services/app_env.h"
#include "services/local_store.h"

namespace tarlix {

class ConnectionCommands;
class MethodChannel;
class ProfileCache;
class RealVpnApi;
class WindowsVpnEngine;

struct ScreenServices {
  AppEnv env;
  LocalStore store;
  // A fresh service client for one screen; empty: RealVpnApi(env).
  std::function<std::shared_ptr<RealVpnApi>()> makeApi;
  // Not owned; either may be null (tests, a process without a host).
  WindowsVpnEngine* engine = nullptr;
  MethodChannel* channel = nullptr;
  // The root's session-ended hook (shows the sign-in screen after a check).
  std::function<void()> sessionEnded;
  // The account's last-known profile (the root's); may be null.
  ProfileCache* profile = nullptr;
  // Clipboard and link opener; empty: the system clipboard and
  // openExternalLink. Tests put in recorders.
  std::function<void(const QString&)> copyText;
  std::function<bool(const QUrl&)> openLink;
};

class ScreenContext : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Created by the application root")

 public:
  explicit ScreenContext(ScreenServices services, QObject* parent = nullptr);

  const AppEnv& env() const { return services_.env; }
  const LocalStore& store() const { return services_.store; }
  std::shared_ptr<RealVpnApi> makeApi() const;
  WindowsVpnEngine* engine() const { return services_.engine; }
  MethodChannel* channel() const { return services_.channel; }
  ProfileCache* profile() const { return services_.profile; }

  // The session's connection, once attached (may be null).
  ConnectionCommands* connection() const;
  // `connection` must be a QObject; the context forgets it when it is deleted.
  void setConnection(ConnectionCommands* connection);

  // The stored session token; none when absent, blank or unreadable (the
  // read failure is logged with `who` as the prefix).
  QCoro::Task<std::optional<QString>> sessionToken(QString who) const;

  // Tells the root the session ended; it checks again and shows sign-in.
  void sessionEnded() const;
  // Copies a text to the clipboard.
  Q_INVOKABLE void copyText(const QString& text) const;
  // Opens an http(s) link in the user's browser, never with raised rights.
  Q_INVOKABLE bool openLink(const QUrl& url) const;

 signals:
  void connectionChanged();

 private:
  ScreenServices services_;
  ConnectionCommands* connection_ = nullptr;
  QPointer<QObject> connectionObject_;
};

// The context's session token, or none without a context.
QCoro::Task<std::optional<QString>> sessionTokenOf(QPointer<ScreenContext> context, QString who);

}  // namespace tarlix
