/*
 * Shows one notice at a time and queues the rest, driven by two single-shot timers. display()
 * starts the display timer, its timeout hides the notice, and the gap timer then brings on the
 * next one waiting.
 */
#include "notice_center.h"

#include <QCoreApplication>
#include <QQmlEngine>

namespace tarlix {

NoticeCenter::NoticeCenter(QObject* parent) : QObject(parent) {
  display_.setSingleShot(true);
  display_.setInterval(kDisplayMs);
  gap_.setSingleShot(true);
  gap_.setInterval(kGapMs);
  connect(&display_, &QTimer::timeout, this, &NoticeCenter::hide);
  connect(&gap_, &QTimer::timeout, this, &NoticeCenter::showNext);
}

NoticeCenter* NoticeCenter::instance() {
  static NoticeCenter* center = new NoticeCenter(QCoreApplication::instance());
  return center;
}

NoticeCenter* NoticeCenter::create(QQmlEngine*, QJSEngine*) {
  NoticeCenter* c = instance();
  // The instance belongs to the application object; without this a QML engine could delete the
  // shared object.
  QQmlEngine::setObjectOwnership(c, QQmlEngine::CppOwnership);
  return c;
}

void NoticeCenter::show(const QString& text) {
  if (text.trimmed().isEmpty()) return;
  // The gap between two notices counts as busy, so a new notice cannot jump ahead of those
  // waiting.
  const bool busy = visible_ || gap_.isActive() || !waiting_.isEmpty();
  // Only the end of the line is compared: with A shown and B waiting, another B is dropped but
  // another A is queued.
  const QString& last = waiting_.isEmpty() ? (visible_ ? text_ : QString()) : waiting_.last();
  if (busy && text == last) return;
  emit shown(text);
  if (!busy) {
    display(text);
    return;
  }
  // A sixth waiting notice pushes out the oldest, although shown was already emitted for that one.
  waiting_.append(text);
  while (waiting_.size() > kMaxWaiting) waiting_.removeFirst();
}

void NoticeCenter::replace(const QString& text) {
  if (text.trimmed().isEmpty()) return;
  waiting_.clear();
  gap_.stop();
  emit shown(text);
  // If a notice is still visible, starting its running timer again gives the new text the full
  // time.
  display(text);
}

void NoticeCenter::dismiss() {
  if (visible_) hide();
}

void NoticeCenter::clear() {
  waiting_.clear();
  gap_.stop();
  display_.stop();
  if (!visible_) return;
  visible_ = false;
  emit changed();
}

void NoticeCenter::display(const QString& text) {
  text_ = text;
  visible_ = true;
  display_.start();
  emit changed();
  emit displayed(text_);
}

void NoticeCenter::hide() {
  // dismiss() comes here before the timeout, so the timer may still be running.
  display_.stop();
  visible_ = false;
  emit changed();
  if (!waiting_.isEmpty()) gap_.start();
}

void NoticeCenter::showNext() {
  if (waiting_.isEmpty() || visible_) return;
  display(waiting_.takeFirst());
}

}  // namespace tarlix
