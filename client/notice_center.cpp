#include "notice_center.h"

#include <QCoreApplication>
#include <QQmlEngine>

namespace tarlix {

NoticeCenter::NoticeCenter(QObject* parent) : QObject(parent) {
  timer_.setSingleShot(true);
  timer_.setInterval(kDisplayMs);
  connect(&timer_, &QTimer::timeout, this, [this] {
    visible_ = false;
    emit changed();
  });
}

NoticeCenter* NoticeCenter::instance() {
  static NoticeCenter* center = new NoticeCenter(QCoreApplication::instance());
  return center;
}

NoticeCenter* NoticeCenter::create(QQmlEngine*, QJSEngine*) {
  NoticeCenter* c = instance();
  QQmlEngine::setObjectOwnership(c, QQmlEngine::CppOwnership);
  return c;
}

void NoticeCenter::show(const QString& text) {
  if (text.trimmed().isEmpty()) return;
  text_ = text;
  visible_ = true;
  timer_.start();
  emit changed();
  emit shown(text_);
}

void NoticeCenter::clear() {
  timer_.stop();
  if (!visible_) return;
  visible_ = false;
  emit changed();
}

}  // namespace tarlix
