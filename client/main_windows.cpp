/*
 * Runs the start-up steps one after another, each clean-up under a time limit, and traces how each
 * ended before the UI is shown. runWithLimit starts a step through driveStep and waits for a
 * notifier object's signal or for the limit, whichever comes first. Both sides share one
 * StepOutcome, which stays valid for a step that ends after its waiter has left. The limit ends
 * only the wait: the step itself is not cancelled.
 */
#include "main_windows.h"

#include <QObject>
#include <QPointer>
#include <QCoro/QCoroSignal>

#include <memory>

#include "runtime_log.h"

namespace tarlix {
namespace {

// With finished false the limit passed first, and the other fields still hold their defaults.
struct StepOutcome {
  bool finished = false;
  bool failed = false;
  bool value = false;
  QString error;
};

// Drives the step to its end and then signals through the notifier (its
// object name changes), whoever still listens.
QCoro::Task<> driveStep(std::function<QCoro::Task<bool>()> step, std::shared_ptr<StepOutcome> out,
                        QObject* notifier) {
  try {
    // The function is held in this coroutine's frame, so the captures of a lambda coroutine stay
    // alive even after the waiter has timed out.
    out->value = co_await step();
  } catch (const std::exception& e) {
    out->failed = true;
    out->error = QString::fromUtf8(e.what());
  } catch (...) {
    out->failed = true;
    out->error = QStringLiteral("unknown error");
  }
  // Set before the signal, because the waiter can resume inside setObjectName() and copies the
  // outcome at once.
  out->finished = true;
  notifier->setObjectName(QStringLiteral("finished"));
  notifier->deleteLater();
}

QCoro::Task<StepOutcome> runWithLimit(std::function<QCoro::Task<bool>()> step, std::chrono::milliseconds limit) {
  auto out = std::make_shared<StepOutcome>();
  auto* notifier = new QObject;
  QPointer<QObject> watch(notifier);
  driveStep(std::move(step), out, notifier);
  // A step without a real suspension has finished before driveStep returns, and its signal is
  // already past; waiting for it would use up the whole limit.
  if (!out->finished && watch) co_await qCoro(notifier, &QObject::objectNameChanged, limit);
  co_return *out;
}

}  // namespace

QCoro::Task<> runStartSequence(QStringList arguments, StartSteps steps) {
  writeStartupTrace(QStringLiteral("main_windows:start"));

  if (steps.killStaleEngine) {
    auto kill = steps.killStaleEngine;
    // Adapts the step without a result to the bool form that runWithLimit takes; the value true is
    // not read.
    std::function<QCoro::Task<bool>()> asBool = [kill]() -> QCoro::Task<bool> {
      co_await kill();
      co_return true;
    };
    const StepOutcome r = co_await runWithLimit(asBool, steps.stepLimit);
    if (r.finished && !r.failed) {
      writeStartupTrace(QStringLiteral("main_windows:kill-stale-singbox:ok"));
    } else {
      // With the default limit the trace reads "TimeoutException after 3000 ms".
      const QString why = r.finished ? r.error : QStringLiteral("TimeoutException after %1 ms").arg(steps.stepLimit.count());
      writeStartupTrace(QStringLiteral("main_windows:kill-stale-singbox:error ") + why);
    }
  } else {
    writeStartupTrace(QStringLiteral("main_windows:kill-stale-singbox:ok"));
  }

  if (steps.cleanupStaleKillSwitch) {
    // Running out of time yields false and counts as done.
    const StepOutcome r = co_await runWithLimit(steps.cleanupStaleKillSwitch, steps.stepLimit);
    if (r.failed) {
      writeStartupTrace(QStringLiteral("main_windows:cleanup-stale:error ") + r.error);
    } else {
      writeStartupTrace(QStringLiteral("main_windows:cleanup-stale:done"));
    }
  } else {
    writeStartupTrace(QStringLiteral("main_windows:cleanup-stale:done"));
  }

  const bool minimized = arguments.contains(QStringLiteral("--minimized"));
  writeStartupTrace(QStringLiteral("main_windows:run-app minimized=") +
                    (minimized ? QStringLiteral("true") : QStringLiteral("false")));
  // Reached whatever the outcomes above were, since driveStep turns exceptions into a failed
  // outcome.
  if (steps.runApp) steps.runApp();
}

}  // namespace tarlix
