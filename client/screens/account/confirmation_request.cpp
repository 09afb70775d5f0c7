#include "screens/account/confirmation_request.h"

#include <QPointer>

namespace tarlix {

// Suspends the asking action until answer() hands it on.
struct ConfirmationRequest::Answer {
  ConfirmationRequest* request;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) noexcept { request->waiting_ = handle; }
  bool await_resume() const noexcept {
    request->resuming_ = false;
    return request->result_;
  }
};

ConfirmationRequest::~ConfirmationRequest() = default;

QCoro::Task<bool> ConfirmationRequest::ask(QString title, QString message, QString confirmText, bool dangerous) {
  if (open_ || waiting_ || resuming_) co_return false;
  title_ = std::move(title);
  message_ = std::move(message);
  confirmText_ = std::move(confirmText);
  dangerous_ = dangerous;
  result_ = false;
  open_ = true;
  emit changed();
  co_return co_await Answer{this};
}

void ConfirmationRequest::answer(bool yes) {
  if (!open_) return;
  result_ = yes;
  open_ = false;
  emit changed();
  const std::coroutine_handle<> waiting = std::exchange(waiting_, {});
  if (!waiting) return;
  resuming_ = true;
  // The waiting action goes on from the event loop, not inside the button's
  // handler; a call queued for an object that is gone is dropped.
  QMetaObject::invokeMethod(this, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
}

}  // namespace tarlix
