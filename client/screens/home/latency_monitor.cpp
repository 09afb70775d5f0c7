/*
 * Measures the latency of the running tunnel's server and hands it to the home. tunnelStarted
 * stores the config and measures at once; the timer then repeats this while updateTimer finds the
 * tunnel up and the dashboard in view. reset clears the config and makes a pending result stale.
 */
#include "screens/home/latency_monitor.h"

#include <QGuiApplication>

#include "screens/home/connection_log.h"
#include "screens/home/latency_probe.h"
#include "screens/home/server_catalog.h"

namespace tarlix {

LatencyMonitor::LatencyMonitor(HomeController* home, const ServerCatalog* catalog,
                               std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), home_(home), catalog_(catalog) {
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
  // A probe still under way holds the older number, so its result is dropped when it returns.
  ++generation_;
  timer_.stop();
}

void LatencyMonitor::measure() {
  if (!home_ || home_->status() != VpnStatus::connected) return;
  const std::optional<LatencyTarget> target = latencyTargetFor(config_, protocolId_, catalog_->servers());
  if (!target) {
    // With nothing to probe, the former figure is cleared instead of standing as current.
    home_->setLatency(std::nullopt);
    return;
  }
  const quint64 generation = ++generation_;
  QPointer<LatencyMonitor> self(this);
  // The lambda captures nothing, because its closure dies when measure returns while the coroutine
  // may still be suspended. Parameters are copied into the coroutine frame and stay valid.
  auto probe = [](QPointer<LatencyMonitor> self, quint64 generation, LatencyTarget target) -> QCoro::Task<void> {
    const std::optional<int> ms = co_await measureLatency(target);
    if (!self || generation != self->generation_ || !self->home_) co_return;
    if (self->home_->status() == VpnStatus::connected) self->home_->setLatency(ms);
  };
  runDetached(probe(self, generation, *target), "latency");
  updateTimer();
}

void LatencyMonitor::updateTimer() {
  const bool wanted = home_ && home_->status() == VpnStatus::connected &&
                      home_->section() == HomeController::Section::Dashboard &&
                      QGuiApplication::applicationState() != Qt::ApplicationHidden &&
                      QGuiApplication::applicationState() != Qt::ApplicationSuspended;
  if (wanted && !timer_.isActive()) timer_.start();
  if (!wanted) timer_.stop();
}

}  // namespace tarlix
