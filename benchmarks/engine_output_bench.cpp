// Engine output throughput: lines per second from a child's pipe to a
// listener of the process-wide log stream, and how long the UI thread is
// busy with them (per 10,000 lines, and the longest stretch it was blocked).
//
//   engine_output_bench [lines=200000] [width=60] [runs=3]
#include "services/windows_vpn_adapter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace tarlix;
using namespace std::chrono_literals;

namespace {

// Counts only the time the calling thread actually ran, so sleep and preemption leave it
// unchanged. A single reading means nothing; take the difference of two readings made on the same
// thread.
double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

struct RunResult {
  double linesPerSecond = 0;
  double uiMsPer10k = 0;
  double longestBlockMs = 0;     // wall clock between two ticks (includes preemption)
  double longestBusyCpuMs = 0;   // UI thread CPU time between two ticks
  long lines = 0;
};

// Has a child write lineCount lines and then stay alive, and finishes once that many non-empty
// lines have been received. It suspends rather than blocks while waiting, because the same event
// loop has to deliver the ticks that are being measured.
QCoro::Task<RunResult> runOnce(long lineCount, int width) {
  QTemporaryDir root;
  WindowsVpnEngine::Options options;
  options.programCandidates = {QStringLiteral(TARLIX_BENCH_ENGINE_PROGRAM)};
  options.temporaryRoot = root.path();
  options.survivalWait = 20ms;
  options.exitCodeWait = 10ms;
  WindowsVpnEngine engine(options);

  RunResult result;
  long received = 0;
  QElapsedTimer clock;
  qint64 firstLineNs = -1, lastLineNs = -1;
  double cpuAtFirst = 0, cpuAtLast = 0;
  auto connection = QObject::connect(WindowsVpnEngine::globalLogStream(), &EngineLogStream::line,
                                     [&](const QString& line) {
                                       if (line.isEmpty()) return;
                                       // Both clocks are read at the first line, so the child's
                                       // start-up time stays out of the throughput and CPU
                                       // figures.
                                       if (received == 0) {
                                         firstLineNs = clock.nsecsElapsed();
                                         cpuAtFirst = threadCpuMs();
                                       }
                                       // Equality takes the end reading once. Further lines still
                                       // raise the count, and main() compares it with the number
                                       // asked for.
                                       if (++received == lineCount) {
                                         lastLineNs = clock.nsecsElapsed();
                                         cpuAtLast = threadCpuMs();
                                       }
                                     });

  // A 1 ms ticker: the longest gap between ticks is the longest time the
  // event loop could not run anything else.
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(1);
  qint64 lastTick = -1;
  qint64 longestGapNs = 0;
  double lastTickCpu = 0;
  double longestBusyCpu = 0;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    const double cpu = threadCpuMs();
    // Skips start-up and the wait after the last line. The interval in which the final line
    // arrives is skipped too, since the count has then reached lineCount.
    if (lastTick >= 0 && received > 0 && received < lineCount) {
      longestGapNs = std::max(longestGapNs, now - lastTick);
      longestBusyCpu = std::max(longestBusyCpu, cpu - lastTickCpu);
    }
    // Updated on unmeasured ticks as well; otherwise the first measured gap would reach back to
    // the start of the run.
    lastTick = now;
    lastTickCpu = cpu;
  });

  clock.start();
  ticker.start();
  const QString config =
      QStringLiteral(R"({"test":{"mode":"lines","count":%1,"width":%2,"then":"stay"}})").arg(lineCount).arg(width);
  co_await engine.start(config);
  while (received < lineCount) co_await QCoro::sleepFor(5ms);
  ticker.stop();
  // The log stream is process-wide and outlives this run, while the slot refers to locals of this
  // coroutine. Left connected, it would be called with dangling references in the next run.
  QObject::disconnect(connection);
  co_await engine.stop();

  const double seconds = (lastLineNs - firstLineNs) / 1e9;
  result.lines = received;
  result.linesPerSecond = seconds > 0 ? received / seconds : 0;
  result.uiMsPer10k = (cpuAtLast - cpuAtFirst) / received * 10000.0;
  // Takes off the tick's own 1 ms: a longest gap of 3.4 ms is reported as 2.4 ms, and one under 1
  // ms as 0.
  result.longestBlockMs = std::max<qint64>(0, longestGapNs - 1'000'000) / 1e6;
  result.longestBusyCpuMs = longestBusyCpu;
  co_return result;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const long lines = argc > 1 ? std::atol(argv[1]) : 200000;
  const int width = argc > 2 ? std::atoi(argv[2]) : 60;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  std::printf("engine output: %ld lines of about %d characters, %d runs\n", lines, width + 12, runs);
  int status = 0;
  QTimer::singleShot(0, [&] {
    // The values are passed as parameters, which are kept in the coroutine frame; captures would
    // vanish with the temporary lambda at the first suspension.
    [](long lines, int width, int runs, int& status) -> QCoro::Task<void> {
      for (int i = 0; i < runs; ++i) {
        const RunResult r = co_await runOnce(lines, width);
        std::printf(
            "run %d: %.0f lines/s, UI thread %.2f ms CPU per 10,000 lines, longest busy stretch %.2f ms CPU "
            "(%.2f ms wall, including preemption)\n",
            i + 1, r.linesPerSecond, r.uiMsPer10k, r.longestBusyCpuMs, r.longestBlockMs);
        if (r.lines != lines) status = 1;
      }
      QCoreApplication::exit(status);
    }(lines, width, runs, status);
  });
  return app.exec();
}
