/*
 * Signs a user in through the system's browser and a small HTTP server on the loopback address.
 * The flow starts listening, opens the provider's page with a redirect to its own port, and waits
 * until LoopbackCallback emits done(): the browser came back, the user cancelled, or the time ran
 * out. What happened is read from the callback's fields afterwards, not from the signal. The
 * address that came back then yields a code, which is exchanged for a session, or an error, which
 * is turned into a message.
 */
#include "sync/oauth_flow.h"

#include "core/scheduler.h"
#include "sync/sync_log.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <qcoro/qcorosignal.h>

namespace vemba {

namespace {

QString randomState()
{
    // 24 bytes make exactly 32 base64 characters, and the URL-safe alphabet lets them stand in the
    // redirect address without escaping.
    QByteArray bytes(24, Qt::Uninitialized);
    for (auto& b : bytes)
        b = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Compares every character whatever the first difference.
bool sameState(const QString& a, const QString& b)
{
    // Equal lengths let the loop index both strings. An empty state never matches, not even
    // another empty one.
    if (a.size() != b.size() || a.isEmpty())
        return false;
    // Differing bits are gathered with OR, so one mismatch anywhere leaves diff nonzero and later
    // characters cannot clear it.
    ushort diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= ushort(a[i].unicode() ^ b[i].unicode());
    return diff == 0;
}

// A provider's words go to the log only: one line, without control characters, and short.
QString forTheLog(const QString& text)
{
    QString out;
    for (const QChar c : text.left(300))
        out += (c.isPrint() ? c : QLatin1Char(' '));
    return out;
}

// The three texts go into the HTML unescaped, so callers must pass fixed text of their own, as
// closePage() and refusedPage() do, and nothing taken from a request.
QString page(const QString& heading, const QString& line, const QString& extra)
{
    const QString html =
        QString::fromUtf8("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Vemba</title></head>"
                          "<body style=\"margin:0;font-family:system-ui,-apple-system,sans-serif;background:#16130E;"
                          "color:#F2ECDD;display:flex;align-items:center;justify-content:center;min-height:100vh\">"
                          "<div style=\"text-align:center\"><h2 style=\"color:#DAA43E\">") +
        heading + QString::fromUtf8("</h2><p>") + line + QString::fromUtf8("</p>") + extra +
        QString::fromUtf8(
            "<p style=\"color:#8A8272;font-size:13px\">Then this tab can be closed.</p></div></body></html>");
    return html;
}

} // namespace

QUrlQuery formQuery(const QUrl& url)
{
    // A literal "+" in the encoded query is a space; an encoded one ("%2B") stays a plus.
    QString encoded = url.query(QUrl::FullyEncoded);
    // "a+b%2Bc" becomes "a%20b%2Bc" and later decodes to "a b+c". This works only on the encoded
    // form, where the two kinds of plus still differ.
    encoded.replace(QLatin1Char('+'), QStringLiteral("%20"));
    return QUrlQuery(encoded);
}

void BrowserWait::cancel()
{
    // Set before the callback is told, and kept: a cancel that comes before the flow has a
    // callback is found by desktop() at its start.
    m_cancelled = true;
    if (m_callback)
        m_callback->cancel();
}

OAuthFlow::OAuthFlow(SupabaseAuth& auth, UrlOpener openUrl, std::function<void()> bringToFront, Scheduler& scheduler)
    : m_auth(auth), m_openUrl(std::move(openUrl)), m_bringToFront(std::move(bringToFront)), m_scheduler(scheduler)
{
}

QCoro::Task<SupabaseSession> OAuthFlow::signInWithProvider(SupabaseProvider provider,
                                                           std::shared_ptr<BrowserWait> wait)
{
    // The verifier stays in this process until exchangeCode() sends it; the browser's address
    // carries only the challenge made from it. Both belong to this one sign-in.
    const QString verifier = SupabaseAuth::newCodeVerifier();
    const QString challenge = SupabaseAuth::codeChallenge(verifier);
    auto task = desktop(provider, verifier, challenge, std::move(wait));
    co_return co_await std::move(task);
}

QCoro::Task<SupabaseSession> OAuthFlow::desktop(SupabaseProvider provider, QString verifier, QString challenge,
                                                std::shared_ptr<BrowserWait> wait)
{
    if (wait && wait->cancelled())
        throw SignInCancelled();
    m_state = randomState();
    // The server goes away with this frame whatever happens, dropping open connections.
    auto callback = std::make_unique<LoopbackCallback>(m_state);
    // Listening comes before the redirect address is built, because the port is not known until
    // the system has given one.
    if (!callback->listen())
        throw VembaError(QString::fromUtf8("Could not open the browser."));
    if (wait)
        wait->m_callback = callback.get();
    m_port = callback->port();
    // The state rides in the redirect address: the account service sends the browser back
    // to that address as given, with its code or error added.
    const QString redirect = QString::fromUtf8("http://127.0.0.1:") + QString::number(m_port) +
                             QString::fromUtf8("/callback?state=") + m_state;
    const QUrl authorize = m_auth.authorizeUrl(provider, redirect, challenge);
    syncLog(QString::fromUtf8("desktop oauth start, loopback port ") + QString::number(m_port),
            QString::fromUtf8("auth"));

    // The guard turns null when the callback is destroyed, so a timer that fires after this frame
    // has gone does nothing. The timer starts before the browser is opened, so the time that takes
    // counts towards the wait.
    QPointer<LoopbackCallback> guard(callback.get());
    const Scheduler::TimerId timer = m_scheduler.singleShot(kWaitMs, [guard] {
        if (guard)
            guard->timeOut();
    });
    auto opening = m_openUrl(authorize);
    const bool opened = co_await std::move(opening);
    if (!opened) {
        syncLog(QString::fromUtf8("no browser could be opened"), QString::fromUtf8("auth"));
        // Without a handler a failed opening ends the sign-in. With one, the handler gets the
        // address and the wait goes on, since a browser reaching that address by another way can
        // still come back here.
        if (!wait || !wait->onOpenFailed) {
            m_scheduler.cancel(timer);
            throw VembaError(QString::fromUtf8("Could not open the browser."));
        }
        if (!callback->finished())
            wait->onOpenFailed(authorize);
    }
    else if (wait && wait->onOpened && !callback->finished()) {
        wait->onOpened();
    }
    // The callback may have finished while the browser was being opened. Its signal has then
    // already gone by, and waiting for it now would never end.
    if (!callback->finished())
        co_await qCoro(callback.get(), &LoopbackCallback::done);
    m_scheduler.cancel(timer);
    callback->close();
    // Tested before the missing address, which a cancel leaves too: otherwise a user who cancelled
    // would read that the sign-in timed out.
    if (callback->cancelled)
        throw SignInCancelled();
    if (!callback->landed) {
        syncLog(
            QString::fromUtf8("loopback callback never landed (3m) \u2014 browser likely detoured to the web vault"),
            QString::fromUtf8("auth"));
        throw VembaError(QString::fromUtf8("Sign-in timed out. Please try again."));
    }
    // Copied out, because the callback that holds it is destroyed on the next line, before the
    // exchange begins.
    const QUrl landed = *callback->landed;
    callback.reset();
    // Only which of the two came back is logged, not the address, which holds the code.
    const bool hasCode = formQuery(landed).hasQueryItem(QString::fromUtf8("code"));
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
    const QUrlQuery query = formQuery(landed);
    const auto value = [&](const char* key) {
        return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
    };
    // A code wins when the address carries an error as well.
    if (query.hasQueryItem(QString::fromUtf8("code"))) {
        const QString code = value("code");
        auto task = m_auth.exchangeCode(code, verifier);
        co_return co_await std::move(task);
    }
    const QString error = value("error");
    const QString description = value("error_description");
    // serve() accepts an address that merely has an "error" key, so "error=" with no value and no
    // description ends here.
    if (error.isEmpty() && description.isEmpty())
        throw VembaError(QString::fromUtf8("Sign-in was cancelled."));
    // The provider's words are its own, and anyone can put words into this address: they
    // go to the log, and the user reads a text of ours.
    syncLog(QString::fromUtf8("provider error: ") + forTheLog(error) +
                (description.isEmpty() ? QString() : QString::fromUtf8(" \u2014 ") + forTheLog(description)),
            QString::fromUtf8("auth"));
    if (error == QLatin1String("access_denied"))
        throw VembaError(QString::fromUtf8("Sign-in was cancelled."));
    throw VembaError(QString::fromUtf8("Sign-in didn't finish. Please try again."));
}

// Success here means only that a code came back: the page is sent before the code is exchanged, so
// its text sends the user to the app to finish.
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
    return page(heading, line, button).toUtf8();
}

QByteArray OAuthFlow::refusedPage()
{
    return page(QString::fromUtf8("Not a Vemba sign-in"),
                QString::fromUtf8("This address did not come from the sign-in Vemba started. If you are signing "
                                  "in, go back to Vemba and continue there."),
                QString())
        .toUtf8();
}

LoopbackCallback::LoopbackCallback(QString state) : m_server(new QTcpServer(this)), m_state(std::move(state))
{
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied. The
        // sockets are children of the server, which is how close() finds them.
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
    // Port 0 lets the system choose a free one, and the loopback address keeps the server out of
    // reach of other machines.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 LoopbackCallback::port() const
{
    return m_server->serverPort();
}

void LoopbackCallback::timeOut()
{
    if (finished())
        return;
    // The reason is set before the signal, because whoever waits reads it once done() arrives. The
    // test above lets the first outcome stand; cancel() follows the same pattern.
    timedOut = true;
    emit done();
}

void LoopbackCallback::cancel()
{
    if (finished())
        return;
    cancelled = true;
    emit done();
}

void LoopbackCallback::close()
{
    // desktop() closes explicitly and the destructor closes again; the second call stops here, as
    // does one after a failed listen().
    if (!m_server->isListening())
        return;
    m_server->close();
    for (QTcpSocket* socket : findChildren<QTcpSocket*>()) {
        // A page still being written goes out first; every other connection is dropped.
        if (socket->bytesToWrite() > 0 || socket->state() == QAbstractSocket::ClosingState) {
            // Cut loose from this object and from the server, the socket outlives both: no further
            // data reaches serve(), and destroying the server does not delete it in the middle of
            // a write. It deletes itself once disconnected.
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
    // A request may arrive in pieces, so what has come so far is kept on the socket itself, and
    // each call looks at the whole again.
    QByteArray buf = socket->property("buf").toByteArray() + socket->readAll();
    // Checked before the end of the head is looked for, so a sender that never finishes its head
    // is dropped once it passes 65,536 bytes.
    if (buf.size() > 64 * 1024) {
        socket->abort();
        return;
    }
    socket->setProperty("buf", buf);
    const int end = int(buf.indexOf("\r\n\r\n"));
    if (end < 0)
        return;
    // "GET /callback?code=x&state=y HTTP/1.1" splits into method, target and version. value()
    // gives an empty part where one is missing, so a malformed line is simply not a callback.
    const QList<QByteArray> first = buf.left(int(buf.indexOf("\r\n"))).split(' ');
    const QUrl target(QString::fromLatin1(first.value(1)));
    const QUrlQuery query = formQuery(target);
    // Other requests, such as a browser asking for an icon, get an empty 200 and leave the wait
    // untouched.
    const bool isCallback =
        first.value(0) == "GET" && target.path() == QLatin1String("/callback") &&
        (query.hasQueryItem(QString::fromUtf8("code")) || query.hasQueryItem(QString::fromUtf8("error")));
    const bool ours =
        isCallback && sameState(query.queryItemValue(QString::fromUtf8("state"), QUrl::FullyDecoded), m_state);
    QByteArray status("200 OK");
    QByteArray body;
    if (ours) {
        body = OAuthFlow::closePage(query.hasQueryItem(QString::fromUtf8("code")));
    }
    else if (isCallback) {
        // Not the browser coming back from this sign-in: refused, and the wait goes on.
        status = "400 Bad Request";
        body = OAuthFlow::refusedPage();
        ++refused;
        syncLog(QString::fromUtf8("loopback callback refused: its state is not this sign-in's"),
                QString::fromUtf8("auth"));
    }
    // The length counts the bytes of the encoded body, not its characters. The answer is queued
    // before done() is emitted, so the close() that follows finds it unsent and lets it go out.
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
    // When the browser loads the address again, it gets the page once more, but the first address
    // stays the one that counts.
    if (ours && !finished()) {
        // The request line holds only path and query, so the full address is put together again.
        // The query is carried over encoded, so formQuery() can still tell a space from a plus.
        QUrl full(QString::fromUtf8("http://127.0.0.1:") + QString::number(port()));
        full.setPath(target.path());
        full.setQuery(target.query(QUrl::FullyEncoded), QUrl::StrictMode);
        landed = full;
        emit done();
    }
}

} // namespace vemba
