/*
 * Takes the browser sign-in from the opened address to a session or a failure text, then checks
 * the loopback listener and the closing page by themselves. In the fixture tests
 * signInWithProvider opens an address whose redirect_to points at a local port, and the answer
 * that lands there decides the result. Switches such as followRedirect and refuseToOpen are set
 * before a sign-in starts, because it opens the browser as soon as it is called.
 */
#include "browser_sign_in.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTimer>
#include <QUrlQuery>

using namespace vemba;
using namespace vemba::testing;


TEST_F(BrowserSignInTest, TheCodeLandsAndIsTradedForASession)
{
    const QString id = server.addUser(QStringLiteral("gh@example.org"), QStringLiteral("unused-pass"));
    server.control(QStringLiteral("settings"), Json{{"oauth_email", "gh@example.org"}});
    // Neither visit may end the wait: one asks for another path, the other brings a state that is
    // not the one sent.
    extraVisits << QStringLiteral("/favicon.ico") << QStringLiteral("/callback?state=x");
    const SupabaseSession s = awaitTask(flow->signInWithProvider(SupabaseProvider::github));
    EXPECT_EQ(s.userId, id);
    EXPECT_EQ(broughtToFront, 1);
    ASSERT_EQ(opened.size(), 1);
    // The value is itself an address with its own "?" and "=", so it is compared fully decoded.
    EXPECT_EQ(QUrlQuery(opened[0]).queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded),
              QStringLiteral("http://127.0.0.1:") + QString::number(flow->port()) +
                  QStringLiteral("/callback?state=") + flow->state());
    EXPECT_EQ(QUrlQuery(opened[0]).queryItemValue(QStringLiteral("provider")), "github");
    // The stray visits got empty pages and did not end the wait; the landing got the page.
    QEventLoop loop;
    // The session says nothing about whether the visits' replies were read. This pause lets them
    // reach pages before the counts: two stray visits and one landing make three.
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(pages.count(QByteArray()), 2);
    ASSERT_EQ(pages.size(), 3);
    EXPECT_TRUE(pages.last().contains("Signed in"));
    EXPECT_TRUE(pages.last().contains("vemba://open"));
}

TEST_F(BrowserSignInTest, ProviderErrorsAndCancellations)
{
    // access_denied gives the cancel text with or without a description. For server_error the
    // provider's own sentence is replaced by a fixed one.
    const struct {
        const char* error;
        const char* description;
        const char* text;
    } cases[] = {
        {"access_denied", "The user denied access", "Sign-in was cancelled."},
        {"access_denied", "", "Sign-in was cancelled."},
        {"server_error", "Your account was suspended. Call support.", "Sign-in didn't finish. Please try again."},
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
    // One for each of the three rounds in the loop; the direct exchange and the refused opening
    // add none.
    EXPECT_EQ(broughtToFront, 3);
}

TEST_F(BrowserSignInTest, NothingLandsWithinThreeMinutes)
{
    followRedirect = false;
    auto task = flow->signInWithProvider(SupabaseProvider::google);
    const quint16 port = flow->port();
    // Virtual time moves by kWaitMs - 1 and then by 1, exactly the limit in total, so a wait even
    // one millisecond longer would not end.
    QTimer::singleShot(0, [this] { scheduler.advance(OAuthFlow::kWaitMs - 1); });
    QTimer::singleShot(10, [this] { scheduler.advance(1); });
    EXPECT_EQ(failureOf(std::move(task)), QStringLiteral("Sign-in timed out. Please try again."));
    QTcpServer again;
    EXPECT_TRUE(again.listen(QHostAddress::LocalHost, port)); // the port is free again
}

TEST(LoopbackCallback, TheFirstLandingDecidesAndLaterOnesStillGetThePage)
{
    LoopbackCallback callback(QStringLiteral("s1"));
    ASSERT_TRUE(callback.listen());
    QNetworkAccessManager nam;
    const QString base = QStringLiteral("http://127.0.0.1:") + QString::number(callback.port());
    QList<QByteArray> pages;
    int finished = 0;
    // Sends one path at a time: the next request leaves only when the last reply has finished, so
    // the error is sure to land first. The lambda refers to itself, so it must stay in scope until
    // the loop below ends.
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
    next({QStringLiteral("/callback?error=denied&state=s1"), QStringLiteral("/callback?code=abc&state=s1")});
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (finished == 2)
            loop.quit();
    });
    poll.start(5);
    // Ends the loop if a reply never comes, so the checks fail instead of the test hanging.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_TRUE(callback.landed);
    EXPECT_EQ(QUrlQuery(*callback.landed).queryItemValue(QStringLiteral("error")), "denied");
    ASSERT_EQ(pages.size(), 2);
    EXPECT_TRUE(pages[0].contains("Sign-in failed"));
    // Each page follows its own query, so the second visit reads "Signed in" although the error
    // has already decided the result.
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
