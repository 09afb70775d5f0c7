#include "screens/account/confirmation_request.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

namespace tarlix {

ConfirmationRequest::~ConfirmationRequest() = default;

QCoro::Task<bool> ConfirmationRequest::ask(QString title, QString message, QString confirmText, bool dangerous) {
  if (open_) co_return false;
  title_ = std::move(title);
  message_ = std::move(message);
  confirmText_ = std::move(confirmText);
  dangerous_ = dangerous;
  result_ = false;
  open_ = true;
  emit changed();
  QPointer<ConfirmationRequest> self(this);
  co_await qCoro(this, &ConfirmationRequest::answered);
  co_return self && result_;
}

void ConfirmationRequest::answer(bool yes) {
  if (!open_) return;
  result_ = yes;
  open_ = false;
  emit changed();
  // The waiting action resumes from the event loop, not inside the button's handler.
  QMetaObject::invokeMethod(this, [this] { emit answered(); }, Qt::QueuedConnection);
}

}  // namespace tarlix
