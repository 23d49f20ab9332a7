// A server that answers without end, or announces an answer of gigabytes: the body is cut
// off at the request's cap and the request comes back as no answer.
#include "support/await_task.h"
#include "sync/sync_http.h"

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

// Answers every request with `head`, then sends `chunk` for as long as the client reads.
class FloodServer : public QObject {
  public:
    FloodServer(QByteArray head, QByteArray chunk) : m_head(std::move(head)), m_chunk(std::move(chunk))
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
    }

    QTcpServer m_server;
    QByteArray m_head;
    QByteArray m_chunk;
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
