/*
 * Carries the pairing exchange over HTTP. Each request first awaits headers(), which asks the
 * token source anew, then goes out through the shared network manager, and its answer is sorted in
 * a fixed order: no answer throws a VembaError, a status outside the accepted ones throws a
 * PairingHttpError, and only then is a JSON body read. Slot bytes travel as base64 text in the
 * "blob" field, encoded in put() and decoded in read().
 */
#include "sync/http_relay.h"

#include <QNetworkAccessManager>
#include <QUrl>

namespace vemba {

namespace {

// A coroutine of its own, with the token as a by-value parameter: the copy lives in the
// coroutine's frame, so the task does not depend on the lambda in fixedAccessToken() outliving it.
QCoro::Task<std::optional<QString>> answerToken(std::optional<QString> token)
{
    co_return token;
}

// No answer from the relay: what failed, where and why, in our words.
[[noreturn]] void noAnswer(const QUrl& url, const HttpAnswer& answer)
{
    throw VembaError(unansweredText(QStringLiteral("Couldn't pair the devices."), url, answer));
}

} // namespace

AccessTokenSource fixedAccessToken(std::optional<QString> token)
{
    return [token] { return answerToken(token); };
}

PairingHttpError::PairingHttpError(int status)
    : VembaError(QStringLiteral("PairingHttpError(%1)").arg(status)), m_status(status)
{
}

QString PairingHttpError::userText() const
{
    return QStringLiteral("Couldn't pair the devices. Server error %1.").arg(m_status);
}

HttpRelay::HttpRelay(QNetworkAccessManager& nam, QString baseUrl, AccessTokenSource accessToken, QString deviceId)
    : m_nam(nam), m_baseUrl(trimBase(std::move(baseUrl))), m_accessToken(std::move(accessToken)),
      m_deviceId(std::move(deviceId))
{
}

QCoro::Task<HttpHeaders> HttpRelay::headers(bool jsonBody)
{
    std::optional<QString> token;
    // The source may be an empty function. Then, as with no token or an empty one, the request
    // goes out without an Authorization header, and the relay decides what to answer.
    if (m_accessToken) {
        auto pending = m_accessToken();
        token = co_await std::move(pending);
    }
    HttpHeaders out;
    if (token && !token->isEmpty())
        out << qMakePair(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token);
    out << qMakePair(QStringLiteral("X-Vemba-Device"), m_deviceId);
    if (jsonBody)
        out << qMakePair(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    co_return out;
}

QUrl HttpRelay::slotUrl(const QString& path, const QString& pairingId, const QString& slot) const
{
    // The id comes from the relay or from a typed code: encoded as a query value, so no
    // character of it can add or change a parameter.
    const QString query = QStringLiteral("pairing_id=") + QString::fromLatin1(QUrl::toPercentEncoding(pairingId)) +
                          QStringLiteral("&slot=") + QString::fromLatin1(QUrl::toPercentEncoding(slot));
    QUrl url(m_baseUrl + path);
    // The values are percent-encoded already, and the query keeps those escapes: an id "a&b" goes
    // in as "a%26b" and stays one value.
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

QCoro::Task<QString> HttpRelay::allocate()
{
    auto pendingHeaders = headers(false);
    const HttpHeaders h = co_await std::move(pendingHeaders);
    const QUrl url(m_baseUrl + QStringLiteral("/pair/start"));
    const QByteArray post("POST");
    const HttpAnswer answer = co_await sendRequest(m_nam, post, url, h);
    if (!answer.answered())
        noAnswer(url, answer);
    if (answer.status != 200)
        throw PairingHttpError(answer.status);
    const auto body = answer.jsonObject();
    const auto id = body ? jsonString(*body, "pairing_id") : std::nullopt;
    // A 200 alone is not enough: a body that is no JSON object, or an id that is missing or empty,
    // ends here, so callers get an id they can pass to put() and read().
    if (!id || id->isEmpty())
        throw VembaError(QStringLiteral("The pairing relay answered no pairing id."));
    co_return *id;
}

QCoro::Task<> HttpRelay::put(QString pairingId, QString slot, QByteArray bytes)
{
    auto pendingHeaders = headers(true);
    const HttpHeaders h = co_await std::move(pendingHeaders);
    Json body = Json::object();
    body["pairing_id"] = toStd(pairingId);
    body["slot"] = toStd(slot);
    body["blob"] = bytes.toBase64().toStdString();
    const QUrl url(m_baseUrl + QStringLiteral("/pair/offer"));
    const QByteArray post("POST");
    const HttpAnswer answer = co_await sendRequest(m_nam, post, url, h, dumpJsonBytes(body));
    if (!answer.answered())
        noAnswer(url, answer);
    if (answer.status != 200 && answer.status != 204)
        throw PairingHttpError(answer.status);
}

QCoro::Task<std::optional<QByteArray>> HttpRelay::read(QString pairingId, QString slot, bool consume)
{
    auto pendingHeaders = headers(false);
    const HttpHeaders h = co_await std::move(pendingHeaders);
    const QUrl url = slotUrl(consume ? QStringLiteral("/pair/claim") : QStringLiteral("/pair/poll"), pairingId, slot);
    const QByteArray get("GET");
    const HttpAnswer answer = co_await sendRequest(m_nam, get, url, h);
    if (!answer.answered())
        noAnswer(url, answer);
    // This has to come before the test for 200: an empty slot is an ordinary outcome of polling,
    // not an error.
    if (answer.status == 204)
        co_return std::nullopt;
    if (answer.status != 200)
        throw PairingHttpError(answer.status);
    const auto body = answer.jsonObject();
    if (!body)
        throw VembaError(QStringLiteral("The pairing relay answered something that is not JSON."));
    const auto blob = jsonString(*body, "blob");
    // JSON without a "blob" string also counts as nothing yet, while a body that is not JSON
    // throws.
    if (!blob)
        co_return std::nullopt;
    co_return QByteArray::fromBase64(blob->toLatin1());
}

} // namespace vemba
