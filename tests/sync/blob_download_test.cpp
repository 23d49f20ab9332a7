// A blob download against a server on the loopback address that sends a large sealed blob,
// one that lies about its length, one that never ends or one whose bytes were altered: the
// bytes go to a temporary file beside the target as they arrive, and only a whole blob that
// authenticated takes the target's name.
#include "core/uuid.h"
#include "support/await_task.h"
#include "sync/blob_transfer.h"
#include "vault/blob_stream.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

const QByteArray kMk(32, '\x2a');

// Plain bytes that differ from piece to piece, made as they are sent.
QByteArray plainPiece(qint64 index, qsizetype size)
{
    QByteArray piece(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        piece[i] = char((index * 131 + i * 7) & 0xff);
    return piece;
}

// Serves one sealed blob of `plainBytes`, sealed as it is sent; holds after `holdAt` bytes
// until resumed. `announce` overrides the Content-Length header (-1: none, the body then
// ends with the connection); `alter` flips one byte of the body.
class BlobServer : public QObject {
  public:
    struct Options {
        qint64 plainBytes = 0;
        qint64 announce = 0; // 0: the true length
        qint64 holdAt = -1;
        bool alter = false;
        qint64 extra = 0; // bytes sent after the blob
    };

    BlobServer(QString key, Options o) : m_key(std::move(key)), m_o(o)
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                m_socket = s;
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    s->readAll();
                    if (m_started)
                        return;
                    m_started = true;
                    m_sealer = std::make_unique<BlobStream>(BlobStream::Mode::seal, kMk, m_key);
                    const qint64 length = m_o.announce == 0 ? m_o.plainBytes + 40 : m_o.announce;
                    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
                    head += length >= 0 ? "Content-Length: " + QByteArray::number(length) + "\r\n"
                                        : QByteArray("Connection: close\r\n");
                    s->write(head + "\r\n");
                    feed();
                });
                QObject::connect(s, &QTcpSocket::bytesWritten, s, [this] { feed(); });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QUrl url() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/blob/%2").arg(m_server.serverPort()).arg(m_key));
    }
    bool holding() const { return m_holding; }
    void resume()
    {
        m_o.holdAt = -1;
        m_holding = false;
        feed();
    }
    QByteArray plainDigest() const { return m_digest.result(); }

  private:
    void feed()
    {
        if (!m_socket || m_holding || m_finished || m_socket->bytesToWrite() > kPiece)
            return;
        if (m_o.holdAt >= 0 && m_sent >= m_o.holdAt) {
            m_holding = true;
            return;
        }
        QByteArray out;
        if (m_plainSent < m_o.plainBytes) {
            const QByteArray plain = plainPiece(m_pieces++, qsizetype(qMin(kPiece, m_o.plainBytes - m_plainSent)));
            m_digest.addData(plain);
            m_plainSent += plain.size();
            out = m_sealer->feed(plain);
        }
        else {
            out = *m_sealer->finish() + QByteArray(qsizetype(m_o.extra), 'x');
            m_finished = true;
        }
        if (m_o.alter && m_sent == 0 && out.size() > 100)
            out[100] = char(out[100] ^ 1);
        m_sent += out.size();
        m_socket->write(out);
        if (m_finished && m_o.announce < 0)
            m_socket->disconnectFromHost();
    }

    static constexpr qint64 kPiece = 256 * 1024;
    QTcpServer m_server;
    QString m_key;
    Options m_o;
    QTcpSocket* m_socket = nullptr;
    std::unique_ptr<BlobStream> m_sealer;
    QCryptographicHash m_digest{QCryptographicHash::Sha256};
    qint64 m_sent = 0, m_plainSent = 0, m_pieces = 0;
    bool m_started = false, m_holding = false, m_finished = false;
};

// Bytes this process has open in files of the folder, named or not yet (a temporary file
// may have no name until it is complete).
qint64 bytesOpenIn(const QString& dir)
{
    qint64 total = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target.startsWith(dir + QLatin1Char('/')))
            total += QFileInfo(fds.filePath(fd)).size();
    }
    return total;
}

QByteArray digestOf(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

} // namespace

TEST(BlobDownload, ALargeBlobGoesToDiskAsItArrivesAndTakesItsNameOnlyWhenWhole)
{
    constexpr qint64 size = 100LL * 1000 * 1000;
    const QString key = uuidV4();
    BlobServer server(key, {.plainBytes = size, .holdAt = size / 2});
    QTemporaryDir dir;
    const QString target = dir.filePath(key);
    QNetworkAccessManager nam;
    auto task = downloadBlobTo(nam, server.url(), {}, kMk, key, target);
    bool done = false, landed = false;
    auto waiting = task.then([&](bool ok) {
        landed = ok;
        done = true;
    });
    QElapsedTimer limit;
    limit.start();
    while ((!server.holding() || bytesOpenIn(dir.path()) < size / 2 - (4 << 20)) && limit.elapsed() < 120'000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    ASSERT_TRUE(server.holding());
    // Half the blob is on disk, not under its name, while the rest is still to come.
    EXPECT_GE(bytesOpenIn(dir.path()), size / 2 - (4 << 20));
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_FALSE(done);
    server.resume();
    while (!done && limit.elapsed() < 240'000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    ASSERT_TRUE(done);
    EXPECT_TRUE(landed);
    EXPECT_EQ(QFileInfo(target).size(), size);
    EXPECT_EQ(digestOf(target), server.plainDigest());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{key});
}

TEST(BlobDownload, ABlobThatIsLongerThanDeclaredOrTheCapOrAlteredLeavesNothing)
{
    const struct {
        const char* what;
        BlobServer::Options options;
    } cases[] = {
        {"altered", {.plainBytes = 300'000, .alter = true}},
        {"declared shorter than sent", {.plainBytes = 300'000, .announce = 1000}},
        {"declared over the cap", {.plainBytes = 1000, .announce = kMaxSealedBlobBytes + 1}},
        {"over the cap without a length", {.plainBytes = kMaxSealedBlobBytes, .announce = -1}},
        {"more after the blob without a length", {.plainBytes = 1000, .announce = -1, .extra = 5000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString key = uuidV4();
        BlobServer server(key, c.options);
        QTemporaryDir dir;
        QNetworkAccessManager nam;
        EXPECT_FALSE(awaitTask(downloadBlobTo(nam, server.url(), {}, kMk, key, dir.filePath(key))));
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
    // The same server, honest: the blob lands.
    const QString key = uuidV4();
    BlobServer server(key, {.plainBytes = 300'000});
    QTemporaryDir dir;
    QNetworkAccessManager nam;
    EXPECT_TRUE(awaitTask(downloadBlobTo(nam, server.url(), {}, kMk, key, dir.filePath(key))));
    EXPECT_EQ(digestOf(dir.filePath(key)), server.plainDigest());
}
