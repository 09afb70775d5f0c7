/*
 * Gives screens their shared services. Functions set in ScreenServices win; without them a new
 * RealVpnApi, the system clipboard and openExternalLink are used. The connection is held without
 * ownership and watched for deletion.
 */
#include "screen_context.h"
#include "services/subsystem_log.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>

#include "connection/connection_commands.h"
#include "services/external_links.h"
#include "services/vpn_api.h"

namespace tarlix {

ScreenContext::ScreenContext(ScreenServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

std::shared_ptr<RealVpnApi> ScreenContext::makeApi() const {
  if (services_.makeApi) {
    if (std::shared_ptr<RealVpnApi> api = services_.makeApi()) return api;
  }
  return std::make_shared<RealVpnApi>(services_.env);
}

ConnectionCommands* ScreenContext::connection() const { return connectionObject_ ? connection_ : nullptr; }

void ScreenContext::setConnection(ConnectionCommands* connection) {
  connection_ = connection;
  // connection() trusts connection_ only while this QPointer to the same object is set, because
  // the plain pointer would dangle after deletion. Something that is not a QObject cannot be
  // watched, so it counts as no connection.
  connectionObject_ = dynamic_cast<QObject*>(connection);
  if (!connectionObject_) connection_ = nullptr;
  emit connectionChanged();
}

QCoro::Task<std::optional<QString>> ScreenContext::sessionToken(QString who) const {
  // A copy in the coroutine frame, so the read does not rely on this context while it is
  // suspended.
  LocalStore store = services_.store;
  std::optional<QString> token;
  try {
    token = co_await store.getToken();
  } catch (const std::exception& e) {
    qCDebug(lcApp).noquote() << who << "session token unreadable:" << e.what();
  }
  if (token && token->isEmpty()) token.reset();
  co_return token;
}

QCoro::Task<std::optional<QString>> sessionTokenOf(QPointer<ScreenContext> context, QString who) {
  if (!context) co_return std::nullopt;
  co_return co_await context->sessionToken(std::move(who));
}

void ScreenContext::sessionEnded() const {
  if (services_.sessionEnded) services_.sessionEnded();
}

void ScreenContext::copyText(const QString& text) const {
  if (services_.copyText) {
    services_.copyText(text);
    return;
  }
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

bool ScreenContext::openLink(const QUrl& url) const {
  if (services_.openLink) return services_.openLink(url);
  return openExternalLink(url);
}

}  // namespace tarlix
