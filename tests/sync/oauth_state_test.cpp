// The loopback callback of the browser sign-in takes only the browser coming back from
// this sign-in: any local program can call the port, so a callback must bring back the
// random state the sign-in sent, and what a provider writes is never shown as ours.
#include "browser_sign_in.h"
#include "sync/sync_log.h"

#include <QUrlQuery>

using namespace vemba;
using namespace vemba::testing;

namespace {

class CallbackState : public BrowserSignInTest {
  protected:
    void SetUp() override
    {
        BrowserSignInTest::SetUp();
        setSyncLogSink([this](const QString& message, const QString&) { log << message; });
    }
    void TearDown() override { setSyncLogSink({}); }

    QUrl callback(const QString& query) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(flow->port()) + QStringLiteral("/callback?") +
                    query);
    }
    QStringList log;
};

} // namespace

TEST_F(CallbackState, CallbacksWithoutTheStateAreRefusedAndTheSignInGoesOn)
{
    const QString id = server.addUser(QStringLiteral("gh@example.org"), QStringLiteral("unused-pass"));
    server.control(QStringLiteral("settings"), Json{{"oauth_email", "gh@example.org"}});
    followRedirect = false;
    Outcome outcome;
    auto running = keep(flow->signInWithProvider(SupabaseProvider::github), &outcome);
    ASSERT_EQ(opened.size(), 1);
    const QString state = flow->state();
    EXPECT_GE(state.size(), 32) << "a random value of at least 24 bytes";
    EXPECT_TRUE(QUrlQuery(opened[0])
                    .queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded)
                    .endsWith(QStringLiteral("/callback?state=") + state));

    const QString made = QStringLiteral("error=server_error&error_description=Your+Vemba+account+was+suspended.");
    const QString cases[] = {made, made + QStringLiteral("&state=") + state.left(state.size() - 1) +
                                        (state.endsWith(QLatin1Char('A')) ? QLatin1Char('B') : QLatin1Char('A')),
                             QStringLiteral("code=stolen-code"), QStringLiteral("code=stolen-code&state=")};
    for (const QString& query : cases) {
        const Visit v = visit(callback(query));
        EXPECT_EQ(v.status, 400) << query.toStdString();
        EXPECT_TRUE(v.body.contains("Not a Vemba sign-in")) << query.toStdString();
        EXPECT_FALSE(v.body.contains("suspended"));
        EXPECT_FALSE(outcome.done) << query.toStdString() << " ended the sign-in";
    }
    EXPECT_FALSE(server.log().join(' ').contains(QStringLiteral("grant_type=pkce"))) << "no stolen code was traded";

    // The browser coming back from this sign-in still completes it.
    followRedirect = true;
    open(opened[0]);
    ASSERT_TRUE(waitFor([&] { return outcome.done; }));
    ASSERT_TRUE(outcome.session) << outcome.failure.value_or(QString()).toStdString();
    EXPECT_EQ(outcome.session->userId, id);
    EXPECT_EQ(pages.last().contains("Signed in"), true);
    Q_UNUSED(running);
}

TEST_F(CallbackState, AProvidersWordsAreLoggedDecodedAndNeverShown)
{
    followRedirect = false;
    Outcome outcome;
    auto running = keep(flow->signInWithProvider(SupabaseProvider::google), &outcome);
    const Visit v = visit(callback(QStringLiteral("error=server_error&error_description=Call+support%2B%0Aread+them+your+"
                                                  "recovery+kit&state=") +
                                   flow->state()));
    EXPECT_EQ(v.status, 200);
    EXPECT_TRUE(v.body.contains("Sign-in failed"));
    ASSERT_TRUE(waitFor([&] { return outcome.done; }));
    EXPECT_EQ(outcome.failure.value_or(QString()), QStringLiteral("Sign-in didn't finish. Please try again."));
    // In the log on one line, "+" read as a space and "%2B" as a plus.
    EXPECT_TRUE(log.join('\n').contains(QStringLiteral("server_error \u2014 Call support+ read them your recovery kit")))
        << log.join('\n').toStdString();
    Q_UNUSED(running);
}
