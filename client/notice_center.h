#pragma once

// Transient notices at the bottom of the page area. Each notice stays for
// four seconds; one asked for while another is shown waits its turn, so none
// is overwritten before it could be read. The account screens replace what
// is shown and waiting instead (replace()).

#include <QObject>
#include <QString>
#include <QStringList>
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
  // The pause between two notices, so the next one reads as new.
  static constexpr int kGapMs = 250;
  // Notices waiting behind the one shown; the oldest waiting one goes first
  // when more arrive.
  static constexpr int kMaxWaiting = 5;

  static NoticeCenter* instance();
  static NoticeCenter* create(QQmlEngine*, QJSEngine*);

  QString text() const { return text_; }
  bool isVisible() const { return visible_; }
  int displayMs() const { return display_.interval(); }
  // How long each notice stays (tests shorten it).
  void setDisplayMs(int ms) { display_.setInterval(ms); }
  QStringList waiting() const { return waiting_; }

  // Shows a notice now, or after those before it; an empty text, or the
  // text already last in line, adds nothing.
  Q_INVOKABLE void show(const QString& text);
  // Removes the notice shown and those waiting, then shows this one now.
  Q_INVOKABLE void replace(const QString& text);
  // Ends the notice shown early; the next one waiting follows.
  Q_INVOKABLE void dismiss();
  // Removes the notice shown and every waiting one.
  Q_INVOKABLE void clear();

 signals:
  void changed();
  // A notice was asked for (it shows now or after those waiting).
  void shown(const QString& text);
  // A notice reached the screen.
  void displayed(const QString& text);

 private:
  explicit NoticeCenter(QObject* parent = nullptr);
  void display(const QString& text);
  void hide();
  void showNext();

  QString text_;
  bool visible_ = false;
  QStringList waiting_;
  QTimer display_;
  QTimer gap_;
};

}  // namespace tarlix
