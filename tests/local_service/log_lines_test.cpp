// The request log as a log reader shows it: characters that readers take as
// a line break or that reorder the text around them arrive escaped.
#include "service_fixture.h"
#include "util.h"

namespace tarlix::local::test {
namespace {

TEST(LogSafe, EscapesLineBreaksAndBidirectionalControls) {
  struct Case {
    const char* name;
    // Literals are split after some hex escapes, as in "\x85" "b", because a hex escape takes in
    // any hex digits that follow it and b is one.
    std::string text;
    std::string logged;
  } cases[] = {
      {"next line (NEL)", "a\xC2\x85" "b", "a\\u0085b"},
      {"line separator", "a\xE2\x80\xA8" "b", "a\\u2028b"},
      {"paragraph separator", "a\xE2\x80\xA9" "b", "a\\u2029b"},
      {"right-to-left override", "invoice\xE2\x80\xAE" "fdp.exe", "invoice\\u202efdp.exe"},
      {"left-to-right embedding", "\xE2\x80\xAA" "x", "\\u202ax"},
      {"isolates", "\xE2\x81\xA6" "x" "\xE2\x81\xA9", "\\u2066x\\u2069"},
      {"right-to-left mark", "\xE2\x80\x8F" "x", "\\u200fx"},
      {"Arabic letter mark", "\xD8\x9C" "x", "\\u061cx"},
      {"other C1 control", "\xC2\x9B" "2J", "\\u009b2J"},
      {"C0 controls as before", "a\r\nb\x1b\x7f\\", "a\\x0d\\x0ab\\x1b\\x7f\\\\"},
      {"ordinary text stays", "Привет, мир \xF0\x9F\x8C\x8D \xC2\xA0\xE2\x80\x94", "Привет, мир \xF0\x9F\x8C\x8D \xC2\xA0\xE2\x80\x94"},
      {"zero-width joiner stays", "\xE2\x80\x8D", "\xE2\x80\x8D"},
      {"bytes that are no UTF-8 stay", "\xC2\xFF\xE2\x80", "\xC2\xFF\xE2\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(logSafe(c.text), c.logged) << c.name;
}

class LogLinesTest : public ServiceTest {};

TEST_F(LogLinesTest, RequestPathsCannotBreakOrReorderTheLine) {
  ASSERT_TRUE(client_->Get("/x%C2%85%E2%80%A8%E2%80%A9[local-service]%20GET%20/forged%20200%E2%80%AEtxt.exe"));
  stopService();
  bool sawIt = false;
  for (const auto& line : logLines()) {
    for (const char* raw : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAE"})
      EXPECT_EQ(line.find(raw), std::string::npos) << line;
    // The forged text stays inside one line, which ends with the real status 404. Finding the
    // whole line also shows that the checks above ran on this request.
    sawIt = sawIt ||
            line == "[local-service] GET /x\\u0085\\u2028\\u2029[local-service] GET /forged 200\\u202etxt.exe 404";
  }
  EXPECT_TRUE(sawIt);
}

}  // namespace
}  // namespace tarlix::local::test
