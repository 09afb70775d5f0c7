// tarlixctl country: the naming of a server's country text, run as a child
// process.

#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

// Starts the tarlixctl program with its country command and compares its standard output, byte for
// byte, with one line of JSON. country() turns a list of words into one run and hands back the
// exit code and both output streams, which the tests then compare. A run that does not finish
// normally keeps the exit code -1, which matches no expected code.
struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

Outcome country(const QStringList& words) {
  QProcess process;
  process.start(QStringLiteral(TARLIXCTL_PATH), QStringList{QStringLiteral("country")} + words);
  process.closeWriteChannel();
  Outcome run;
  // waitForFinished also returns false when the program could not be started, so a wrong path ends
  // here too. The kill and second wait end a child that is still running before the QProcess is
  // destroyed.
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
    process.kill();
    process.waitForFinished();
    ADD_FAILURE() << "tarlixctl did not finish normally";
    return run;
  }
  run.exitCode = process.exitCode();
  run.out = process.readAllStandardOutput().toStdString();
  run.err = process.readAllStandardError().toStdString();
  return run;
}

TEST(TarlixctlCountry, NamesTheCountry) {
  // Each word is passed as its own argument and the program joins them with one blank: the three
  // Bosnia words give a text that keeps its outer blanks, and a key that is trimmed, lower case
  // and has "and" for "&".
  struct Case {
    QStringList words;
    const char* expected;
  } cases[] = {
      {{QStringLiteral("ГЕРМАНИЯ")},
       R"({"text":"ГЕРМАНИЯ","key":"германия","code":"de","label":"Германия","emoji":"🇩🇪","flag_url":"https://flagcdn.com/w80/de.png"})"},
      {{QStringLiteral(" Bosnia"), QStringLiteral("&"), QStringLiteral("Herzegovina ")},
       R"({"text":" Bosnia & Herzegovina ","key":"bosnia and herzegovina","code":"ba","label":"Босния и Герцеговина","emoji":"🇧🇦","flag_url":"https://flagcdn.com/w80/ba.png"})"},
      {{QStringLiteral("UK")},
       R"({"text":"UK","key":"uk","code":"gb","label":"Великобритания","emoji":"🇬🇧","flag_url":"https://flagcdn.com/w80/gb.png"})"},
      {{QStringLiteral("XK")},
       R"({"text":"XK","key":"xk","code":"xk","label":"XK","emoji":"🇽🇰","flag_url":"https://flagcdn.com/w80/xk.png"})"},
      {{QStringLiteral("Atlantis")},
       R"({"text":"Atlantis","key":"atlantis","code":null,"label":"Atlantis","emoji":null,"flag_url":null})"},
      {{QStringLiteral("")}, R"({"text":"","key":"","code":null,"label":"","emoji":null,"flag_url":null})"},
  };
  for (const auto& c : cases) {
    const Outcome run = country(c.words);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, std::string(c.expected) + "\n") << c.words.join(u' ').toStdString();
  }
}

TEST(TarlixctlCountry, NeedsAText) {
  const Outcome run = country({});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "tarlixctl: country needs a country text\n");
  EXPECT_TRUE(run.out.empty());
}

}  // namespace
