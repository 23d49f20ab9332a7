#pragma once

#include "core/scheduler.h"
#include "sync/sync_http.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QWebSocket;

namespace vemba {

// The nudge socket: a WebSocket to the sync server whose messages carry no data. Any
// message means that something changed; bursts coalesce into one nudge 250 ms after the
// last message. It pings every 30 s and, while running, reconnects after 1, 2, 4, 8, 16
// and then 30 s, back to 1 s after an open. Failures are silent. A message or frame over
// kMaxMessageBytes ends the connection at once, unread, and the reconnect after it goes on
// from the delay before that open, so a server that keeps sending one is not met every
// second. Timers come from the scheduler, so tests run them on virtual time.
class SyncSocket : public QObject {
    Q_OBJECT

  public:
    static constexpr qint64 kPingMs = 30'000;
    static constexpr qint64 kDebounceMs = 250;
    static constexpr qint64 kFirstBackoffMs = 1'000;
    static constexpr qint64 kMaxBackoffMs = 30'000;
    // The messages are nudges of a few bytes; anything this size is not one.
    static constexpr quint64 kMaxMessageBytes = 64 * 1024;

    using UrlFor = std::function<std::optional<QString>()>;
    using HeadersFor = std::function<HttpHeaders()>;

    SyncSocket(Scheduler& scheduler, UrlFor urlFor, HeadersFor headersFor, std::function<void()> onNudge,
               std::function<void(bool)> onConnected = {}, QObject* parent = nullptr);
    ~SyncSocket() override;

    // No effect while it runs.
    void start();
    void stop();

    bool running() const { return m_running; }
    bool connected() const { return m_connected; }
    // The delay of the reconnect that is waiting, or nothing.
    std::optional<qint64> pendingReconnectMs() const;
    int messagesSeen() const { return m_messages; }

    // The socket address of a base address: "https://" becomes "wss://", "http://"
    // becomes "ws://", and "/sync/socket" is appended.
    static QString wsUrlFor(const QString& url);

  private:
    void connectNow();
    void onOpened(QWebSocket* socket);
    void onMessage(QWebSocket* socket);
    void onClosed(QWebSocket* socket);
    // The socket refused a message or frame over kMaxMessageBytes.
    void onTooLarge(QWebSocket* socket);
    void startPing();
    void tearDown();
    void scheduleReconnect();
    void reportConnected(bool connected);
    void cancel(std::optional<Scheduler::TimerId>& timer);

    Scheduler& m_scheduler;
    UrlFor m_urlFor;
    HeadersFor m_headersFor;
    std::function<void()> m_onNudge;
    std::function<void(bool)> m_onConnected;
    QWebSocket* m_socket = nullptr;
    std::optional<Scheduler::TimerId> m_ping;
    std::optional<Scheduler::TimerId> m_reconnect;
    std::optional<Scheduler::TimerId> m_debounce;
    qint64 m_backoffMs = kFirstBackoffMs;
    qint64 m_backoffBeforeOpen = kFirstBackoffMs;
    qint64 m_reconnectDelayMs = 0;
    bool m_running = false;
    bool m_connected = false;
    int m_messages = 0;
};

} // namespace vemba
