/*
 * Turns one item into a public link: its content becomes a JSON payload, which is sealed and
 * posted to the sync server, and the key is appended to the returned address as its fragment.
 * requestShareLink makes at most two attempts and hands each answer to linkFrom, which returns
 * nothing for a taken id and throws for other failures. The key fragment is joined to the link on
 * this device and is not put into the request's address or headers.
 */
#include "sync/share_link.h"

#include "vault/crypto_env.h"
#include "vault/share_crypto.h"

#include <QNetworkAccessManager>
#include <QUrl>
#include <QUrlQuery>

namespace vemba {

Json sharePayload(const Vemba& item, const std::optional<QByteArray>& blob)
{
    Json payload = Json::object();
    payload["v"] = 1;
    if (item.kind == Kind::string) {
        // A missing text and an empty one are refused alike. The blob is not looked at for a text
        // item, so callers may pass none.
        if (!item.content || item.content->isEmpty())
            throw ShareException(QString::fromUtf8(shareText::kNothing));
        payload["kind"] = "text";
        payload["text"] = toStd(*item.content);
        return payload;
    }
    // Only an absent blob is refused: an empty one passes and gives an empty "data" string.
    if (!blob)
        throw ShareException(QString::fromUtf8(shareText::kNotHere));
    payload["kind"] = item.kind == Kind::photo ? "image" : "file";
    if (item.mime && !item.mime->isEmpty())
        payload["mime"] = toStd(*item.mime);
    if (item.filename && !item.filename->isEmpty())
        payload["name"] = toStd(*item.filename);
    // JSON strings hold text, not raw bytes, hence base64; the payload grows by a third, 3 bytes
    // becoming 4 characters.
    payload["data"] = blob->toBase64().toStdString();
    return payload;
}

QString newShareId()
{
    return ShareCrypto::b64url(randomBytes(16));
}

bool acceptableShareUrl(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    // linkFrom appends "#" and the key, so an address that already has a fragment would swallow
    // the key into its own.
    if (!parsed.isValid() || parsed.host().isEmpty() || parsed.hasFragment())
        return false;
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(parsed.host());
}

namespace {

const QString kWhatFailed = QStringLiteral("Couldn't create the link.");

// One attempt's answer turned into a link; nothing when the id was taken.
std::optional<ShareLink> linkFrom(const QUrl& request, const HttpAnswer& answer, const QString& keyFragment,
                                  bool oneTime)
{
    // Where the request went and why it failed, never the network's own text alone.
    if (!answer.answered())
        throw VembaError(unansweredText(kWhatFailed, request, answer));
    // Only 409 leads to another attempt, because a new id can cure it; the other failures end the
    // request with an exception.
    switch (answer.status) {
    case 200:
        break;
    case 401:
        throw ShareException(QString::fromUtf8(shareText::kExpired));
    case 409:
        return std::nullopt;
    case 429:
        throw ShareException(QString::fromUtf8(shareText::kSlowDown));
    default:
        // The server answered: the connection is fine, the server failed or refused.
        throw ShareException(failedRequestText(kWhatFailed, request, answer, Service::syncServer));
    }
    const auto body = answer.jsonObject();
    const auto url = body ? jsonString(*body, "url") : std::nullopt;
    const auto expiresAt = body ? jsonNumber(*body, "expires_at") : std::nullopt;
    if (!url || !expiresAt || !acceptableShareUrl(*url))
        throw ShareException(unreadableText(kWhatFailed, request));
    return ShareLink{*url + QLatin1Char('#') + keyFragment, qint64(*expiresAt), oneTime};
}

} // namespace

// The frame and payload are taken by value so they live on across the suspension; the network
// manager is a reference and must outlive the task.
QCoro::Task<ShareLink> requestShareLink(QNetworkAccessManager& nam, SyncFrame frame, Json payload, bool oneTime,
                                        std::chrono::seconds ttl)
{
    if (frame.baseUrl.isEmpty() || frame.accessToken.isEmpty())
        throw ShareException(QString::fromUtf8(shareText::kSignIn));
    const HttpHeaders headers = frame.headers();
    const QByteArray post("POST");
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The same id goes into the seal and the query, so both must be renewed together.
        const QString id = newShareId();
        // Every attempt seals afresh: the key of a refused id is never used.
        const ShareCrypto::Sealed sealed = ShareCrypto::seal(id, payload);
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("id"), id);
        query.addQueryItem(QStringLiteral("ttl"), QString::number(ttl.count()));
        if (oneTime)
            query.addQueryItem(QStringLiteral("views"), QStringLiteral("1"));
        const QUrl url = frame.url(QStringLiteral("/share"), query);
        // The API names no time limit here; the default one still ends a stalled request.
        const HttpAnswer answer = co_await sendRequest(nam, post, url, headers, sealed.wire);
        if (auto link = linkFrom(url, answer, sealed.keyFragment, oneTime))
            co_return *link;
    }
    // Reached only when both ids were answered with 409.
    throw ShareException(QString::fromUtf8(shareText::kTryAgain));
}

} // namespace vemba
