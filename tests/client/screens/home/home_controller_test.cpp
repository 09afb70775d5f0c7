/*
 * Checks what the home screen shows for a given connection state, and how the delay to a server is
 * measured. The screen tests, apart from the one on sections, change a ConnectionStatus and read
 * the resulting texts and flags from a HomeController built on it; the status is declared first so
 * that it outlives the controller. The latency tests open real sockets on the loopback address and
 * run the measuring coroutines to their end with QCoro::waitFor, which keeps the event loop
 * turning so that a responder in the same thread can answer.
 */
#include "screens/home/home_controller.h"
#include "connection/latency_probe.h"
#include "shown_status.h"

#include <QCoro/QCoroTask>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QUdpSocket>
#include <gtest/gtest.h>

namespace tarlix {
namespace {

// Hours appear from 3600 seconds on and do not wrap into days: 25 * 3600 gives "25:00:00", and 100
// * 3600 + 61 gives "100:01:01". A missing time and a negative one, as after a clock set back,
// both give "00:00".
TEST(FormatUptime, PadsAndWidensAfterOneHour) {
  struct Case {
    std::optional<qint64> seconds;
    const char* text;
  } cases[] = {
      {std::nullopt, "00:00"}, {0, "00:00"},        {5, "00:05"},           {59 * 60 + 59, "59:59"},
      {3600, "01:00:00"},      {25 * 3600, "25:00:00"}, {100 * 3600 + 61, "100:01:01"}, {-3, "00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatUptime(c.seconds).toStdString(), c.text);
}

// The last row shows that the button does not follow from the status alone: while a tunnel is
// still being taken down the texts already say disconnected, but the button stays off so that no
// new start can overlap.
TEST(HomeController, StatusTextsAndButtonState) {
  struct Case {
    VpnStatus status;
    bool disconnecting;
    const char* title;
    const char* sidebar;
    const char* button;
    bool enabled;
    bool pulse;
  } cases[] = {
      {VpnStatus::disconnected, false, "Отключено", "Отключено", "Подключить", true, false},
      {VpnStatus::connecting, false, "Подключение…", "Подключение…", "Подключение…", false, true},
      {VpnStatus::connected, false, "Туннель активен", "Подключено", "Отключить", true, true},
      {VpnStatus::disconnected, true, "Отключено", "Отключено", "Подключить", false, false},
  };
  for (const auto& c : cases) {
    ConnectionStatus status;
    HomeController home(&status);
    // The state changes after the controller was built, so the getters have to read the current
    // status and not what they found at construction.
    testing::showAs(status, c.status, c.disconnecting);
    EXPECT_EQ(home.statusTitle().toStdString(), c.title);
    EXPECT_EQ(home.sidebarStatusText().toStdString(), c.sidebar);
    EXPECT_EQ(home.connectButtonText().toStdString(), c.button);
    EXPECT_EQ(home.connectEnabled(), c.enabled) << c.title;
    EXPECT_EQ(home.pulseWanted(), c.pulse) << c.title;
  }
}

// A tunnel that ended on its own: the dashboard says so, and says whether the
// host's kill switch still blocks; "Отключить" beside the connect button is
// offered only while it blocks.
TEST(HomeController, LostConnectionAndBlockedTraffic) {
  // Lost and blocked are independent: the first picks the title, the second the subtitle and the
  // extra button. Both give way while connecting, as the last row shows with both flags set.
  const struct {
    VpnStatus status;
    bool lost;
    bool blocked;
    const char* title;
    const char* sidebar;
    const char* subtitle;
    bool endBlocking;
  } cases[] = {
      {VpnStatus::disconnected, true, true, "Соединение потеряно", "Соединение потеряно",
       "Трафик вне VPN заблокирован.", true},
      {VpnStatus::disconnected, true, false, "Соединение потеряно", "Соединение потеряно", "Трафик идёт без VPN.",
       false},
      {VpnStatus::disconnected, false, true, "Отключено", "Отключено", "Трафик вне VPN заблокирован.", true},
      {VpnStatus::connecting, true, true, "Подключение…", "Подключение…", "Нажмите Подключить для запуска туннеля",
       false},
  };
  for (const auto& c : cases) {
    ConnectionStatus status;
    HomeController home(&status);
    testing::showAs(status, c.status, false, c.lost);
    status.setTrafficBlocked(c.blocked);
    EXPECT_EQ(home.statusTitle().toStdString(), c.title);
    EXPECT_EQ(home.sidebarStatusText().toStdString(), c.sidebar);
    EXPECT_EQ(home.statusSubtitle().toStdString(), c.subtitle) << c.title;
    EXPECT_EQ(home.endBlockingVisible(), c.endBlocking) << c.title;
    EXPECT_EQ(home.connectButtonText(), c.status == VpnStatus::connecting ? QStringLiteral("Подключение…")
                                                                           : QStringLiteral("Подключить"));
    int requests = 0;
    QObject::connect(&home, &HomeController::endBlockingRequested, [&] { ++requests; });
    // Called in every row, even where the button is hidden: the controller itself must hold the
    // request back, so the signal comes once in the first and third rows and not at all in the
    // others.
    home.endBlocking();
    EXPECT_EQ(requests, c.endBlocking ? 1 : 0) << c.title;
  }
}

TEST(HomeController, FiguresShowDashUnlessConnected) {
  ConnectionStatus status;
  HomeController home(&status);
  const QDateTime start = QDateTime::fromString(QStringLiteral("2026-04-09T17:00:00"), Qt::ISODate);
  QDateTime now = start.addSecs(3599);
  // The clock reads `now` by reference, so assigning to `now` moves the time without any real
  // waiting.
  home.setClock([&] { return now; });
  status.setProtocolLabel(QStringLiteral("VLESS Reality"));
  status.setEngineLabel(QStringLiteral("Libbox fallback"));
  // All figures are filled in while still disconnected, so the dashes below come from the state
  // and not from missing values.
  status.setLatency(41);
  status.setConnectedAt(start);

  EXPECT_EQ(home.sessionMetric(), QStringLiteral("—"));
  EXPECT_EQ(home.pingMetric(), QStringLiteral("—"));
  EXPECT_EQ(home.runtimeMetric(), QStringLiteral("—"));
  EXPECT_EQ(home.statusSubtitle(), QStringLiteral("Нажмите Подключить для запуска туннеля"));

  // The state alone changes here and the figures appear: the start lies 3599 seconds back, which
  // reads "59:59"; one second more widens it to "01:00:00" below.
  status.setState(ConnectionState::Connected);
  EXPECT_EQ(home.sessionMetric(), QStringLiteral("59:59"));
  EXPECT_EQ(home.pingMetric(), QStringLiteral("41 ms"));
  EXPECT_EQ(home.runtimeMetric(), QStringLiteral("Libbox fallback"));
  EXPECT_EQ(home.statusSubtitle(), QStringLiteral("VLESS Reality • 59:59"));
  now = start.addSecs(3600);
  EXPECT_EQ(home.uptimeText(), QStringLiteral("01:00:00"));

  // Still connected, but without a measurement the ping has nothing to show and falls back to the
  // dash.
  status.setLatency(std::nullopt);
  EXPECT_EQ(home.pingMetric(), QStringLiteral("—"));
}

// The badge asks whether an id is set, the label whether it is found: "gone" is in no list, so it
// reads "Авто" without the badge. A blank id counts as none, and " fra " is trimmed before the
// lookup.
TEST(HomeController, SelectedServerLabelAndBadge) {
  struct Case {
    std::optional<QString> selected;
    bool autoBadge;
    const char* label;
    const char* country;
  } cases[] = {
      {std::nullopt, true, "Авто", ""},
      {QStringLiteral("   "), true, "Авто", ""},
      {QStringLiteral("gone"), false, "Авто", ""},
      {QStringLiteral("fra"), false, "Германия", "DE"},
      {QStringLiteral(" fra "), false, "Германия", "DE"},
      {QStringLiteral("nocountry"), false, "Edge Node", ""},
      {QStringLiteral("made-up"), false, "Atlantis", "Atlantis"},
  };
  for (const auto& c : cases) {
    ConnectionStatus status;
    HomeController home(&status);
    // The fourth value is the country. A known code gives the country's name and hides "Frankfurt
    // 2"; without a country the server's own name is used; an unknown country such as "Atlantis"
    // is shown as it is.
    status.setServers({{"fra", "Frankfurt 2", "", "DE", ""},
                       {"nocountry", "Edge Node", "", "", ""},
                       {"made-up", "", "", "Atlantis", ""}});
    status.setSelectedServerId(c.selected);
    EXPECT_EQ(home.isAutoSelected(), c.autoBadge) << c.label;
    EXPECT_EQ(home.selectedServerLabel().toStdString(), c.label);
    EXPECT_EQ(home.selectedCountry().toStdString(), c.country);
  }
}

TEST(HomeController, SectionsSwitchOnlyToKnownOnes) {
  HomeController home;
  EXPECT_EQ(home.currentSection(), QStringLiteral("dashboard"));
  // The two unknown names come between two valid ones, and the last valid one has to win: a bad
  // name is ignored and does not block later changes.
  for (const char* name : {"servers", "bogus", "", "logs"}) home.setSection(QString::fromUtf8(name));
  EXPECT_EQ(home.currentSection(), QStringLiteral("logs"));
}

TEST(HomeController, ServerModelKeepsOrderAndMarksExactId) {
  ConnectionStatus status;
  HomeController home(&status);
  // The ids are not in alphabetical order, so sorting would show. "UK" is translated, "XK" counts
  // as a code but is shown as it stands because the name is blank, and "Narnia" is no code, so the
  // node's name is used.
  status.setServers({{"b", "", "", "UK", ""}, {"a", "  ", "", "XK", ""}, {"c", "Node C", "", "Narnia", ""}});
  status.setSelectedServerId(QStringLiteral("a"));
  ServerListModel* model = home.servers();
  ASSERT_EQ(model->rowCount(), 3);
  struct Row {
    const char* id;
    const char* display;
    bool selected;
    bool hasCode;
  } rows[] = {{"b", "Великобритания", false, true}, {"a", "XK", true, true}, {"c", "Node C", false, false}};
  for (int i = 0; i < 3; ++i) {
    const QModelIndex idx = model->index(i);
    EXPECT_EQ(model->data(idx, ServerListModel::IdRole).toString().toStdString(), rows[i].id);
    EXPECT_EQ(model->data(idx, ServerListModel::DisplayNameRole).toString().toStdString(), rows[i].display);
    EXPECT_EQ(model->data(idx, ServerListModel::SelectedRole).toBool(), rows[i].selected);
    EXPECT_EQ(model->data(idx, ServerListModel::HasCountryCodeRole).toBool(), rows[i].hasCode);
  }
  // Row 7 of three gives an invalid index, for which the model must return an empty value instead
  // of reading past its list.
  EXPECT_FALSE(model->data(model->index(7), ServerListModel::IdRole).isValid());
}

TEST(LatencyProbe, MeasuresRealConnectsOnly) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  const auto measured = QCoro::waitFor(measureTcpLatency(QStringLiteral("127.0.0.1"), server.serverPort()));
  ASSERT_TRUE(measured.has_value());
  // A loopback connect can take less than a millisecond, yet the figure must be at least 1, so
  // that a success never reads as "0 ms".
  EXPECT_GE(*measured, 1);
  EXPECT_EQ(formatLatency(*measured), QString::number(*measured) + QStringLiteral(" ms"));

  // Read before close(), because a server that no longer listens reports port 0. Nothing listens
  // on the port afterwards, which makes the first failing case a refused connection.
  const quint16 closedPort = server.serverPort();
  server.close();
  struct Case {
    QString host;
    quint16 port;
  } failing[] = {{QStringLiteral("127.0.0.1"), closedPort}, {QString(), 443}, {QStringLiteral("127.0.0.1"), 0}};
  for (const auto& c : failing) {
    const auto r = QCoro::waitFor(measureTcpLatency(c.host, c.port, std::chrono::milliseconds(2000)));
    EXPECT_FALSE(r.has_value()) << c.host.toStdString() << ":" << c.port;
  }
  EXPECT_EQ(formatLatency(std::nullopt), QStringLiteral("—"));
}

// A QUIC-only endpoint (as a Hysteria2 server is): it answers a packet of an
// unknown version with a version negotiation packet and has no TCP listener.
class QuicResponder {
 public:
  QuicResponder() {
    // A constructor cannot use ASSERT, so the result is kept for the test to check.
    ok = socket.bind(QHostAddress::LocalHost, 0);
    QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
      // Reads until nothing is pending, because readyRead may stand for several datagrams and does
      // not come again while some are left unread.
      while (socket.hasPendingDatagrams()) {
        const QNetworkDatagram d = socket.receiveDatagram();
        received << d.data();
        // Version negotiation: long header, version 0, the ids swapped, one
        // supported version.
        QByteArray answer("\x80\x00\x00\x00\x00", 5);
        // The lengths are given explicitly here and around it, because the data holds zero bytes
        // and a plain C string would end at the first one. The whole answer is 5 + 1 + 8 + 1 + 8 +
        // 4 = 27 bytes.
        answer += QByteArray("\x08", 1) + QByteArray(8, 'c') + QByteArray("\x08", 1) + QByteArray(8, 'd');
        answer += QByteArray("\x00\x00\x00\x01", 4);
        if (answers) socket.writeDatagram(answer, d.senderAddress(), d.senderPort());
      }
    });
  }
  quint16 port() const { return socket.localPort(); }
  QUdpSocket socket;
  QList<QByteArray> received;
  bool ok = false;
  // When false the packet is still recorded but gets no reply, which looks to the caller like a
  // server that drops it.
  bool answers = true;
};

TEST(LatencyProbe, QuicNegotiationPacketForcesAnAnswer) {
  const QByteArray probe = quicNegotiationProbe();
  // QUIC servers may ignore a first packet in a datagram below 1200 bytes, so a shorter probe
  // could go unanswered by a working server.
  ASSERT_EQ(probe.size(), 1200);
  EXPECT_EQ(quint8(probe[0]) & 0xC0, 0xC0);  // long header, fixed bit
  EXPECT_EQ(probe.mid(1, 4), QByteArray("\x1a\x2a\x3a\x4a", 4));
  // The length of the first connection id; its 8 bytes follow at positions 6 to 13, which the next
  // check compares between two probes.
  EXPECT_EQ(probe[5], char(8));
  EXPECT_NE(quicNegotiationProbe().mid(6, 8), probe.mid(6, 8)) << "connection ids are random";
}

// Every offer gets a figure: the offer's own transport first, then the other
// one; "—" only when neither answers.
TEST(LatencyProbe, EveryTransportIsMeasured) {
  QuicResponder quic;
  ASSERT_TRUE(quic.ok);
  QTcpServer tcp;
  ASSERT_TRUE(tcp.listen(QHostAddress::LocalHost, 0));
  QuicResponder silent;
  silent.answers = false;
  const QString local = QStringLiteral("127.0.0.1");
  using K = LatencyProbeKind;
  // The order of the kinds is the order of the attempts. In the second case nothing listens for
  // TCP on the responder's port, so the measurement has to go on to UDP. The last case allows UDP
  // alone, and that needs a literal address, so "localhost" gives no figure.
  const struct {
    const char* name;
    LatencyTarget target;
    bool measured;
  } cases[] = {
      {"QUIC endpoint, UDP first", {local, quic.port(), {K::udp, K::tcp}}, true},
      {"QUIC endpoint reached after a TCP attempt", {local, quic.port(), {K::tcp, K::udp}}, true},
      {"TCP endpoint, TCP first", {local, quint16(tcp.serverPort()), {K::tcp, K::udp}}, true},
      {"silent endpoint", {local, silent.port(), {K::udp, K::tcp}}, false},
      {"no probes", {local, quic.port(), {}}, false},
      {"a name, not an address, for UDP", {QStringLiteral("localhost"), quic.port(), {K::udp}}, false},
  };
  for (const auto& c : cases) {
    // The limit matters for the silent endpoint, where no refusal ends the UDP attempt and just
    // the time does.
    const auto r = QCoro::waitFor(measureLatency(c.target, std::chrono::milliseconds(700)));
    EXPECT_EQ(r.has_value(), c.measured) << c.name;
    if (r) EXPECT_GE(*r, 1) << c.name;
  }
  // Proves that the UDP figures came from packets which reached the responder, at their full size.
  EXPECT_FALSE(quic.received.isEmpty());
  EXPECT_EQ(quic.received.first().size(), 1200);
}

}  // namespace
}  // namespace tarlix
