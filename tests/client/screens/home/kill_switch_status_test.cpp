// The dashboard's kill switch line follows the host's answer after every
// change of the connection status; only while no tunnel runs and the host
// blocks nothing does the stored setting say that it comes with the next
// connection.

#include "screens/home/home_controller.h"
#include "screens/home/kill_switch_status.h"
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
  HomeController home;
  HostStateChannel channel;
  channel.answers.push_back(state(false));
  new KillSwitchStatusWatcher(&home, &channel);
  EXPECT_EQ(home.killSwitchText(), "Kill Switch: выключен");

  struct Step {
    VpnStatus status;
    MethodReply answer;
    const char* text;
  } steps[] = {
      {VpnStatus::connecting, state(false), "Kill Switch: выключен"},
      {VpnStatus::connected, state(true, "strict"), "Kill Switch: включён (строгий режим)"},
      {VpnStatus::disconnected, state(false), "Kill Switch: выключен"},
      {VpnStatus::connected, state(true, "standard"), "Kill Switch: включён (стандартный режим)"},
      {VpnStatus::disconnected, state(true, "unknown"), "Kill Switch: включён (оставлен прошлым запуском)"},
      {VpnStatus::connected, MethodReply::error("bad_args", "x"), "Kill Switch: состояние неизвестно"},
      {VpnStatus::disconnected, state(true), "Kill Switch: включён (оставлен прошлым запуском)"},
      {VpnStatus::connecting, MethodReply::success(true), "Kill Switch: выключен"},
  };
  for (const auto& step : steps) {
    channel.answers.push_back(step.answer);
    home.setStatus(step.status);
    EXPECT_EQ(home.killSwitchText(), QString::fromUtf8(step.text));
  }
  for (const auto& method : channel.methods) EXPECT_EQ(method, "killSwitchState");
}

TEST(KillSwitchStatus, WithTheSettingOnTheLineSaysItComesWithTheNextConnection) {
  HomeController home;
  HostStateChannel channel;
  bool settingOn = true;
  channel.answers.push_back(state(false));
  new KillSwitchStatusWatcher(&home, &channel, [&] { return settingOn; });
  EXPECT_EQ(home.killSwitchText(), "Kill Switch: включится при подключении");

  struct Step {
    VpnStatus status;
    bool setting;
    MethodReply answer;
    const char* text;
  } steps[] = {
      {VpnStatus::connecting, true, state(false), "Kill Switch: включится при подключении"},
      // While connected the host's answer alone counts, also when it says off.
      {VpnStatus::connected, true, state(true, "standard"), "Kill Switch: включён (стандартный режим)"},
      {VpnStatus::disconnected, true, state(false), "Kill Switch: включится при подключении"},
      {VpnStatus::connected, true, state(false), "Kill Switch: выключен"},
      // A block left behind with no tunnel is the host's to report.
      {VpnStatus::disconnected, true, state(true, "strict"), "Kill Switch: включён (строгий режим)"},
      {VpnStatus::connected, false, state(false), "Kill Switch: выключен"},
      {VpnStatus::disconnected, false, state(false), "Kill Switch: выключен"},
      {VpnStatus::connecting, true, MethodReply::error("bad_args", "x"), "Kill Switch: состояние неизвестно"},
  };
  for (const auto& step : steps) {
    settingOn = step.setting;
    channel.answers.push_back(step.answer);
    home.setStatus(step.status);
    EXPECT_EQ(home.killSwitchText(), QString::fromUtf8(step.text));
  }

  // Turned on in "Настройки" while disconnected: back on the dashboard the
  // line follows.
  home.setSection(QStringLiteral("settings"));
  settingOn = true;
  channel.answers.push_back(state(false));
  home.setSection(QStringLiteral("dashboard"));
  EXPECT_EQ(home.killSwitchText(), "Kill Switch: включится при подключении");
}

TEST(KillSwitchStatus, AHostWithoutTheQueryGivesAnUnknownStateAndNoChannelNoLine) {
  HomeController home;
  HostStateChannel channel;  // answers not-implemented
  new KillSwitchStatusWatcher(&home, &channel);
  EXPECT_EQ(home.killSwitchText(), "Kill Switch: состояние неизвестно");

  HomeController alone;
  new KillSwitchStatusWatcher(&alone, nullptr);
  alone.setStatus(VpnStatus::connected);
  EXPECT_TRUE(alone.killSwitchText().isEmpty());
}

}  // namespace
}  // namespace tarlix
