// The local service's connection configs read by the client's own code
// (through tarlixctl), turned into engine configurations and run by the
// engine stand-in.
#include <fstream>

#include "../engine_standin/child_process.h"
#include "../local_service/service_fixture.h"

namespace tarlix::local::test {
namespace {

using tarlix::testing::Child;
using tarlix::testing::spawn;

struct ToolRun {
  int code;
  std::string out, err;
};

ToolRun tarlixctl(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv{TARLIXCTL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  ToolRun run;
  // The input is handed to the child by spawn, and wait collects both output streams along with
  // the exit code.
  run.code = spawn(argv, {}, input).wait(&run.out, &run.err);
  return run;
}

class PipelineTest : public ServiceTest {
 protected:
  void SetUp() override {
    // The service must be running before a device can be registered with it.
    ServiceTest::SetUp();
    token_ = registerDevice("dev-pipeline");
  }

  Json configAnswer(const Json& body = Json{{"platform", "windows"}}) {
    Reply r = post("/get-config", body, token_);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json;
  }

  // The client's engine configuration for an offer's service config.
  std::string engineFile(const std::string& serviceConfig, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{"engine-config"};
    args.insert(args.end(), options.begin(), options.end());
    ToolRun built = tarlixctl(args, serviceConfig);
    EXPECT_EQ(built.code, 0) << built.err;
    // The counter gives each configuration its own file, so a later one does not overwrite the
    // file of an engine that is still running.
    const auto path = dir_ / ("config-" + std::to_string(files_++) + ".json");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before an engine opens it.
    std::ofstream(path) << built.out;
    return path.string();
  }

  Child engine(const std::string& file) {
    return spawn({TARLIX_ENGINE_STANDIN_PATH, "run", "-c", file}, {{"TARLIX_STANDIN_NO_TUN", "1"}});
  }

  static std::string offerConfig(const Json& answer, std::size_t i) {
    // The config is a string holding JSON text, not a nested object, and is passed on as it is.
    return answer["protocol_options"][i]["engine_configs"]["libbox"]["config"].get<std::string>();
  }

  std::string token_;
  int files_ = 0;
};

TEST_F(PipelineTest, ClientReadsTheOffersInPriorityOrder) {
  struct Case {
    Json body;
    bool mock;
  } cases[] = {{Json{{"platform", "windows"}}, false}, {Json{{"platform", "windows"}, {"mock", true}}, true}};
  for (const auto& c : cases) {
    // The offers command gets the whole answer, unlike the other commands used here, which take
    // the config of a single offer.
    ToolRun run = tarlixctl({"offers"}, configAnswer(c.body).dump());
    ASSERT_EQ(run.code, 0) << run.err;
    const Json read = Json::parse(run.out);
    EXPECT_EQ(read["server_id"], "fi-hel-1");
    EXPECT_EQ(read["country"], "fi");
    ASSERT_EQ(read["offers"].size(), 3u);
    const char* ids[] = {"vless-reality", "hysteria2", "shadowsocks-2022"};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(read["offers"][i]["id"], ids[i]);
      EXPECT_EQ(read["offers"][i]["looks_mock"], c.mock);
    }
    EXPECT_EQ(read["offers"][1]["requires_udp"], true);
  }
}

TEST_F(PipelineTest, EveryOfferRunsInTheEngineStandIn) {
  const Json answer = configAnswer();
  const std::vector<std::vector<std::string>> optionSets{
      {},
      {"--no-allow-lan"},
      {"--domain", ".Corp.test", "--cidr", "10.1.2.3", "--app", "/opt/tool/bin/tool"},
  };
  // Offers and option sets are combined in full, so an option that breaks just one protocol is
  // still found.
  for (std::size_t i = 0; i < answer["protocol_options"].size(); ++i) {
    for (const auto& options : optionSets) {
      Child child = engine(engineFile(offerConfig(answer, i), options));
      ASSERT_TRUE(child.waitForLine("sing-box started")) << i;
      // The signal comes only after the start message, so exit code 0 stands for a clean stop of a
      // running engine.
      kill(child.pid, SIGTERM);
      std::string out, err;
      EXPECT_EQ(child.wait(&out, &err), 0) << out << err;
      EXPECT_NE(out.find("[proxy]: server 127.0.0.1:"), std::string::npos) << out;
    }
  }
}

TEST_F(PipelineTest, EarlyExitSettingReachesTheEngine) {
  ASSERT_EQ(post("/dev/settings",
                 Json{{"config", {{"early_exit", {{"vless-reality", {{"exit_after_ms", 0}, {"exit_code", 3}}}}}}}})
                .status,
            200);
  // The answer is fetched after the setting is changed, because the early exit travels inside the
  // offer's config.
  const Json answer = configAnswer();
  std::string out, err;
  // No signal is sent. The engine ends by itself, and code 3 is the one set above, so the value
  // came through the service, the tool and the engine file.
  EXPECT_EQ(engine(engineFile(offerConfig(answer, 0))).wait(&out, &err), 3) << out << err;

  // The next offer, the fallback, runs.
  Child fallback = engine(engineFile(offerConfig(answer, 1)));
  ASSERT_TRUE(fallback.waitForLine("sing-box started"));
  kill(fallback.pid, SIGTERM);
  EXPECT_EQ(fallback.wait(), 0);
}

TEST_F(PipelineTest, KillSwitchKeepsTheServerEndpointsReachable) {
  const Json answer = configAnswer(Json{{"server_id", "nl-ams-1"}});
  // The ports follow the order of the offers, so endpoint i is checked against the offer with the
  // same index.
  const std::int64_t ports[] = {24431, 25431, 26431};
  for (std::size_t i = 0; i < 3; ++i) {
    ToolRun run = tarlixctl({"killswitch-endpoints"}, offerConfig(answer, i));
    ASSERT_EQ(run.code, 0) << run.err;
    const Json endpoints = Json::parse(run.out);
    // This has to stop the test, since indexing an empty constant array below would be undefined.
    ASSERT_FALSE(endpoints.empty()) << run.out;
    EXPECT_EQ(endpoints[0]["ip"], "127.0.0.1");
    EXPECT_EQ(endpoints[0]["port"], ports[i]);
  }
}

}  // namespace
}  // namespace tarlix::local::test
