#include "platform/session/local_link_channel.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vemba {

namespace {

constexpr int kConnectMs = 1000;
constexpr int kWriteMs = 2000;
const QByteArray kTaken = QByteArrayLiteral("ok");

// A folder that belongs to this user and that nobody else may enter.
bool isPrivateDir(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

bool peerIsThisUser(QLocalSocket* socket)
{
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    const int fd = int(socket->socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::getuid();
}

} // namespace

LocalLinkChannel::LocalLinkChannel(QString socketPath, QObject* parent, int readMs)
    : QObject(parent), m_path(std::move(socketPath)), m_readMs(readMs)
{
}

LocalLinkChannel::~LocalLinkChannel() = default;

QString LocalLinkChannel::defaultSocketPath(const QString& dataPath, const QProcessEnvironment& env)
{
    QString dir = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (dir.isEmpty() || !isPrivateDir(dir)) {
        dir = QDir::tempPath() + QStringLiteral("/vemba-%1").arg(::getuid());
        ::mkdir(QFile::encodeName(dir).constData(), 0700);
        // Someone else's folder of that name (made to catch our links) is not used.
        if (!isPrivateDir(dir))
            return {};
    }
    // One instance per data folder: two processes on one database would step on each other.
    const QByteArray hash =
        QCryptographicHash::hash(QFileInfo(dataPath).absoluteFilePath().toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(12);
    return dir + QStringLiteral("/vemba-") + QString::fromLatin1(hash) + QStringLiteral(".sock");
}

LocalLinkChannel::Start LocalLinkChannel::start(const QStringList& links)
{
    return start(links, links);
}

LocalLinkChannel::Start LocalLinkChannel::start(const QStringList& links, const QStringList& handOver)
{
    m_initial = links;
    m_handOverError.clear();
    if (m_path.isEmpty())
        return Start::failed;
    // Two starts at the same moment must not both remove a stale socket and listen.
    QLockFile lock(m_path + QStringLiteral(".lock"));
    lock.setStaleLockTime(10'000);
    if (!lock.tryLock(5'000))
        return Start::failed;
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (socket.waitForConnected(kConnectMs)) {
        // An instance listens: the lock is not needed while it answers.
        lock.unlock();
        return handOverOn(socket, handOver);
    }
    return listen() ? Start::primary : Start::failed;
}

LocalLinkChannel::Start LocalLinkChannel::handOverOn(QLocalSocket& socket, const QStringList& links)
{
    QByteArray message;
    for (const QString& link : links) {
        // A line holds one link; one with a line break could pose as two.
        if (link.contains(u'\n') || link.contains(u'\r'))
            continue;
        message += link.toUtf8() + '\n';
    }
    if (message.size() > kMaxMessage) {
        m_handOverError =
            QStringLiteral("the links are longer than the %1 KB that Vemba takes").arg(kMaxMessage / 1024);
        return Start::notTaken;
    }
    // The empty line ends the message.
    message += '\n';
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(kWriteMs)) {
            m_handOverError = QStringLiteral("the running Vemba did not read the links");
            return Start::notTaken;
        }
    }
    QDeadlineTimer deadline(kReplyMs);
    while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired())
        socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    const QByteArray answer = socket.canReadLine() ? socket.readLine().trimmed() : socket.readAll().trimmed();
    socket.disconnectFromServer();
    if (answer == kTaken)
        return Start::handedOver;
    m_handOverError =
        answer.isEmpty() ? QStringLiteral("the running Vemba did not answer") : QString::fromUtf8(answer.left(200));
    return Start::notTaken;
}

bool LocalLinkChannel::listen()
{
    // Nobody answered: what lies at the path is left over from an instance that ended.
    QLocalServer::removeServer(m_path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_path)) {
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &LocalLinkChannel::accept);
    return true;
}

void LocalLinkChannel::stopListening()
{
    if (!m_server)
        return;
    // Closing removes the socket file; later (at this object's end) it would remove the
    // socket of a start that has taken over the path meanwhile.
    while (!m_order.isEmpty())
        drop(m_order.first());
    m_server->close();
    delete m_server;
    m_server = nullptr;
}

void LocalLinkChannel::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!peerIsThisUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The oldest has had the longest to say something: it makes room.
        while (m_order.size() >= kMaxConnections)
            drop(m_order.first());
        m_buffers.insert(socket, {});
        m_order.append(socket);
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this, [this, socket] { drop(socket); });
        deadline->start(m_readMs);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            // A sender that only closes after its lines ends its message that way.
            auto it = m_buffers.find(socket);
            if (it != m_buffers.end()) {
                it->append(socket->readAll());
                if (!it->isEmpty() && !it->endsWith('\n'))
                    it->append('\n');
                it->append('\n');
                readFrom(socket);
            }
            drop(socket);
        });
        readFrom(socket);
    }
}

void LocalLinkChannel::drop(QLocalSocket* socket)
{
    m_order.removeOne(socket);
    if (m_buffers.remove(socket) == 0)
        return;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void LocalLinkChannel::finish(QLocalSocket* socket, const QByteArray& answer)
{
    m_order.removeOne(socket);
    m_buffers.remove(socket);
    socket->disconnect(this);
    if (socket->state() != QLocalSocket::ConnectedState) {
        socket->deleteLater();
        return;
    }
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    socket->write(answer + '\n');
    // Closes once the answer is written.
    socket->disconnectFromServer();
}

void LocalLinkChannel::readFrom(QLocalSocket* socket)
{
    auto it = m_buffers.find(socket);
    if (it == m_buffers.end())
        return;
    it->append(socket->readAll());
    // The message ends at its first empty line (a message of no links is that line alone).
    const qsizetype end = it->startsWith('\n') ? 0 : it->indexOf("\n\n");
    if ((end >= 0 ? end : it->size()) > kMaxMessage) {
        qWarning("vemba: links handed over by another start were refused: more than %lld KB",
                 static_cast<long long>(kMaxMessage / 1024));
        finish(socket, QStringLiteral("refused: the links are longer than the %1 KB that Vemba takes")
                           .arg(kMaxMessage / 1024)
                           .toUtf8());
        return;
    }
    if (end < 0)
        return;
    const QByteArray message = it->left(end);
    QStringList links;
    for (const QByteArray& line : message.split('\n')) {
        const QString link = QString::fromUtf8(line).trimmed();
        if (!link.isEmpty())
            links << link;
    }
    finish(socket, kTaken);
    for (const QString& link : links)
        deliver(link);
}

void LocalLinkChannel::deliver(const QString& link)
{
    if (m_listener)
        m_listener(link);
    else
        m_early << link;
}

std::optional<QString> LocalLinkChannel::initialLink() const
{
    if (m_initial.isEmpty())
        return std::nullopt;
    return m_initial.first();
}

void LocalLinkChannel::onLink(std::function<void(const QString&)> listener)
{
    m_listener = std::move(listener);
    // Links handed over before anyone listened still reach the first listener.
    const QStringList early = std::exchange(m_early, {});
    for (const QString& link : early)
        deliver(link);
}

} // namespace vemba
