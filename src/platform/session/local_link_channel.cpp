#include "platform/session/local_link_channel.h"

#include <QCryptographicHash>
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

// Enough for a handful of links; a peer sending more is cut off.
constexpr qsizetype kMaxMessage = 64 * 1024;
constexpr int kConnectMs = 1000;
constexpr int kWriteMs = 2000;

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

LocalLinkChannel::LocalLinkChannel(QString socketPath, QObject* parent, int idleMs)
    : QObject(parent), m_path(std::move(socketPath)), m_idleMs(idleMs)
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
    m_initial = links;
    if (m_path.isEmpty())
        return Start::failed;
    // Two starts at the same moment must not both remove a stale socket and listen.
    QLockFile lock(m_path + QStringLiteral(".lock"));
    lock.setStaleLockTime(10'000);
    if (!lock.tryLock(5'000))
        return Start::failed;
    if (handOver(links))
        return Start::handedOver;
    return listen() ? Start::primary : Start::failed;
}

bool LocalLinkChannel::handOver(const QStringList& links)
{
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(kConnectMs))
        return false;
    QByteArray message;
    for (const QString& link : links) {
        // A line holds one link; one with a line break could pose as two.
        if (link.contains(u'\n') || link.contains(u'\r'))
            continue;
        message += link.toUtf8() + '\n';
    }
    if (!message.isEmpty()) {
        socket.write(message);
        if (!socket.waitForBytesWritten(kWriteMs) && socket.bytesToWrite() > 0)
            return false;
    }
    socket.disconnectFromServer();
    return true;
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

void LocalLinkChannel::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!peerIsThisUser(socket) || m_buffers.size() >= kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_buffers.insert(socket, {});
        auto* idle = new QTimer(socket);
        idle->setSingleShot(true);
        connect(idle, &QTimer::timeout, this, [this, socket] { drop(socket); });
        idle->start(m_idleMs);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, idle] {
            idle->start(m_idleMs);
            readFrom(socket);
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            readFrom(socket);
            drop(socket);
        });
        readFrom(socket);
    }
}

void LocalLinkChannel::drop(QLocalSocket* socket)
{
    if (m_buffers.remove(socket) == 0)
        return;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void LocalLinkChannel::readFrom(QLocalSocket* socket)
{
    auto it = m_buffers.find(socket);
    if (it == m_buffers.end())
        return;
    it->append(socket->readAll());
    if (it->size() > kMaxMessage) {
        drop(socket);
        return;
    }
    QStringList links;
    qsizetype end;
    while ((end = it->indexOf('\n')) >= 0) {
        const QString link = QString::fromUtf8(it->left(end)).trimmed();
        it->remove(0, end + 1);
        if (!link.isEmpty())
            links << link;
    }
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
