#include "sync/oauth_flow.h"

#include "core/scheduler.h"
#include "sync/sync_log.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <qcoro/qcorosignal.h>

namespace vemba {

OAuthFlow::OAuthFlow(SupabaseAuth& auth, UrlOpener openUrl, std::function<void()> bringToFront, Scheduler& scheduler)
    : m_auth(auth), m_openUrl(std::move(openUrl)), m_bringToFront(std::move(bringToFront)), m_scheduler(scheduler)
{
}

QCoro::Task<SupabaseSession> OAuthFlow::signInWithProvider(SupabaseProvider provider)
{
    const QString verifier = SupabaseAuth::newCodeVerifier();
    const QString challenge = SupabaseAuth::codeChallenge(verifier);
    auto task = desktop(provider, verifier, challenge);
    co_return co_await std::move(task);
}

QCoro::Task<SupabaseSession> OAuthFlow::desktop(SupabaseProvider provider, QString verifier, QString challenge)
{
    // The server goes away with this frame whatever happens, dropping open connections.
    auto callback = std::make_unique<LoopbackCallback>();
    if (!callback->listen())
        throw VembaError(QString::fromUtf8("Could not open the browser."));
    m_port = callback->port();
    const QString redirect =
        QString::fromUtf8("http://127.0.0.1:") + QString::number(m_port) + QString::fromUtf8("/callback");
    const QUrl authorize = m_auth.authorizeUrl(provider, redirect, challenge);
    syncLog(QString::fromUtf8("desktop oauth start, loopback port ") + QString::number(m_port),
            QString::fromUtf8("auth"));

    QPointer<LoopbackCallback> guard(callback.get());
    const Scheduler::TimerId timer = m_scheduler.singleShot(kWaitMs, [guard] {
        if (guard)
            guard->timeOut();
    });
    if (!m_openUrl(authorize)) {
        m_scheduler.cancel(timer);
        throw VembaError(QString::fromUtf8("Could not open the browser."));
    }
    if (!callback->landed && !callback->timedOut)
        co_await qCoro(callback.get(), &LoopbackCallback::done);
    m_scheduler.cancel(timer);
    callback->close();
    if (!callback->landed) {
        syncLog(
            QString::fromUtf8("loopback callback never landed (3m) \u2014 browser likely detoured to the web vault"),
            QString::fromUtf8("auth"));
        throw VembaError(QString::fromUtf8("Sign-in timed out. Please try again."));
    }
    const QUrl landed = *callback->landed;
    callback.reset();
    const bool hasCode = QUrlQuery(landed).hasQueryItem(QString::fromUtf8("code"));
    syncLog(QString::fromUtf8("loopback callback landed (") +
                (hasCode ? QString::fromUtf8("code") : QString::fromUtf8("error")) + QLatin1Char(')'),
            QString::fromUtf8("auth"));
    if (m_bringToFront)
        m_bringToFront();
    auto task = exchange(landed, verifier);
    co_return co_await std::move(task);
}

QCoro::Task<SupabaseSession> OAuthFlow::exchange(QUrl landed, QString verifier)
{
    const QUrlQuery query(landed);
    const auto value = [&](const char* key) {
        return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
    };
    if (query.hasQueryItem(QString::fromUtf8("code"))) {
        const QString code = value("code");
        auto task = m_auth.exchangeCode(code, verifier);
        co_return co_await std::move(task);
    }
    if (!value("error_description").isEmpty())
        throw VembaError(value("error_description"));
    if (!value("error").isEmpty())
        throw VembaError(value("error"));
    throw VembaError(QString::fromUtf8("Sign-in was cancelled."));
}

QByteArray OAuthFlow::closePage(bool success)
{
    const QString heading = success ? QString::fromUtf8("Signed in") : QString::fromUtf8("Sign-in failed");
    const QString line = success ? QString::fromUtf8("Finish unlocking in the Vemba app.")
                                 : QString::fromUtf8("You can close this tab and try again in Vemba.");
    const QString button =
        success ? QString::fromUtf8("<a href=\"vemba://open\" style=\"display:inline-block;margin-top:8px;"
                                    "background:#DAA43E;color:#16130E;border-radius:8px;padding:10px 22px;"
                                    "font-weight:600;text-decoration:none\">Open Vemba</a>")
                : QString();
    const QString html =
        QString::fromUtf8("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Vemba</title></head>"
                          "<body style=\"margin:0;font-family:system-ui,-apple-system,sans-serif;background:#16130E;"
                          "color:#F2ECDD;display:flex;align-items:center;justify-content:center;min-height:100vh\">"
                          "<div style=\"text-align:center\"><h2 style=\"color:#DAA43E\">") +
        heading + QString::fromUtf8("</h2><p>") + line + QString::fromUtf8("</p>") + button +
        QString::fromUtf8(
            "<p style=\"color:#8A8272;font-size:13px\">Then this tab can be closed.</p></div></body></html>");
    return html.toUtf8();
}

LoopbackCallback::LoopbackCallback() : m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

LoopbackCallback::~LoopbackCallback()
{
    close();
}

bool LoopbackCallback::listen()
{
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 LoopbackCallback::port() const
{
    return m_server->serverPort();
}

void LoopbackCallback::timeOut()
{
    if (landed || timedOut)
        return;
    timedOut = true;
    emit done();
}

void LoopbackCallback::close()
{
    if (!m_server->isListening())
        return;
    m_server->close();
    for (QTcpSocket* socket : findChildren<QTcpSocket*>()) {
        // A page still being written goes out first; every other connection is dropped.
        if (socket->bytesToWrite() > 0 || socket->state() == QAbstractSocket::ClosingState) {
            socket->disconnect(this);
            socket->setParent(nullptr);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
        }
        else {
            socket->abort();
        }
    }
}

void LoopbackCallback::serve(QTcpSocket* socket)
{
    QByteArray buf = socket->property("buf").toByteArray() + socket->readAll();
    if (buf.size() > 64 * 1024) {
        socket->abort();
        return;
    }
    socket->setProperty("buf", buf);
    const int end = int(buf.indexOf("\r\n\r\n"));
    if (end < 0)
        return;
    const QList<QByteArray> first = buf.left(int(buf.indexOf("\r\n"))).split(' ');
    const QUrl target(QString::fromLatin1(first.value(1)));
    const QUrlQuery query(target);
    const bool isLanding =
        first.value(0) == "GET" && target.path() == QLatin1String("/callback") &&
        (query.hasQueryItem(QString::fromUtf8("code")) || query.hasQueryItem(QString::fromUtf8("error")));
    const QByteArray body =
        isLanding ? OAuthFlow::closePage(query.hasQueryItem(QString::fromUtf8("code"))) : QByteArray();
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
    if (isLanding && !landed && !timedOut) {
        QUrl full(QString::fromUtf8("http://127.0.0.1:") + QString::number(port()));
        full.setPath(target.path());
        full.setQuery(target.query(QUrl::FullyEncoded), QUrl::StrictMode);
        landed = full;
        emit done();
    }
}

} // namespace vemba
