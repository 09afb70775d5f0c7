#pragma once

// The encrypted per-user key store that holds the session token: the
// platform's store (makePlatformSecureStore) and two for tools and tests.

#include <QHash>
#include <QString>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarlix {

// A failure of the secure store. The platform store reports every error as
// `unavailable`; the local store treats any failure as "no secure store"
// (the session is then kept in memory).
class SecureStoreError : public std::runtime_error {
 public:
  enum class Kind { unavailable, failed };
  SecureStoreError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The encrypted per-user key store. Failures are SecureStoreError.
class SecureStore {
 public:
  virtual ~SecureStore() = default;
  // Nothing when the key is not stored.
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  virtual QCoro::Task<void> write(QString key, QString value) = 0;
  // Removing a key that is not stored succeeds.
  virtual QCoro::Task<void> remove(QString key) = 0;
};

// The platform's key store, its entries named after `service`: Windows
// Credential Manager through QtKeychain (secure_store_win.cpp), the Secret
// Service of the session bus on Linux (secret_service_store.h).
std::shared_ptr<SecureStore> makePlatformSecureStore(const QString& service = QStringLiteral("TarlixVPN"));

// A secure store that lives in memory only (tests, tools without a key
// store).
class MemorySecureStore : public SecureStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;
  const QHash<QString, QString>& values() const { return values_; }

 private:
  QHash<QString, QString> values_;
};

// A secure store whose every operation fails as unavailable.
class UnavailableSecureStore : public SecureStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;
};

}  // namespace tarlix
