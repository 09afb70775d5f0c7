// The kill switch line follows the host's answer after every change of the
// connection state, never the stored setting; the dashboard shows it.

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
