/*
 * Runs latency probes detached, each with a number; a result reaches the status if that number is
 * still current and the tunnel is still connected. Starting a tunnel stores what the target is
 * derived from and measures at once. Measuring then arms the timer, which calls it again, and a
 * reset moves the number on, so answers under way are lost.
 */
#include "connection/latency_monitor.h"

#include <QGuiApplication>

#include "connection/connection_log.h"
#include "connection/latency_probe.h"
#include "connection/server_catalog.h"

namespace tarlix {

LatencyMonitor::LatencyMonitor(ConnectionStatus* status, const ServerCatalog* catalog,
                               std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), status_(status), catalog_(catalog) {
  timer_.setInterval(int(interval.count()));
  connect(&timer_, &QTimer::timeout, this, &LatencyMonitor::measure);
}

void LatencyMonitor::tunnelStarted(const GetConfigResponse& config, const std::optional<QString>& protocolId) {
  config_ = config;
  protocolId_ = protocolId;
  measure();
}

void LatencyMonitor::reset() {
  config_.reset();
  protocolId_.reset();
  ++generation_;
  timer_.stop();
}

void LatencyMonitor::measure() {
  if (!status_ || !status_->isConnected()) return;
  const std::optional<LatencyTarget> target = latencyTargetFor(config_, protocolId_, catalog_->servers());
  if (!target) {
    status_->setLatency(std::nullopt);
    return;
  }
  const quint64 generation = ++generation_;
  QPointer<LatencyMonitor> self(this);
  // Captures nothing and takes its values as parameters: those are copied into the coroutine's
  // frame, while captures would go with the lambda object when measure() returns.
  auto probe = [](QPointer<LatencyMonitor> self, quint64 generation, LatencyTarget target) -> QCoro::Task<void> {
    const std::optional<int> ms = co_await measureLatency(target);
    if (!self || generation != self->generation_ || !self->status_) co_return;
    if (self->status_->isConnected()) self->status_->setLatency(ms);
  };
  runDetached(probe(self, generation, *target), "latency");
  updateTimer();
}

void LatencyMonitor::updateTimer() {
  const bool wanted = status_ && status_->isConnected() && shown_ &&
                      QGuiApplication::applicationState() != Qt::ApplicationHidden &&
                      QGuiApplication::applicationState() != Qt::ApplicationSuspended;
  // A running timer is left alone, since start() would begin the interval anew.
  if (wanted && !timer_.isActive()) timer_.start();
  if (!wanted) timer_.stop();
}

void LatencyMonitor::setShown(bool shown) {
  if (shown == shown_) return;
  shown_ = shown;
  updateTimer();
}

}  // namespace tarlix
