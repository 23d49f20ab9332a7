#include "core/scheduler.h"
#include "sync/oauth_flow.h"
#include "sync_test_support.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTimer>
#include <QUrlQuery>

using namespace vemba;
using namespace vemba::testing;

namespace {

// A browser that follows the account service's redirect to the loopback callback itself.
class BrowserSignInTest : public ServerTest {
  protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        auth = std::make_unique<SupabaseAuth>(
            nam, AccountServiceConfig{server.authBase(), QString::fromLatin1(SyncTestServer::apiKey), QString(), 5000},
            clock);
        flow = std::make_unique<OAuthFlow>(
            *auth, [this](const QUrl& url) { return open(url); }, [this] { ++broughtToFront; }, scheduler);
    }

    bool open(const QUrl& url)
    {
        opened << url;
        if (refuseToOpen)
            return false;
        if (!followRedirect)
            return true;
        QNetworkRequest req(url);
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = nam.get(req);
        QObject::connect(reply, &QNetworkReply::finished, [this, reply] {
            reply->deleteLater();
            const QUrl location = reply->header(QNetworkRequest::LocationHeader).toUrl();
            QList<QUrl> chain;
            for (const QString& extra : extraVisits)
                chain << QUrl(location.scheme() + "://" + location.authority() + extra);
            visitInTurn(chain << location);
        });
        return true;
    }

    // One visit after the other, as a user clicking would.
    void visitInTurn(QList<QUrl> urls)
    {
        if (urls.isEmpty())
            return;
        QNetworkReply* reply = nam.get(QNetworkRequest(urls.takeFirst()));
        QObject::connect(reply, &QNetworkReply::finished, [this, reply, urls] {
            reply->deleteLater();
            pages << reply->readAll();
            visitInTurn(urls);
        });
    }

    QNetworkAccessManager nam;
    ManualClock clock{1'800'000'000'000};
    ManualScheduler scheduler{clock};
    std::unique_ptr<SupabaseAuth> auth;
    std::unique_ptr<OAuthFlow> flow;
    QList<QUrl> opened;
    QList<QByteArray> pages;
    QStringList extraVisits;
    bool followRedirect = true;
    bool refuseToOpen = false;
    int broughtToFront = 0;
};

} // namespace

TEST_F(BrowserSignInTest, TheCodeLandsAndIsTradedForASession)
{
    const QString id = server.addUser(QStringLiteral("gh@example.org"), QStringLiteral("unused-pass"));
    server.control(QStringLiteral("settings"), Json{{"oauth_email", "gh@example.org"}});
    extraVisits << QStringLiteral("/favicon.ico") << QStringLiteral("/callback?state=x");
    const SupabaseSession s = awaitTask(flow->signInWithProvider(SupabaseProvider::github));
    EXPECT_EQ(s.userId, id);
    EXPECT_EQ(broughtToFront, 1);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(QUrlQuery(opened[0]).queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded),
              QStringLiteral("http://127.0.0.1:") + QString::number(flow->port()) + QStringLiteral("/callback"));
    EXPECT_EQ(QUrlQuery(opened[0]).queryItemValue(QStringLiteral("provider")), "github");
    // The stray visits got empty pages and did not end the wait; the landing got the page.
    QEventLoop loop;
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(pages.count(QByteArray()), 2);
    ASSERT_EQ(pages.size(), 3);
    EXPECT_TRUE(pages.last().contains("Signed in"));
    EXPECT_TRUE(pages.last().contains("vemba://open"));
}

TEST_F(BrowserSignInTest, ProviderErrorsAndCancellations)
{
    const struct {
        const char* error;
        const char* description;
        const char* text;
    } cases[] = {
        {"access_denied", "The user denied access", "The user denied access"},
        {"access_denied", "", "access_denied"},
    };
    for (const auto& c : cases) {
        server.control(QStringLiteral("settings"),
                       Json{{"oauth_error", c.error}, {"oauth_error_description", c.description}});
        pages.clear();
        EXPECT_EQ(failureOf(flow->signInWithProvider(SupabaseProvider::google)), QString::fromUtf8(c.text));
    }
    // A landing with neither a code nor a description is a cancel.
    EXPECT_EQ(
        failureOf(flow->exchange(QUrl(QStringLiteral("http://127.0.0.1:1/callback?error=")), QStringLiteral("v"))),
        QStringLiteral("Sign-in was cancelled."));
    refuseToOpen = true;
    EXPECT_EQ(failureOf(flow->signInWithProvider(SupabaseProvider::apple)),
              QStringLiteral("Could not open the browser."));
    EXPECT_EQ(broughtToFront, 2);
}

TEST_F(BrowserSignInTest, NothingLandsWithinThreeMinutes)
{
    followRedirect = false;
    auto task = flow->signInWithProvider(SupabaseProvider::google);
    const quint16 port = flow->port();
    QTimer::singleShot(0, [this] { scheduler.advance(OAuthFlow::kWaitMs - 1); });
    QTimer::singleShot(10, [this] { scheduler.advance(1); });
    EXPECT_EQ(failureOf(std::move(task)), QStringLiteral("Sign-in timed out. Please try again."));
    QTcpServer again;
    EXPECT_TRUE(again.listen(QHostAddress::LocalHost, port)); // the port is free again
}

TEST(LoopbackCallback, TheFirstLandingDecidesAndLaterOnesStillGetThePage)
{
    LoopbackCallback callback;
    ASSERT_TRUE(callback.listen());
    QNetworkAccessManager nam;
    const QString base = QStringLiteral("http://127.0.0.1:") + QString::number(callback.port());
    QList<QByteArray> pages;
    int finished = 0;
    std::function<void(QStringList)> next = [&](QStringList paths) {
        if (paths.isEmpty())
            return;
        QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(base + paths.takeFirst())));
        QObject::connect(reply, &QNetworkReply::finished, [&, reply, paths] {
            pages << reply->readAll();
            ++finished;
            next(paths);
        });
    };
    next({QStringLiteral("/callback?error=denied"), QStringLiteral("/callback?code=abc")});
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (finished == 2)
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_TRUE(callback.landed);
    EXPECT_EQ(QUrlQuery(*callback.landed).queryItemValue(QStringLiteral("error")), "denied");
    ASSERT_EQ(pages.size(), 2);
    EXPECT_TRUE(pages[0].contains("Sign-in failed"));
    EXPECT_TRUE(pages[1].contains("Signed in"));
}

TEST(OAuthClosePage, BothForms)
{
    const QByteArray ok = OAuthFlow::closePage(true);
    EXPECT_TRUE(ok.contains("<title>Vemba</title>"));
    EXPECT_TRUE(ok.contains("charset=\"utf-8\""));
    EXPECT_TRUE(ok.contains("Finish unlocking in the Vemba app."));
    EXPECT_TRUE(ok.contains(">Open Vemba</a>"));
    EXPECT_TRUE(ok.contains("Then this tab can be closed."));
    const QByteArray failed = OAuthFlow::closePage(false);
    EXPECT_TRUE(failed.contains("Sign-in failed"));
    EXPECT_TRUE(failed.contains("You can close this tab and try again in Vemba."));
    EXPECT_FALSE(failed.contains("vemba://open"));
}
