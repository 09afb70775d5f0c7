// Splitting engine output into lines, for reads cut at every awkward place.
#include "services/engine_output_lines.h"

#include <QList>
#include <QStringList>

#include <gtest/gtest.h>

namespace tarlix {
namespace {

QStringList split(const QList<QByteArray>& chunks, bool finish = true) {
  EngineOutputLines lines;
  QStringList out;
  const auto sink = [&out](const QString& line) { out << line; };
  for (const auto& chunk : chunks) lines.feed(chunk, sink);
  if (finish) lines.finish(sink);
  return out;
}

TEST(EngineOutputLinesTest, SplitsAtEveryLineEndAcrossReads) {
  struct Case {
    const char* name;
    QList<QByteArray> chunks;
    QStringList expected;
  } cases[] = {
      {"plain", {"a\nb\n"}, {"a", "b"}},
      {"line across reads", {"ab", "c\nd", "e\n"}, {"abc", "de"}},
      {"crlf in one read", {"a\r\nb\r\n"}, {"a", "b"}},
      {"crlf across reads", {"a\r", "\nb\n"}, {"a", "b"}},
      {"lone cr", {"a\rb\n"}, {"a", "b"}},
      {"cr at end then text", {"a\r", "b"}, {"a", "b"}},
      {"empty lines kept", {"\n\nx\n"}, {"", "", "x"}},
      {"last line without end", {"a\nrest"}, {"a", "rest"}},
      {"character split across reads", {"h\xc3", "\xa9" "llo\n"}, {QStringLiteral("héllo")}},
      {"cyrillic split three ways", {"\xd0", "\x9f\xd1", "\x80\xd0\xb8\n"}, {QStringLiteral("При")}},
      {"invalid bytes become replacement", {"a\xff" "b\n"}, {QStringLiteral("a\uFFFDb")}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks), c.expected) << c.name;
}

TEST(EngineOutputLinesTest, UnfinishedLineWaitsForTheEnd) {
  EXPECT_EQ(split({"a\npartial"}, /*finish=*/false), QStringList{"a"});
  EXPECT_EQ(split({}), QStringList{});
}

// Output that never ends a line is handed out in bounded pieces as it comes,
// nothing lost and nothing held beyond the limit.
TEST(EngineOutputLinesTest, ALineWithoutEndIsHandedOutInBoundedPieces) {
  constexpr qsizetype kChunk = 4096;
  constexpr int kChunks = 40;  // 160 KiB without a line end
  EngineOutputLines lines;
  QStringList out;
  const auto sink = [&out](const QString& line) { out << line; };
  QString fed;
  for (int i = 0; i < kChunks; ++i) {
    const QByteArray chunk(kChunk, char('a' + i % 26));
    lines.feed(chunk, sink);
    fed += QString::fromLatin1(chunk);
    // What is still held never exceeds the limit.
    EXPECT_LT(fed.size() - out.join(QString()).size(), EngineOutputLines::kMaxLineLength) << "after chunk " << i;
  }
  lines.feed("tail\n", sink);
  fed += QStringLiteral("tail");
  for (const QString& piece : out) EXPECT_LE(piece.size(), EngineOutputLines::kMaxLineLength);
  EXPECT_EQ(out.join(QString()), fed);
  EXPECT_EQ(out.size(), 3);  // two full pieces and the rest with the tail
}

}  // namespace
}  // namespace tarlix
