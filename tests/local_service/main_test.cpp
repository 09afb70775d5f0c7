// The tarlix-local-service program: command line, start, stop and restart.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <random>

#include "../engine_standin/child_process.h"
#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;
using tarlix::testing::Child;
using tarlix::testing::spawn;
namespace fs = std::filesystem;

// Runs the built service program as a child process and judges it by its exit code, its output and
// its HTTP answers. SetUp makes a directory per test, start launches the program on a database
// file there, and portOf reads from the child's output where it listens. A second start in the
// same test uses the same file, which is how persistence is checked.
class ServiceProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("tarlix-svc-main-" + std::to_string(rd()));
    fs::create_directories(dir_);
    db_ = (dir_ / "service.db").string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  Child start(std::vector<std::string> extra = {}) {
    // Port 0 lets the system pick a free port, so a test must learn the number through portOf.
    // Extra arguments go after these.
    std::vector<std::string> argv{TARLIX_LOCAL_SERVICE_PATH, "--db", db_, "--port", "0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return spawn(argv);
  }

  // The port from the first line, "[local-service] listening on http://127.0.0.1:PORT".
  static int portOf(Child& child) {
    // Failure is reported as port 0, which callers must rule out before connecting.
    if (!child.waitForLine("\n")) return 0;
    const std::string marker = "http://127.0.0.1:";
    const auto at = child.outBuffer.find(marker);
    // stoi stops at the first character that is no digit, so the rest of the output after the port
    // does no harm.
    return at == std::string::npos ? 0 : std::stoi(child.outBuffer.substr(at + marker.size()));
  }

  fs::path dir_;
  std::string db_;
};

TEST_F(ServiceProgramTest, BadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{}, 2},
      {{"--db"}, 2},
      {{"--port", "0"}, 2},
      {{"--db", "DB", "--port", "70000"}, 2},
      {{"--db", "DB", "--port", "x"}, 2},
      {{"--db", "DB", "--pay-mode", "cash"}, 2},
      {{"--db", "DB", "--device-limit", "-3"}, 2},
      {{"--db", "DB", "--unknown"}, 2},
      {{"--db", "DB", "--port", "0", "--bind", "0.0.0.0"}, 1},
      {{"--db", (fs::path("/nonexistent-dir") / "x" / "y.db").string(), "--port", "0"}, 1},
  };
  for (auto c : cases) {
    for (auto& a : c.args) {
      // The table writes DB where a valid path is meant, so that such a row fails for its other
      // arguments. The loop works on a copy of the row.
      if (a == "DB") a = db_;
    }
    std::vector<std::string> argv{TARLIX_LOCAL_SERVICE_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string err;
    EXPECT_EQ(spawn(argv).wait(nullptr, &err), c.code) << ::testing::PrintToString(c.args);
    EXPECT_FALSE(err.empty());
  }
}

TEST_F(ServiceProgramTest, ServesStopsOnSignalAndKeepsItsData) {
  Child first = start({"--update-enabled"});
  const int port = portOf(first);
  ASSERT_GT(port, 0) << first.outBuffer;
  std::string token;
  {
    httplib::Client client("127.0.0.1", port);
    auto reg = client.Post("/register", R"({"device_id": "dev-bin"})", "application/json");
    ASSERT_TRUE(reg);
    ASSERT_EQ(reg->status, 200);
    token = Json::parse(reg->body)["token"];
    auto update = client.Get("/app/update/windows?channel=prod");
    ASSERT_TRUE(update);
    EXPECT_EQ(Json::parse(update->body)["enabled"], true);
  }
  // The signal waits for this log line, so the requests made above are in the output before the
  // program is told to stop.
  ASSERT_TRUE(first.waitForLine("GET /app/update/windows 200"));
  kill(first.pid, SIGTERM);
  std::string out;
  EXPECT_EQ(first.wait(&out), 0);
  EXPECT_NE(out.find("POST /register 200"), std::string::npos) << out;
  // The token went out in the body of the register answer and must not show up in the log.
  EXPECT_EQ(out.find(token), std::string::npos);

  // The same database file is used, now without --update-enabled. The token issued by the first
  // process has to open the profile in this one.
  Child second = start();
  const int again = portOf(second);
  ASSERT_GT(again, 0);
  {
    httplib::Client client("127.0.0.1", again);
    auto profile = client.Get("/profile", {{"authorization", "Bearer " + token}});
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->status, 200);
    EXPECT_EQ(Json::parse(profile->body)["device_id"], "dev-bin");
  }
  kill(second.pid, SIGINT);
  EXPECT_EQ(second.wait(), 0);
}

}  // namespace
