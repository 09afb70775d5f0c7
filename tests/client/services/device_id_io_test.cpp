#include "services/device_id_io.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace tarlix {
namespace {

std::optional<QString> expectedId(const char* text) {
  if (text == nullptr) return std::nullopt;
  return QString::fromUtf8(text);
}

TEST(DeviceIdIo, ParsesTheMachineGuidValueLine) {
  struct Case {
    const char* name;
    int exitCode;
    const char* out;
    const char* err;
    const char* expected;  // nullptr: none
  };
  const Case cases[] = {
      {"typical CRLF output, upper-case GUID", 0,
       "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n"
       "    MachineGuid    REG_SZ    6A1B2C3D-4E5F-4A6B-9C7D-8E9F0A1B2C3D\r\n\r\n",
       "", "windows:6a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d"},
      {"LF only, tabs between parts", 0,
       "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\n\tMachineGuid\tREG_SZ\tabcdef01-2345-6789-abcd-ef0123456789\n",
       "", "windows:abcdef01-2345-6789-abcd-ef0123456789"},
      {"exit code 1", 1, "    MachineGuid    REG_SZ    6A1B2C3D-4E5F-4A6B-9C7D-8E9F0A1B2C3D\r\n", "", nullptr},
      {"value missing", 1, "",
       "ERROR: The system was unable to find the specified registry key or value.\r\n", nullptr},
      {"exit code 0 but no value line", 0, "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n", "",
       nullptr},
      {"value line with only two parts", 0, "    MachineGuid    REG_SZ\r\n", "", nullptr},
      {"value line on standard error", 0, "", "    MACHINEGUID    REG_SZ    ABC\r\n", "windows:abc"},
      {"value split by blanks is joined", 0, "MachineGuid REG_SZ 1234 5678  9ABC\r\n", "", "windows:123456789abc"},
      {"first matching line wins", 0,
       "    MachineGuid    REG_SZ    FIRST\r\n    MachineGuid    REG_SZ    SECOND\r\n", "", "windows:first"},
      {"first matching line too short gives none", 0, "    MachineGuid\r\n    MachineGuid    REG_SZ    X\r\n", "",
       nullptr},
      {"key name prefix counts", 0, "    MachineGuidOld    REG_SZ    ZZ\r\n", "", "windows:zz"},
      {"empty output", 0, "", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseWindowsMachineGuid(c.exitCode, QByteArray(c.out), QByteArray(c.err)), expectedId(c.expected));
  }
}

TEST(DeviceIdIo, ReadsTheLinuxMachineIdFile) {
  struct Case {
    const char* name;
    std::optional<QByteArray> contents;  // none: no file
    const char* expected;
  };
  const Case cases[] = {
      {"typical", QByteArray("4F1C2B3A5D6E7F8091A2B3C4D5E6F708\n"), "linux:4f1c2b3a5d6e7f8091a2b3c4d5e6f708"},
      {"blanks around", QByteArray("  abc \r\n\n"), "linux:abc"},
      {"blank file", QByteArray(" \n"), nullptr},
      {"empty file", QByteArray(), nullptr},
      {"missing file", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("machine-id"));
    if (c.contents) {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(*c.contents);
    }
    EXPECT_EQ(readLinuxMachineId(path), expectedId(c.expected));
  }
}

TEST(DeviceIdIo, RunsTheQueryProgramAsAChildProcess) {
  struct Case {
    const char* name;
    QString program;
    QStringList arguments;
    const char* expected;
  };
  const QString sh = QStringLiteral("/bin/sh");
  const Case cases[] = {
      {"success", sh,
       {QStringLiteral("-c"),
        QStringLiteral("printf '\\r\\nHKEY_LOCAL_MACHINE\\\\SOFTWARE\\r\\n    MachineGuid    REG_SZ    "
                       "0F0E0D0C-AAAA-4BBB-8CCC-DDDDEEEEFFFF\\r\\n\\r\\n'")},
       "windows:0f0e0d0c-aaaa-4bbb-8ccc-ddddeeeeffff"},
      {"exit code 1", sh,
       {QStringLiteral("-c"), QStringLiteral("echo '    MachineGuid    REG_SZ    X'; exit 1")},
       nullptr},
      {"killed by a signal", sh,
       {QStringLiteral("-c"), QStringLiteral("echo '    MachineGuid    REG_SZ    X'; kill -9 $$")},
       nullptr},
      {"program missing", QStringLiteral("/nonexistent/reg"), {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MachineGuidQuery query;
    query.program = c.program;
    query.arguments = c.arguments;
    EXPECT_EQ(QCoro::waitFor(loadWindowsMachineGuid(query)), expectedId(c.expected));
  }
}

TEST(DeviceIdIo, GivesUpOnAQueryThatNeverEnds) {
  MachineGuidQuery query;
  query.program = QStringLiteral("/bin/sh");
  query.arguments = {QStringLiteral("-c"), QStringLiteral("echo '    MachineGuid    REG_SZ    X'; exec sleep 60")};
  query.timeout = std::chrono::milliseconds(200);
  EXPECT_EQ(QCoro::waitFor(loadWindowsMachineGuid(query)), std::nullopt);
}

TEST(DeviceIdIo, RandomIdsAreLowerCaseVersion4Uuids) {
  static const QRegularExpression form(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  const QString a = makeRandomDeviceId();
  const QString b = makeRandomDeviceId();
  EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
  EXPECT_TRUE(form.match(b).hasMatch()) << b.toStdString();
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tarlix
