// Two real apps connected to the test sync server, whose answers are dated five years
// ahead: what each copies, and what it receives from the other, is stamped on the true
// time, give or take the day the server's time is trusted.
#include "app_process.h"
#include "stored_connection.h"
#include "support/sync_server/sync_test_server.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <sqlite3.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

const QString kToken = QStringLiteral("e2e-selfhost-token-for-the-time");
// The LL suffix makes the product 64 bits wide: it is 157,680,000,000 ms, far beyond a 32-bit int.
constexpr qint64 kFiveYearsMs = 5LL * 365 * 86'400'000;
constexpr qint64 kDaySecs = 86'400;

// One row of an app's store. Both stamps are in seconds, as the test compares them with
// currentSecsSinceEpoch().
struct Stamped {
    QString content;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
};

// Reads the store of an app that may still be running. A failure at any step gives an empty or
// shorter list instead of an error, which suits callers that poll until a row turns up.
QList<Stamped> stampsIn(const QString& folder)
{
    QList<Stamped> out;
    sqlite3* db = nullptr;
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/vembas.db"));
    // Read-only mode does not create a missing file, so polling before the app has made its store
    // cannot leave an empty one in its way.
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT content, created_at, updated_at FROM vembas", -1, &st, nullptr) ==
            SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW) {
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                out.append({t ? QString::fromUtf8(t) : QString(), sqlite3_column_int64(st, 1),
                            sqlite3_column_int64(st, 2)});
            }
        // When the prepare failed, for instance because the table is not there yet, st is still
        // null and finalizing it does nothing.
        sqlite3_finalize(st);
    }
    // Runs after a failed open too, since SQLite usually hands out a handle even then.
    sqlite3_close(db);
    return out;
}

bool holds(const QString& folder, const QString& text)
{
    for (const Stamped& s : stampsIn(folder))
        if (s.content == text)
            return true;
    return false;
}

class TwoAppsOnALyingServer : public AppProcess {
  protected:
    void SetUp() override
    {
        AppProcess::SetUp();
        // A skip or fatal failure in the base only returns from the base's own SetUp, so it has to
        // be checked here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        if (qEnvironmentVariable("VEMBA_TEST_KEYRING") != QLatin1String("1"))
            GTEST_SKIP() << "No private Secret Service: run through scripts/with-keyring.sh.";
        ASSERT_TRUE(server.start());
        // The skew is set before either app starts, so no answer they get carries the true date.
        server.control(QStringLiteral("settings"),
                       Json{{"selfhost_token", toStd(kToken)}, {"date_skew_ms", kFiveYearsMs}});
        secondData = home.filePath(QStringLiteral("second-data"));
        for (const QString& dir : {dataDir, secondData}) {
            // Both folders get the same address, token and key, so the two apps work on one set of
            // synced items.
            ASSERT_NO_FATAL_FAILURE(storeSelfHostConnection(dir, server.base(), kToken, QByteArray(32, 'm')));
            QFile prefs(dir + QStringLiteral("/prefs.json"));
            ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
            prefs.write(R"({"coach_seen": true})");
        }
    }
    void TearDown() override
    {
        // The second app is stopped before the base cleans up, because its data and runtime
        // folders lie under the same home.
        if (second.state() != QProcess::NotRunning) {
            second.terminate();
            second.waitForFinished(kAppWaitMs);
        }
        AppProcess::TearDown();
    }
    void startSecond()
    {
        // Its own data folder and link socket; the same keyring holds its connection.
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("VEMBA_DATA_DIR"), secondData);
        const QString runtime2 = home.filePath(QStringLiteral("runtime2"));
        ASSERT_TRUE(QDir().mkpath(runtime2));
        // The XDG rules want the runtime folder open to its owner alone.
        QFile::setPermissions(runtime2, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime2);
        second.setProcessEnvironment(env);
        // Merging the channels lets a single readAll() put errors and normal output into the
        // failure message.
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(executable(), {QStringLiteral("--autostart")});
        ASSERT_TRUE(second.waitForStarted(kAppWaitMs));
    }

    SyncTestServer server;
    QString secondData;
};

} // namespace

TEST_F(TwoAppsOnALyingServer, NoStampMovesMoreThanADay)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(capture({QStringLiteral("copied on the first app")}));
    // The upload must have reached the server before the second app starts. Otherwise the second
    // could not be shown to have received the item from there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.log().filter(QStringLiteral("PUT /vemba")).isEmpty(); },
                                kAppWaitMs))
        << server.log().join(QLatin1Char('\n')).toStdString() << appOutput().toStdString();

    // The second starts later and receives the first one's copy from the server.
    ASSERT_NO_FATAL_FAILURE(startSecond());
    ASSERT_TRUE(QTest::qWaitFor([&] { return holds(secondData, QStringLiteral("copied on the first app")); },
                                kAppWaitMs))
        << QString::fromLocal8Bit(second.readAll()).toStdString();
    // Both copy what the clipboard holds now.
    copyText(QStringLiteral("copied with both running"));
    for (const QString& folder : {dataDir, secondData})
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return holds(folder, QStringLiteral("copied with both running")); }, kAppWaitMs));

    // Taken after both stores hold the last copy. A stamp that followed the server would be off by
    // 157,680,000 seconds, against the 86,400 allowed.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const QString& folder : {dataDir, secondData})
        for (const Stamped& s : stampsIn(folder)) {
            EXPECT_LE(std::abs(s.createdAt - now), kDaySecs) << s.content.toStdString();
            EXPECT_LE(std::abs(s.updatedAt - now), kDaySecs) << s.content.toStdString();
        }
    // The app noted the date it passed over in its log.
    QFile log(dataDir + QStringLiteral("/logs/vemba.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("is not used"));
}
