#include "screens/settings/vpn_logs_controller.h"

#include <QClipboard>

#include <algorithm>
#include <QFontDatabase>
#include <QGuiApplication>

#include "notice_center.h"
#include "screen_context.h"
#include "services/engine_log_history.h"
#include "services/windows_vpn_adapter.h"

namespace tarlix {

VpnLogsController::VpnLogsController(QObject* parent)
    : QObject(parent), model_(EngineLogModel::kDefaultCapacity, this), source_(WindowsVpnEngine::globalLogStream()),
      history_(WindowsVpnEngine::globalLogHistory()) {
  batchTimer_.setSingleShot(true);
  connect(&batchTimer_, &QTimer::timeout, this, &VpnLogsController::batchDue);
  connect(&model_, &EngineLogModel::countChanged, this, [this] {
    // Only the passage between empty and not empty matters to the screen.
    if (isEmpty() == wasEmpty_) return;
    wasEmpty_ = isEmpty();
    emit emptyChanged();
  });
}

VpnLogsController::~VpnLogsController() { close(); }

ScreenContext* VpnLogsController::context() const { return context_; }

void VpnLogsController::setContext(ScreenContext* context) {
  if (context_ == context) return;
  context_ = context;
  emit contextChanged();
}

void VpnLogsController::setWindow(QQuickWindow* window) {
  if (window_ == window) return;
  QObject::disconnect(frameConnection_);
  window_ = window;
  if (window_) {
    frameConnection_ = connect(window_, &QQuickWindow::afterAnimating, this, &VpnLogsController::frameStarted);
  }
  emit windowChanged();
  // A batch that waited for the old window's frame waits for the new one.
  if (flushRequested_) {
    flushRequested_ = false;
    batchDue();
  }
}

void VpnLogsController::setSource(EngineLogStream* source, EngineLogHistory* history) {
  source_ = source;
  history_ = history;
}

QString VpnLogsController::followTooltip() const {
  return autoScroll_ ? QStringLiteral("Автопрокрутка вкл") : QStringLiteral("Автопрокрутка выкл");
}

QString VpnLogsController::followIcon() const {
  return autoScroll_ ? QStringLiteral("arrow-down-to-line") : QStringLiteral("pause");
}

QString VpnLogsController::fontFamily() {
#ifdef Q_OS_WIN
  return QStringLiteral("Consolas");
#else
  return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
#endif
}

QString VpnLogsController::copiedNotice() { return QStringLiteral("Скопировано в буфер обмена"); }

void VpnLogsController::open() {
  if (opened_) return;
  pending_.clear();
  model_.clear();
  if (history_) model_.append(history_->lines());
  if (source_) {
    subscription_ = connect(source_, &EngineLogStream::line, this, &VpnLogsController::receive);
  }
  opened_ = true;
  emit openedChanged();
  // Following: the view shows the newest kept line once it is laid out.
  if (!isEmpty() && autoScroll_) {
    QTimer::singleShot(0, this, [this] {
      if (opened_ && autoScroll_) emit scrollToEndRequested();
    });
  }
}

void VpnLogsController::close() {
  if (!opened_) return;
  QObject::disconnect(subscription_);
  batchTimer_.stop();
  flushRequested_ = false;
  pending_.clear();
  opened_ = false;
  emit openedChanged();
}

void VpnLogsController::toggleAutoScroll() {
  // Turning it on moves nothing now: the view jumps when the next line comes.
  autoScroll_ = !autoScroll_;
  emit autoScrollChanged();
}

void VpnLogsController::copyAll() {
  flush();
  const QString text = model_.joined();
  if (context_) {
    context_->copyText(text);
  } else if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    clipboard->setText(text);
  }
  NoticeCenter::instance()->show(copiedNotice());
}

void VpnLogsController::clear() {
  pending_.clear();
  model_.clear();
  if (history_) history_->clear();
}

void VpnLogsController::receive(const QString& line) {
  pending_.append(line);
  // The model keeps only the newest lines; older pending ones would be
  // dropped on the way in. Trimming in halves keeps the cost per line flat.
  const qsizetype capacity = model_.capacity();
  if (pending_.size() >= 2 * capacity) pending_.remove(0, pending_.size() - capacity);
  scheduleBatch();
}

void VpnLogsController::scheduleBatch() {
  if (flushRequested_ || batchTimer_.isActive()) return;
  const qint64 since = sinceFlush_.isValid() ? sinceFlush_.elapsed() : qint64(kBatchMs);
  batchTimer_.start(static_cast<int>(std::max<qint64>(0, kBatchMs - since)));
}

void VpnLogsController::batchDue() {
  if (!window_) {
    flush();
    return;
  }
  flushRequested_ = true;
  window_->update();
}

void VpnLogsController::frameStarted() {
  if (flushRequested_) flush();
}

void VpnLogsController::flush() {
  flushRequested_ = false;
  batchTimer_.stop();
  if (pending_.isEmpty()) return;
  sinceFlush_.restart();
  const QStringList batch = std::exchange(pending_, QStringList());
  model_.insertAtEnd(batch);
  // Following, the view moves to the new end before the oldest lines go, so
  // they leave from above what is in sight and no row in view is rebuilt.
  if (autoScroll_) emit scrollToEndRequested();
  model_.dropOverflow();
}

}  // namespace tarlix
