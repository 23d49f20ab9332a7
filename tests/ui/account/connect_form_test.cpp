// The connect dialog's own-server form without pixels: the controller's address rule, the
// checks before connecting, what the caller is handed, and the health test against the
// test sync server.
#include "support/await_task.h"
#include "support/sync_server/sync_test_server.h"
#include "ui/account/logic/connect_form.h"
#include "support/plain_web_server.h"

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::connectform;
using namespace vemba::testing;

// Pins down how a typed server address becomes a URL, what the form refuses or hands on, and how a
// reachability test is judged. Typed text goes through normalizedUrl() first, and its optional
// result feeds both insecureWarning() and testHealth(), so an unusable address travels on as
// nullopt. The text checks are plain calls, while the health tests run a coroutine to its end with
// awaitTask() against servers on loopback. Each test builds its own servers and input, so none
// depends on another having run.
TEST(ConnectForm, AddressRuleIsTheControllers)
{
    struct Case {
        const char* typed;
        std::optional<const char*> url;
        bool warns;
    } cases[] = {
        {"", std::nullopt, false},
        {"   ", std::nullopt, false},
        {"127.0.0.1:8787", "http://127.0.0.1:8787", false},
        {"localhost:8787///", "http://localhost:8787", false},
        {"sync.example.org", "https://sync.example.org", false},
        {"192.168.1.20:8787/", "https://192.168.1.20:8787", false},
        {"https://sync.example.org//", "https://sync.example.org", false},
        {"http://192.168.1.20:8787", "http://192.168.1.20:8787", true},
        {"http://127.0.0.1:8787", "http://127.0.0.1:8787", false},
        {"ftp://sync.example.org", std::nullopt, false},
    };
    for (const Case& c : cases) {
        const auto url = normalizedUrl(QString::fromUtf8(c.typed));
        EXPECT_EQ(url, c.url ? std::optional<QString>(QString::fromUtf8(*c.url)) : std::nullopt) << c.typed;
        // Refused rows pass nullopt on to insecureWarning(), which has to take it and give no
        // warning.
        EXPECT_EQ(insecureWarning(url).has_value(), c.warns) << c.typed;
    }
}

TEST(ConnectForm, ChecksBeforeConnecting)
{
    EXPECT_EQ(check(QString(), QStringLiteral("pw"), false, QString()).error, QStringLiteral("Enter your server address."));
    EXPECT_EQ(check(QStringLiteral("10.0.0.5"), QString(), false, QString()).error,
              QStringLiteral("Enter your passphrase."));

    // Blanks are a passphrase, passed as typed.
    const Checked blanks = check(QStringLiteral("127.0.0.1:9//"), QStringLiteral("   "), false, QString());
    // Stops the test here if the input was refused, because the lines below dereference submit.
    ASSERT_TRUE(blanks.submit);
    EXPECT_EQ(blanks.submit->serverUrl, QStringLiteral("http://127.0.0.1:9"));
    EXPECT_EQ(blanks.submit->passphrase, QStringLiteral("   "));
    EXPECT_EQ(blanks.submit->enrollmentSecret, std::nullopt);

    // The secret goes only while "Advanced" is open and it holds more than blanks.
    EXPECT_EQ(check(QStringLiteral("h.example"), QStringLiteral("p"), false, QStringLiteral("s3")).submit->enrollmentSecret,
              std::nullopt);
    EXPECT_EQ(check(QStringLiteral("h.example"), QStringLiteral("p"), true, QStringLiteral("  ")).submit->enrollmentSecret,
              std::nullopt);
    // Unlike the passphrase, the secret is trimmed: " s3 " is handed on as "s3".
    EXPECT_EQ(check(QStringLiteral("h.example"), QStringLiteral("p"), true, QStringLiteral(" s3 ")).submit->enrollmentSecret,
              QStringLiteral("s3"));
}

TEST(ConnectForm, CallerAnswersAreShownWithoutTheStatePrefix)
{
    EXPECT_EQ(shownAnswer(QStringLiteral("Wrong enrollment secret for this server.")),
              QStringLiteral("Wrong enrollment secret for this server."));
    // Only the leading "Bad state: " is cut; the colon-free message before it passes through
    // whole.
    EXPECT_EQ(shownAnswer(QStringLiteral("Bad state: Server error 500.")), QStringLiteral("Server error 500."));
    EXPECT_EQ(healthText(Health::unknown), QStringLiteral("Not tested yet."));
    EXPECT_EQ(healthText(Health::checking), QStringLiteral("Checking…"));
    EXPECT_EQ(healthText(Health::ok), QStringLiteral("Reachable."));
    EXPECT_EQ(healthText(Health::bad), QStringLiteral("Can't reach that server."));
}

TEST(ConnectForm, AWebServerThatAnswersIsNotTakenForAServerThatIsDown)
{
    QNetworkAccessManager nam;
    // Any answer but the expected one counts as foreign, error or redirect alike.
    for (const int status : {404, 403, 500, 302}) {
        PlainWebServer web(status);
        const std::optional<QString> address = normalizedUrl(QStringLiteral("127.0.0.1:") + QString::number(web.port()));
        const Health health = awaitTask(testHealth(nam, address));
        EXPECT_EQ(health, Health::foreign) << status;
        // The whole log is compared, so a retry or a second request after the 302 would fail here.
        EXPECT_EQ(web.log(), QStringList{QStringLiteral("GET /health %1").arg(status)});
        EXPECT_EQ(healthText(health, address), QStringLiteral("127.0.0.1:") + QString::number(web.port()) +
                                                   QStringLiteral(" answered, but it isn't a Vemba sync server."));
    }
    // Without an address to name, the words stay those of a server that is not there.
    EXPECT_EQ(healthText(Health::foreign), QStringLiteral("Can't reach that server."));
}

TEST(ConnectForm, HealthTestAgainstTheServer)
{
    SyncTestServer server;
    ASSERT_TRUE(server.start());
    QNetworkAccessManager nam;
    // The extra slashes make the address pass through the clean-up first; the log must then show
    // the plain path "/health".
    const QString typed = QStringLiteral("127.0.0.1:") + QString::number(server.port()) + QStringLiteral("///");
    EXPECT_EQ(awaitTask(testHealth(nam, normalizedUrl(typed))), Health::ok);
    EXPECT_TRUE(server.log().contains(QStringLiteral("GET /health 200")));

    // Counts the logged health requests, so that comparing the count before and after shows
    // whether a call reached the server at all.
    const auto healthChecks = [&] { return server.log().filter(QStringLiteral("/health")).size(); };
    const auto before = healthChecks();
    EXPECT_EQ(awaitTask(testHealth(nam, normalizedUrl(QString()))), Health::bad);
    EXPECT_EQ(healthChecks(), before) << "no address, no request";

    // 204 is a success status too, which shows that the test looks for 200 and not for the whole
    // 2xx range.
    server.fault(QStringLiteral("GET /health"), Json{{"status", 204}});
    EXPECT_EQ(awaitTask(testHealth(nam, normalizedUrl(typed))), Health::foreign)
        << "it answered, but only a sync server's 200 says the server is there";

    // A port nobody listens on.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    // Without a port argument listen() takes a free one. It must be read before close(), since
    // serverPort() gives 0 once the server no longer listens.
    const quint16 closed = probe.serverPort();
    probe.close();
    EXPECT_EQ(awaitTask(testHealth(nam, normalizedUrl(QStringLiteral("127.0.0.1:") + QString::number(closed)))),
              Health::bad);
}
