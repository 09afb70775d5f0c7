// The live engine log under a flood: the engine stand-in writes N lines a
// second for S seconds while the home shell is shown with the log section
// open and following. Measured inside the process, on its UI thread:
//   - the longest stall: the longest gap between two ticks of a 2 ms timer,
//     less the 2 ms (includes frame drawing, which runs on this thread with
//     the software renderer, and any time the system gave to other
//     processes); and the longest stretch of UI thread CPU time between two
//     ticks (the work alone, without preemption);
//   - the process's CPU time (user + system, /proc/self/stat) over the run,
//     from the first second to the last, as a share of one core (the probe
//     timer included);
//   - resident memory (VmRSS) at the first second and at the last;
//   - model updates and drawn frames, and the rows the list has built (all
//     delegates alive, and those in sight);
//   - the floor of the same run: a thread of its own that wakes every 2 ms
//     and does next to nothing, measured the same way (its longest wall
//     gap and its longest CPU time between two wake-ups). Nothing it runs
//     can take milliseconds, so what it shows is the machine's: time other
//     processes took, and on a virtual machine time the host took from the
//     virtual CPU, which the thread CPU clock counts as the thread's own.
//     Its CPU time is left out of the process's share.
// Modes: open (log section shown), closed (dashboard shown), hidden (log
// section open, window hidden), bare (no window: the engine output path
// alone, with one listener, as engine_output_bench measures it).
//
//   log_viewer_bench [mode=open] [lines_per_second=5000] [seconds=60]
//
// Run under a display (xvfb-run -a) or with QT_QPA_PLATFORM=offscreen;
// QT_QUICK_BACKEND=software is the Linux host's default and is set when unset.
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <tuple>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "screens/home/home_controller.h"
#include "screens/settings/engine_log_model.h"
#include "screens/settings/vpn_logs_controller.h"
#include "services/windows_vpn_adapter.h"
#include "tarlix_theme.h"
#include "ui_images.h"

using namespace tarlix;
using namespace std::chrono_literals;

namespace {

constexpr int kProbeMs = 2;

double processCpuSeconds() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double rssMb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The configuration the client writes, with the stand-in's flood setting.
QString engineConfig(int linesPerSecond) {
  return QStringLiteral(R"({
    "log": {"level": "info", "timestamp": true},
    "dns": {"servers": [{"tag": "remote-dns", "address": "https://1.1.1.1/dns-query", "detour": "proxy"},
                        {"tag": "local-dns", "type": "local", "detour": "direct"}], "final": "remote-dns"},
    "inbounds": [{"type": "tun", "tag": "tun-in", "interface_name": "TarlixTun", "address": ["172.19.0.1/30"]}],
    "outbounds": [{"type": "vless", "tag": "proxy", "server": "127.0.0.1", "server_port": 24431},
                  {"type": "direct", "tag": "direct"}],
    "route": {"rules": [{"ip_is_private": true, "outbound": "direct"}], "final": "proxy"},
    "experimental": {"tarlix_standin": {"log_lines_per_second": %1, "traffic_interval_ms": 600000}}
  })")
      .arg(linesPerSecond);
}

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

double monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// The floor: a thread that sleeps kProbeMs at a time and measures the gaps
// between its wake-ups as the UI thread's probe does.
class FloorProbe {
 public:
  FloorProbe() : thread_([this] { loop(); }) {}
  ~FloorProbe() { stop(); }
  void setMeasuring(bool on) { measuring_ = on; }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  double longestGapMs() const { return longestGapMs_; }
  double longestBusyMs() const { return longestBusyMs_; }
  double cpuSeconds() const { return cpuMs_ / 1000.0; }

 private:
  void loop() {
    double lastWall = monotonicMs(), lastCpu = threadCpuMs();
    while (running_) {
      usleep(kProbeMs * 1000);
      const double wall = monotonicMs(), cpu = threadCpuMs();
      if (measuring_) {
        longestGapMs_ = std::max(longestGapMs_.load(), wall - lastWall - kProbeMs);
        longestBusyMs_ = std::max(longestBusyMs_.load(), cpu - lastCpu);
      }
      lastWall = wall;
      lastCpu = cpu;
      cpuMs_ = cpu;
    }
  }

  std::atomic<bool> running_{true};
  std::atomic<bool> measuring_{false};
  std::atomic<double> longestGapMs_{0}, longestBusyMs_{0}, cpuMs_{0};
  std::thread thread_;
};

QQuickItem* findList(QQuickItem* item) {
  if (!item) return nullptr;
  if (item->objectName() == QLatin1String("logList")) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findList(child)) return found;
  }
  return nullptr;
}

// Delegates that exist, and those of them shown in the list's viewport.
std::pair<int, int> builtRows(QQuickItem* list) {
  if (!list) return {0, 0};
  const qreal top = list->property("contentY").toReal();
  const qreal bottom = top + list->height();
  int alive = 0, inSight = 0;
  for (QQuickItem* row : list->property("contentItem").value<QQuickItem*>()->childItems()) {
    ++alive;
    if (row->isVisible() && row->y() + row->height() > top && row->y() < bottom) ++inSight;
  }
  return {alive, inSight};
}

struct Figures {
  long lines = 0;
  double longestStallMs = 0;
  double longestBusyMs = 0;
  double cpuPercent = 0;
  double rssFirstMb = 0, rssLastMb = 0;
  long modelUpdates = 0, frames = 0;
  int rowsAlive = 0, rowsInSight = 0, rowsHeld = 0;
  double floorStallMs = 0, floorBusyMs = 0;
};

QCoro::Task<Figures> run(QString mode, int linesPerSecond, int seconds) {
  HomeController home;
  std::unique_ptr<QQuickView> view;
  Figures figures;
  if (mode != QLatin1String("bare")) {
    view = std::make_unique<QQuickView>();
    prepareQmlEngine(*view->engine());
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->resize(920, 620);
    view->setInitialProperties({{"home", QVariant::fromValue(&home)}});
    view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Tarlix/screens/home/HomeShell.qml")));
    view->show();
    home.setSection(mode == QLatin1String("closed") ? QStringLiteral("dashboard") : QStringLiteral("logs"));
    QObject::connect(view.get(), &QQuickWindow::frameSwapped, [&] { ++figures.frames; });
    co_await QCoro::sleepFor(500ms);
    if (mode == QLatin1String("hidden")) view->hide();
    if (auto* logs = view->rootObject()->findChild<VpnLogsController*>(QStringLiteral("logsController"))) {
      QObject::connect(logs->model(), &EngineLogModel::rowsInserted, [&] { ++figures.modelUpdates; });
      QObject::connect(logs->model(), &EngineLogModel::modelReset, [&] { ++figures.modelUpdates; });
    }
  }

  QTemporaryDir root;
  WindowsVpnEngine::Options options;
  options.programCandidates = {QStringLiteral(TARLIX_BENCH_STANDIN_PROGRAM)};
  options.temporaryRoot = root.path();
  WindowsVpnEngine engine(options);
  QObject::connect(WindowsVpnEngine::globalLogStream(), &EngineLogStream::line, [&] { ++figures.lines; });

  QElapsedTimer clock;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(kProbeMs);
  qint64 lastTick = -1, longestGap = 0;
  double lastTickCpu = 0, longestBusy = 0;
  bool measuring = false;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    const double cpu = threadCpuMs();
    if (measuring && lastTick >= 0) {
      longestGap = std::max(longestGap, now - lastTick);
      longestBusy = std::max(longestBusy, cpu - lastTickCpu);
    }
    lastTick = now;
    lastTickCpu = cpu;
  });
  clock.start();
  probe.start();

  co_await engine.start(engineConfig(linesPerSecond));
  co_await QCoro::sleepFor(1s);
  FloorProbe floorProbe;
  const double cpuFirst = processCpuSeconds() - floorProbe.cpuSeconds();
  const qint64 firstNs = clock.nsecsElapsed();
  figures.rssFirstMb = rssMb();
  figures.frames = 0;
  figures.modelUpdates = 0;
  measuring = true;
  floorProbe.setMeasuring(true);
  co_await QCoro::sleepFor(std::chrono::seconds(seconds - 1));
  measuring = false;
  floorProbe.setMeasuring(false);
  floorProbe.stop();
  const double cpuLast = processCpuSeconds() - floorProbe.cpuSeconds();
  const double wall = (clock.nsecsElapsed() - firstNs) / 1e9;
  figures.rssLastMb = rssMb();
  if (view && view->rootObject()) {
    std::tie(figures.rowsAlive, figures.rowsInSight) = builtRows(findList(view->rootObject()));
    if (auto* logs = view->rootObject()->findChild<VpnLogsController*>(QStringLiteral("logsController"))) {
      figures.rowsHeld = logs->model()->rowCount();
    }
  }
  probe.stop();
  co_await engine.stop();
  figures.longestStallMs = std::max<qint64>(0, longestGap - kProbeMs * 1'000'000) / 1e6;
  figures.longestBusyMs = longestBusy;
  figures.cpuPercent = 100.0 * (cpuLast - cpuFirst) / wall;
  figures.floorStallMs = floorProbe.longestGapMs();
  figures.floorBusyMs = floorProbe.longestBusyMs();
  co_return figures;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  qputenv("TARLIX_STANDIN_NO_TUN", "1");
  QGuiApplication app(argc, argv);
  const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("open");
  const int rate = argc > 2 ? std::atoi(argv[2]) : 5000;
  const int seconds = std::max(2, argc > 3 ? std::atoi(argv[3]) : 60);
  if (!QStringList{"open", "closed", "hidden", "bare"}.contains(mode)) {
    std::fprintf(stderr, "usage: log_viewer_bench [open|closed|hidden|bare] [lines_per_second] [seconds]\n");
    return 2;
  }
  TarlixTheme::instance()->setMode(TarlixTheme::Mode::Dark);
  int status = 0;
  QTimer::singleShot(0, [&] {
    [](QString mode, int rate, int seconds, int& status) -> QCoro::Task<void> {
      const Figures f = co_await run(mode, rate, seconds);
      std::printf(
          "{\"mode\": \"%s\", \"lines_per_second\": %d, \"seconds\": %d, \"lines\": %ld, "
          "\"longest_stall_ms\": %.2f, \"longest_busy_cpu_ms\": %.2f, \"cpu_percent\": %.1f, \"rss_first_mb\": %.1f, \"rss_last_mb\": %.1f, "
          "\"rss_growth_mb\": %.2f, \"model_updates\": %ld, \"frames\": %ld, \"rows_held\": %d, "
          "\"rows_alive\": %d, \"rows_in_sight\": %d, \"floor_longest_stall_ms\": %.2f, "
          "\"floor_longest_busy_cpu_ms\": %.2f}\n",
          qPrintable(mode), rate, seconds, f.lines, f.longestStallMs, f.longestBusyMs, f.cpuPercent, f.rssFirstMb, f.rssLastMb,
          f.rssLastMb - f.rssFirstMb, f.modelUpdates, f.frames, f.rowsHeld, f.rowsAlive, f.rowsInSight, f.floorStallMs,
          f.floorBusyMs);
      std::fflush(stdout);
      if (f.lines == 0) status = 1;
      QCoreApplication::exit(status);
    }(mode, rate, seconds, status);
  });
  return app.exec();
}
