// A local service on a free loopback port with its own SQLite file and a
// clock the test moves by hand.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "local_service.h"

namespace tarlix::local::test {

using Json = nlohmann::ordered_json;

// Runs a LocalService inside the test process and talks to it over real HTTP. SetUp makes a
// directory and startService builds the service from options that point back into the fixture: the
// database file, the clock and the log sink. The request helpers turn what the client returns into
// a Reply, so tests compare a status, parsed JSON or an error code. Directory, clock and collected
// log lines outlive a restart, while the service and the client are built anew.
struct Reply {
  int status = 0;
  Json json;
  std::string body;
  // Arrays and unparsable bodies give an empty string, because value() throws on anything but an
  // object.
  std::string error() const { return json.is_object() ? json.value("error", "") : ""; }
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("tarlix-svc-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    startService();
  }

  void TearDown() override {
    // The service goes first: its file lies in the directory removed below, and its callbacks use
    // members of this object.
    stopService();
    // With an error code, remove_all reports a failure there and does not throw out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Override to change options. It runs on each start, restarts included, after the defaults are
  // filled in, so it can replace any of them.
  virtual void adjust(ServiceOptions&) {}

  void startService() {
    ServiceOptions o;
    o.dbPath = (dir_ / "service.db").string();
    o.clock = [this] { return now_.load(); };
    o.log = [this](const std::string& line) {
      // Log lines may come from the service's own threads while the test thread reads them, so
      // both sides take this lock.
      std::lock_guard lock(logMutex_);
      logLines_.push_back(line);
    };
    adjust(o);
    service_ = std::make_unique<LocalService>(o);
    service_->start(0);
    // The client is made after start because the port is known only then, and a restart may bring
    // a different one.
    client_ = std::make_unique<httplib::Client>("127.0.0.1", service_->port());
    // Each request opens its own connection, so no idle one lingers when the service is stopped.
    client_->set_keep_alive(false);
  }

  void stopService() {
    client_.reset();
    service_.reset();
  }

  void restartService() {
    stopService();
    startService();
  }

  static httplib::Headers headers(const std::string& token) {
    httplib::Headers h;
    if (!token.empty()) h.emplace("authorization", "Bearer " + token);
    return h;
  }

  static Reply reply(const httplib::Result& r) {
    Reply out;
    if (!r) {
      // A request without an answer fails the test here but does not stop it. The caller gets
      // status 0 and null JSON.
      ADD_FAILURE() << "no answer: " << httplib::to_string(r.error());
      return out;
    }
    out.status = r->status;
    out.body = r->body;
    // Exceptions are turned off, so a body that is no JSON, such as a page, becomes a discarded
    // value and stays readable in body.
    out.json = Json::parse(r->body, nullptr, false);
    return out;
  }

  Reply get(const std::string& path, const std::string& token = "") {
    return reply(client_->Get(path.c_str(), headers(token)));
  }
  Reply postRaw(const std::string& path, const std::string& body, const std::string& token = "") {
    return reply(client_->Post(path.c_str(), headers(token), body, "application/json"));
  }
  Reply post(const std::string& path, const Json& body = Json::object(), const std::string& token = "") {
    return postRaw(path, body.dump(), token);
  }
  Reply patch(const std::string& path, const Json& body, const std::string& token = "") {
    return reply(client_->Patch(path.c_str(), headers(token), body.dump(), "application/json"));
  }
  Reply del(const std::string& path, const Json& body, const std::string& token = "") {
    return reply(client_->Delete(path.c_str(), headers(token), body.dump(), "application/json"));
  }
  Reply postForm(const std::string& path, const httplib::Params& form) {
    return reply(client_->Post(path.c_str(), form));
  }

  // Registers a device and returns its session token.
  std::string registerDevice(const std::string& deviceId) {
    Reply r = post("/register", Json{{"device_id", deviceId}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json.value("token", "");
  }

  std::string accountOf(const std::string& token) { return get("/profile", token).json.value("account_id", ""); }

  // Signs a device in through the messenger bot as the given messenger user.
  Reply telegramLogin(const std::string& deviceId, const std::string& telegramId, const std::string& name = "") {
    // Three steps: the device gets a code, the development endpoint plays the user pressing the
    // button in the bot, and the device trades the code for a session. The last reply is returned
    // unchecked, for the caller to judge.
    Reply start = post("/auth/telegram/start", Json{{"device_id", deviceId}});
    EXPECT_EQ(start.status, 200) << start.body;
    const std::string code = start.json.value("code", "");
    Reply pressed = post("/dev/telegram/confirm", Json{{"code", code}, {"telegram_id", telegramId}, {"display_name", name}});
    EXPECT_EQ(pressed.status, 200) << pressed.body;
    return post("/auth/telegram/confirm", Json{{"device_id", deviceId}, {"code", code}});
  }

  std::string googleIdToken(const std::string& email) {
    return post("/dev/google/id-token", Json{{"email", email}, {"name", "G User"}}).json.value("id_token", "");
  }

  void advance(std::int64_t seconds) { now_ += seconds; }

  std::vector<std::string> logLines() {
    std::lock_guard lock(logMutex_);
    return logLines_;
  }

  std::filesystem::path dir_;
  // Atomic because the service reads the clock through its callback while advance may change it.
  std::atomic<std::int64_t> now_{1767225600};  // 2026-01-01T00:00:00Z
  std::unique_ptr<LocalService> service_;
  std::unique_ptr<httplib::Client> client_;
  std::mutex logMutex_;
  std::vector<std::string> logLines_;
};

}  // namespace tarlix::local::test
