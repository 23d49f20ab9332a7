/*
 * Signs users in and manages their accounts over the account service's HTTP interface. Each
 * operation builds an address, headers and JSON body, sends them, and passes the answer to a plain
 * function that returns a session or throws. Sign-in, renewal and code exchange share tokenGrant,
 * while calls that yield no session share simpleCall. For a provider sign-in the caller makes a
 * verifier, puts its challenge into authorizeUrl, and later passes the same verifier to
 * exchangeCode with the code it received.
 */
#include "sync/supabase_auth.h"

#include "core/clock.h"
#include "sync/sync_http.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace vemba {

namespace {

const QString kTokenFailed = QStringLiteral("Authentication failed.");

// Padding is dropped, so 32 bytes give 43 characters instead of 44. Both the code verifier and its
// challenge are written this way.
QString b64url(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A body that is no JSON object becomes an empty one, so callers find no token and message()
// yields its fallback, without a separate parse error.
Json decodeObject(const HttpAnswer& answer)
{
    return answer.jsonObject().value_or(Json::object());
}

// A null counts as absent. The contains check must come first: indexing a const Json with a
// missing key is undefined.
bool hasValue(const Json& obj, const char* key)
{
    return obj.contains(key) && !obj[key].is_null();
}

HttpHeaders serviceHeaders(const QString& apiKey, const QString& accessToken = QString())
{
    HttpHeaders h;
    h << qMakePair(QStringLiteral("apikey"), apiKey)
      << qMakePair(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    // Calls made before there is a session pass no token and send the API key alone, not an empty
    // bearer.
    if (!accessToken.isEmpty())
        h << qMakePair(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + accessToken);
    return h;
}

// Built outside the coroutines: GCC 12 miscompiles brace-initialised JSON with string
// literals inside a coroutine body.
QByteArray credentials(const QString& email, const QString& password)
{
    return dumpJsonBytes(Json{{"email", toStd(email)}, {"password", toStd(password)}});
}

} // namespace

// Only the access token is required; a missing refresh token or user id becomes an empty string.
// With nowSecs 1000 and "expires_in" 3600 the session expires at 4600, whatever "expires_at" says;
// with neither field an hour is assumed.
SupabaseSession SupabaseSession::fromJson(const Json& answer, qint64 nowSecs)
{
    const auto access = jsonString(answer, "access_token");
    if (!access)
        throw VembaError(kTokenFailed);
    SupabaseSession s;
    s.accessToken = *access;
    s.refreshToken = jsonString(answer, "refresh_token").value_or(QString());
    // The token's lifetime counted on this device's clock: the server's own expiry time
    // means nothing to a clock that runs ahead or behind (it would refresh on every cycle,
    // or too late).
    if (const auto lifetime = jsonInt(answer, "expires_in"))
        s.expiresAt = nowSecs + *lifetime;
    else if (const auto at = jsonInt(answer, "expires_at"))
        s.expiresAt = *at;
    else
        s.expiresAt = nowSecs + 3600;
    if (answer.contains("user") && answer["user"].is_object()) {
        const Json& user = answer["user"];
        s.userId = jsonString(user, "id").value_or(QString());
        s.email = jsonString(user, "email");
    }
    return s;
}

QString providerName(SupabaseProvider provider)
{
    switch (provider) {
    case SupabaseProvider::google:
        return QStringLiteral("google");
    case SupabaseProvider::github:
        return QStringLiteral("github");
    case SupabaseProvider::apple:
        return QStringLiteral("apple");
    }
    // Reached only for a value outside the enumerators. The switch has no default, so compiler
    // warnings can point out a provider added without a name.
    return QString();
}

QString providerText(SupabaseProvider provider)
{
    return QStringLiteral("SupabaseProvider.") + providerName(provider);
}

AccountServiceConfig AccountServiceConfig::defaults()
{
    AccountServiceConfig c;
    // The default applies only when the variable is unset; one set to an empty string gives an
    // empty address.
    c.baseUrl = qEnvironmentVariable("VEMBA_AUTH_URL", QStringLiteral("https://auth.vemba.app"));
    c.apiKey = qEnvironmentVariable("VEMBA_AUTH_KEY", QStringLiteral("sb_publishable_vEmBa-desktop_client_0000001"));
    c.resetPageUrl = QStringLiteral("https://vemba.app/reset");
    return c;
}

// The network manager and the clock are held by reference, so both must outlive this object and
// its running tasks.
SupabaseAuth::SupabaseAuth(QNetworkAccessManager& nam, AccountServiceConfig config, Clock& clock)
    : m_nam(nam), m_config(std::move(config)), m_clock(clock)
{
}

// No slash is added before the path, so it must bring its own: "/token" ends up as
// "/auth/v1/token". Queries are set by the callers afterwards.
QUrl SupabaseAuth::u(const QString& path) const
{
    return QUrl(trimBase(m_config.baseUrl) + QStringLiteral("/auth/v1") + path);
}

QString SupabaseAuth::message(const Json& answer, const QString& fallback)
{
    // The first key with a non-null value decides, even when that value is unusable: {"msg": null,
    // "error": "x"} gives "x", but {"msg": "", "error": "x"} gives the fallback.
    for (const char* key : {"msg", "error_description", "error", "message"}) {
        if (!hasValue(answer, key))
            continue;
        const Json& v = answer[key];
        if (v.is_string() && !v.get<std::string>().empty())
            return fromStd(v.get<std::string>());
        return fallback;
    }
    return fallback;
}

// The coroutines below only send: GCC 12 mishandles temporaries that live across a
// suspension point, so every argument is a local first and the answer is read by plain
// functions.
namespace {

// No answer, or one from something that is not the account service (a web server at a
// mistyped address): those words, not the service's own.
void throwUnlessFromService(const HttpAnswer& answer, const QUrl& url, const QString& whatFailed)
{
    if (!answer.answered())
        throw VembaError(unansweredText(whatFailed, url, answer));
    if (isForeignAnswer(answer))
        throw VembaError(foreignText(whatFailed, url, Service::accountService));
}

// Callers can tell a refused grant from a passing failure by the exception type: 400 and 401 throw
// SessionRefused, while a 500, or a 200 without a token, throws VembaError.
SupabaseSession sessionOrThrow(const HttpAnswer& answer, qint64 now, const QUrl& url, const QString& whatFailed)
{
    throwUnlessFromService(answer, url, whatFailed);
    const Json obj = decodeObject(answer);
    if (answer.status < 400 && hasValue(obj, "access_token"))
        return SupabaseSession::fromJson(obj, now);
    // A grant the service turned down, not one it failed to serve.
    if (answer.status == 400 || answer.status == 401)
        throw SessionRefused(SupabaseAuth::message(obj, kTokenFailed));
    throw VembaError(SupabaseAuth::message(obj, kTokenFailed));
}

// A success without a token means the account still waits for its email to be confirmed. That is
// reported as an exception carrying the address, so a returned session always has an access token.
SupabaseSession signUpResult(const HttpAnswer& answer, const QString& email, qint64 now, const QUrl& url)
{
    throwUnlessFromService(answer, url, QStringLiteral("Couldn't create the account."));
    const Json obj = decodeObject(answer);
    if (answer.status >= 400)
        throw VembaError(SupabaseAuth::message(obj, QStringLiteral("Sign-up failed.")));
    if (hasValue(obj, "access_token"))
        return SupabaseSession::fromJson(obj, now);
    throw EmailConfirmationPending(email);
}

// Success is judged by the status alone; the body is read only to word an error.
void doneOrThrow(const HttpAnswer& answer, const QString& fallback, const QUrl& url, const QString& whatFailed)
{
    throwUnlessFromService(answer, url, whatFailed);
    if (answer.status >= 400)
        throw VembaError(SupabaseAuth::message(decodeObject(answer), fallback));
}

} // namespace

QCoro::Task<SupabaseSession> SupabaseAuth::tokenGrant(QString grant, Json body, QString whatFailed)
{
    QUrl url = u(QStringLiteral("/token"));
    // The grant is inserted unescaped, so it must be a plain word such as "password" or "pkce".
    url.setQuery(QStringLiteral("grant_type=") + grant);
    const HttpHeaders headers = serviceHeaders(m_config.apiKey);
    const QByteArray bytes = dumpJsonBytes(body);
    const QByteArray method("POST");
    const HttpAnswer answer = co_await sendRequest(m_nam, method, url, headers, bytes, m_config.timeoutMs);
    // The clock is read after the answer has arrived, so the lifetime counts from then: sent at
    // 1000 and answered at 1002, a 3600-second token expires at 4602.
    co_return sessionOrThrow(answer, m_clock.nowSecs(), url, whatFailed);
}

// Not a coroutine itself: it returns tokenGrant's task, so the braced JSON is built in a plain
// function body. The other callers of tokenGrant and simpleCall work the same way.
QCoro::Task<SupabaseSession> SupabaseAuth::signIn(QString email, QString password)
{
    return tokenGrant(QStringLiteral("password"), Json{{"email", toStd(email)}, {"password", toStd(password)}},
                      QStringLiteral("Couldn't sign in."));
}

QCoro::Task<SupabaseSession> SupabaseAuth::refresh(QString refreshToken)
{
    return tokenGrant(QStringLiteral("refresh_token"), Json{{"refresh_token", toStd(refreshToken)}},
                      QStringLiteral("Couldn't renew the sign-in."));
}

QCoro::Task<SupabaseSession> SupabaseAuth::exchangeCode(QString code, QString codeVerifier)
{
    return tokenGrant(QStringLiteral("pkce"), Json{{"auth_code", toStd(code)}, {"code_verifier", toStd(codeVerifier)}},
                      QStringLiteral("Couldn't finish signing in."));
}

QCoro::Task<SupabaseSession> SupabaseAuth::signUp(QString email, QString password)
{
    const QUrl url = u(QStringLiteral("/signup"));
    const HttpHeaders headers = serviceHeaders(m_config.apiKey);
    // This body is a coroutine, so the JSON comes from a helper instead of being built in place as
    // in signIn.
    const QByteArray bytes = credentials(email, password);
    const QByteArray method("POST");
    const HttpAnswer answer = co_await sendRequest(m_nam, method, url, headers, bytes, m_config.timeoutMs);
    co_return signUpResult(answer, email, m_clock.nowSecs(), url);
}

// The two texts serve different failures: whatFailed when nothing or something foreign answered,
// fallback when the service itself reported an error without a usable message. An absent body is
// sent as empty bytes.
QCoro::Task<> SupabaseAuth::simpleCall(QByteArray method, QUrl url, std::optional<Json> body, QString accessToken,
                                       QString fallback, QString whatFailed)
{
    const HttpHeaders headers = serviceHeaders(m_config.apiKey, accessToken);
    const QByteArray bytes = body ? dumpJsonBytes(*body) : QByteArray();
    const HttpAnswer answer = co_await sendRequest(m_nam, method, url, headers, bytes, m_config.timeoutMs);
    doneOrThrow(answer, fallback, url, whatFailed);
}

QCoro::Task<> SupabaseAuth::resendSignupConfirmation(QString email)
{
    return simpleCall("POST", u(QStringLiteral("/resend")), Json{{"type", "signup"}, {"email", toStd(email)}},
                      QString(), QStringLiteral("Could not resend the confirmation email."),
                      QStringLiteral("Couldn't resend the confirmation email."));
}

QCoro::Task<> SupabaseAuth::sendPasswordReset(QString email)
{
    QUrl url = u(QStringLiteral("/recover"));
    url.setQuery(QStringLiteral("redirect_to=") + QString::fromLatin1(QUrl::toPercentEncoding(m_config.resetPageUrl)),
                 QUrl::StrictMode);
    return simpleCall("POST", url, Json{{"email", toStd(email)}}, QString(),
                      QStringLiteral("Could not send the reset email."), QStringLiteral("Couldn't send the reset email."));
}

// The body holds just the new address; the bearer token is what tells the service whose account to
// change.
QCoro::Task<> SupabaseAuth::changeEmail(QString accessToken, QString newEmail)
{
    return simpleCall("PUT", u(QStringLiteral("/user")), Json{{"email", toStd(newEmail)}}, accessToken,
                      QStringLiteral("Could not update the email."), QStringLiteral("Couldn't update the email."));
}

QCoro::Task<> SupabaseAuth::signOutGlobal(QString accessToken)
{
    QUrl url = u(QStringLiteral("/logout"));
    url.setQuery(QStringLiteral("scope=global"));
    return simpleCall("POST", url, std::nullopt, accessToken, QStringLiteral("Could not sign out other devices."),
                      QStringLiteral("Couldn't sign out other devices."));
}

// Sends nothing and keeps nothing: the caller opens the address and must hold on to the verifier
// behind the challenge. Each value is escaped separately, so an "&" in redirectTo becomes "%26"
// and cannot start another parameter.
QUrl SupabaseAuth::authorizeUrl(SupabaseProvider provider, const QString& redirectTo,
                                const QString& codeChallenge) const
{
    QUrl url = u(QStringLiteral("/authorize"));
    const auto enc = [](const QString& v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
    url.setQuery(QStringLiteral("provider=") + enc(providerName(provider)) + QStringLiteral("&redirect_to=") +
                     enc(redirectTo) + QStringLiteral("&code_challenge=") + enc(codeChallenge) +
                     QStringLiteral("&code_challenge_method=s256"),
                 QUrl::StrictMode);
    return url;
}

QString SupabaseAuth::newCodeVerifier()
{
    // The bytes start uninitialised and the loop overwrites each one from the system's secure
    // generator, bounded(256) giving 0 to 255. The resulting 43 characters are the shortest
    // verifier PKCE allows.
    QByteArray bytes(32, Qt::Uninitialized);
    for (auto& b : bytes)
        b = char(QRandomGenerator::system()->bounded(256));
    return b64url(bytes);
}

QString SupabaseAuth::codeChallenge(const QString& verifier)
{
    // The hash covers the verifier's text, not the 32 bytes it was made from, because the text is
    // what exchangeCode sends. This must stay SHA-256 to match the "s256" in authorizeUrl.
    return b64url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

} // namespace vemba
