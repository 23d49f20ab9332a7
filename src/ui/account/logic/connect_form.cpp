/*
 * Turns what is typed into the own-server form into one error line or a ready set of connection
 * values, and probes an address with a single request. The result of normalizedUrl is what check
 * hands over and what insecureWarning and testHealth expect, so pass them that and not the raw
 * text. Nothing is kept between calls: the caller gives healthText the address that was tested.
 */
#include "ui/account/logic/connect_form.h"

#include "sync/sync_http.h"

#include <QUrl>

namespace vemba::connectform {

namespace {
constexpr int kHealthTimeoutMs = 6000;
}

QString healthText(Health health, const std::optional<QString>& tested)
{
    switch (health) {
    case Health::unknown:
        return QStringLiteral("Not tested yet.");
    case Health::checking:
        return QStringLiteral("Checking…");
    case Health::ok:
        return QStringLiteral("Reachable.");
    case Health::foreign:
        // Without a tested address there is no server to name, so this case ends in the general
        // line below.
        if (tested)
            return foreignText(QString(), QUrl(*tested), Service::syncServer);
        break;
    case Health::tooLarge:
        // It answered, wrongly: not a server that cannot be reached.
        return tested ? tooLargeText(QString(), QUrl(*tested)) : QStringLiteral("The server's answer was too large.");
    case Health::bad:
        break;
    }
    return QStringLiteral("Can't reach that server.");
}

std::optional<QString> normalizedUrl(const QString& typed)
{
    return normalizeServerAddress(typed);
}

std::optional<QString> insecureWarning(const std::optional<QString>& normalized)
{
    if (!normalized)
        return std::nullopt;
    const QUrl url(*normalized);
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0 || isLoopbackHost(url.host()))
        return std::nullopt;
    return QStringLiteral("This address uses plain http: the access key made from your passphrase travels "
                          "unencrypted to the server. Use https unless you trust every network in between.");
}

Checked check(const QString& address, const QString& passphrase, bool advanced, const QString& secret)
{
    // The address comes first: with both fields empty only the address error is returned.
    const auto url = normalizedUrl(address);
    if (!url)
        return {QStringLiteral("Enter your server address."), std::nullopt};
    if (passphrase.isEmpty())
        return {QStringLiteral("Enter your passphrase."), std::nullopt};
    std::optional<QString> passed;
    const QString trimmed = secret.trimmed();
    // A secret left in the closed advanced section is dropped, and one of blanks counts as none.
    // The passphrase is handed over untrimmed, since spaces can be part of it.
    if (advanced && !trimmed.isEmpty())
        passed = trimmed;
    return {std::nullopt, Submit{*url, passphrase, passed}};
}

QString shownAnswer(const QString& answer)
{
    static const QString prefix = QStringLiteral("Bad state: ");
    return answer.startsWith(prefix) ? answer.mid(prefix.size()) : answer;
}

// The address is taken by value so it lives as long as the coroutine; nam is a reference and must
// outlive the request.
QCoro::Task<Health> testHealth(QNetworkAccessManager& nam, std::optional<QString> normalized)
{
    if (!normalized)
        co_return Health::bad;
    const QUrl url = joinUrl(*normalized, QStringLiteral("/health"));
    if (!url.isValid())
        co_return Health::bad;
    const QByteArray get("GET");
    const HttpAnswer answer =
        co_await sendRequest(nam, get, url, HttpHeaders(), QByteArray(), kHealthTimeoutMs, kMaxSmallAnswerBytes);
    // Tested before answered(), so an oversized answer is reported as such whatever answered()
    // says of it.
    if (answer.tooLarge)
        co_return Health::tooLarge;
    if (!answer.answered())
        co_return Health::bad;
    // Something answered: a web server without this path is not a server that is down.
    co_return answer.status == 200 ? Health::ok : Health::foreign;
}

} // namespace vemba::connectform
