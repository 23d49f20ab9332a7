#pragma once

#include "core/error.h"
#include "core/json.h"
#include "sync/supabase_provider.h"

#include <QString>
#include <QUrl>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace vemba {

class Clock;
struct HttpAnswer;

// A signed-in account session of the account service.
struct SupabaseSession {
    QString accessToken;
    QString refreshToken;
    qint64 expiresAt = 0; // epoch seconds
    QString userId;
    std::optional<QString> email;

    // Throws VembaError when "access_token" is missing; nowSecs stands for "now" when the
    // answer names no expiry time.
    static SupabaseSession fromJson(const Json& answer, qint64 nowSecs);
};

QString providerName(SupabaseProvider provider);
// "SupabaseProvider." + the name.
QString providerText(SupabaseProvider provider);

// Sign-up succeeded but the address must be confirmed before a session is given.
class EmailConfirmationPending : public VembaError {
  public:
    explicit EmailConfirmationPending(const QString& email)
        : VembaError(QStringLiteral("EmailConfirmationPending(") + email + QLatin1Char(')')), m_email(email)
    {
    }
    const QString& email() const { return m_email; }

  private:
    QString m_email;
};

// The account service answered that the session (the refresh token or the sign-in given)
// is not valid: only signing in again brings a session back.
class SessionRefused : public VembaError {
  public:
    using VembaError::VembaError;
};

// Where the account service lives: settings with built-in defaults (see defaults()).
struct AccountServiceConfig {
    QString baseUrl;      // "/auth/v1" is appended
    QString apiKey;       // the public client key sent as "apikey"
    QString resetPageUrl; // the web site's password-reset page
    int timeoutMs = 10'000;

    // The hosted service, unless VEMBA_AUTH_URL / VEMBA_AUTH_KEY override it.
    static AccountServiceConfig defaults();
};

// The client of the account service: one request per operation, no state of its own.
// Failures throw VembaError with the text to show: the service's own message when it gave
// one, else the operation's fallback; a request without an answer (network failure, time
// limit) throws its transport error.
class SupabaseAuth {
  public:
    SupabaseAuth(QNetworkAccessManager& nam, AccountServiceConfig config, Clock& clock);

    QCoro::Task<SupabaseSession> signIn(QString email, QString password);
    QCoro::Task<SupabaseSession> refresh(QString refreshToken);
    QCoro::Task<SupabaseSession> exchangeCode(QString code, QString codeVerifier);
    QCoro::Task<SupabaseSession> signUp(QString email, QString password);
    QCoro::Task<> resendSignupConfirmation(QString email);
    QCoro::Task<> sendPasswordReset(QString email);
    QCoro::Task<> changeEmail(QString accessToken, QString newEmail);
    QCoro::Task<> signOutGlobal(QString accessToken);

    QUrl authorizeUrl(SupabaseProvider provider, const QString& redirectTo, const QString& codeChallenge) const;
    static QString newCodeVerifier();
    static QString codeChallenge(const QString& verifier);

    // The service's message: the first present, non-null of "msg", "error_description",
    // "error" and "message" when it is a non-empty text; else the fallback.
    static QString message(const Json& answer, const QString& fallback);

    const AccountServiceConfig& config() const { return m_config; }

  private:
    QUrl u(const QString& path) const;
    QCoro::Task<SupabaseSession> tokenGrant(QString grant, Json body, QString whatFailed);
    QCoro::Task<> simpleCall(QByteArray method, QUrl url, std::optional<Json> body, QString accessToken,
                             QString fallback, QString whatFailed);

    QNetworkAccessManager& m_nam;
    AccountServiceConfig m_config;
    Clock& m_clock;
};

} // namespace vemba
