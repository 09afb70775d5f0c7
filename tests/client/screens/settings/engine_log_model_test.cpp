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
  // A batch of 100 on a full buffer: one removal of the 100 oldest, one insertion.
  inserted.clear();
  removed.clear();
  model.append(numberedLines(2501, 2600));
  ASSERT_EQ(removed.size(), 1);
  EXPECT_EQ(removed.at(0).at(1).toInt(), 0);
  EXPECT_EQ(removed.at(0).at(2).toInt(), 99);
  ASSERT_EQ(inserted.size(), 1);
  EXPECT_EQ(inserted.at(0).at(1).toInt(), 1900);
  EXPECT_EQ(inserted.at(0).at(2).toInt(), 1999);
  EXPECT_EQ(model.line(0), QStringLiteral("line 601"));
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
