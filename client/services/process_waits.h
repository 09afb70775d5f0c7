#pragma once

// Awaitable waits on a QProcess that never block the event loop and always
// resume: on the awaited event, on the time limit, or when the process
// object is destroyed.

#include <QMetaObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>

namespace tarlix {

// Resumes once the process has started or failed to start. Result: it
// started (it may have ended again since).
class ProcessStartedAwaiter {
 public:
  explicit ProcessStartedAwaiter(QProcess* process) : process_(process) {}
  // Moved only before it suspends (the coroutine machinery may move it).
  ProcessStartedAwaiter(ProcessStartedAwaiter&&) = default;
  ProcessStartedAwaiter& operator=(ProcessStartedAwaiter&&) = delete;
  ~ProcessStartedAwaiter() { disconnectAll(); }

  bool await_ready() {
    if (!process_) return true;
    if (process_->state() == QProcess::Running) started_ = true;
    return process_->state() != QProcess::Starting;
  }
  void await_suspend(std::coroutine_handle<> handle) {
    handle_ = handle;
    connections_[0] = QObject::connect(process_, &QProcess::started, [this] { finish(true); });
    connections_[1] = QObject::connect(process_, &QProcess::errorOccurred,
                                       [this](QProcess::ProcessError) { finish(false); });
    connections_[2] = QObject::connect(process_, &QObject::destroyed, [this] { finish(false); });
  }
  bool await_resume() const { return started_; }

 private:
  void finish(bool started) {
    if (done_) return;
    done_ = true;
    started_ = started;
    disconnectAll();
    const auto handle = handle_;
    QTimer::singleShot(0, [handle] { handle.resume(); });
  }
  void disconnectAll() {
    for (auto& c : connections_) QObject::disconnect(c);
  }

  QPointer<QProcess> process_;
  std::coroutine_handle<> handle_;
  QMetaObject::Connection connections_[3];
  bool started_ = false;
  bool done_ = false;
};

// Resumes once the process is not running, or when `limit` has passed
// (negative: no limit). Result: the process has ended (or is gone).
class ProcessExitAwaiter {
 public:
  ProcessExitAwaiter(QProcess* process, std::chrono::milliseconds limit)
      : process_(process), limit_(limit) {}
  // Moved only before it suspends (the coroutine machinery may move it).
  ProcessExitAwaiter(ProcessExitAwaiter&&) = default;
  ProcessExitAwaiter& operator=(ProcessExitAwaiter&&) = delete;
  ~ProcessExitAwaiter() { disconnectAll(); }

  bool await_ready() const { return !process_ || process_->state() == QProcess::NotRunning; }
  void await_suspend(std::coroutine_handle<> handle) {
    handle_ = handle;
    connections_[0] = QObject::connect(process_, &QProcess::finished,
                                       [this](int, QProcess::ExitStatus) { finish(true); });
    connections_[1] = QObject::connect(process_, &QObject::destroyed, [this] { finish(true); });
    // A process that never started ends with an error and no finished signal.
    connections_[2] = QObject::connect(process_, &QProcess::errorOccurred, [this](QProcess::ProcessError) {
      if (!process_ || process_->state() == QProcess::NotRunning) finish(true);
    });
    if (limit_.count() >= 0) {
      timer_ = std::make_unique<QTimer>();
      timer_->setSingleShot(true);
      QObject::connect(timer_.get(), &QTimer::timeout, [this] { finish(false); });
      timer_->start(limit_);
    }
  }
  bool await_resume() const { return exited_ || !process_ || process_->state() == QProcess::NotRunning; }

 private:
  void finish(bool exited) {
    if (done_) return;
    done_ = true;
    exited_ = exited;
    disconnectAll();
    if (timer_) timer_->stop();
    const auto handle = handle_;
    QTimer::singleShot(0, [handle] { handle.resume(); });
  }
  void disconnectAll() {
    for (auto& c : connections_) QObject::disconnect(c);
  }

  QPointer<QProcess> process_;
  std::chrono::milliseconds limit_;
  std::coroutine_handle<> handle_;
  QMetaObject::Connection connections_[3];
  std::unique_ptr<QTimer> timer_;
  bool exited_ = false;
  bool done_ = false;
};

// Exit code of an ended process; a crash (killed by a signal) gives -1.
inline int processExitCode(const QProcess* process) {
  if (!process) return -1;
  return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
}

}  // namespace tarlix
