// A small application for the embedding tests: a shared library linked with
// `app` that registers its own entry. A test host loads it like the real
// application library and talks to it over "vpn/native".
//
// Methods it answers:
//   trayToggleVpn   asks the host isKillSwitchEnabled, replies {"toggled": true, "killSwitch": <host value>}
//   echo            replies its argument (after the QVariant round trip)
//   arguments       replies the entry arguments
//   qtTypes         replies a map of Qt values of many types
//   fail            replies the error bad_args / "Expected map" with the argument as details
//   throw           its handler throws
//   callHost        {"method": m, "arguments": a}: calls m on the host and describes the reply
//   closeView       asks the view to close as its close button would; replies whether it is still visible
//   anything else   not implemented
#include "app_entry.h"
#include "services/method_channel.h"

#include <QHash>
#include <QPointer>
#include <QQuickView>
#include <QUrl>

#include <limits>
#include <stdexcept>

namespace {

using tarlix::MethodChannel;
using tarlix::MethodReply;

QVariantMap describeReply(const MethodReply& reply) {
  switch (reply.kind) {
    case MethodReply::Kind::Success:
      return {{"kind", "success"}, {"value", reply.value}};
    case MethodReply::Kind::Error:
      return {{"kind", "error"},
              {"code", reply.errorCode},
              {"message", reply.errorMessage},
              {"details", reply.errorDetails}};
    case MethodReply::Kind::NotImplemented:
      break;
  }
  return {{"kind", "notImplemented"}};
}

QVariantMap qtTypes() {
  QVariantHash hash;
  hash.insert("k", 1);
  return {
      {"int", QVariant(int{5})},
      {"longlong", QVariant(qlonglong{5})},
      {"uint small", QVariant(uint{7})},
      {"uint large", QVariant(uint{4000000000u})},
      {"ulonglong huge", QVariant(std::numeric_limits<qulonglong>::max())},
      {"float", QVariant(1.5f)},
      {"string list", QVariant(QStringList{"a", "б"})},
      {"hash", QVariant(hash)},
      {"url", QVariant(QUrl("https://example.com/x"))},
      {"null", QVariant()},
      {"nullptr", QVariant::fromValue(nullptr)},
      {"bytes", QVariant(QByteArray("\x00\x01", 2))},
  };
}

QCoro::Task<MethodReply> handle(MethodChannel* channel, QPointer<QQuickView> view, QStringList arguments,
                                QString method, QVariant args) {
  if (method == "closeView") {
    if (!view) co_return MethodReply::error("no_view", "The view is gone");
    view->close();
    co_return MethodReply::success(view->isVisible());
  }
  if (method == "trayToggleVpn") {
    const MethodReply host = co_await channel->invokeMethod(QStringLiteral("isKillSwitchEnabled"), QVariant());
    co_return MethodReply::success(QVariantMap{{"toggled", true}, {"killSwitch", describeReply(host)}});
  }
  if (method == "echo") co_return MethodReply::success(args);
  if (method == "arguments") co_return MethodReply::success(arguments);
  if (method == "qtTypes") co_return MethodReply::success(qtTypes());
  if (method == "fail") co_return MethodReply::error("bad_args", "Expected map", args);
  if (method == "throw") throw std::runtime_error("handler exploded");
  if (method == "callHost") {
    const QVariantMap request = args.toMap();
    const MethodReply host =
        co_await channel->invokeMethod(request.value("method").toString(), request.value("arguments"));
    co_return MethodReply::success(describeReply(host));
  }
  co_return MethodReply::notImplemented();
}

const bool registered = [] {
  tarlix::registerAppEntry([](tarlix::AppEntryContext& context) {
    MethodChannel* channel = context.nativeChannel;
    const QStringList arguments = context.arguments;
    QPointer<QQuickView> view(context.view);
    channel->setMethodCallHandler([channel, view, arguments](QString method, QVariant args) {
      return handle(channel, view, arguments, std::move(method), std::move(args));
    });
    context.view->setColor(Qt::darkGreen);
  });
  return true;
}();

}  // namespace
