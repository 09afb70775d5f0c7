// Windows: the session token in Windows Credential Manager, through
// QtKeychain.

#include "services/secure_store.h"

#include <QCoro/QCoroSignal>

#include <qt6keychain/keychain.h>

#include <memory>

namespace tarlix {

namespace {

// Deletes through the event loop, because the owning coroutine may resume inside the job's own
// finished signal, where a direct delete would destroy the object still emitting it.
struct DeleteLater {
  void operator()(QObject* object) const {
    if (object != nullptr) object->deleteLater();
  }
};

template <typename JobT>
using JobPtr = std::unique_ptr<JobT, DeleteLater>;

// The caller keeps ownership and must hold the job alive until this completes; the outcome is then
// read from job->error().
QCoro::Task<void> runJob(QKeychain::Job* job) {
  auto done = std::make_shared<bool>(false);
  // Connected before start(), so a job that finishes within start() is noticed; awaiting the
  // signal after that would wait for an emission already past. The flag is shared because the
  // lambda belongs to the connection, not to this frame.
  QObject::connect(job, &QKeychain::Job::finished, job, [done] { *done = true; });
  job->start();
  if (!*done) co_await qCoro(job, &QKeychain::Job::finished);
}

// Every error but "entry not found" (which the callers answer themselves)
// means the store cannot be used now: no back end, access denied, a locked
// key ring, a cancelled prompt all leave the session to the memory fallback.
[[noreturn]] void throwJobError(const QKeychain::Job& job) {
  const std::string what = "secure store: " + job.errorString().toStdString() + " (error " +
                           std::to_string(int(job.error())) + ")";
  throw SecureStoreError(SecureStoreError::Kind::unavailable, what);
}

class KeychainSecureStore : public SecureStore {
 public:
  explicit KeychainSecureStore(QString service);
  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;

 private:
  QString service_;
};

KeychainSecureStore::KeychainSecureStore(QString service) : service_(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
  JobPtr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(service_));
  // A job deletes itself after finishing by default; with that off, JobPtr is the sole owner and
  // error() and textData() stay readable after the await.
  job->setAutoDelete(false);
  job->setInsecureFallback(false);
  job->setKey(key);
  co_await runJob(job.get());
  if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
  if (job->error() != QKeychain::NoError) throwJobError(*job);
  co_return job->textData();
}

QCoro::Task<void> KeychainSecureStore::write(QString key, QString value) {
  JobPtr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(service_));
  job->setAutoDelete(false);
  // With the fallback off, a missing key store makes the job fail instead of writing the value
  // unencrypted.
  job->setInsecureFallback(false);
  job->setKey(key);
  job->setTextData(value);
  co_await runJob(job.get());
  if (job->error() != QKeychain::NoError) throwJobError(*job);
}

QCoro::Task<void> KeychainSecureStore::remove(QString key) {
  JobPtr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(service_));
  job->setAutoDelete(false);
  job->setInsecureFallback(false);
  job->setKey(key);
  co_await runJob(job.get());
  // A missing entry counts as removed, so removing the same key twice succeeds both times.
  if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound) co_return;
  throwJobError(*job);
}

}  // namespace

std::shared_ptr<SecureStore> makePlatformSecureStore(const QString& service) {
  return std::make_shared<KeychainSecureStore>(service);
}

}  // namespace tarlix
