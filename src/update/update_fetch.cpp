#include "update/update_fetch.h"

#include "core/scheduler.h"
#include "sync/transfer_deadline.h"
#include "update/update_check.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>
#include <optional>
#include <QTimer>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

namespace vemba {

namespace {

// What the network stack may hold of a body before the sink has taken it.
constexpr qint64 kPiece = qint64(1) << 20;

} // namespace

FetchContext::FetchContext(QNetworkAccessManager* nam, Scheduler* scheduler)
{
    if (!nam)
        m_ownNam = std::make_unique<QNetworkAccessManager>();
    if (!scheduler)
        m_ownScheduler = std::make_unique<QtScheduler>();
    m_nam = nam ? nam : m_ownNam.get();
    m_scheduler = scheduler ? scheduler : m_ownScheduler.get();
}

FetchContext::~FetchContext() = default;

QCoro::Task<FetchResult> fetchUpdateFile(QNetworkAccessManager& nam, QUrl url, Scheduler& scheduler,
                                         FetchLimits limits, std::function<bool(const QByteArray&)> onChunk,
                                         std::function<void(qint64)> onStart)
{
    FetchResult result;
    if (!isAllowedUpdateUrl(url)) {
        result.end = FetchEnd::refusedAddress;
        co_return result;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    QPointer<QNetworkReply> reply = nam.get(request);
    // Without a limit the stack reads as fast as the server sends and queues it all for
    // this thread: an endless download filled the memory faster than the disk took it.
    reply->setReadBufferSize(kPiece);
    std::optional<FetchEnd> stoppedBy;
    qint64 received = 0;
    bool started = false;
    TransferDeadline deadline(scheduler);
    // Only these: the reply's other connections are the network stack's own.
    QList<QMetaObject::Connection> connections;

    // Aborting from a timer or a signal handler finishes the reply at once; the
    // coroutine resumes only after the handler has returned.
    auto stop = [&](FetchEnd why) {
        if (stoppedBy)
            return;
        stoppedBy = why;
        if (reply)
            QMetaObject::invokeMethod(reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
    };
    auto armWait = [&](qint64 ms, FetchEnd why) { deadline.limitWait(ms, [&stop, why] { stop(why); }); };
    const auto cleanup = qScopeGuard([&] {
        deadline.cancel();
        for (const QMetaObject::Connection& c : connections)
            QObject::disconnect(c);
        if (reply)
            reply->deleteLater();
    });
    deadline.limitTotal(limits.totalMs, [&stop] { stop(FetchEnd::overdue); });
    armWait(limits.startMs, FetchEnd::timedOut);

    connections << QObject::connect(reply.data(), &QNetworkReply::redirected, reply.data(), [&](const QUrl& target) {
        if (isAllowedUpdateUrl(target))
            emit reply->redirectAllowed();
        else
            stop(FetchEnd::refusedAddress);
    });
    connections << QObject::connect(reply.data(), &QNetworkReply::metaDataChanged, reply.data(), [&] {
        if (started || !reply)
            return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid() || (status.toInt() >= 300 && status.toInt() < 400))
            return; // a redirect: the next response's headers follow
        started = true;
        result.status = status.toInt();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        result.declaredLength = length.isValid() ? length.toLongLong() : -1;
        if (result.status == 200 && limits.maxBytes > 0 && result.declaredLength > limits.maxBytes) {
            stop(FetchEnd::tooLarge);
            return;
        }
        armWait(limits.stallMs, FetchEnd::stalled);
        if (result.status == 200 && onStart)
            onStart(result.declaredLength);
    });
    connections << QObject::connect(reply.data(), &QNetworkReply::readyRead, reply.data(), [&] {
        while (reply && !stoppedBy && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(kPiece);
            if (!started || result.status != 200)
                continue;
            received += chunk.size();
            if (limits.maxBytes > 0 && received > limits.maxBytes) {
                stop(FetchEnd::tooLarge);
                return;
            }
            armWait(limits.stallMs, FetchEnd::stalled);
            if (onChunk && !onChunk(chunk))
                stop(FetchEnd::sinkFailed);
        }
    });

    co_await reply.get();
    {
        // The reply may finish inside its own abort(); go on from the event loop, so that
        // nothing after this (down to ending the network manager) runs inside that call.
        QTimer hop;
        hop.setSingleShot(true);
        hop.start(0);
        co_await hop;
    }
    if (!reply) {
        result.end = FetchEnd::network;
        result.errorText = QStringLiteral("the request was cancelled");
        co_return result;
    }
    if (stoppedBy) {
        result.end = *stoppedBy;
        co_return result;
    }
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() > 0) {
        result.status = status.toInt();
        // A body cut off after the headers is a network failure, not an answer.
        if (result.status == 200 && error != QNetworkReply::NoError) {
            result.end = FetchEnd::network;
            result.errorText = reply->errorString();
            co_return result;
        }
        if (result.status == 200) {
            const QByteArray rest = reply->readAll();
            received += rest.size();
            if (limits.maxBytes > 0 && received > limits.maxBytes) {
                result.end = FetchEnd::tooLarge;
                co_return result;
            }
            if (!rest.isEmpty() && onChunk && !onChunk(rest)) {
                result.end = FetchEnd::sinkFailed;
                co_return result;
            }
        }
        result.end = FetchEnd::done;
        co_return result;
    }
    switch (error) {
    case QNetworkReply::TimeoutError:
        result.end = FetchEnd::timedOut;
        break;
    case QNetworkReply::SslHandshakeFailedError:
        result.end = FetchEnd::secureChannel;
        break;
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::TooManyRedirectsError:
        result.end = FetchEnd::refusedAddress;
        break;
    default:
        result.end = FetchEnd::network;
        result.errorText = reply->errorString().trimmed();
        break;
    }
    co_return result;
}

} // namespace vemba
