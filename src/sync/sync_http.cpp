#include "sync/sync_http.h"

#include "core/scheduler.h"
#include "sync/http_pipeline.h"
#include "sync/transfer_deadline.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>
#include <memory>
#include <qcoro/qcoronetworkreply.h>

namespace vemba {

std::optional<Json> HttpAnswer::jsonObject() const
{
    auto parsed = parseJson(body);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return parsed;
}

WriteOutcome classifyWrite(const HttpAnswer& answer, bool deletion)
{
    if (!answer.answered())
        return WriteOutcome::offline;
    if (answer.ok() || (deletion && answer.status == 404))
        return WriteOutcome::done;
    if (answer.status == 400 || answer.status == 409 || answer.status == 413)
        return WriteOutcome::refused;
    if (answer.status == 403 && !deletion) {
        if (const auto obj = answer.jsonObject();
            obj && jsonString(*obj, "error") == QString::fromUtf8("email_unverified"))
            return WriteOutcome::emailUnverified;
    }
    return WriteOutcome::passing;
}

bool isBlobRefusal(int status)
{
    return status == 400 || status == 404 || status == 413;
}

qint64 transferTimeLimitMs(qint64 bytes)
{
    constexpr qint64 kAllowanceMs = 120'000;
    constexpr qint64 kBytesPerSecond = 64 * 1024;
    const qint64 started = (qMax<qint64>(bytes, 0) + kBytesPerSecond - 1) / kBytesPerSecond;
    return kAllowanceMs + started * 1'000;
}

bool headersAreSafe(const HttpHeaders& headers)
{
    const auto oneLine = [](const QString& text, bool tabAllowed) {
        for (const QChar c : text)
            if ((c.unicode() < 0x20 && !(tabAllowed && c == QLatin1Char('\t'))) || c.unicode() == 0x7f)
                return false;
        return true;
    };
    for (const auto& [name, value] : headers)
        if (name.isEmpty() || !oneLine(name, false) || !oneLine(value, true))
            return false;
    return true;
}

namespace {

constexpr qint64 kStreamPiece = qint64(1) << 20;

// One request with a body on the manager. Its answer is read only after this thread has
// handed the body over (the manager's thread asks for it), so the read limit given here is
// in place before the first byte of the answer is taken.
QCoro::Task<HttpAnswer> exchangeOnManager(QNetworkAccessManager& nam, QByteArray method, QUrl url, HttpHeaders headers,
                                          QByteArray body, int timeoutMs, qint64 maxBytes, TotalLimit total)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // HTTP/2 reads an answer while the body still goes out, past any read limit.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setTransferTimeout(timeoutMs);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name.toUtf8(), value.toUtf8());
    QPointer<QNetworkReply> reply = nam.sendCustomRequest(request, method, body);
    auto overdue = std::make_shared<bool>(false);
    std::unique_ptr<QtScheduler> ownTimers;
    std::optional<TransferDeadline> deadline;
    if (total.ms > 0) {
        if (!total.timers)
            ownTimers = std::make_unique<QtScheduler>();
        deadline.emplace(total.timers ? *total.timers : *ownTimers);
        // Aborted from the event loop: the reply finishes inside abort(), and the request
        // must not end inside the timer's own call.
        deadline->limitTotal(total.ms, [reply = reply.get(), overdue] {
            *overdue = true;
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        });
    }
    // An announced length over the cap ends the request before any of the body is awaited.
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(),
                     [reply = reply.get(), tooLarge, maxBytes] {
                         const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
                         if (!*tooLarge && length.isValid() && length.toLongLong() > maxBytes) {
                             *tooLarge = true;
                             reply->abort();
                         }
                     });
    auto kept = std::make_shared<QByteArray>();
    auto taken = std::make_shared<qint64>(0);
    // Takes the body as it arrives, and past the cap the request ends. The reply's own
    // buffer holds at most a piece: the network thread stops reading until this thread has
    // taken it, so memory stays bounded however long this thread is busy elsewhere.
    auto drain = [reply = reply.get(), tooLarge, kept, taken, maxBytes] {
        if (*tooLarge)
            return;
        while (reply->bytesAvailable() > 0) {
            const QByteArray piece = reply->read(kStreamPiece);
            *taken += piece.size();
            if (*taken > maxBytes) {
                *tooLarge = true;
                reply->abort();
                return;
            }
            *kept += piece;
        }
    };
    // The size reaches the network thread only once the request has started there, and a
    // request with a body starts from the event loop: it is given again from there, before
    // the network thread asks this one for the body.
    const qint64 readBuffer = qMin(kStreamPiece, maxBytes + 1);
    reply->setReadBufferSize(readBuffer);
    QMetaObject::invokeMethod(
        reply.get(), [reply = reply.get(), readBuffer] { reply->setReadBufferSize(readBuffer); }, Qt::QueuedConnection);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), drain);
    co_await reply.get();
    HttpAnswer answer;
    if (!reply) {
        answer.transportError = QString::fromUtf8("The request was cancelled.");
        co_return answer;
    }
    reply->deleteLater();
    // What arrived with the end of the answer: cut off past the cap as any piece is.
    if (!*tooLarge && !*overdue)
        drain();
    if (*tooLarge) {
        answer.tooLarge = true;
        answer.transportError = QString::fromUtf8("The server's answer was too large.");
        co_return answer;
    }
    if (*overdue) {
        answer.timedOut = true;
        answer.transportError = QString::fromUtf8("The server did not answer in time.");
        co_return answer;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() > 0) {
        answer.status = status.toInt();
        answer.body = std::move(*kept);
        co_return answer;
    }
    answer.timedOut =
        reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError;
    answer.transportError =
        answer.timedOut ? QString::fromUtf8("The server did not answer in time.") : reply->errorString();
    co_return answer;
}

// One request; with a sink, a 2xx answer's body goes there as it arrives.
QCoro::Task<HttpAnswer> exchange(QNetworkAccessManager& nam, QByteArray method, QUrl url, HttpHeaders headers,
                                 QByteArray body, int timeoutMs, qint64 maxBytes, BodySink sink, TotalLimit total)
{
    if (!headersAreSafe(headers)) {
        HttpAnswer refused;
        refused.transportError = QString::fromUtf8("A request header held a line break or control character.");
        co_return refused;
    }
    if (!body.isEmpty() && !sink) {
        auto sent = exchangeOnManager(nam, std::move(method), std::move(url), std::move(headers), std::move(body),
                                      timeoutMs, maxBytes, total);
        co_return co_await std::move(sent);
    }
    // Without a body the manager's thread may take the answer before any read limit
    // reaches it, and then reads on as fast as the server sends: an answer without end
    // filled the memory. Such requests go on connections of this thread's own.
    auto sent = HttpPipeline::of(nam).send(std::move(method), std::move(url), std::move(headers), std::move(body),
                                           timeoutMs, maxBytes, total, std::move(sink));
    co_return co_await std::move(sent);
}

} // namespace

QCoro::Task<HttpAnswer> sendRequest(QNetworkAccessManager& nam, QByteArray method, QUrl url, HttpHeaders headers,
                                    QByteArray body, int timeoutMs, qint64 maxBytes, TotalLimit total)
{
    return exchange(nam, std::move(method), std::move(url), std::move(headers), std::move(body), timeoutMs, maxBytes,
                    {}, total);
}

QCoro::Task<HttpAnswer> streamRequest(QNetworkAccessManager& nam, QByteArray method, QUrl url, HttpHeaders headers,
                                      int timeoutMs, qint64 maxBytes, BodySink sink, TotalLimit total)
{
    return exchange(nam, std::move(method), std::move(url), std::move(headers), {}, timeoutMs, maxBytes,
                    std::move(sink), total);
}

namespace {

QString hostOf(const QUrl& url)
{
    return url.host().isEmpty() ? url.toString(QUrl::RemoveUserInfo) : url.host();
}

} // namespace

QString unansweredText(const QString& whatFailed, const QUrl& url, const HttpAnswer& answer)
{
    if (answer.tooLarge)
        return tooLargeText(whatFailed, url);
    const QString host = hostOf(url);
    if (answer.timedOut)
        return whatFailed + QStringLiteral(" The connection to ") + host + QStringLiteral(" timed out.");
    QString why = answer.transportError.trimmed();
    while (why.endsWith(QLatin1Char('.')))
        why.chop(1);
    return whatFailed + QStringLiteral(" Could not reach ") + host +
           (why.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + why + QLatin1Char('.'));
}

bool isForeignAnswer(const HttpAnswer& answer)
{
    const bool noSuchThing = answer.status == 404 || answer.status == 405 || answer.status == 501;
    return noSuchThing && !answer.jsonObject();
}

QString foreignText(const QString& whatFailed, const QUrl& url, Service service)
{
    // The port too: beside a server of one's own, a web server on another port of the same
    // host is the likely mix-up.
    QString where = hostOf(url);
    if (url.port() != -1)
        where += QLatin1Char(':') + QString::number(url.port());
    const QString what = service == Service::syncServer ? QStringLiteral("a Vemba sync server")
                                                        : QStringLiteral("a Vemba account service");
    const QString text = where + QStringLiteral(" answered, but it isn't ") + what + QLatin1Char('.');
    return whatFailed.isEmpty() ? text : whatFailed + QLatin1Char(' ') + text;
}

QString failedRequestText(const QString& whatFailed, const QUrl& url, const HttpAnswer& answer, Service service)
{
    if (!answer.answered())
        return unansweredText(whatFailed, url, answer);
    if (isForeignAnswer(answer))
        return foreignText(whatFailed, url, service);
    return whatFailed + QLatin1Char(' ') + hostOf(url) + QStringLiteral(" answered with error ") +
           QString::number(answer.status) + QLatin1Char('.');
}

QString unreadableText(const QString& whatFailed, const QUrl& url)
{
    return whatFailed + QStringLiteral(" The answer from ") + hostOf(url) + QStringLiteral(" could not be read.");
}

QString tooLargeText(const QString& whatFailed, const QUrl& url)
{
    const QString text = QStringLiteral("The answer from ") + hostOf(url) + QStringLiteral(" was too large.");
    return whatFailed.isEmpty() ? text : whatFailed + QLatin1Char(' ') + text;
}

QString trimBase(QString base)
{
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString pathSegment(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QUrl joinUrl(const QString& base, const QString& path, const QUrlQuery& query)
{
    QUrl url(trimBase(base) + path);
    if (!query.isEmpty())
        url.setQuery(query);
    return url;
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

std::optional<QString> normalizeServerAddress(const QString& typed)
{
    QString text = typed.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const bool hasScheme = text.contains(QLatin1String("://"));
    if (!hasScheme)
        text = QString::fromUtf8("https://") + text;
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return std::nullopt;
    if (!hasScheme && isLoopbackHost(url.host()))
        url.setScheme(QString::fromUtf8("http"));
    if (url.hasQuery() || url.hasFragment())
        return std::nullopt;
    return trimBase(url.toString(QUrl::FullyEncoded));
}

HttpHeaders SyncFrame::headers(bool jsonBody) const
{
    HttpHeaders out;
    out << qMakePair(QString::fromUtf8("Authorization"), QString::fromUtf8("Bearer ") + accessToken);
    if (deviceId && !deviceId->isEmpty())
        out << qMakePair(QString::fromUtf8("X-Vemba-Device"), *deviceId);
    if (appVersion && !appVersion->isEmpty())
        out << qMakePair(QString::fromUtf8("X-Vemba-App-Version"), *appVersion);
    if (jsonBody)
        out << qMakePair(QString::fromUtf8("Content-Type"), QString::fromUtf8("application/json"));
    return out;
}

HttpHeaders bearerHeaders(const QString& token, bool jsonBody)
{
    HttpHeaders out;
    out << qMakePair(QString::fromUtf8("Authorization"), QString::fromUtf8("Bearer ") + token);
    if (jsonBody)
        out << qMakePair(QString::fromUtf8("Content-Type"), QString::fromUtf8("application/json"));
    return out;
}

} // namespace vemba
