#pragma once

// Linux: the session token in the desktop's key ring, spoken to directly as
// the freedesktop Secret Service on the session bus (GNOME Keyring, KeePassXC,
// KWallet 5.97 and later). The entries are the ones QtKeychain wrote through
// libsecret in earlier builds: schema "org.qt.keychain", attributes
// user = key, server = service, type = "plaintext", in the default
// collection. Talking to the bus directly keeps libsecret and GLib's object
// and I/O libraries (about 2.5 MB resident) out of the process.

#include "services/secure_store.h"

#include <QDBusConnection>

#include <chrono>

namespace tarlix {

class SecretServiceStore : public SecureStore {
 public:
  // How long one call of the bus may take, and how long the key ring's own
  // prompt (its unlock dialog) may stay open before the store counts as
  // unavailable.
  static constexpr std::chrono::milliseconds kCallTimeout{10'000};
  static constexpr std::chrono::milliseconds kPromptTimeout{120'000};

  SecretServiceStore(QDBusConnection bus, QString service);
  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;

 private:
  QDBusConnection bus_;
  QString service_;
};

}  // namespace tarlix
