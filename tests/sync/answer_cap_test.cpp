// A server that answers without end, or announces an answer of gigabytes: the body is cut
// off at the request's cap and the request comes back as no answer.
#include "core/clock.h"
#include "core/scheduler.h"
#include "support/await_task.h"
#include "support/peak_memory.h"
#include "support/sync_server/sync_test_server.h"
#include "sync/http_pipeline.h"
#include "sync/supabase_auth.h"
#include "sync/sync_http.h"
#include "sync/sync_socket.h"
#include "ui/account/logic/connect_form.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace vemba;
using namespace vemba::testing;

namespace {

// Answers every request with `head`, then sends `chunk` for as long as the client reads;
// `onSent` hears of every chunk written.
class FloodServer : public QObject {
  public:
    FloodServer(QByteArray head, QByteArray chunk, std::function<void(qint64 sent)> onSent = {})
        : m_head(std::move(head)), m_chunk(std::move(chunk)), m_onSent(std::move(onSent))
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    s->readAll();
                    if (s->property("answered").toBool())
                        return;
                    s->setProperty("answered", true);
                    s->write(m_head);
                    feed(s);
                });
                QObject::connect(s, &QTcpSocket::bytesWritten, s, [this, s] {
                    if (s->bytesToWrite() < m_chunk.size())
                        feed(s);
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/vembas").arg(m_server.serverPort())); }
    qint64 sent() const { return m_sent; }

  private:
    void feed(QTcpSocket* s)
    {
        if (m_chunk.isEmpty() || s->state() != QAbstractSocket::ConnectedState)
            return;
        s->write(m_chunk);
        m_sent += m_chunk.size();
        if (m_onSent)
            m_onSent(m_sent);
    }

    QTcpServer m_server;
    QByteArray m_head;
    QByteArray m_chunk;
    std::function<void(qint64)> m_onSent;
    qint64 m_sent = 0;
};

// A flood server on a thread of its own: it goes on sending while this thread is busy.
class FloodElsewhere {
  public:
    FloodElsewhere(QByteArray head, QByteArray chunk)
    {
        std::promise<QUrl> listening;
        std::future<QUrl> url = listening.get_future();
        m_thread = std::thread([this, head, chunk, &listening] {
            // First: the loop gives this thread the dispatcher the server's sockets need.
            QEventLoop loop;
            FloodServer server(head, chunk, [this](qint64 sent) {
                {
                    const std::lock_guard lock(m_mutex);
                    m_sent = sent;
                }
                m_moved.notify_all();
            });
            m_loop = &loop;
            listening.set_value(server.url());
            loop.exec();
        });
        m_url = url.get();
    }
    ~FloodElsewhere()
    {
        QMetaObject::invokeMethod(m_loop, &QEventLoop::quit, Qt::QueuedConnection);
        m_thread.join();
    }
    QUrl url() const { return m_url; }
    qint64 sent() const
    {
        const std::lock_guard lock(m_mutex);
        return m_sent;
    }
    // Blocks this thread, handling none of its events, until the server has sent `limit`
    // or has sent nothing more for `quiet` (the client no longer reads).
    qint64 sentWhileBusy(qint64 limit, std::chrono::milliseconds quiet)
    {
        std::unique_lock lock(m_mutex);
        for (qint64 seen = -1; m_sent < limit && m_sent != seen;) {
            seen = m_sent;
            m_moved.wait_for(lock, quiet, [&] { return m_sent != seen; });
        }
        return m_sent;
    }

  private:
    std::thread m_thread;
    QEventLoop* m_loop = nullptr;
    QUrl m_url;
    mutable std::mutex m_mutex;
    std::condition_variable m_moved;
    qint64 m_sent = 0;
};

} // namespace

TEST(AnswerCap, AnEndlessOrHugeAnswerIsCutOffAtTheCap)
{
    constexpr qint64 cap = 256 * 1024;
    const struct {
        const char* what;
        QByteArray head;
        QByteArray chunk;
    } servers[] = {
        {"streamed without a length", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n",
         QByteArray(64 * 1024, ' ')},
        {"announced at 5 GB", "HTTP/1.1 200 OK\r\nContent-Length: 5368709120\r\n\r\n", QByteArray(64 * 1024, ' ')},
    };
    for (const auto& s : servers) {
        SCOPED_TRACE(s.what);
        FloodServer server(s.head, s.chunk);
        QNetworkAccessManager nam;
        const HttpAnswer answer = awaitTask(sendRequest(nam, "GET", server.url(), {}, {}, 10'000, cap));
        EXPECT_FALSE(answer.answered());
        EXPECT_EQ(answer.transportError, QStringLiteral("The server's answer was too large."));
        EXPECT_TRUE(answer.body.isEmpty());
        EXPECT_LT(server.sent(), qint64(64) << 20) << "the client stopped reading";
    }

    // Under the cap the answer is whole.
    FloodServer small("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n{\"items\":[]}", {});
    QNetworkAccessManager nam;
    const HttpAnswer answer = awaitTask(sendRequest(nam, "GET", small.url(), {}, {}, 10'000, cap));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, QByteArray("{\"items\":[]}"));
}

// What the network thread reads waits in memory for the thread that made the request: while
// that thread is busy (a long task on the sync thread), the client stops reading at the cap.
TEST(AnswerCap, WhileTheRequestingThreadIsBusyTheClientStopsReading)
{
    constexpr qint64 cap = 256 * 1024;
    constexpr qint64 flood = qint64(64) << 20;
    FloodElsewhere server("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n",
                          QByteArray(64 * 1024, ' '));
    QNetworkAccessManager nam;
    QCoro::Task<HttpAnswer> request = sendRequest(nam, "GET", server.url(), {}, {}, 10'000, cap);
    ASSERT_TRUE(waitFor([&] { return server.sent() > 0; })) << "the request never reached the server";
    EXPECT_LT(server.sentWhileBusy(flood, std::chrono::milliseconds(500)), flood)
        << "the client read on while its thread was busy";
    const HttpAnswer answer = awaitTask(std::move(request));
    EXPECT_FALSE(answer.answered());
    EXPECT_EQ(answer.transportError, QStringLiteral("The server's answer was too large."));
}

// An answer that is not a success, to a request whose success would be streamed, is read
// whole within the cap: the stream's small buffer does not stop it halfway.
TEST(AnswerCap, AFailureAnswerToAStreamedRequestIsReadWhole)
{
    const QByteArray body(3 * 1024 * 1024 + 17, 'x');
    FloodServer server("HTTP/1.1 500 Internal Server Error\r\nContent-Length: " + QByteArray::number(body.size()) +
                           "\r\n\r\n" + body,
                       {});
    QNetworkAccessManager nam;
    qint64 streamed = 0;
    const HttpAnswer answer =
        awaitTask(streamRequest(nam, "GET", server.url(), {}, 3000, qint64(8) << 20, [&](QByteArrayView piece, qint64) {
            streamed += piece.size();
            return true;
        }));
    EXPECT_EQ(answer.status, 500) << answer.transportError.toStdString();
    EXPECT_EQ(answer.body.size(), body.size());
    EXPECT_EQ(streamed, 0);
}

// What the process may hold beyond an answer's cap while it reads and refuses the answer.
constexpr qint64 kSlack = qint64(16) << 20;

// The pipelined client of the push, against a chunked answer without end: the connection
// holds what one answer may be and no second copy of it, then the answer is refused.
TEST(AnswerCap, ThePipelineRefusesAnEndlessChunkedAnswerHoldingNoMoreThanItsCap)
{
    constexpr qint64 cap = qint64(32) << 20;
    const QByteArray data(64 * 1024, ' ');
    FloodServer server("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
                       QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
    HttpPipeline pipeline;
    const PeakMemory peak;
    ASSERT_TRUE(peak.available());
    const HttpAnswer answer = awaitTask(pipeline.send("PUT", server.url(), {}, "{}", 10'000, cap));
    EXPECT_FALSE(answer.answered());
    EXPECT_TRUE(answer.tooLarge);
    EXPECT_LT(peak.grownBytes(), cap + kSlack);
    EXPECT_GE(server.sent(), cap) << "read up to its cap";

    // Within the cap a chunked answer comes whole, as before.
    FloodServer small("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"ok\"\r\n6\r\n:true}\r\n0\r\n\r\n",
                      {});
    const HttpAnswer whole = awaitTask(pipeline.send("PUT", small.url(), {}, "{}", 10'000, cap));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, QByteArray("{\"ok\":true}"));
}

// "Test" in the connect dialog against a server whose /health never ends: refused at the
// small cap of a health check, and said as an answer that was too large, not as a server
// out of reach.
TEST(AnswerCap, AnEndlessHealthAnswerIsRefusedSmallAndSaidAsTooLarge)
{
    FloodServer server("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n",
                       QByteArray(64 * 1024, ' '));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.url().port());
    QNetworkAccessManager nam;
    const PeakMemory peak;
    ASSERT_TRUE(peak.available());
    const connectform::Health health = awaitTask(connectform::testHealth(nam, base));
    EXPECT_EQ(health, connectform::Health::tooLarge);
    EXPECT_LT(peak.grownBytes(), kMaxSmallAnswerBytes + kSlack);
    EXPECT_LT(server.sent(), qint64(16) << 20) << "the check stopped reading at its cap";
    EXPECT_EQ(connectform::healthText(health, base), QStringLiteral("The answer from 127.0.0.1 was too large."));
}

// The nudge socket against a server that sends one message of 1 GiB: the connection ends
// as soon as the frame's length is known, the process's memory stays where it was, and the
// reconnects to that server back off though each of them opened.
TEST(AnswerCap, AOneGigabyteSocketMessageEndsTheConnectionUnreadAndReconnectsBackOff)
{
    SyncTestServer server;
    ASSERT_TRUE(server.start());
    server.addUser(QStringLiteral("flood@example.org"), QStringLiteral("password1"));
    QNetworkAccessManager nam;
    ManualClock clock{1'800'000'000'000};
    ManualScheduler scheduler{clock};
    SupabaseAuth auth(nam, {server.authBase(), QString::fromLatin1(SyncTestServer::apiKey), QString()}, clock);
    const QString token =
        awaitTask(auth.signIn(QStringLiteral("flood@example.org"), QStringLiteral("password1"))).accessToken;
    server.fault(QStringLiteral("GET /sync/socket"), Json{{"endless", true}});

    QList<bool> states;
    SyncSocket socket(
        scheduler, [&] { return std::optional<QString>(server.base()); }, [&] { return bearerHeaders(token); }, [] {},
        [&](bool connected) { states << connected; });
    const PeakMemory peak;
    ASSERT_TRUE(peak.available());
    socket.start();
    QList<qint64> delays;
    for (int open = 1; open <= 3; ++open) {
        SCOPED_TRACE(open);
        ASSERT_TRUE(waitFor([&] { return states.size() == 2 * open && socket.pendingReconnectMs(); }, 60'000))
            << "the connection did not end";
        EXPECT_TRUE(states[2 * open - 2]) << "it opened";
        EXPECT_FALSE(states[2 * open - 1]);
        delays << *socket.pendingReconnectMs();
        scheduler.advance(delays.last());
    }
    EXPECT_EQ(delays, (QList<qint64>{1'000, 2'000, 4'000}));
    EXPECT_EQ(socket.messagesSeen(), 0);
    EXPECT_LT(peak.grownBytes(), kSlack);
    socket.stop();
}

TEST(RequestHeaders, ALineBreakOrControlCharacterInAHeaderSendsNothing)
{
    // Counts what arrives; a request that is sent gets a short answer.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int requests = 0;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::readyRead, s, [&requests, s] {
                const QByteArray got = s->readAll();
                requests += got.count("HTTP/1.1\r\n");
                s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/keyparams").arg(server.serverPort()));
    QNetworkAccessManager nam;
    const struct {
        QString name;
        QString value;
    } refused[] = {
        {QStringLiteral("Authorization"), QStringLiteral("Bearer tok\r\nX-Injected: yes")},
        {QStringLiteral("Authorization"), QStringLiteral("Bearer tok\nX-Injected: yes")},
        {QStringLiteral("Authorization"), QStringLiteral("Bearer tok") + QChar(0)},
        {QStringLiteral("X-Vemba-Device"), QStringLiteral("dev\x7f")},
        {QStringLiteral("X-Vemba\r\nX-Injected"), QStringLiteral("yes")},
        {QString(), QStringLiteral("yes")},
    };
    for (const auto& h : refused) {
        const HttpHeaders headers{{h.name, h.value}};
        EXPECT_FALSE(headersAreSafe(headers)) << h.value.toStdString();
        const HttpAnswer answer = awaitTask(sendRequest(nam, "GET", url, headers, {}, 5000));
        EXPECT_FALSE(answer.answered()) << h.value.toStdString();
        EXPECT_EQ(answer.transportError, QStringLiteral("A request header held a line break or control character."));
    }
    EXPECT_EQ(requests, 0) << "nothing reached the server";

    const HttpHeaders plain{{QStringLiteral("Authorization"), QStringLiteral("Bearer tok\tand more")}};
    EXPECT_TRUE(headersAreSafe(plain));
    const HttpAnswer answer = awaitTask(sendRequest(nam, "GET", url, plain, {}, 5000));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(requests, 1);
}
