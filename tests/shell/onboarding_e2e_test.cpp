// The real app's first start against the test sync server, on its own X server,
// session bus and keyring: a fresh data folder shows the first-run flow, "Use locally"
// (Escape, or Not now) ends on the popup with nothing sent, and a stored connection
// starts hidden without the flow even before its resume has brought the key back.
#include "app_process.h"
#include "stored_connection.h"
#include "support/sync_server/sync_test_server.h"

#include <QTest>

using namespace vemba;
using namespace vemba::testing;

namespace {

const QString kToken = QStringLiteral("e2e-selfhost-token-for-the-first-start");

class FirstStart : public AppProcess {
  protected:
    void SetUp() override
    {
        AppProcess::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (qEnvironmentVariable("VEMBA_TEST_KEYRING") != QLatin1String("1"))
            GTEST_SKIP() << "No private Secret Service: run through scripts/with-keyring.sh.";
        ASSERT_TRUE(server.start());
        // Anything the app sends goes to the test server, where the test can see it.
        qputenv("VEMBA_API_URL", server.base().toUtf8());
        qputenv("VEMBA_AUTH_URL", server.authBase().toUtf8());
        qputenv("VEMBA_AUTH_KEY", SyncTestServer::apiKey);
    }
    // What the app asked of the server (the test's own control requests left out).
    QStringList requests()
    {
        QStringList out;
        for (const QString& line : server.log())
            if (!line.contains(QStringLiteral("/__control")))
                out << line;
        return out;
    }

    SyncTestServer server;
};

} // namespace

TEST_F(FirstStart, AFreshStartShowsTheFlowAndUsingItLocallySendsNothing)
{
    ASSERT_NO_FATAL_FAILURE(startApp({}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowGeometry().has_value(); }, kAppWaitMs)) << appOutput().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowGeometry() && windowGeometry()->size() == QSize(520, 560); },
                                kAppWaitMs))
        << "the first-run flow's window";

    key(QStringLiteral("Escape"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !windowGeometry() || windowGeometry()->size() != QSize(520, 560); }, kAppWaitMs))
        << "the flow gave way to the popup";
    // A capture would be pushed at once if sync were on.
    ASSERT_NO_FATAL_FAILURE(capture({QStringLiteral("kept on this computer only")}));
    EXPECT_TRUE(requests().isEmpty()) << requests().join(QLatin1Char('\n')).toStdString();
}

TEST_F(FirstStart, AStoredConnectionStartsHiddenWithoutTheFlow)
{
    server.control(QStringLiteral("settings"), Json{{"selfhost_token", toStd(kToken)}});
    ASSERT_NO_FATAL_FAILURE(storeSelfHostConnection(dataDir, server.base(), kToken, QByteArray(32, 'm')));

    ASSERT_NO_FATAL_FAILURE(startApp({}));
    // The resume has run once the server saw the first pull.
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests().join(QLatin1Char(' ')).contains(QStringLiteral("GET /vembas")); },
                                kAppWaitMs))
        << requests().join(QLatin1Char('\n')).toStdString();
    // The window's fate is decided at the first frame, long before that pull.
    EXPECT_FALSE(windowGeometry().has_value()) << "no first-run flow for a device that is set up";
}
