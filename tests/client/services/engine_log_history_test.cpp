// The process's history of engine output lines: a bounded ring fed by a
// stream, read oldest first.
#include "services/engine_log_history.h"

#include "services/windows_vpn_engine.h"

#include <gtest/gtest.h>

namespace tarlix {
namespace {

QStringList numbered(int from, int to) {
  QStringList out;
  for (int i = from; i <= to; ++i) out << QStringLiteral("line %1").arg(i);
  return out;
}

TEST(EngineLogHistory, KeepsTheNewestLinesOldestFirstAcrossWraps) {
  struct Case {
    int capacity;
    int published;
    int firstKept;
  };
  const Case cases[] = {{3, 0, 1}, {3, 1, 1}, {3, 3, 1}, {3, 4, 2}, {3, 7, 5}, {3, 9, 7}, {1, 5, 5}, {2000, 2500, 501}};
  for (const Case& c : cases) {
    EngineLogStream stream;
    EngineLogHistory history(&stream, c.capacity);
    for (const QString& line : numbered(1, c.published)) emit stream.line(line);
    EXPECT_EQ(history.lines(), numbered(c.firstKept, c.published))
        << "capacity " << c.capacity << ", " << c.published << " lines";
    EXPECT_EQ(history.count(), std::min(c.capacity, c.published));
  }
}

TEST(EngineLogHistory, ClearEmptiesAndTheRingFillsAgain) {
  EngineLogStream stream;
  EngineLogHistory history(&stream, 3);
  for (const QString& line : numbered(1, 5)) emit stream.line(line);
  history.clear();
  EXPECT_EQ(history.count(), 0);
  EXPECT_TRUE(history.lines().isEmpty());
  for (const QString& line : numbered(6, 10)) emit stream.line(line);
  EXPECT_EQ(history.lines(), numbered(8, 10));
}

TEST(EngineLogHistory, LongLinesAreCutKeepingTheirStartAndEnd) {
  const int max = EngineLogHistory::kMaxLineChars;
  for (const int length : {0, 1, max - 1, max, max + 1, 10 * max, 1'000'000}) {
    QString line(length, u'x');
    if (length > 0) {
      line[0] = u'<';
      line[length - 1] = u'>';
    }
    const QString kept = EngineLogHistory::bounded(line);
    if (length <= max) {
      EXPECT_EQ(kept, line) << length;
    } else {
      EXPECT_EQ(kept.size(), max) << length;
      EXPECT_TRUE(kept.startsWith(u'<')) << length;
      EXPECT_TRUE(kept.endsWith(u'>')) << length;
      EXPECT_TRUE(kept.contains(QStringLiteral(" … "))) << length;
    }
  }
  EngineLogStream stream;
  EngineLogHistory history(&stream, 2);
  emit stream.line(QString(3 * max, u'y'));
  ASSERT_EQ(history.count(), 1);
  EXPECT_EQ(history.lines().front().size(), max);
}

TEST(EngineLogHistory, WithoutASourceItHoldsOnlyWhatIsAppended) {
  EngineLogHistory history(nullptr, 0);  // a capacity below one holds one line
  EXPECT_EQ(history.capacity(), 1);
  history.append(QStringLiteral("a"));
  history.append(QStringLiteral("b"));
  EXPECT_EQ(history.lines(), QStringList{QStringLiteral("b")});
}

TEST(EngineLogHistory, TheProcessWideHistoryFollowsTheGlobalStream) {
  EngineLogHistory* history = WindowsVpnEngine::globalLogHistory();
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(history, WindowsVpnEngine::globalLogHistory());
  EXPECT_EQ(history->capacity(), 2000);
  history->clear();
  for (const QString& line : numbered(1, 2001)) emit WindowsVpnEngine::globalLogStream()->line(line);
  EXPECT_EQ(history->count(), 2000);
  EXPECT_EQ(history->lines().front(), QStringLiteral("line 2"));
  EXPECT_EQ(history->lines().back(), QStringLiteral("line 2001"));
  history->clear();
}

}  // namespace
}  // namespace tarlix
