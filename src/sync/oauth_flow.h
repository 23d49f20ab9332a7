#pragma once

#include "sync/supabase_auth.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QTcpServer;
class QTcpSocket;

namespace vemba {

class Scheduler;
class LoopbackCallback;

// The user ended the wait for the browser.
class SignInCancelled : public VembaError {
  public:
    SignInCancelled() : VembaError(QStringLiteral("Sign-in was cancelled.")) {}
};

// What the caller hears of, and can do to, one browser sign-in while it waits.
class BrowserWait {
  public:
    // The browser took the address: the app can give the foreground up.
    std::function<void()> onOpened;
    // No browser could be opened: the address for the user to open by hand. The wait goes
    // on, so a browser the user starts still signs in.
    std::function<void(const QUrl& address)> onOpenFailed;

    // Ends the wait at once; the sign-in fails with SignInCancelled.
    void cancel();
    bool cancelled() const { return m_cancelled; }

  private:
    friend class OAuthFlow;
    QPointer<LoopbackCallback> m_callback;
    bool m_cancelled = false;
};

// A redirect's query read as a form (application/x-www-form-urlencoded): "+" is a space.
QUrlQuery formQuery(const QUrl& url);

// Sign-in with a provider in the user's browser: a one-shot HTTP server on 127.0.0.1
// receives the redirect with the authorisation code (PKCE), shows a page telling the user
// to go back to the app, and the code is traded for a session.
class OAuthFlow {
  public:
    // Opens the address in the default browser; false when no browser could be opened.
    using UrlOpener = std::function<QCoro::Task<bool>(const QUrl&)>;

    static constexpr qint64 kWaitMs = 180'000;

    OAuthFlow(SupabaseAuth& auth, UrlOpener openUrl, std::function<void()> bringToFront, Scheduler& scheduler);

    // With a wait, a browser that cannot be opened is told to it and the flow goes on
    // waiting; without one that ends the flow.
    QCoro::Task<SupabaseSession> signInWithProvider(SupabaseProvider provider,
                                                    std::shared_ptr<BrowserWait> wait = nullptr);
    QCoro::Task<SupabaseSession> desktop(SupabaseProvider provider, QString verifier, QString challenge,
                                         std::shared_ptr<BrowserWait> wait = nullptr);
    // The code of the landed address traded for a session, or its error.
    QCoro::Task<SupabaseSession> exchange(QUrl landed, QString verifier);
    static QByteArray closePage(bool success);
    // The page of a callback that did not come from this sign-in.
    static QByteArray refusedPage();

    // The loopback port of the running (or last) flow.
    quint16 port() const { return m_port; }
    // The random value the running (or last) flow sent along: only a callback that brings
    // it back is the browser coming back from this sign-in.
    const QString& state() const { return m_state; }

  private:
    SupabaseAuth& m_auth;
    UrlOpener m_openUrl;
    std::function<void()> m_bringToFront;
    Scheduler& m_scheduler;
    quint16 m_port = 0;
    QString m_state;
};

// The loopback server of one flow; done() fires once, when a request landed, the wait
// ran out or it was cancelled. A callback lands only when it brings back the flow's
// state: any other local program could call the port.
class LoopbackCallback : public QObject {
    Q_OBJECT

  public:
    explicit LoopbackCallback(QString state);
    ~LoopbackCallback() override;
    bool listen();
    quint16 port() const;
    void timeOut();
    void cancel();
    void close();
    bool finished() const { return landed || timedOut || cancelled; }

    std::optional<QUrl> landed;
    bool timedOut = false;
    bool cancelled = false;
    // Callbacks answered with the refusal page.
    int refused = 0;

  signals:
    void done();

  private:
    void serve(QTcpSocket* socket);
    QTcpServer* m_server;
    QString m_state;
};

} // namespace vemba
