#pragma once

// Transient notices at the bottom of the window. A notice stays for four
// seconds; a new one replaces the one shown.

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace tarlix {

class NoticeCenter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString text READ text NOTIFY changed)
  Q_PROPERTY(bool visible READ isVisible NOTIFY changed)

 public:
  static constexpr int kDisplayMs = 4000;

  static NoticeCenter* instance();
  static NoticeCenter* create(QQmlEngine*, QJSEngine*);

  QString text() const { return text_; }
  bool isVisible() const { return visible_; }
  int displayMs() const { return timer_.interval(); }

  // Shows a notice; an empty text shows nothing.
  Q_INVOKABLE void show(const QString& text);
  // Removes the notice now shown.
  Q_INVOKABLE void clear();

 signals:
  void changed();
  void shown(const QString& text);

 private:
  explicit NoticeCenter(QObject* parent = nullptr);
  QString text_;
  bool visible_ = false;
  QTimer timer_;
};

}  // namespace tarlix
