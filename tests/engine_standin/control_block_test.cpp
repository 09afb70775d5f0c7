// The stand-in's control block (engine_standin/control_block.h): a
// configuration with a top-level "test" object makes the stand-in behave as
// the object says instead of checking the configuration.
#include <gtest/gtest.h>

#include "child_process.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tarlix::testing::Child;

// Each test gets its own folder: configWith builds the configuration text, run stores it there and
// starts the program on it, and the Child that comes back must be ended with wait(), which
// collects the exit code, reaps the process and closes both pipes.
class ControlBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("tarlix-vpn-standin-control-" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The configuration text with `control` as its "test" object.
  static std::string configWith(const std::string& control) {
    // The argument is pasted in as it is, so it must be a complete JSON value: a string needs its
    // own quotes, as in R"("stay")" further down.
    return R"({"outbounds":[{"type":"direct","tag":"direct"}],"test":)" + control + "}";
  }
  // The file name is fixed, so a second call replaces the first text. Tests that loop therefore
  // wait for one child before they start the next.
  std::string write(const std::string& text) {
    const auto path = dir_ / "config.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a child can open it.
    std::ofstream(path) << text;
    return path.string();
  }
  Child run(const std::string& configText) {
    return tarlix::testing::spawn({TARLIX_ENGINE_STANDIN_PATH, "run", "-c", write(configText)});
  }
  fs::path dir_;
};

// Whether `pid` ignores SIGTERM, from its signal masks in /proc.
bool ignoresTerminate(pid_t pid) {
  // If the process is already gone the file does not open and the result is false, so callers
  // first wait for a line that shows the child has reached its mode.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigIgn:", 0) != 0) continue;
    // "SigIgn:" is 7 characters long; stoull skips the blank after it and reads the rest as
    // hexadecimal.
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    // Signal n is bit n - 1: SIGTERM is 15, so a process that ignores it has bit 14 (0x4000) set.
    return (mask >> (SIGTERM - 1)) & 1U;
  }
  return false;
}

TEST_F(ControlBlockTest, ExitModeEndsWithTheGivenCode) {
  struct Case {
    const char* control;
    int code;
  } cases[] = {
      {R"({"mode":"exit","code":1,"delay_ms":50})", 1},
      {R"({"mode":"exit","code":0})", 0},
      {R"({"mode":"exit","code":3})", 3},
      {R"({"mode":"exit"})", 0},
  };
  for (const auto& c : cases) {
    std::string out, err;
    EXPECT_EQ(run(configWith(c.control)).wait(&out, &err), c.code) << c.control;
    EXPECT_EQ(out, "") << c.control;
    EXPECT_EQ(err, "") << c.control;
  }
}

TEST_F(ControlBlockTest, StayModePrintsReadyAndEndsOnTerminate) {
  // An empty object and an unknown mode must both behave like "stay".
  for (const char* control : {R"({"mode":"stay"})", R"({})", R"({"mode":"something else"})"}) {
    Child child = run(configWith(control));
    ASSERT_TRUE(child.waitForLine("ready\n")) << control;
    EXPECT_FALSE(ignoresTerminate(child.pid)) << control;
    ::kill(child.pid, SIGTERM);
    std::string out;
    // Death by the signal itself is reported as 128 + 15 = 143.
    EXPECT_EQ(child.wait(&out), 128 + SIGTERM) << control;
    EXPECT_EQ(out, "ready\n") << control;
  }
}

TEST_F(ControlBlockTest, IgnoreTermModeOutlivesTerminateUntilKilled) {
  Child child = run(configWith(R"({"mode":"ignore_term"})"));
  // The signal may only be sent after this line; before it, the child might not ignore SIGTERM
  // yet.
  ASSERT_TRUE(child.waitForLine("ignoring terminate\n"));
  // SIGKILL follows at once below, so the ignored SIGTERM is checked in the signal mask instead of
  // by watching the child survive.
  EXPECT_TRUE(ignoresTerminate(child.pid));
  ::kill(child.pid, SIGTERM);
  ::kill(child.pid, SIGKILL);
  EXPECT_EQ(child.wait(), 128 + SIGKILL);
}

TEST_F(ControlBlockTest, LinesModePrintsNumberedPaddedLines) {
  struct Case {
    // The last case gives 253890 bytes, more than a default Linux pipe holds (65536), so the child
    // can finish only while wait() keeps reading.
    int count, width;
  } cases[] = {{0, 0}, {3, 0}, {2, 5}, {5000, 40}};
  for (const auto& c : cases) {
    const std::string control = R"({"mode":"lines","count":)" + std::to_string(c.count) +
                                R"(,"width":)" + std::to_string(c.width) + "}";
    std::string out;
    EXPECT_EQ(run(configWith(control)).wait(&out), 0) << control;
    std::string expected;
    const std::string pad = c.width > 0 ? " " + std::string(static_cast<std::size_t>(c.width), 'x') : "";
    for (int i = 0; i < c.count; ++i) expected += "line " + std::to_string(i) + pad + "\n";
    EXPECT_EQ(out, expected) << control;
  }
}

TEST_F(ControlBlockTest, LinesModeCanStayAfterwards) {
  Child child = run(configWith(R"({"mode":"lines","count":2,"then":"stay"})"));
  ASSERT_TRUE(child.waitForLine("line 1\n"));
  ::kill(child.pid, SIGTERM);
  std::string out;
  // 143 instead of 0 shows that the child was still running after its last line.
  EXPECT_EQ(child.wait(&out), 128 + SIGTERM);
  EXPECT_EQ(out, "line 0\nline 1\n");
}

TEST_F(ControlBlockTest, PartialModeSplitsLinesAcrossWrites) {
  std::string out, err;
  EXPECT_EQ(run(configWith(R"({"mode":"partial","linger_ms":0})")).wait(&out, &err), 0);
  // Reading to the end joins the separate writes, so this checks the bytes and their order, not
  // where they were split.
  EXPECT_EQ(out, "h\xc3\xa9llo world\r\nsecond\r\nthird\ntail without end");
  EXPECT_EQ(err, "err one\nerr two\n");
}

TEST_F(ControlBlockTest, ArgsModePrintsArgumentsFolderAndConfiguration) {
  const std::string config = configWith(R"({"mode":"args"})");
  // The path is part of the expected output, so the test writes the file itself instead of calling
  // run().
  const std::string path = write(config);
  Child child = tarlix::testing::spawn({TARLIX_ENGINE_STANDIN_PATH, "run", "-c", path});
  char cwd[4096] = {0};
  // spawn() does not change the folder, so the child works in the same one as this process.
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  const std::string expected =
      "arg=run\narg=-c\narg=" + path + "\ncwd=" + std::string(cwd) + "\nconfig=" + config + "\n";
  // The configuration is printed last; once it is here the output is complete and the signal
  // cannot cut it short.
  ASSERT_TRUE(child.waitForLine("config=" + config + "\n"));
  ::kill(child.pid, SIGTERM);
  std::string out;
  EXPECT_EQ(child.wait(&out), 128 + SIGTERM);
  EXPECT_EQ(out, expected);
}

// A value of the wrong kind or out of bounds ends the stand-in with one
// error line naming it, before anything runs: no abort, no large allocation.
TEST_F(ControlBlockTest, BadValuesAreRefusedWithAClearLine) {
  struct Case {
    const char* control;
    // The field path that the error line must contain.
    const char* named;
  } cases[] = {
      {R"({"mode":"lines","count":2,"width":2000000000})", "test.width"},
      {R"({"mode":"lines","count":2,"width":-1})", "test.width"},
      {R"({"mode":"lines","count":"many"})", "test.count"},
      {R"({"mode":"lines","count":18446744073709551615})", "test.count"},
      {R"({"mode":"lines","count":1,"then":true})", "test.then"},
      {R"({"mode":"lines","count":1,"then":"later"})", "test.then"},
      {R"({"mode":"exit","code":"1"})", "test.code"},
      {R"({"mode":"exit","code":256})", "test.code"},
      {R"({"mode":"exit","delay_ms":1.5})", "test.delay_ms"},
      {R"({"mode":"exit","delay_ms":-5})", "test.delay_ms"},
      {R"({"mode":"partial","linger_ms":null})", "test.linger_ms"},
      {R"({"mode":["exit"]})", "test.mode"},
  };
  for (const auto& c : cases) {
    std::string out, err;
    EXPECT_EQ(run(configWith(c.control)).wait(&out, &err), 1) << c.control << "\n" << err;
    EXPECT_EQ(out, "") << c.control;
    EXPECT_NE(err.find("FATAL"), std::string::npos) << c.control << "\n" << err;
    EXPECT_NE(err.find(c.named), std::string::npos) << c.control << "\n" << err;
    // Exactly one line end means one error line and nothing after it.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.control << "\n" << err;
  }
  // The bounds themselves are accepted.
  std::string out;
  EXPECT_EQ(run(configWith(R"({"mode":"lines","count":1,"width":1048576})")).wait(&out), 0);
  // 8 + 1048576 = 1048584 bytes, again far more than a pipe holds.
  EXPECT_EQ(out.size(), std::string("line 0 \n").size() + 1048576);
  // 255 is the largest code an exit status can carry. The "then" given here must not keep exit
  // mode running.
  EXPECT_EQ(run(configWith(R"({"mode":"exit","code":255,"then":"stay"})")).wait(), 255);
}

// Only an object under "test" is a control block; anything else is checked
// like every other configuration.
TEST_F(ControlBlockTest, OtherTestValuesAreCheckedAsConfiguration) {
  for (const char* value : {R"("stay")", "1", "[]", "null"}) {
    std::string out, err;
    // The text from configWith has only a direct outbound, so checking it must fail with 1,
    // whereas stay mode would not end by itself.
    EXPECT_EQ(run(configWith(value)).wait(&out, &err), 1) << value;
    EXPECT_EQ(out.find("ready"), std::string::npos) << value;
    EXPECT_NE(err.find("FATAL"), std::string::npos) << value << "\n" << err;
  }
}

}  // namespace
