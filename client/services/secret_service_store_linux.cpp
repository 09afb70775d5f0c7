#include "services/secret_service_store.h"

#include <QCoro/QCoroSignal>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QMap>

#include <utility>

namespace tarlix::secret_service {

// The Secret Service's secret: (oayays) — the session it is encoded for, the
// algorithm's parameters (none for "plain"), the value and its content type.
struct Secret {
  QDBusObjectPath session;
  QByteArray parameters;
  QByteArray value;
  QString contentType;
};

using Attributes = QMap<QString, QString>;
using SecretsByItem = QMap<QDBusObjectPath, Secret>;

QDBusArgument& operator<<(QDBusArgument& argument, const Secret& secret) {
  argument.beginStructure();
  argument << secret.session << secret.parameters << secret.value << secret.contentType;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Secret& secret) {
  argument.beginStructure();
  argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
  argument.endStructure();
  return argument;
}

}  // namespace tarlix::secret_service

Q_DECLARE_METATYPE(tarlix::secret_service::Secret)
Q_DECLARE_METATYPE(tarlix::secret_service::SecretsByItem)

namespace tarlix {

namespace {

using namespace secret_service;
using Paths = QList<QDBusObjectPath>;

const QString kBusName = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kSessionInterface = QStringLiteral("org.freedesktop.Secret.Session");
const QString kPromptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
// The path the service answers where no prompt (or no object) is needed.
const QString kNoObject = QStringLiteral("/");
// "plain": the value crosses the session bus as it is, which only this
// user's processes reach (the same ones that may ask the key ring for it).
const QString kPlainAlgorithm = QStringLiteral("plain");
const QString kDefaultAlias = QStringLiteral("default");

// The entry's naming, shared with what QtKeychain and libsecret wrote.
const QString kSchemaAttribute = QStringLiteral("xdg:schema");
const QString kSchema = QStringLiteral("org.qt.keychain");
const QString kUserAttribute = QStringLiteral("user");
const QString kServerAttribute = QStringLiteral("server");
const QString kTypeAttribute = QStringLiteral("type");
const QString kPlainTextType = QStringLiteral("plaintext");
const QString kContentType = QStringLiteral("text/plain");

void registerTypes() {
  static const bool registered = [] {
    qDBusRegisterMetaType<Secret>();
    qDBusRegisterMetaType<SecretsByItem>();
    qDBusRegisterMetaType<Attributes>();
    return true;
  }();
  (void)registered;
}

[[noreturn]] void unavailable(const QString& what) {
  throw SecureStoreError(SecureStoreError::Kind::unavailable, "secure store: " + what.toStdString());
}

QDBusMessage methodCall(const QString& path, const QString& interface, const QString& method) {
  return QDBusMessage::createMethodCall(kBusName, path, interface, method);
}

// A method of the service object itself.
QDBusMessage serviceCall(const QString& method) { return methodCall(kServicePath, kServiceInterface, method); }

// One call on the bus. An error answer (no key ring on the bus, a locked
// collection, a time-out) makes the store unavailable.
QCoro::Task<QDBusMessage> call(QDBusConnection bus, QDBusMessage message) {
  if (!bus.isConnected()) unavailable(QStringLiteral("no session bus"));
  QDBusPendingCallWatcher watcher(bus.asyncCall(message, int(SecretServiceStore::kCallTimeout.count())));
  if (!watcher.isFinished()) co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
  const QDBusMessage reply = watcher.reply();
  if (reply.type() == QDBusMessage::ErrorMessage) {
    unavailable(message.member() + QStringLiteral(": ") + reply.errorName() + QStringLiteral(" ") +
                reply.errorMessage());
  }
  co_return reply;
}

template <typename T>
T argumentAt(const QDBusMessage& reply, int index) {
  const QList<QVariant> arguments = reply.arguments();
  if (index >= arguments.size()) unavailable(reply.member() + QStringLiteral(": a short answer"));
  return qdbus_cast<T>(arguments.at(index));
}

// Receives the Completed signal of one prompt.
class PromptWatcher : public QObject {
  Q_OBJECT
 public:
  bool completed = false;
  bool dismissed = true;
  QVariant result;

 signals:
  void done();

 public slots:
  void onCompleted(bool wasDismissed, const QDBusVariant& value) {
    completed = true;
    dismissed = wasDismissed;
    result = value.variant();
    emit done();
  }
};

// Shows the key ring's own prompt (its unlock or confirm dialog) and answers
// its result. A dismissed or unanswered prompt makes the store unavailable.
QCoro::Task<QVariant> runPrompt(QDBusConnection bus, QDBusObjectPath prompt) {
  PromptWatcher watcher;
  const QString completedSignal = QStringLiteral("Completed");
  bus.connect(kBusName, prompt.path(), kPromptInterface, completedSignal, &watcher,
              SLOT(onCompleted(bool, QDBusVariant)));
  QDBusMessage show = methodCall(prompt.path(), kPromptInterface, QStringLiteral("Prompt"));
  show << QString();  // no parent window
  co_await call(bus, show);
  if (!watcher.completed) co_await qCoro(&watcher, &PromptWatcher::done, SecretServiceStore::kPromptTimeout);
  bus.disconnect(kBusName, prompt.path(), kPromptInterface, completedSignal, &watcher,
                 SLOT(onCompleted(bool, QDBusVariant)));
  if (!watcher.completed) {
    bus.call(methodCall(prompt.path(), kPromptInterface, QStringLiteral("Dismiss")), QDBus::NoBlock);
    unavailable(QStringLiteral("the key ring's prompt was not answered"));
  }
  if (watcher.dismissed) unavailable(QStringLiteral("the key ring's prompt was dismissed"));
  co_return watcher.result;
}

// Whether an answer names a real object (a prompt to show, a collection)
// rather than "/".
bool isObject(const QDBusObjectPath& path) { return !path.path().isEmpty() && path.path() != kNoObject; }

// Unlocks the objects (items or collections), prompting when the key ring
// asks to; answers those now unlocked.
QCoro::Task<Paths> unlock(QDBusConnection bus, Paths objects) {
  QDBusMessage request = serviceCall(QStringLiteral("Unlock"));
  request << QVariant::fromValue(objects);
  const QDBusMessage reply = co_await call(bus, request);
  Paths unlocked = argumentAt<Paths>(reply, 0);
  const auto prompt = argumentAt<QDBusObjectPath>(reply, 1);
  if (isObject(prompt)) unlocked += qdbus_cast<Paths>(co_await runPrompt(bus, prompt));
  co_return unlocked;
}

// The items with these attributes, unlocked first where they are locked.
QCoro::Task<Paths> findItems(QDBusConnection bus, Attributes attributes) {
  QDBusMessage request = serviceCall(QStringLiteral("SearchItems"));
  request << QVariant::fromValue(attributes);
  const QDBusMessage reply = co_await call(bus, request);
  Paths items = argumentAt<Paths>(reply, 0);
  const auto locked = argumentAt<Paths>(reply, 1);
  if (!locked.isEmpty()) items += co_await unlock(bus, locked);
  co_return items;
}

// A transfer session, closed again when the operation ends.
class Session {
 public:
  explicit Session(QDBusConnection bus) : bus_(std::move(bus)) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (path_.path().isEmpty()) return;
    bus_.call(methodCall(path_.path(), kSessionInterface, QStringLiteral("Close")), QDBus::NoBlock);
  }

  QCoro::Task<QDBusObjectPath> open() {
    QDBusMessage request = serviceCall(QStringLiteral("OpenSession"));
    request << kPlainAlgorithm << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage reply = co_await call(bus_, request);
    path_ = argumentAt<QDBusObjectPath>(reply, 1);
    co_return path_;
  }

 private:
  QDBusConnection bus_;
  QDBusObjectPath path_;
};

// Every entry of the key, whatever its type.
Attributes entryAttributes(const QString& service, const QString& key) {
  return {{kUserAttribute, key}, {kServerAttribute, service}};
}

// The key's entry as text, the only type this store writes.
Attributes textEntryAttributes(const QString& service, const QString& key) {
  Attributes attributes = entryAttributes(service, key);
  attributes.insert(kTypeAttribute, kPlainTextType);
  return attributes;
}

}  // namespace

SecretServiceStore::SecretServiceStore(QDBusConnection bus, QString service)
    : bus_(std::move(bus)), service_(std::move(service)) {
  registerTypes();
}

QCoro::Task<std::optional<QString>> SecretServiceStore::read(QString key) {
  const QDBusConnection bus = bus_;
  const Paths items = co_await findItems(bus, textEntryAttributes(service_, key));
  if (items.isEmpty()) co_return std::nullopt;

  Session session(bus);
  const QDBusObjectPath sessionPath = co_await session.open();
  QDBusMessage request = serviceCall(QStringLiteral("GetSecrets"));
  const Paths wanted{items.first()};
  request << QVariant::fromValue(wanted) << QVariant::fromValue(sessionPath);
  const QDBusMessage reply = co_await call(bus, request);
  const auto secrets = argumentAt<SecretsByItem>(reply, 0);
  const auto found = secrets.constFind(items.first());
  if (found == secrets.constEnd()) co_return std::nullopt;  // deleted meanwhile
  co_return QString::fromUtf8(found->value);
}

QCoro::Task<void> SecretServiceStore::write(QString key, QString value) {
  // The frame keeps its own copies: nothing of the store is read after the
  // first suspension.
  const QDBusConnection bus = bus_;
  const QString service = service_;
  QDBusMessage alias = serviceCall(QStringLiteral("ReadAlias"));
  alias << kDefaultAlias;
  const QDBusMessage aliasReply = co_await call(bus, alias);
  const auto collection = argumentAt<QDBusObjectPath>(aliasReply, 0);
  if (!isObject(collection)) unavailable(QStringLiteral("the key ring has no default collection"));
  const Paths collections{collection};
  const Paths unlocked = co_await unlock(bus, collections);
  if (unlocked.isEmpty()) unavailable(QStringLiteral("the key ring stays locked"));

  Session session(bus);
  Secret secret;
  secret.session = co_await session.open();
  secret.value = value.toUtf8();
  secret.contentType = kContentType;
  Attributes attributes = textEntryAttributes(service, key);
  attributes.insert(kSchemaAttribute, kSchema);
  const QVariantMap properties{
      {QStringLiteral("org.freedesktop.Secret.Item.Label"), QString(service + QStringLiteral(": ") + key)},
      {QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes)}};
  QDBusMessage request = methodCall(collection.path(), kCollectionInterface, QStringLiteral("CreateItem"));
  request << properties << QVariant::fromValue(secret) << true;  // replace the entry with these attributes
  const QDBusMessage reply = co_await call(bus, request);
  const auto prompt = argumentAt<QDBusObjectPath>(reply, 1);
  if (isObject(prompt)) co_await runPrompt(bus, prompt);
}

QCoro::Task<void> SecretServiceStore::remove(QString key) {
  const QDBusConnection bus = bus_;
  // Every type of the entry: what QtKeychain wrote as text or as binary.
  const Paths items = co_await findItems(bus, entryAttributes(service_, key));
  for (const QDBusObjectPath& item : items) {
    const QDBusMessage reply = co_await call(bus, methodCall(item.path(), kItemInterface, QStringLiteral("Delete")));
    const auto prompt = argumentAt<QDBusObjectPath>(reply, 0);
    if (isObject(prompt)) co_await runPrompt(bus, prompt);
  }
}

std::shared_ptr<SecureStore> makePlatformSecureStore(const QString& service) {
  return std::make_shared<SecretServiceStore>(QDBusConnection::sessionBus(), service);
}

}  // namespace tarlix

#include "secret_service_store_linux.moc"
