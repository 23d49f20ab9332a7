/*
 * Asks the hosted account API whether an account has a vault and whether a master key received by
 * pairing belongs to it. Both checks start from the key record at "/keyparams", where 200 means a
 * vault, 404 means none yet, and any other outcome throws through cannotCheck(). The key check
 * goes on to the record's fingerprint or, failing that, to one stored item. The remaining methods
 * hand the same base address and device id to the relay and the device directory.
 */
#include "sync/onboarding_service.h"

#include "sync/pairing.h"
#include "vault/vemba_crypto.h"

#include <QNetworkAccessManager>
#include <QUrl>

namespace vemba {

namespace {

const QByteArray kGet("GET");

// Being noreturn lets a coroutine end on this call without a co_return. A request that got no
// answer has no status to show, so it is told apart first; a 503, say, reads "Could not check your
// account (503).".
[[noreturn]] void cannotCheck(const HttpAnswer& answer, const QUrl& url)
{
    if (!answer.answered())
        throw VembaError(unansweredText(QStringLiteral("Couldn't check your account."), url, answer));
    throw VembaError(QStringLiteral("Could not check your account (%1).").arg(answer.status));
}

// Compares every byte whatever the first difference, so the time taken tells nothing.
bool constantTimeEqual(const QByteArray& a, const QByteArray& b)
{
    // A stored fingerprint that decodes to the wrong length ends here as a mismatch, which also
    // keeps the loop within both arrays.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    // Differing bits pile up in diff and are never cleared: 0x41 against 0x43 leaves 0x02,
    // whatever the later bytes hold.
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

// The network manager is held by reference and must outlive this object.
OnboardingService::OnboardingService(QNetworkAccessManager& nam, QString baseUrl, QString deviceId)
    : m_nam(nam), m_baseUrl(trimBase(std::move(baseUrl))), m_deviceId(std::move(deviceId))
{
}

HttpHeaders OnboardingService::authHeaders(const QString& accessToken) const
{
    HttpHeaders out;
    out << qMakePair(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + accessToken);
    out << qMakePair(QStringLiteral("X-Vemba-Device"), m_deviceId);
    return out;
}

// The session is taken by value, so the coroutine keeps its own copy while the request is under
// way.
QCoro::Task<bool> OnboardingService::hasVault(SupabaseSession session)
{
    const QUrl url(m_baseUrl + QStringLiteral("/keyparams"));
    const HttpHeaders headers = authHeaders(session.accessToken);
    const HttpAnswer answer =
        co_await sendRequest(m_nam, kGet, url, headers, {}, kDefaultInactivityMs, kMaxKeyRecordBytes);
    if (answer.status == 200)
        co_return true;
    if (answer.status == 404)
        co_return false;
    cannotCheck(answer, url);
}

QCoro::Task<> OnboardingService::verifyPairedMk(SupabaseSession session, QByteArray masterKey)
{
    const HttpHeaders headers = authHeaders(session.accessToken);
    const QUrl keyUrl(m_baseUrl + QStringLiteral("/keyparams"));
    const HttpAnswer record =
        co_await sendRequest(m_nam, kGet, keyUrl, headers, {}, kDefaultInactivityMs, kMaxKeyRecordBytes);
    if (record.status == 404)
        co_return; // no vault yet: nothing the key could fail to open
    if (record.status != 200)
        cannotCheck(record, keyUrl);
    const auto parsed = parseJson(record.body);
    if (!parsed || !parsed->is_object())
        throw VembaError(QStringLiteral("The account's key record is not a JSON object."));
    const auto fingerprint = jsonString(*parsed, "mk_fp");
    // An empty fingerprint counts as a missing one and falls through to the item check, instead of
    // being compared and refused.
    if (fingerprint && !fingerprint->isEmpty()) {
        const QByteArray stored = QByteArray::fromBase64(fingerprint->toLatin1());
        if (!constantTimeEqual(VembaCrypto::mkFingerprint(masterKey), stored))
            throw PairedKeyMismatch();
        co_return;
    }
    // A record without a fingerprint: the newest stored item must open under the key.
    const QUrl itemsUrl(m_baseUrl + QStringLiteral("/vembas?limit=1"));
    const HttpAnswer page = co_await sendRequest(m_nam, kGet, itemsUrl, headers);
    if (page.status != 200)
        cannotCheck(page, itemsUrl);
    const auto body = parseJson(page.body);
    if (!body || !body->is_object())
        throw VembaError(QStringLiteral("The account's items are not a JSON object."));
    const auto items = body->find("items");
    // A key record without items gives the key nothing to open, so this fails as unproven. It
    // isn't a PairedKeyMismatch, because the key hasn't been shown to be wrong.
    if (items == body->end() || !items->is_array() || items->empty())
        throw VembaError(QStringLiteral("The key sent by your other device couldn't be checked. Try again."));
    if (!VembaCrypto::openVembaPayload(masterKey, items->front()))
        throw PairedKeyMismatch();
}

// Uses only the token the session holds at this call; relayWith() takes a source instead.
std::shared_ptr<HttpRelay> OnboardingService::relayForSession(const SupabaseSession& session) const
{
    return relayWith(fixedAccessToken(session.accessToken));
}

std::shared_ptr<HttpRelay> OnboardingService::relayWith(AccessTokenSource accessToken) const
{
    return std::make_shared<HttpRelay>(m_nam, m_baseUrl, std::move(accessToken), m_deviceId);
}

std::unique_ptr<DeviceDirectory> OnboardingService::devicesWith(AccessTokenSource accessToken) const
{
    return std::make_unique<DeviceDirectory>(m_nam, m_baseUrl, std::move(accessToken), m_deviceId);
}

} // namespace vemba
