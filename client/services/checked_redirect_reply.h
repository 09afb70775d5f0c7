#pragma once

// A GET that follows redirects itself, one checked hop at a time.
//
// Each hop is a fresh request that does not follow redirects. When a hop
// answers with a redirect (3xx with a Location), its target is resolved and
// checked; an allowed target gets a new hop, a refused one (or one past
// kMaxRedirects) ends this reply at once, so the refused address never
// receives a request. The last hop's answer (status, headers, body, error)
// is what this reply shows; only its body is ever read.
//
// The toolkit's own follow-after-asking path is not used: under load Qt 6.4
// sometimes ended such a reply with an empty or damaged body.

#include "services/remote_fetch_rules.h"

#include <QNetworkReply>
#include <QPointer>

#include <functional>

namespace tarlix {

class CheckedRedirectReply : public QNetworkReply {
  Q_OBJECT

 public:
  // Sends one hop (a GET of the request as given). The hop keeps its parent
  // (its client); this object deletes it when done with it.
  using HopSender = std::function<QNetworkReply*(const QNetworkRequest&)>;

  // Sends the first hop at once; `request.url()` is not checked here.
  CheckedRedirectReply(const QNetworkRequest& request, RedirectCheck allowed, HopSender send,
                       QObject* parent = nullptr);
  ~CheckedRedirectReply() override;

  void abort() override;
  void close() override;
  qint64 bytesAvailable() const override;
  bool isSequential() const override { return true; }
  void setReadBufferSize(qint64 size) override;

  // Whether the reply was ended because a redirect target was refused.
  bool redirectRefused() const { return redirectRefused_; }

 protected:
  qint64 readData(char* data, qint64 maxSize) override;

 private:
  void sendHop(const QUrl& url);
  void onHopMetaData();
  void onHopFinished();
  // When the current hop is a redirect: releases it and follows or refuses
  // its target (true); otherwise false.
  bool followIfRedirect();
  // Ends this reply with `code` unless it has ended already.
  void fail(NetworkError code, const QString& message);
  // Takes the hop's status, headers and url as this reply's own.
  void adoptHopAnswer();
  void releaseHop();

  QNetworkRequest request_;
  RedirectCheck allowed_;
  HopSender send_;
  QPointer<QNetworkReply> hop_;
  // The current hop is the answer (not a redirect), so its body is ours.
  bool hopIsFinal_ = false;
  int redirects_ = 0;
  bool redirectRefused_ = false;
  qint64 readBufferSize_ = 0;
};

}  // namespace tarlix
