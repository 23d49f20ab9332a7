/*
 * Sends the account's device requests and turns their answers into DeviceEntry values or a
 * VembaError. The request methods first await headers(), which asks the token source anew, then
 * send one request and test whether an answer came before they look at its status.
 * registerKeepingRename joins two of them, listing first to choose the label and then registering
 * under it. Nothing from the answers is kept in the object, but the coroutines read its members
 * after suspending, so it must outlive the tasks it hands out.
 */
#include "sync/device_directory.h"

#include "model/display.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QUrl>

namespace vemba {

namespace {

// No answer: what failed, where and why, in our words.
[[noreturn]] void noAnswer(const char* whatFailed, const QUrl& url, const HttpAnswer& answer)
{
    throw VembaError(unansweredText(QString::fromUtf8(whatFailed), url, answer));
}

// "1.2.3-beta" gives 1, 2, 3. Empty pieces are dropped, so "1..2" gives 1, 2, and a text that does
// not begin with a digit or dot, such as "v1.2", gives an empty list. A piece too large for qint64
// becomes 0.
QList<qint64> versionParts(const QString& text)
{
    static const QRegularExpression leading(QStringLiteral("^[0-9.]*"));
    QList<qint64> parts;
    const QString run = leading.match(text).captured(0);
    for (const QString& piece : run.split(QLatin1Char('.'), Qt::SkipEmptyParts))
        parts << piece.toLongLong();
    return parts;
}

} // namespace

// Only the id is required. The other fields keep a default or stay empty when the element lacks
// them, so a sparse entry can still be listed.
DeviceEntry DeviceEntry::fromJson(const Json& element)
{
    if (!element.is_object())
        throw VembaError(QStringLiteral("A device of the directory is not an object."));
    const auto id = jsonString(element, "device_id");
    if (!id)
        throw VembaError(QStringLiteral("A device of the directory has no id."));
    DeviceEntry entry;
    entry.deviceId = *id;
    // Assigned only when present, so that the default label of DeviceEntry stands otherwise.
    if (const auto label = jsonString(element, "label"))
        entry.label = *label;
    entry.platform = jsonString(element, "platform").value_or(QString());
    if (const auto seen = jsonNumber(element, "last_seen_at"))
        entry.lastSeenAt = qint64(*seen);
    entry.appVersion = jsonString(element, "app_version");
    const auto it = element.find("this_device");
    // The type is tested before get<bool>(), which throws on another type; a 1 or the string
    // "true" therefore counts as false.
    entry.thisDevice = it != element.end() && it->is_boolean() && it->get<bool>();
    return entry;
}

// The network manager is kept by reference and must outlive this object.
DeviceDirectory::DeviceDirectory(QNetworkAccessManager& nam, QString baseUrl, AccessTokenSource accessToken,
                                 QString deviceId)
    : m_nam(nam), m_baseUrl(trimBase(std::move(baseUrl))), m_accessToken(std::move(accessToken)),
      m_deviceId(std::move(deviceId))
{
}

QString DeviceDirectory::appVersion()
{
    // Read the first time a request needs it; a failure then is not tried again.
    static const QString version = QCoreApplication::applicationVersion();
    return version;
}

// Parts are compared as numbers from the left, so "1.10" comes after "1.9". The shorter list is
// filled up with zeros, and a text without leading digits equals "0".
int DeviceDirectory::compareVersions(const QString& a, const QString& b)
{
    const QList<qint64> x = versionParts(a);
    const QList<qint64> y = versionParts(b);
    for (qsizetype i = 0; i < qMax(x.size(), y.size()); ++i) {
        const qint64 p = i < x.size() ? x[i] : 0;
        const qint64 q = i < y.size() ? y[i] : 0;
        // The difference is clamped before it is narrowed to int; otherwise 4294967296 against 0
        // could narrow to 0 and look equal. The subtraction itself cannot overflow, because the
        // parts are never negative.
        if (p != q)
            return p < q ? int(qMax<qint64>(p - q, INT_MIN)) : int(qMin<qint64>(p - q, INT_MAX));
    }
    return 0;
}

QCoro::Task<HttpHeaders> DeviceDirectory::headers(bool jsonBody)
{
    std::optional<QString> token;
    // Without a token source, or when it gives no token or an empty one, the request still goes
    // out, just without the Authorization header.
    if (m_accessToken) {
        auto pending = m_accessToken();
        token = co_await std::move(pending);
    }
    HttpHeaders out;
    if (token && !token->isEmpty())
        out << qMakePair(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token);
    out << qMakePair(QStringLiteral("X-Vemba-Device"), m_deviceId);
    if (const QString version = appVersion(); !version.isEmpty())
        out << qMakePair(QStringLiteral("X-Vemba-App-Version"), version);
    if (jsonBody)
        out << qMakePair(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    co_return out;
}

QUrl DeviceDirectory::deviceUrl(const QString& deviceId) const
{
    // Percent-encoding leaves dots as they are, so "." and ".." would act as path steps and have
    // to be refused here. An empty id would address the path of the list. An id such as "a/b" is
    // accepted and becomes "a%2Fb".
    if (deviceId.isEmpty() || deviceId == QLatin1String(".") || deviceId == QLatin1String(".."))
        throw VembaError(QStringLiteral("Exception: not a device id: ") + deviceId);
    // Percent-encoded, so "/", "?" or "#" in an id stay inside its one path segment.
    return QUrl(m_baseUrl + QStringLiteral("/account/devices/") +
                    QString::fromLatin1(QUrl::toPercentEncoding(deviceId)),
                QUrl::StrictMode);
}

QString DeviceDirectory::registrationLabel(const QString& deviceName)
{
    const QString name = cleanDeviceName(deviceName);
    // Tested after the cleaning, so a name of which nothing remains also falls back to the host
    // name.
    return name.isEmpty() ? QHostInfo::localHostName() : name;
}

QCoro::Task<> DeviceDirectory::registerDevice(QString label)
{
    auto pendingHeaders = headers(true);
    const HttpHeaders h = co_await std::move(pendingHeaders);
    Json body = Json::object();
    body["device_id"] = toStd(m_deviceId);
    body["label"] = toStd(label);
    body["platform"] = "linux";
    // An unknown version is left out of the body rather than sent as an empty string, as headers()
    // does with its version header.
    if (const QString version = appVersion(); !version.isEmpty())
        body["app_version"] = toStd(version);
    const QUrl url(m_baseUrl + QStringLiteral("/account/devices"));
    const QByteArray post("POST");
    const HttpAnswer answer = co_await sendRequest(m_nam, post, url, h, dumpJsonBytes(body));
    if (!answer.answered())
        noAnswer("Couldn't register this device.", url, answer);
    if (answer.status != 200)
        throw VembaError(QStringLiteral("Exception: device register failed (%1)").arg(answer.status));
}

// With "Old" agreed and "Old" as label, a listed "Desk" is kept. With "Old" agreed and "New" as
// label, "New" is registered whatever the list says. With nothing agreed, the listed label wins.
QCoro::Task<QString> DeviceDirectory::registerKeepingRename(QString label, std::optional<QString> agreed)
{
    auto listing = list();
    // An exception from the listing ends this before anything is registered. A status other than
    // 200 gives an empty list instead, and the device is then registered under `label`.
    const QList<DeviceEntry> listed = co_await std::move(listing);
    QString chosen = label;
    // A label changed here since the last agreement is the newer one; else one changed on the list is.
    if (!agreed || *agreed == label)
        for (const DeviceEntry& entry : listed)
            if (entry.deviceId == m_deviceId && !entry.label.isEmpty())
                chosen = entry.label;
    auto registering = registerDevice(chosen);
    co_await std::move(registering);
    // Reached only after the server accepted the registration, so the answered label is one it
    // took.
    co_return chosen;
}

QCoro::Task<QList<DeviceEntry>> DeviceDirectory::list()
{
    auto pendingHeaders = headers(false);
    const HttpHeaders h = co_await std::move(pendingHeaders);
    const QUrl url(m_baseUrl + QStringLiteral("/account/devices"));
    const QByteArray get("GET");
    const HttpAnswer answer = co_await sendRequest(m_nam, get, url, h);
    if (!answer.answered())
        noAnswer("Couldn't load your devices.", url, answer);
    QList<DeviceEntry> out;
    // Decided before the body is read, so an error page or other unreadable text under such a
    // status does not throw.
    if (answer.status != 200)
        co_return out;
    const auto body = answer.jsonObject();
    if (!body)
        throw VembaError(unreadableText(QStringLiteral("Couldn't load your devices."), url));
    const auto it = body->find("devices");
    // A missing or null "devices" means no devices; a value of another type is an error.
    if (it == body->end() || it->is_null())
        co_return out;
    if (!it->is_array())
        throw VembaError(QStringLiteral("The device directory's list is not a list."));
    // One element that fromJson refuses fails the whole listing; no partial list is returned.
    for (const Json& element : *it)
        out << DeviceEntry::fromJson(element);
    co_return out;
}

QCoro::Task<> DeviceDirectory::rename(QString deviceId, QString label)
{
    // Built first, so an id that deviceUrl refuses fails before a token is asked for or a request
    // is sent.
    const QUrl url = deviceUrl(deviceId);
    auto pendingHeaders = headers(true);
    const HttpHeaders h = co_await std::move(pendingHeaders);
    Json body = Json::object();
    body["label"] = toStd(label);
    const QByteArray patch("PATCH");
    const HttpAnswer answer = co_await sendRequest(m_nam, patch, url, h, dumpJsonBytes(body));
    if (!answer.answered())
        noAnswer("Couldn't rename the device.", url, answer);
    if (answer.status != 200)
        throw VembaError(QStringLiteral("Exception: device rename failed (%1)").arg(answer.status));
}

QCoro::Task<> DeviceDirectory::remove(QString deviceId)
{
    const QUrl url = deviceUrl(deviceId);
    auto pendingHeaders = headers(false);
    const HttpHeaders h = co_await std::move(pendingHeaders);
    const QByteArray del("DELETE");
    const HttpAnswer answer = co_await sendRequest(m_nam, del, url, h);
    // Only a missing answer throws. The status is not looked at, so a 404 or 500 ends the task
    // just as a 200 does, and callers have to list again to learn the result.
    if (!answer.answered())
        noAnswer("Couldn't remove the device.", url, answer);
}

} // namespace vemba
