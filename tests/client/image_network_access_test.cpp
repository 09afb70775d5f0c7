// The screens' remote images against real servers on 127.0.0.1: what the
// loader refuses, where it stops, and what the profile picture shows then.
#include "image_network_access.h"

#include "http_test_server.h"
#include "other_host_proxy.h"
#include "quick_view_support.h"
#include "ui_images.h"

#include <QBuffer>
#include <QDirIterator>
#include <QEventLoop>
#include <QImage>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace tarlix {
namespace {

using namespace std::chrono_literals;
using test::HttpTestServer;

// A 1 x 1 PNG.
QByteArray tinyPng() {
  QImage image(1, 1, QImage::Format_RGB32);
  image.fill(Qt::green);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

class ImageLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    // A body that never ends, without a declared length.
    server.on("GET", "/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("image/png", [this](size_t, httplib::DataSink& sink) {
        const std::string chunk(64 * 1024, 'x');
        if (!sink.write(chunk.data(), chunk.size())) return false;
        sent += chunk.size();
        return true;
      });
    });
    // A declared length far above the cap, then a body that never ends.
    server.on("GET", "/huge", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(size_t(1) << 40, "image/png", [this](size_t, size_t, httplib::DataSink& sink) {
        const std::string chunk(64 * 1024, 'x');
        if (!sink.write(chunk.data(), chunk.size())) return false;
        sent += chunk.size();
        return true;
      });
    });
    // One byte now and then, so the idle limit never ends it.
    server.on("GET", "/drip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("image/png", [this](size_t, httplib::DataSink& sink) {
        server.waitUntilStopping(200ms);
        return sink.write("x", 1);
      });
    });
    server.reply("GET", "/flag.png", 200, tinyPng().toStdString(), "image/png");
    server.on("GET", "/flags/de", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/flag.png");
    });
  }

  // GETs `url` through `access` and waits for the end.
  std::unique_ptr<QNetworkReply> get(ImageNetworkAccess& access, const QString& url) {
    std::unique_ptr<QNetworkReply> reply(access.get(QNetworkRequest(QUrl(url))));
    if (!reply->isFinished()) {
      QEventLoop loop;
      QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
      loop.exec();
    }
    return reply;
  }

  QString url(const char* path) const { return server.baseUrl() + QLatin1String(path); }

  std::atomic<size_t> sent{0};
  HttpTestServer server;
};

// Directly or through a redirect within the rule.
TEST_F(ImageLoading, SmallImagesLoad) {
  ImageNetworkAccess access;
  for (const char* path : {"/flag.png", "/flags/de"}) {
    const auto reply = get(access, url(path));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << path;
    EXPECT_EQ(reply->readAll(), tinyPng()) << path;
  }
}

// The repro: an endless body grew the client by gigabytes. Declared or not,
// a body over the cap ends the download, and no more than the cap is held.
TEST_F(ImageLoading, BodiesOverTheCapAreStopped) {
  ImageNetworkAccess access;
  for (const char* path : {"/endless", "/huge"}) {
    const auto reply = get(access, url(path));
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError) << path;
    EXPECT_LE(reply->bytesAvailable(), 2 * access.limits().maxBytes) << path;
  }
}

TEST_F(ImageLoading, TheWholeDownloadHasADeadline) {
  ImageFetchLimits limits;
  limits.totalTime = 1s;
  ImageNetworkAccess access(limits);
  const auto reply = get(access, url("/drip"));
  EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
}

// Only https, or plain http to a loopback host; redirects are checked
// before they are followed. Refused addresses are never contacted.
TEST_F(ImageLoading, RefusedAddressesAreNeverContacted) {
  HttpTestServer otherHost;
  test::OtherHostProxy proxy(otherHost);
  otherHost.onPattern("GET", ".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(tinyPng().toStdString(), "image/png");
  });
  server.on("GET", "/moved", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "http://other.example/avatar.png");
  });
  ImageNetworkAccess access;
  for (const QString& address : {QStringLiteral("http://other.example/avatar.png"), url("/moved")}) {
    const auto reply = get(access, address);
    EXPECT_NE(reply->error(), QNetworkReply::NoError) << address.toStdString();
    EXPECT_EQ(reply->readAll(), QByteArray()) << address.toStdString();
  }
  EXPECT_TRUE(otherHost.requests().empty()) << otherHost.requests().front().target;
}

// The disk cache keeps no more of an endless image than the cap.
TEST_F(ImageLoading, TheCacheHoldsNoMoreThanTheCap) {
  QTemporaryDir cacheDir;
  CachedNetworkFactory factory(cacheDir.path());
  QObject owner;
  auto* access = static_cast<ImageNetworkAccess*>(factory.create(&owner));
  const auto reply = get(*access, url("/endless"));
  EXPECT_NE(reply->error(), QNetworkReply::NoError);
  qint64 cached = 0;
  QDirIterator files(cacheDir.path(), QDir::Files, QDirIterator::Subdirectories);
  while (files.hasNext()) cached += QFileInfo(files.next()).size();
  EXPECT_LE(cached, 2 * access->limits().maxBytes);
}

// The profile picture shows what loads, through a redirect too; at an
// endless address the default avatar stays.
TEST_F(ImageLoading, ProfilePictureShowsOnlyWhatLoads) {
  constexpr int kImageReady = 1;  // Image.Ready
  constexpr int kImageError = 3;  // Image.Error
  const struct {
    const char* path;
    int status;
    bool shown;
  } cases[] = {
      {"/flags/de", kImageReady, true},
      {"/endless", kImageError, false},
  };
  for (const auto& c : cases) {
    auto view = testing::loadScreen(QStringLiteral("screens/account/ProfileAvatar.qml"),
                                    {{QStringLiteral("source"), url(c.path)}});
    ASSERT_TRUE(view->rootObject()) << c.path;
    QQuickItem* picture = testing::findItem(*view, QStringLiteral("avatarPicture"));
    ASSERT_TRUE(picture) << c.path;
    EXPECT_TRUE(testing::waitUntil([&] { return picture->property("status").toInt() == c.status; }, 30000))
        << c.path;
    EXPECT_EQ(view->rootObject()->property("pictureShown").toBool(), c.shown) << c.path;
  }
}

}  // namespace
}  // namespace tarlix
