#pragma once

// A yes-or-no question that a screen controller awaits: the view shows it as
// a modal dialog ("Отмена" and a confirm button, red for a dangerous
// action) and answers through answer(); any other way out answers no.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

#include <coroutine>

namespace tarlix {

class ConfirmationRequest : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Owned by a screen controller")
  Q_PROPERTY(bool open READ isOpen NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(QString confirmText READ confirmText NOTIFY changed)
  Q_PROPERTY(bool dangerous READ dangerous NOTIFY changed)

 public:
  using QObject::QObject;
  ~ConfirmationRequest() override;

  bool isOpen() const { return open_; }
  QString title() const { return title_; }
  QString message() const { return message_; }
  QString confirmText() const { return confirmText_; }
  bool dangerous() const { return dangerous_; }

  // True for yes. A question asked while another is open (or its answer not
  // yet taken) is answered no.
  QCoro::Task<bool> ask(QString title, QString message, QString confirmText, bool dangerous);
  Q_INVOKABLE void answer(bool yes);

 Q_SIGNALS:
  void changed();

 private:
  struct Answer;
  // The action waiting for the answer; resumed from the event loop, never
  // after this object is gone.
  std::coroutine_handle<> waiting_;
  bool resuming_ = false;  // answered, the action not yet resumed
  bool open_ = false;
  bool result_ = false;
  QString title_;
  QString message_;
  QString confirmText_;
  bool dangerous_ = false;
};

}  // namespace tarlix
