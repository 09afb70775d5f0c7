// Device pairing between two devices of the local service: the share side's
// code as a QR picture, read back through the camera scanner's frame path,
// and the join side's completion with each of its notices.
#include "screens/signin/pairing_controller.h"
#include "scanner/qr_scanner_item.h"
#include "scanner/qr_decode.h"
#include "services/qr_codes.h"
#include "signin_support.h"

#include <QPainter>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <gtest/gtest.h>

using namespace tarlix;
using namespace tarlix::testing;

namespace {


// A camera frame carrying `image`, as the capture session would deliver it.
QVideoFrame frameOf(const QImage& picture) {
  // Four bytes per pixel, in the same order as the frame's format, so the rows can be copied
  // without converting pixels.
  const QImage image = picture.convertToFormat(QImage::Format_RGBX8888);
  QVideoFrame frame(QVideoFrameFormat(image.size(), QVideoFrameFormat::Format_RGBX8888));
  // A frame that cannot be mapped is given back as an invalid one.
  if (!frame.map(QVideoFrame::WriteOnly)) return {};
  for (int y = 0; y < image.height(); ++y) {
    // Rows are copied one at a time because a frame may pad its lines: 640 pixels fill 2560 bytes,
    // but bytesPerLine can be larger.
    memcpy(frame.bits(0) + y * frame.bytesPerLine(0), image.constScanLine(y), image.width() * 4);
  }
  // The writing has to be finished before the frame is handed to a sink, which maps it again to
  // read.
  frame.unmap();
  return frame;
}

// Holds two separate stores for the two devices, which share one client for the service. What
// joins them is the code alone, carried from the share side to a joiner by the test.
class Pairing : public LocalServiceSuite {
 protected:
  void SetUp() override {
    ASSERT_NE(service, nullptr);
    api = std::make_shared<RealVpnApi>(service->baseUrl(), QString());
  }

  // Registers the share device and stores its session token.
  QString signInSharer() {
    const QString deviceId = QCoro::waitFor(sharer->store.getOrCreateDeviceId());
    const RegisterResponse session = QCoro::waitFor(api->registerDevice(deviceId));
    QCoro::waitFor(sharer->store.setToken(session.token));
    return session.token;
  }

  // Makes a code with a controller that lives just for this call; the code stays valid at the
  // service afterwards. The check is an EXPECT because ASSERT cannot be used in a function that
  // returns a value, so a failed load goes on with whatever code() holds.
  QString shareCode() {
    PairingShareController share(api, sharer->store);
    share.open();
    EXPECT_TRUE(eventually([&] { return !share.loading(); }));
    return share.code();
  }

  struct Joiner {
    std::unique_ptr<PairingJoinController> controller;
    QStringList notices;
    // A list rather than a flag, so a signal that came twice would show up in the comparison with
    // one true.
    QList<bool> finished;
  };
  std::unique_ptr<Joiner> makeJoiner(std::shared_ptr<RealVpnApi> joinApi = nullptr) {
    auto j = std::make_unique<Joiner>();
    j->controller = std::make_unique<PairingJoinController>(joinApi ? joinApi : api, joiner.store);
    // The handlers keep the address of the heap object, which stays the same when the unique_ptr
    // is returned to the test.
    Joiner* raw = j.get();
    QObject::connect(raw->controller.get(), &PairingJoinController::notice,
                     [raw](const QString& text) { raw->notices.append(text); });
    QObject::connect(raw->controller.get(), &PairingJoinController::finished,
                     [raw](bool ok) { raw->finished.append(ok); });
    return j;
  }

  std::shared_ptr<RealVpnApi> api;
  // Held by pointer so that a test can swap in a new store, and with it a new device, between
  // cases.
  std::unique_ptr<TempStore> sharer = std::make_unique<TempStore>();
  TempStore joiner;
};

}  // namespace

TEST_F(Pairing, QrCodeOnTheSharerSignsInTheCameraOfTheJoiner) {
  // The token is kept to ask the service later which account the share side belongs to.
  const QString sharerToken = signInSharer();
  PairingShareController share(api, sharer->store);
  share.open();
  share.open();  // a second open while loading asks nothing more
  ASSERT_TRUE(eventually([&] { return !share.loading(); }));
  ASSERT_TRUE(share.hasCode());
  EXPECT_EQ(share.payload(), "TARLIX:" + share.code());
  EXPECT_TRUE(share.validUntilText().startsWith("Действует до: "));
  const QImage qr = share.qrImage();
  EXPECT_EQ(qr.size(), QSize(220, 220));

  // The picture reaches the join screen through the camera's frame path.
  auto j = makeJoiner();
  QrScannerItem scanner;
  QObject::connect(&scanner, &QrScannerItem::detected, j->controller.get(), &PairingJoinController::codeDetected);
  // A plain 640 by 480 picture stands for the camera's view; the code covers only part of it and
  // has to be found there.
  QImage cameraPicture(640, 480, QImage::Format_RGB32);
  cameraPicture.fill(QColor(60, 70, 80));
  {
    QPainter painter(&cameraPicture);
    // Centred: (640 - 220) / 2 is 210 and (480 - 220) / 2 is 130.
    painter.drawImage(QPoint(210, 130), qr);
  }
  // The frame is pushed straight into the scanner's sink, so decoding runs without a camera.
  scanner.videoSink()->setVideoFrame(frameOf(cameraPicture));
  ASSERT_TRUE(eventually([&] { return !j->finished.isEmpty(); })) << j->notices.join("|").toStdString();
  EXPECT_EQ(j->finished, QList<bool>{true});
  EXPECT_TRUE(j->controller->taken());

  const std::optional<QString> joinToken = QCoro::waitFor(joiner.store.getToken());
  ASSERT_TRUE(joinToken.has_value());
  const ProfileResponse a = QCoro::waitFor(api->profile(sharerToken));
  const ProfileResponse b = QCoro::waitFor(api->profile(*joinToken));
  // Pairing has to add a second device to the same account: the account ids agree and the device
  // ids differ.
  EXPECT_EQ(a.accountId, b.accountId);
  EXPECT_NE(a.deviceId, b.deviceId);
}

TEST_F(Pairing, LaterCodesFromTheCameraAreIgnoredButTheButtonStillWorks) {
  signInSharer();
  const QString code = shareCode();
  auto j = makeJoiner();
  // The service's log may already hold completions from earlier tests, so the check below compares
  // with this count.
  const int completionsBefore = service->countLog("/auth/pair/complete");
  j->controller->codeDetected(QStringLiteral("  "));  // blank: not taken
  EXPECT_FALSE(j->controller->taken());
  j->controller->codeDetected(QStringLiteral("TARLIX:WRONGCODE1"));
  ASSERT_TRUE(eventually([&] { return !j->notices.isEmpty(); }));
  EXPECT_EQ(j->notices, QStringList{pairing_text::kCodeRefused});
  // The good code comes after a refused one and still has to be ignored: the first code that was
  // not blank ended the taking of codes from the camera.
  j->controller->codeDetected("TARLIX:" + code);
  // Gives a wrongly sent request time to reach the log. One more completion than before is the
  // refused code alone.
  QTest::qWait(50);
  EXPECT_EQ(service->countLog("/auth/pair/complete"), completionsBefore + 1);
  EXPECT_TRUE(j->finished.isEmpty());

  // The button sends its text although the camera has already delivered a code, and the spaces
  // around it do not matter.
  j->controller->connectPressed("  " + code + " ");
  ASSERT_TRUE(eventually([&] { return !j->finished.isEmpty(); }));
  EXPECT_EQ(j->finished, QList<bool>{true});
}

TEST_F(Pairing, CompletionFailuresAndTheirNotices) {
  struct Case {
    const char* name;
    // Runs inside the loop, after the case's own sharer has signed in, so the code it makes
    // belongs to that case's account.
    std::function<QString()> prepare;  // gives the text to send
    bool offline;
    QString notice;
  };
  const Case cases[] = {
      {"unknown code", [] { return QStringLiteral("NOSUCHCODE"); }, false, pairing_text::kCodeRefused},
      {"used code",
       [this] {
         const QString code = shareCode();
         TempStore other;
         const QString otherDevice = QCoro::waitFor(other.store.getOrCreateDeviceId());
         // A third device uses up the code directly through the client, so the joiner arrives
         // second.
         QCoro::waitFor(api->pairingComplete(code, otherDevice));
         return code;
       },
       false, pairing_text::kCodeRefused},
      {"device limit",
       [this] {
         const QString code = shareCode();
         const QString sharerDevice = QCoro::waitFor(sharer->store.getOrCreateDeviceId());
         // The sharer's own device already fills a limit of 1, so the joiner would be the second
         // device and is refused.
         service->post("/dev/accounts/device-limit", jsonText(QJsonObject{{"device_id", sharerDevice}, {"device_limit", 1}}));
         return code;
       },
       false, pairing_text::kDeviceLimit},
      {"blocked account",
       [this] {
         const QString code = shareCode();
         const QString sharerDevice = QCoro::waitFor(sharer->store.getOrCreateDeviceId());
         // The message set with the block has to come back word for word as the joiner's notice.
         service->post("/dev/accounts/block",
                       jsonText(QJsonObject{{"device_id", sharerDevice}, {"message", "Доступ закрыт службой"}}));
         return code;
       },
       false, QStringLiteral("Доступ закрыт службой")},
      {"service unreachable", [] { return QStringLiteral("ANYCODE123"); }, true, pairing_text::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store registers a new device, so a limit or block set by one case does not reach the
    // next.
    sharer = std::make_unique<TempStore>();
    signInSharer();
    const QString text = c.prepare();
    auto j = makeJoiner(c.offline ? std::make_shared<RealVpnApi>(QStringLiteral("http://127.0.0.1:9"), QString()) : nullptr);
    j->controller->connectPressed(text);
    // Waits until the controller is idle and has reported something. An unexpected success also
    // ends the wait, and the checks below then name it.
    ASSERT_TRUE(eventually([&] { return !j->controller->busy() && (!j->notices.isEmpty() || !j->finished.isEmpty()); }));
    EXPECT_EQ(j->notices, QStringList{c.notice});
    EXPECT_TRUE(j->finished.isEmpty());
    // No case may sign the joiner in, which is also why all of them can share one joiner store.
    EXPECT_FALSE(QCoro::waitFor(joiner.store.getToken()).has_value());
  }
}

TEST_F(Pairing, ShareScreenWithoutSessionShowsItsNotice) {
  // signInSharer() is not called, so the store has no token and the load has to end with a notice
  // and no picture.
  PairingShareController share(api, sharer->store);
  QStringList notices;
  QObject::connect(&share, &PairingShareController::notice, [&](const QString& text) { notices.append(text); });
  share.open();
  ASSERT_TRUE(eventually([&] { return !share.loading(); }));
  EXPECT_FALSE(share.hasCode());
  EXPECT_EQ(notices, QStringList{pairing_text::kSessionMissing});
  EXPECT_TRUE(share.qrImage().isNull());
}

TEST(PairingCode, Extraction) {
  struct Case {
    QString raw, code;
  };
  // The prefix is matched in either case after leading spaces and then dropped, and the rest is
  // trimmed: "TaRlIx:  x y  " gives "x y" with its inner space kept. In "XTARLIX:abc" the prefix
  // is not at the start, so the text stays whole.
  const Case cases[] = {
      {"tarlix: ABCdef1234 ", "ABCdef1234"},
      {"ABCdef1234", "ABCdef1234"},
      {"  TARLIX:ABCdef1234", "ABCdef1234"},
      {"TaRlIx:  x y  ", "x y"},
      {"  some text without prefix ", "some text without prefix"},
      {"TARLIX:", ""},
      {"   ", ""},
      {"XTARLIX:abc", "XTARLIX:abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(extractPairingCode(c.raw), c.code) << c.raw.toStdString();
  // A full round trip through the picture. value(0) gives an empty string when nothing was
  // decoded, so that fails the comparison instead of reading past the list.
  EXPECT_EQ(extractPairingCode(decodeQrCodes(renderQrCode(pairingQrPayload("ABCdef1234"))).value(0)), "ABCdef1234");
}

TEST(PairingCode, ValidUntilIsLocalHourAndMinute) {
  // Built without a time zone, this is local time. The 59 seconds are there to show that they are
  // cut off and not rounded up to 09:06.
  const QDateTime local(QDate(2026, 3, 4), QTime(9, 5, 59));
  EXPECT_EQ(pairingValidUntilText(local), "Действует до: 09:05");
  // The same moment given in UTC has to be turned back into local time, whatever zone the machine
  // is in.
  EXPECT_EQ(pairingValidUntilText(local.toUTC()), "Действует до: 09:05");
}

TEST(PairingCode, CompletionNoticeTable) {
  struct Case {
    QString code;
    // Empty when no HTTP answer came at all. That separates the last two rows, which get the
    // general failure, from "http_502", which has a status and counts as a refused code.
    std::optional<int> status;
    QString notice;
  };
  const Case cases[] = {
      {"account_blocked", 403, "own words"},
      {"device_limit_reached", 403, pairing_text::kDeviceLimit},
      {"device_already_linked_to_other_account", 409, pairing_text::kOtherAccount},
      {"pair_code_expired", 410, pairing_text::kCodeRefused},
      {"http_502", 502, pairing_text::kCodeRefused},
      {"network_error", std::nullopt, pairing_text::kFailed},
      {"timeout", std::nullopt, pairing_text::kFailed},
  };
  for (const Case& c : cases) {
    const VpnApiException error(c.code, "own words", c.status);
    EXPECT_EQ(pairingCompleteErrorNotice(&error), c.notice) << c.code.toStdString();
  }
  // A null pointer is allowed and means that there is no service error to read, which gives the
  // general notice.
  EXPECT_EQ(pairingCompleteErrorNotice(nullptr), pairing_text::kFailed);
}

TEST(QrScanner, WithoutCameraItReportsNothing) {
  QrScannerItem scanner;
  int detections = 0;
  QObject::connect(&scanner, &QrScannerItem::detected, [&] { ++detections; });
  scanner.setActive(true);
  // Lets the event loop run while the scanner is active, so a detection that was queued would be
  // counted.
  QTest::qWait(20);
  // This expectation holds on a machine without a camera.
  EXPECT_FALSE(scanner.cameraAvailable());
  scanner.setActive(false);
  EXPECT_EQ(detections, 0);
}
