#pragma once

#include "sync/supabase_auth.h"

#include <QObject>
#include <QUrl>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QTcpServer;
class QTcpSocket;

namespace vemba {

class Scheduler;

// Sign-in with a provider in the user's browser: a one-shot HTTP server on 127.0.0.1
// receives the redirect with the authorisation code (PKCE), shows a page telling the user
// to go back to the app, and the code is traded for a session.
class OAuthFlow {
  public:
    // Opens the address in the default browser; false when the system refused.
    using UrlOpener = std::function<bool(const QUrl&)>;

    static constexpr qint64 kWaitMs = 180'000;

    OAuthFlow(SupabaseAuth& auth, UrlOpener openUrl, std::function<void()> bringToFront, Scheduler& scheduler);

    QCoro::Task<SupabaseSession> signInWithProvider(SupabaseProvider provider);
    QCoro::Task<SupabaseSession> desktop(SupabaseProvider provider, QString verifier, QString challenge);
    // The code of the landed address traded for a session, or its error.
    QCoro::Task<SupabaseSession> exchange(QUrl landed, QString verifier);
    static QByteArray closePage(bool success);

    // The loopback port of the running (or last) flow.
    quint16 port() const { return m_port; }

  private:
    SupabaseAuth& m_auth;
    UrlOpener m_openUrl;
    std::function<void()> m_bringToFront;
    Scheduler& m_scheduler;
    quint16 m_port = 0;
};

// The loopback server of one flow; done() fires once, when a request landed or the wait
// ran out.
class LoopbackCallback : public QObject {
    Q_OBJECT

  public:
    LoopbackCallback();
    ~LoopbackCallback() override;
    bool listen();
    quint16 port() const;
    void timeOut();
    void close();

    std::optional<QUrl> landed;
    bool timedOut = false;

  signals:
    void done();

  private:
    void serve(QTcpSocket* socket);
    QTcpServer* m_server;
};

} // namespace vemba
