// Which addresses downloads may reach, and redirects checked before they are
// followed, against real servers on 127.0.0.1.
#include "services/remote_fetch_rules.h"

#include "services/checked_redirect_reply.h"

#include "http_test_server.h"
#include "other_host_proxy.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <gtest/gtest.h>

#include <memory>

namespace tarlix {
namespace {

using test::HttpTestServer;

TEST(RemoteFetchRules, HttpsOrLoopbackOnly) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://flagcdn.com/w80/de.png", true},
      {"HTTPS://example.com/a", true},
      {"http://127.0.0.1:8787/avatar.png", true},
      {"http://127.8.9.10/x", true},
      {"http://[::1]:80/x", true},
      {"http://LocalHost/x", true},
      {"http://example.com/a.png", false},
      {"http://localhost.example.com/x", false},
      {"http://10.0.0.1/x", false},
      {"file:///etc/passwd", false},
      {"ftp://127.0.0.1/x", false},
      {"data:image/png;base64,AAAA", false},
      {"https:///no-host", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isHttpsOrLoopbackUrl(QUrl(QString::fromUtf8(c.url))), c.allowed) << c.url;
}

class Redirects : public ::testing::Test {
 protected:
  // GETs `path` of the server with redirects asked about and answered by the
  // https-or-loopback rule; the finished reply.
  std::unique_ptr<CheckedRedirectReply> get(const std::string& path) {
    QNetworkRequest request(QUrl(server.baseUrl() + QString::fromStdString(path)));
    auto reply = std::make_unique<CheckedRedirectReply>(
        request, [](const QUrl&, const QUrl& to) { return isHttpsOrLoopbackUrl(to); },
        [this](const QNetworkRequest& hop) { return client.get(hop); });
    if (reply->isRunning()) {
      QEventLoop loop;
      QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
      loop.exec();
    }
    return reply;
  }
  void redirect(const std::string& from, const std::string& to) {
    server.on("GET", from, [to](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", to);
    });
  }

  HttpTestServer server;
  HttpTestServer otherHost;
  test::OtherHostProxy proxy{otherHost};
  QNetworkAccessManager client;
};

// Redirect chains within the rule are followed hop by hop, under load as
// well: the answer is the last hop's status and whole body, never the body
// of a redirect.
TEST_F(Redirects, AllowedTargetsAreFollowed) {
  const std::string base = server.baseUrl().toStdString();
  const std::string body(256 * 1024, 'b');
  server.reply("GET", "/c", 200, "done", "text/plain");
  server.reply("GET", "/big", 200, body, "application/octet-stream");
  server.on("GET", "/with-body", [base](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", base + "/c");
    res.set_content("this is the redirect's own body", "text/plain");
  });
  for (int status : {301, 302, 303, 307, 308}) {
    server.on("GET", "/status-" + std::to_string(status), [status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_header("Location", "/c");
    });
  }
  redirect("/a", "/b");
  redirect("/b", base + "/c");
  redirect("/to-big", "big");
  // kMaxRedirects hops: /hop5 -> /hop4 -> ... -> /hop1 -> /c.
  redirect("/hop1", "/c");
  for (int i = 2; i <= kMaxRedirects; ++i) redirect("/hop" + std::to_string(i), "/hop" + std::to_string(i - 1));
  const struct Case {
    std::string path;
    QByteArray body;
    std::string finalPath;
  } cases[] = {
      {"/a", "done", "/c"},
      {"/to-big", QByteArray::fromStdString(body), "/big"},
      {"/with-body", "done", "/c"},
      {"/status-301", "done", "/c"},
      {"/status-302", "done", "/c"},
      {"/status-303", "done", "/c"},
      {"/status-307", "done", "/c"},
      {"/status-308", "done", "/c"},
      {"/hop" + std::to_string(kMaxRedirects), "done", "/c"},
  };
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    for (const Case& c : cases) {
      const auto reply = get(c.path);
      ASSERT_EQ(reply->error(), QNetworkReply::NoError) << c.path << " round " << round;
      EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200) << c.path;
      EXPECT_EQ(reply->url().path().toStdString(), c.finalPath) << c.path;
      ASSERT_EQ(reply->readAll(), c.body) << c.path << " round " << round;
      EXPECT_FALSE(reply->redirectRefused()) << c.path;
    }
  }
}

// One redirect more than allowed ends the reply; the last target is never
// asked for.
TEST_F(Redirects, TooManyRedirectsEndTheReply) {
  server.reply("GET", "/c", 200, "done", "text/plain");
  redirect("/hop0", "/c");
  for (int i = 1; i <= kMaxRedirects; ++i) redirect("/hop" + std::to_string(i), "/hop" + std::to_string(i - 1));
  const auto reply = get("/hop" + std::to_string(kMaxRedirects));
  EXPECT_EQ(reply->error(), QNetworkReply::TooManyRedirectsError);
  EXPECT_EQ(reply->readAll(), QByteArray());
  for (const auto& request : server.requests()) EXPECT_NE(request.path, "/c");
}

// A 3xx without a target is an answer like any other.
TEST_F(Redirects, RedirectStatusWithoutTargetIsTheAnswer) {
  server.reply("GET", "/nowhere", 302, "no target", "text/plain");
  const auto reply = get("/nowhere");
  EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
  EXPECT_EQ(reply->readAll(), "no target");
  EXPECT_FALSE(reply->redirectRefused());
}

// The repro: a redirect from the loopback to plain http on another host was
// followed before it was refused, so the other host saw the GET.
TEST_F(Redirects, RefusedTargetsAreNeverContacted) {
  otherHost.onPattern("GET", ".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("stolen", "text/plain");
  });
  redirect("/away", "http://other.example/steal");
  redirect("/file", "file:///etc/passwd");
  const auto away = get("/away");
  EXPECT_NE(away->error(), QNetworkReply::NoError);
  EXPECT_TRUE(away->redirectRefused());
  EXPECT_EQ(away->readAll(), QByteArray());
  const auto file = get("/file");
  EXPECT_NE(file->error(), QNetworkReply::NoError);
  EXPECT_EQ(file->readAll(), QByteArray());
  EXPECT_TRUE(otherHost.requests().empty()) << otherHost.requests().front().target;
}

}  // namespace
}  // namespace tarlix
