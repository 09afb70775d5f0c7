// The log's line colours and its bounded buffer.
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "screens/settings/engine_log_model.h"
#include "tarlix_theme.h"

namespace tarlix {
namespace {

QStringList numberedLines(int from, int to) {
  QStringList lines;
  for (int i = from; i <= to; ++i) lines.append(QStringLiteral("line %1").arg(i));
  return lines;
}

TEST(EngineLogTone, PlainCaseSensitiveWordTests) {
  struct Case {
    const char* line;
    EngineLogTone tone;
  } cases[] = {
      {"ERROR[0003] outbound/vless[proxy]: dial tcp: refused", EngineLogTone::error},
      {"router: error while reading", EngineLogTone::error},
      {"inbound: connection_errors=3", EngineLogTone::error},  // a substring is enough
      {"Error: only the first letter is capital", EngineLogTone::plain},
      {"ErRoR mixed case", EngineLogTone::plain},
      {"WARN[0001] dns: lookup slow", EngineLogTone::warning},
      {"there is a warning in small letters", EngineLogTone::warning},
      {"Warning: capital W only", EngineLogTone::plain},
      {"WARN and error in one line", EngineLogTone::error},  // error wins
      {"INFO[0000] sing-box started", EngineLogTone::plain},
      {"", EngineLogTone::plain},
      {"ошибка error по-русски", EngineLogTone::error},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engineLogTone(QString::fromUtf8(c.line)), c.tone) << c.line;
  }
}

TEST(EngineLogTone, ColoursPerToneInBothPalettes) {
  for (const TarlixPalette& palette : {TarlixPalette::dark(), TarlixPalette::light()}) {
    EXPECT_EQ(engineLogColor(EngineLogTone::error, palette), EngineLogModel::kErrorColor);
    EXPECT_EQ(engineLogColor(EngineLogTone::warning, palette), EngineLogModel::kWarningColor);
    EXPECT_EQ(engineLogColor(EngineLogTone::plain, palette), palette.textSecondary);
  }
  // Light shades: red and orange dominate, and both are bright.
  EXPECT_GT(EngineLogModel::kErrorColor.red(), EngineLogModel::kErrorColor.green());
  EXPECT_GT(EngineLogModel::kWarningColor.red(), EngineLogModel::kWarningColor.blue());
  EXPECT_GT(EngineLogModel::kErrorColor.lightness(), 128);
  EXPECT_GT(EngineLogModel::kWarningColor.lightness(), 128);
}

TEST(EngineLogModel, RowsCarryTextAndTheColourOfTheThemeInForce) {
  EngineLogModel model;
  model.append({QStringLiteral("WARN slow"), QStringLiteral("plain"), QStringLiteral("ERROR x")});
  const int colour = EngineLogModel::ColorRole;
  TarlixTheme::instance()->setMode(TarlixTheme::Mode::Light);
  EXPECT_EQ(model.data(model.index(0), EngineLogModel::TextRole).toString(), QStringLiteral("WARN slow"));
  EXPECT_EQ(model.data(model.index(0), colour).value<QColor>(), EngineLogModel::kWarningColor);
  EXPECT_EQ(model.data(model.index(1), colour).value<QColor>(), TarlixPalette::light().textSecondary);
  EXPECT_EQ(model.data(model.index(2), colour).value<QColor>(), EngineLogModel::kErrorColor);
  // A theme switch tells the views the colours changed.
  QSignalSpy changed(&model, &EngineLogModel::dataChanged);
  TarlixTheme::instance()->setMode(TarlixTheme::Mode::Dark);
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(model.data(model.index(1), colour).value<QColor>(), TarlixPalette::dark().textSecondary);
  EXPECT_FALSE(model.data(model.index(3), colour).isValid());
}

// 2500 lines however they are batched leave the newest 2000: lines 501 to 2500.
TEST(EngineLogModel, KeepsTheNewest2000LinesWhateverTheBatches) {
  const std::vector<std::vector<int>> splits = {
      {2500}, {1, 2499}, {2000, 500}, {1999, 1, 500}, {1500, 1000}, {700, 700, 700, 400}, {2400, 100}};
  for (const auto& split : splits) {
    EngineLogModel model;
    int next = 1;
    for (int size : split) {
      model.append(numberedLines(next, next + size - 1));
      next += size;
    }
    ASSERT_EQ(model.rowCount(), 2000) << split.size();
    EXPECT_EQ(model.line(0), QStringLiteral("line 501")) << split.front();
    EXPECT_EQ(model.line(1999), QStringLiteral("line 2500"));
    EXPECT_EQ(model.line(1000), QStringLiteral("line 1501"));
  }
}

TEST(EngineLogModel, OneLineAtATimeAndSignalsPerBatch) {
  EngineLogModel model;
  QSignalSpy inserted(&model, &EngineLogModel::rowsInserted);
  QSignalSpy removed(&model, &EngineLogModel::rowsRemoved);
  for (int i = 1; i <= 2500; ++i) model.append({QStringLiteral("line %1").arg(i)});
  EXPECT_EQ(model.line(0), QStringLiteral("line 501"));
  EXPECT_EQ(inserted.size(), 2500);
  EXPECT_EQ(removed.size(), 500);
  // A batch of 100 on a full buffer: one insertion at the end, then one
  // removal of the 100 oldest (a view at the end moves before they go).
  QStringList changes;
  QObject::connect(&model, &EngineLogModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
    changes.append(QStringLiteral("insert %1-%2 of %3").arg(first).arg(last).arg(model.rowCount()));
  });
  QObject::connect(&model, &EngineLogModel::rowsRemoved, [&](const QModelIndex&, int first, int last) {
    changes.append(QStringLiteral("remove %1-%2 of %3").arg(first).arg(last).arg(model.rowCount()));
  });
  model.append(numberedLines(2501, 2600));
  EXPECT_EQ(changes, QStringList({QStringLiteral("insert 2000-2099 of 2100"), QStringLiteral("remove 0-99 of 2000")}));
  EXPECT_EQ(model.line(0), QStringLiteral("line 601"));
  EXPECT_EQ(model.line(1999), QStringLiteral("line 2600"));
}

// Between a batch going in and the overflow going out the buffer holds more
// than its capacity; batches that come meanwhile still keep the newest lines
// in order, and the overflow leaves exactly `capacity`.
TEST(EngineLogModel, OverflowWaitsForItsDropAndStaysBounded) {
  EngineLogModel model(10);
  model.append(numberedLines(1, 10));
  model.insertAtEnd(numberedLines(11, 14));
  ASSERT_EQ(model.rowCount(), 14);
  EXPECT_EQ(model.line(0), QStringLiteral("line 1"));
  EXPECT_EQ(model.line(13), QStringLiteral("line 14"));
  // A batch longer than the capacity brings its newest 10; the held lines
  // make room for them at once.
  model.insertAtEnd(numberedLines(15, 40));
  ASSERT_EQ(model.rowCount(), 20);
  EXPECT_EQ(model.line(0), QStringLiteral("line 5"));
  EXPECT_EQ(model.line(9), QStringLiteral("line 14"));
  EXPECT_EQ(model.line(10), QStringLiteral("line 31"));
  EXPECT_EQ(model.line(19), QStringLiteral("line 40"));
  model.dropOverflow();
  ASSERT_EQ(model.rowCount(), 10);
  EXPECT_EQ(model.joined(), numberedLines(31, 40).join(u'\n'));
  model.dropOverflow();
  EXPECT_EQ(model.rowCount(), 10);
}

TEST(EngineLogModel, JoinedAndClear) {
  EngineLogModel model(3);
  EXPECT_EQ(model.joined(), QString());
  model.append({QStringLiteral("a"), QString(), QStringLiteral("c"), QStringLiteral("d")});
  EXPECT_EQ(model.joined(), QStringLiteral("\nc\nd"));
  model.clear();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.joined(), QString());
  model.append({QStringLiteral("e")});
  EXPECT_EQ(model.joined(), QStringLiteral("e"));
  model.append({});
  EXPECT_EQ(model.rowCount(), 1);
}

}  // namespace
}  // namespace tarlix
