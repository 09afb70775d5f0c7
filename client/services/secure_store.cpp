/*
 * Two simple stores behind the same coroutine interface: one answers from a hash in memory without
 * suspending, the other refuses each call with SecureStoreError.
 */
#include "services/secure_store.h"

namespace tarlix {

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key) {
  const auto it = values_.constFind(key);
  if (it == values_.constEnd()) co_return std::nullopt;
  co_return *it;
}

QCoro::Task<void> MemorySecureStore::write(QString key, QString value) {
  values_.insert(key, value);
  co_return;
}

QCoro::Task<void> MemorySecureStore::remove(QString key) {
  values_.remove(key);
  co_return;
}

QCoro::Task<std::optional<QString>> UnavailableSecureStore::read(QString) {
  throw SecureStoreError(SecureStoreError::Kind::unavailable, "secure store unavailable");
  // The co_return makes this a coroutine, so the exception is kept in the task and surfaces at
  // co_await, not at the call.
  co_return std::nullopt;
}

QCoro::Task<void> UnavailableSecureStore::write(QString, QString) {
  throw SecureStoreError(SecureStoreError::Kind::unavailable, "secure store unavailable");
  co_return;
}

QCoro::Task<void> UnavailableSecureStore::remove(QString) {
  throw SecureStoreError(SecureStoreError::Kind::unavailable, "secure store unavailable");
  co_return;
}

}  // namespace tarlix
