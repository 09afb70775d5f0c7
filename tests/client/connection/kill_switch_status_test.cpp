// The kill switch line follows the host's answer after every change of the
// connection state; only while no tunnel runs and the host blocks nothing
// does the stored setting say that it comes with the next connection.

#include "connection/connection_status.h"
#include "connection/kill_switch_status.h"
#include "screens/home/home_controller.h"
#include "services/method_channel.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <deque>

namespace tarlix {
namespace {

// Answers killSwitchState from a queue; an empty queue answers like a
// channel without a host.
class HostStateChannel : public MethodChannel {
 public:
  QString name() const override { return QStringLiteral("vpn/native"); }
  QCoro::Task<MethodReply> invokeMethod(QString method, QVariant) override {
    methods.push_back(method);
    if (answers.empty()) co_return MethodReply::notImplemented();
    MethodReply reply = answers.front();
    answers.pop_front();
    co_return reply;
  }
  void setMethodCallHandler(Handler) override {}

  std::deque<MethodReply> answers;
  QStringList methods;
};

MethodReply state(bool armed, const char* mode = nullptr) {
  QVariantMap map{{"armed", armed}};
  if (mode) map.insert("mode", mode);
  return MethodReply::success(map);
}

TEST(KillSwitchStatus, TheLineIsTheHostsAnswerAfterEveryStatusChange) {
  ConnectionStatus status;
  HomeController home(&status);
  HostStateChannel channel;
  channel.answers.push_back(state(false));
  new KillSwitchStatusWatcher(&status, &channel);
  EXPECT_EQ(home.killSwitchText(), "Kill Switch: выключен");

  struct Step {
    ConnectionState state;
    MethodReply answer;
    const char* text;
  } steps[] = {
      {ConnectionState::Connecting, state(false), "Kill Switch: выключен"},
      {ConnectionState::Connected, state(true, "strict"), "Kill Switch: включён (строгий режим)"},
      {ConnectionState::Disconnected, state(false), "Kill Switch: выключен"},
      {ConnectionState::Connected, state(true, "standard"), "Kill Switch: включён (стандартный режим)"},
      {ConnectionState::Disconnected, state(true, "unknown"), "Kill Switch: включён (оставлен прошлым запуском)"},
      {ConnectionState::Connected, MethodReply::error("bad_args", "x"), "Kill Switch: состояние неизвестно"},
      {ConnectionState::Disconnected, state(true), "Kill Switch: включён (оставлен прошлым запуском)"},
      {ConnectionState::Connecting, MethodReply::success(true), "Kill Switch: выключен"},
  };
  for (const auto& step : steps) {
    channel.answers.push_back(step.answer);
    status.setState(step.state);
    EXPECT_EQ(home.killSwitchText(), QString::fromUtf8(step.text));
  }
  for (const auto& method : channel.methods) EXPECT_EQ(method, "killSwitchState");
}

TEST(KillSwitchStatus, WithTheSettingOnTheLineSaysItComesWithTheNextConnection) {
  ConnectionStatus status;
  HomeController home(&status);
  HostStateChannel channel;
  bool settingOn = true;
  channel.answers.push_back(state(false));
  auto* watcher = new KillSwitchStatusWatcher(&status, &channel, [&] { return settingOn; });
  EXPECT_EQ(home.killSwitchText(), "Kill Switch: включится при подключении");

  struct Step {
    ConnectionState state;
    bool setting;
    MethodReply answer;
    const char* text;
  } steps[] = {
      {ConnectionState::Connecting, true, state(false), "Kill Switch: включится при подключении"},
      // While connected the host's answer alone counts, also when it says off.
      {ConnectionState::Connected, true, state(true, "standard"), "Kill Switch: включён (стандартный режим)"},
      {ConnectionState::Disconnected, true, state(false), "Kill Switch: включится при подключении"},
      {ConnectionState::Connected, true, state(false), "Kill Switch: выключен"},
      // A block left behind with no tunnel is the host's to report.
      {ConnectionState::Disconnected, true, state(true, "strict"), "Kill Switch: включён (строгий режим)"},
      {ConnectionState::Connected, false, state(false), "Kill Switch: выключен"},
      {ConnectionState::Disconnected, false, state(false), "Kill Switch: выключен"},
      {ConnectionState::Connecting, true, MethodReply::error("bad_args", "x"), "Kill Switch: состояние неизвестно"},
  };
  for (const auto& step : steps) {
    settingOn = step.setting;
    channel.answers.push_back(step.answer);
    status.setState(step.state);
    EXPECT_EQ(home.killSwitchText(), QString::fromUtf8(step.text));
  }

  // Turned on in "Настройки" while disconnected: the settings change asks
  // again and the line follows.
  status.setState(ConnectionState::Disconnected);
  settingOn = true;
  channel.answers.push_back(state(false));
  watcher->refresh();
  EXPECT_EQ(home.killSwitchText(), "Kill Switch: включится при подключении");
}

TEST(KillSwitchStatus, AHostWithoutTheQueryGivesAnUnknownStateAndNoChannelNoLine) {
  ConnectionStatus status;
  HomeController home(&status);
  HostStateChannel channel;  // answers not-implemented
  new KillSwitchStatusWatcher(&status, &channel);
  EXPECT_EQ(home.killSwitchText(), "Kill Switch: состояние неизвестно");

  ConnectionStatus aloneStatus;
  HomeController alone(&aloneStatus);
  new KillSwitchStatusWatcher(&aloneStatus, nullptr);
  aloneStatus.setState(ConnectionState::Connected);
  EXPECT_TRUE(alone.killSwitchText().isEmpty());
}

}  // namespace
}  // namespace tarlix
