/*
 * Checks the account service client from parsing an answer to complete calls against a test
 * server. Two tests work without a server and cover the session's defaults and the sign-in address
 * with its code challenge. The others share a fixture whose client talks to the server: they
 * follow accounts through sign-up, sign-in, refresh and sign-out, then replace answers with faults
 * to see which text the user gets. In these tests a failure text of nullopt means that the call
 * succeeded.
 */
#include "core/clock.h"
#include "sync/supabase_auth.h"
#include "sync_test_support.h"

#include <QNetworkAccessManager>

using namespace vemba;
using namespace vemba::testing;

namespace {

class AccountServiceTest : public ServerTest {
  protected:
    void SetUp() override
    {
        // Comes before the config, which reads the server's address.
        ServerTest::SetUp();
        AccountServiceConfig config{server.authBase(), QString::fromLatin1(SyncTestServer::apiKey),
                                    QStringLiteral("https://vemba.example/reset"), 1500};
        auth = std::make_unique<SupabaseAuth>(nam, config, clock);
    }

    // The client is declared last and so destroyed first, before the network manager and the clock
    // it was built with.
    QNetworkAccessManager nam;
    ManualClock clock{1'800'000'000'000};
    std::unique_ptr<SupabaseAuth> auth;
};

} // namespace

TEST(SupabaseSession, AnswersFillTheSessionWithDefaults)
{
    const auto s = SupabaseSession::fromJson(Json{{"access_token", "a"}}, 1000);
    EXPECT_EQ(s.accessToken, "a");
    EXPECT_EQ(s.refreshToken, "");
    // With neither expires_in nor expires_at a lifetime of one hour is assumed: 1000 + 3600 =
    // 4600.
    EXPECT_EQ(s.expiresAt, 4600);
    EXPECT_EQ(s.userId, "");
    EXPECT_EQ(s.email, std::nullopt);
    const auto t = SupabaseSession::fromJson(
        Json{{"access_token", "a"}, {"expires_in", 60.9}, {"user", {{"id", "u"}, {"email", "e@x"}}}}, 1000);
    // A fractional lifetime is cut, not rounded: 60.9 counts as 60, which gives 1060.
    EXPECT_EQ(t.expiresAt, 1060);
    EXPECT_EQ(t.userId, "u");
    EXPECT_EQ(t.email, QStringLiteral("e@x"));
    // An absolute expiry is used when there is no lifetime, and is cut to whole seconds as well.
    EXPECT_EQ(SupabaseSession::fromJson(Json{{"access_token", "a"}, {"expires_at", 123.99}}, 1000).expiresAt, 123);
    // With both, the lifetime counts on this device's clock: a clock an hour off still
    // refreshes near the token's end, not on every cycle or too late.
    EXPECT_EQ(SupabaseSession::fromJson(Json{{"access_token", "a"}, {"expires_in", 3600}, {"expires_at", 50}}, 1000)
                  .expiresAt,
              4600);
    // The access token is the one field without a default; an answer that lacks it is no session.
    EXPECT_THROW(SupabaseSession::fromJson(Json{{"refresh_token", "r"}}, 1000), VembaError);
}

TEST(SupabaseAuthAddress, AuthorizeAndPkce)
{
    QNetworkAccessManager nam;
    ManualClock clock;
    // The base address ends in a slash on purpose: the expected address below must not contain a
    // double one.
    SupabaseAuth auth(nam, {QStringLiteral("https://auth.example/"), QStringLiteral("k"), QString()}, clock);
    const QUrl url =
        auth.authorizeUrl(SupabaseProvider::github, QStringLiteral("http://127.0.0.1:5/callback"), "ch_1-");
    // The redirect address is escaped as a whole, so its own colons and slashes stay inside a
    // single query value. The challenge is made only of unreserved characters and passes
    // unchanged.
    EXPECT_EQ(url.toString(QUrl::FullyEncoded),
              "https://auth.example/auth/v1/authorize?provider=github&redirect_to=http%3A%2F%2F127.0.0.1%3A5%2Fcallback"
              "&code_challenge=ch_1-&code_challenge_method=s256");
    const QString verifier = SupabaseAuth::newCodeVerifier();
    // RFC 7636 asks for at least 43 characters, which is what 32 bytes give in base64url without
    // padding.
    EXPECT_EQ(verifier.size(), 43);
    EXPECT_NE(verifier, SupabaseAuth::newCodeVerifier());
    // RFC 7636's own example pair.
    EXPECT_EQ(SupabaseAuth::codeChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    EXPECT_EQ(providerText(SupabaseProvider::apple), "SupabaseProvider.apple");
}

// Follows one account through its tokens. The steps build on each other, since each refresh token
// is spent by its use and the address changes midway.
TEST_F(AccountServiceTest, SignInRefreshAndSignOutEverywhere)
{
    const QString id = server.addUser(QStringLiteral("ann@example.org"), QStringLiteral("hunter22"));
    const SupabaseSession s = awaitTask(auth->signIn(QStringLiteral("ann@example.org"), QStringLiteral("hunter22")));
    EXPECT_EQ(s.userId, id);
    EXPECT_EQ(s.email, QStringLiteral("ann@example.org"));
    EXPECT_FALSE(s.accessToken.isEmpty());
    EXPECT_FALSE(s.refreshToken.isEmpty());

    const SupabaseSession r = awaitTask(auth->refresh(s.refreshToken));
    EXPECT_EQ(r.userId, id);
    // A refresh hands out a new refresh token, which has to be stored in place of the old one.
    EXPECT_NE(r.refreshToken, s.refreshToken);
    // Refresh tokens are used once.
    EXPECT_EQ(failureOf(auth->refresh(s.refreshToken)),
              QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));

    EXPECT_EQ(failureOf(auth->changeEmail(r.accessToken, QStringLiteral("ann@new.example"))), std::nullopt);
    EXPECT_EQ(failureOf(auth->signOutGlobal(r.accessToken)), std::nullopt);
    // This token was never used, so its refusal comes from the global sign-out and not from the
    // single-use rule.
    EXPECT_EQ(failureOf(auth->refresh(r.refreshToken)),
              QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
    // The account itself outlives the sign-out, and the new address works with the unchanged
    // password.
    EXPECT_EQ(failureOf(auth->signIn(QStringLiteral("ann@new.example"), QStringLiteral("hunter22"))), std::nullopt);
}

// The account exists after the sign-up but can't be used until its address is confirmed, so the
// client reports a pending confirmation by exception instead of returning a session.
TEST_F(AccountServiceTest, SignUpWaitsForTheConfirmation)
{
    try {
        awaitTask(auth->signUp(QStringLiteral("bo@example.org"), QStringLiteral("longpass")));
        // FAIL leaves the test at once, as the steps below make sense only for an unconfirmed
        // account.
        FAIL() << "a session before the address was confirmed";
    }
    catch (const EmailConfirmationPending& e) {
        EXPECT_EQ(e.email(), "bo@example.org");
        EXPECT_EQ(e.message(), "EmailConfirmationPending(bo@example.org)");
    }
    // The same password works a few lines down, so only the missing confirmation stands in the way
    // here.
    EXPECT_EQ(failureOf(auth->signIn(QStringLiteral("bo@example.org"), QStringLiteral("longpass"))),
              QStringLiteral("Email not confirmed"));
    EXPECT_EQ(failureOf(auth->resendSignupConfirmation(QStringLiteral("bo@example.org"))), std::nullopt);
    // Does what following the link in the confirmation email would do.
    server.control(QStringLiteral("confirm"), Json{{"email", "bo@example.org"}});
    EXPECT_EQ(failureOf(auth->signIn(QStringLiteral("bo@example.org"), QStringLiteral("longpass"))), std::nullopt);
    EXPECT_EQ(failureOf(auth->signUp(QStringLiteral("bo@example.org"), QStringLiteral("longpass"))),
              QStringLiteral("User already registered"));

    // With automatic confirmation the same call returns a session directly, so callers must handle
    // both ways out of signUp.
    server.control(QStringLiteral("settings"), Json{{"auto_confirm", true}});
    const SupabaseSession s = awaitTask(auth->signUp(QStringLiteral("cy@example.org"), QStringLiteral("longpass")));
    EXPECT_EQ(s.email, QStringLiteral("cy@example.org"));
    EXPECT_EQ(failureOf(auth->sendPasswordReset(QStringLiteral("cy@example.org"))), std::nullopt);
}

// The service's own message wins; an empty, non-text or absent one falls back to the
// operation's text, and so does a body that is not JSON.
TEST_F(AccountServiceTest, FailureTexts)
{
    server.addUser(QStringLiteral("ann@example.org"), QStringLiteral("hunter22"));
    // A real session is fetched before any fault is set, because the calls for the email change
    // and the sign-out need its access token.
    const SupabaseSession s = awaitTask(auth->signIn(QStringLiteral("ann@example.org"), QStringLiteral("hunter22")));
    const QString email = QStringLiteral("ann@example.org");
    using Call = std::function<QCoro::Task<>()>;
    // Drops the session so that calls with and without a result fit one table type. The task is
    // taken by value, which keeps it alive in the coroutine while it is awaited.
    const auto session = [](QCoro::Task<SupabaseSession> t) -> QCoro::Task<> { co_await std::move(t); };
    const struct {
        const char* route;
        const char* body;
        int status;
        // Stored as a function and not as a running task: the request must not go out before the
        // loop has set the fault for it.
        Call call;
        // An empty msg ends the search, so the error_description beside it is ignored, while a
        // null msg lets message be used. A status of 200 without an access token fails like a
        // refused sign-in.
        const char* text;
    } cases[] = {
        {"POST /auth/v1/token", R"({"error":"invalid_grant","error_description":"Bad creds"})", 400,
         [&] { return session(auth->signIn(email, "x")); }, "Bad creds"},
        {"POST /auth/v1/token", R"({"msg":"","error_description":"ignored"})", 400,
         [&] { return session(auth->signIn(email, "x")); }, "Authentication failed."},
        {"POST /auth/v1/token", R"({"msg":null,"message":"From message"})", 400,
         [&] { return session(auth->refresh("r")); }, "From message"},
        {"POST /auth/v1/token", R"({"error":42})", 400, [&] { return session(auth->exchangeCode("c", "v")); },
         "Authentication failed."},
        {"POST /auth/v1/token", "<html>", 502, [&] { return session(auth->signIn(email, "x")); },
         "Authentication failed."},
        {"POST /auth/v1/token", R"({"token_type":"bearer"})", 200, [&] { return session(auth->signIn(email, "x")); },
         "Authentication failed."},
        {"POST /auth/v1/signup", "oops", 500, [&] { return session(auth->signUp(email, "longpass")); },
         "Sign-up failed."},
        {"POST /auth/v1/resend", "{}", 429, [&] { return auth->resendSignupConfirmation(email); },
         "Could not resend the confirmation email."},
        {"POST /auth/v1/recover", R"({"msg":"Rate limited"})", 429, [&] { return auth->sendPasswordReset(email); },
         "Rate limited"},
        {"POST /auth/v1/recover", "[]", 500, [&] { return auth->sendPasswordReset(email); },
         "Could not send the reset email."},
        {"PUT /auth/v1/user", "", 500, [&] { return auth->changeEmail(s.accessToken, "n@x.org"); },
         "Could not update the email."},
        {"POST /auth/v1/logout", "", 503, [&] { return auth->signOutGlobal(s.accessToken); },
         "Could not sign out other devices."},
    };
    for (const auto& c : cases) {
        // Several cases share a route, so each fault is good for one request and can't reach the
        // next case.
        server.fault(QString::fromLatin1(c.route), Json{{"status", c.status}, {"body", c.body}, {"times", 1}});
        EXPECT_EQ(failureOf(c.call()), QString::fromUtf8(c.text)) << c.route << " " << c.body;
    }
    // Without the fault the service's own answers come through.
    EXPECT_EQ(failureOf(auth->signIn(email, QStringLiteral("wrong"))), QStringLiteral("Invalid login credentials"));
}

TEST_F(AccountServiceTest, NoAnswerEndsTheCallWithItsTransportError)
{
    // The server takes the request but never answers, so the call has to end by its own time
    // limit.
    server.fault(QStringLiteral("POST /auth/v1/token"), Json{{"hang", true}, {"times", 1}});
    // What failed and where, in the user's words.
    const auto hung = failureOf(auth->refresh(QStringLiteral("r")));
    // Stops here if there is no text, as the checks below dereference it.
    ASSERT_TRUE(hung);
    EXPECT_TRUE(hung->startsWith(QStringLiteral("Couldn't renew the sign-in. The connection to "))) << hung->toStdString();
    EXPECT_TRUE(hung->endsWith(QStringLiteral(" timed out."))) << hung->toStdString();
    server.fault(QStringLiteral("POST /auth/v1/token"), Json{{"drop", true}, {"times", 1}});
    const auto dropped = failureOf(auth->refresh(QStringLiteral("r")));
    ASSERT_TRUE(dropped);
    // That text is the fallback for an answer that was received but said nothing useful; a lost
    // connection must not be reported with it.
    EXPECT_NE(*dropped, QStringLiteral("Authentication failed."));
    // Comes last, because no call after it can reach the server. The address now refuses
    // connections, which gives a third kind of failure next to the timeout and the drop.
    server.stop();
    const auto refused = failureOf(auth->signIn(QStringLiteral("a@b.c"), QStringLiteral("p")));
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->contains(QStringLiteral("refused"), Qt::CaseInsensitive)) << refused->toStdString();
}
