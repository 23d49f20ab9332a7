/*
 * Keeps one WebSocket to the sync server open while running and turns incoming messages into
 * debounced nudges; what a message says is never read. Each attempt asks the callbacks afresh for
 * address and headers, and a failure leads through tearDown() and reportConnected() to a timer
 * that calls connectNow() again. Socket handlers carry the socket they were made for and ignore it
 * once m_socket points elsewhere, so a late signal cannot disturb a newer connection.
 */
#include "sync/sync_socket.h"

#include <QNetworkRequest>
#include <QWebSocket>

namespace vemba {

SyncSocket::SyncSocket(Scheduler& scheduler, UrlFor urlFor, HeadersFor headersFor, std::function<void()> onNudge,
                       std::function<void(bool)> onConnected, QObject* parent)
    : QObject(parent), m_scheduler(scheduler), m_urlFor(std::move(urlFor)), m_headersFor(std::move(headersFor)),
      m_onNudge(std::move(onNudge)), m_onConnected(std::move(onConnected))
{
}

SyncSocket::~SyncSocket()
{
    // Cleared first, because stop() reports the disconnect and would otherwise call out during
    // destruction.
    m_onConnected = nullptr;
    stop();
}

QString SyncSocket::wsUrlFor(const QString& url)
{
    QString u = url.trimmed();
    while (u.endsWith(QLatin1Char('/')))
        u.chop(1);
    if (u.startsWith(QLatin1String("https://")))
        u = QStringLiteral("wss://") + u.mid(8);
    else if (u.startsWith(QLatin1String("http://")))
        u = QStringLiteral("ws://") + u.mid(7);
    return u + QStringLiteral("/sync/socket");
}

void SyncSocket::start()
{
    if (m_running)
        return;
    m_running = true;
    connectNow();
}

void SyncSocket::stop()
{
    m_running = false;
    cancel(m_reconnect);
    cancel(m_debounce);
    tearDown();
    reportConnected(false);
}

// Gives the full delay the waiting timer was set with, not the time left.
std::optional<qint64> SyncSocket::pendingReconnectMs() const
{
    if (m_reconnect && m_scheduler.isActive(*m_reconnect))
        return m_reconnectDelayMs;
    return std::nullopt;
}

void SyncSocket::connectNow()
{
    if (!m_running)
        return;
    const std::optional<QString> url = m_urlFor ? m_urlFor() : std::nullopt;
    // A missing address counts as a failed attempt, so one that becomes available later is picked
    // up by a retry.
    if (!url || url->isEmpty()) {
        scheduleReconnect();
        return;
    }
    const HttpHeaders headers = m_headersFor ? m_headersFor() : HttpHeaders();
    if (!headersAreSafe(headers)) {
        scheduleReconnect();
        return;
    }
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
    socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    // What the connection holds unread stays small: room for one whole frame, which the
    // socket waits for before it reads it.
    socket->setReadBufferSize(2 * qint64(kMaxMessageBytes));
    m_socket = socket;
    QNetworkRequest request{QUrl(wsUrlFor(*url))};
    for (const auto& [name, value] : headers)
        request.setRawHeader(name.toUtf8(), value.toUtf8());
    connect(socket, &QWebSocket::connected, this, [this, socket] { onOpened(socket); });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket] { onMessage(socket); });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket] { onMessage(socket); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onClosed(socket); });
    // The socket starts its close handshake with the code for too much data; the rest of the
    // message would still be read while the server takes its time to answer it.
    connect(socket, &QWebSocket::aboutToClose, this, [this, socket] {
        if (socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
            onTooLarge(socket);
    });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket] { onClosed(socket); });
    socket->open(request);
}

void SyncSocket::onOpened(QWebSocket* socket)
{
    if (socket != m_socket)
        return;
    if (!m_running) {
        tearDown();
        return;
    }
    // Opening resets the backoff; the earlier value is kept for onTooLarge().
    m_backoffBeforeOpen = m_backoffMs;
    m_backoffMs = kFirstBackoffMs;
    reportConnected(true);
    startPing();
}

void SyncSocket::onMessage(QWebSocket* socket)
{
    if (socket != m_socket)
        return;
    ++m_messages;
    // Each message restarts the wait, so a burst gives one nudge, kDebounceMs after its last
    // message.
    cancel(m_debounce);
    m_debounce = m_scheduler.singleShot(kDebounceMs, [this] {
        m_debounce.reset();
        if (m_onNudge)
            m_onNudge();
    });
}

void SyncSocket::onClosed(QWebSocket* socket)
{
    // The error and the disconnect of one failure arrive as two signals: the first wins.
    if (socket != m_socket)
        return;
    tearDown();
    reportConnected(false);
    scheduleReconnect();
}

void SyncSocket::onTooLarge(QWebSocket* socket)
{
    if (socket != m_socket)
        return;
    // Undoes the reset made on opening. If the delay had grown to four times the first, this retry
    // waits four times and the next eight, up to the cap, instead of starting over at each
    // connection.
    m_backoffMs = m_backoffBeforeOpen;
    onClosed(socket);
}

void SyncSocket::startPing()
{
    cancel(m_ping);
    m_ping = m_scheduler.repeating(kPingMs, [this] {
        if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
            m_socket->sendTextMessage(QStringLiteral("{\"t\":\"ping\"}"));
    });
}

void SyncSocket::tearDown()
{
    cancel(m_ping);
    if (!m_socket)
        return;
    QWebSocket* socket = m_socket;
    // Forgotten and disconnected before abort(), so signals raised by closing do not come back
    // here; deletion is deferred because this may run inside one of the socket's own signals.
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void SyncSocket::scheduleReconnect()
{
    // Also covers a connection callback that called stop() while onClosed() was reporting.
    if (!m_running)
        return;
    cancel(m_reconnect);
    // Stored before the doubling below, which applies to the next attempt.
    m_reconnectDelayMs = m_backoffMs;
    m_reconnect = m_scheduler.singleShot(m_backoffMs, [this] {
        m_reconnect.reset();
        connectNow();
    });
    m_backoffMs = qMin(m_backoffMs * 2, kMaxBackoffMs);
}

void SyncSocket::reportConnected(bool connected)
{
    // Only changes are passed on, so failed retries in a row report nothing new.
    if (connected == m_connected)
        return;
    m_connected = connected;
    if (m_onConnected)
        m_onConnected(connected);
}

void SyncSocket::cancel(std::optional<Scheduler::TimerId>& timer)
{
    if (timer)
        m_scheduler.cancel(*timer);
    timer.reset();
}

} // namespace vemba
