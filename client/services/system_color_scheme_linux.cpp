// Linux: the desktop portal's Settings interface on the session bus. The
// first value is asked for without blocking; later changes arrive with the
// portal's SettingChanged signal.

#include "system_color_scheme.h"
#include "services/subsystem_log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDebug>

#include <functional>

namespace tarlix {

namespace {
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");
const QString kBusName = QStringLiteral("tarlix-color-scheme");

// The portal wraps values in one or two variants (Read answers a variant
// holding a variant).
QVariant unwrap(QVariant value) {
  // A Read answer needs two rounds: the reply's outer variant is opened at depth 0, the inner one
  // at depth 1, and the plain number then ends the loop. A signal value that already is a plain
  // number passes through untouched. The bound of 3 ends the loop however deep a value is nested.
  for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>(); ++depth) {
    if (value.userType() != qMetaTypeId<QDBusVariant>()) break;
    value = value.value<QDBusVariant>().variant();
  }
  return value;
}
}  // namespace

// Asks the portal and receives its SettingChanged signal.
class ColorSchemePortalWatcher : public QObject {
  Q_OBJECT
 public:
  using Apply = std::function<void(SystemColorScheme::Scheme)>;
  ColorSchemePortalWatcher(Apply apply, QDBusConnection bus) : apply_(std::move(apply)), bus_(std::move(bus)) {}
  ~ColorSchemePortalWatcher() override {
    // Qt keeps a named connection open until it is disconnected by name. The shared session bus
    // leaves ownConnection_ empty and must stay open for its other users.
    if (!ownConnection_.isEmpty()) QDBusConnection::disconnectFromBus(ownConnection_);
  }

  void start() {
    // Without a bus the callback never runs, so the scheme keeps its initial value.
    if (!bus_.isConnected()) return;
    // Subscribed before the first value is asked for, so a change made while Read is under way is
    // not missed.
    bus_.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("Read"));
    read << kAppearanceNamespace << kColorSchemeKey;
    // Being a child of this object, the pending call is dropped with it, and the lambda cannot run
    // on a destroyed watcher.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
      call->deleteLater();
      const QDBusPendingReply<QDBusVariant> reply = *call;
      // An error leaves the scheme as it is; the subscription above stays active and can still
      // deliver a value later.
      if (reply.isError()) {
        qCDebug(lcApp).noquote() << "[Theme] no colour scheme from the desktop portal:" << reply.error().name();
        return;
      }
      apply(unwrap(QVariant::fromValue(reply.value())));
    });
  }

  QString ownConnection_;

 public slots:
  // The signal reports changes of other settings too, hence the filter on both names. The
  // parameter types must keep matching the SLOT text in start(), which is only resolved at run
  // time.
  void onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
    if (ns == kAppearanceNamespace && key == kColorSchemeKey) apply(unwrap(value.variant()));
  }

 private:
  void apply(const QVariant& value) {
    bool ok = false;
    // A value that is no number clears `ok` and is reported as unknown rather than as 0.
    const uint number = value.toUInt(&ok);
    apply_(ok ? SystemColorScheme::fromPortalValue(number) : SystemColorScheme::Scheme::unknown);
  }

  Apply apply_;
  QDBusConnection bus_;
};

struct SystemColorScheme::Platform {
  std::unique_ptr<ColorSchemePortalWatcher> watcher;
};

SystemColorScheme::SystemColorScheme(const QString& busAddress, QObject* parent)
    : QObject(parent), platform_(std::make_unique<Platform>()) {
  auto apply = [this](Scheme scheme) { setScheme(scheme); };
  if (busAddress.isEmpty()) {
    platform_->watcher = std::make_unique<ColorSchemePortalWatcher>(apply, QDBusConnection::sessionBus());
  } else {
    // Gives each private connection its own name, such as "tarlix-color-scheme1" and then
    // "tarlix-color-scheme2". With a shared name, one watcher's destructor would close the
    // connection of another.
    static int connections = 0;
    const QString name = kBusName + QString::number(++connections);
    platform_->watcher =
        std::make_unique<ColorSchemePortalWatcher>(apply, QDBusConnection::connectToBus(busAddress, name));
    platform_->watcher->ownConnection_ = name;
  }
  platform_->watcher->start();
}

SystemColorScheme::~SystemColorScheme() = default;

}  // namespace tarlix

#include "system_color_scheme_linux.moc"
