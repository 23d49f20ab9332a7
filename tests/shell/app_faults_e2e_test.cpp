// The real app against faults from outside: another process holding the store's write
// lock, a store that refuses writes, file references that block on read, a second
// start that cannot use the link socket, and SIGTERM.
#include "app_process.h"
#include "platform/selection_owner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <sqlite3.h>
#include <unistd.h>

using namespace vemba::testing;
using vemba::testing::SelectionOwner;

namespace {

// Whether a top-level window named "Vemba" is mapped (there is no window manager).
bool popupMapped(Display* display)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        char* name = nullptr;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            XFetchName(display, children[i], &name) && name)
            found = qstrcmp(name, "Vemba") == 0;
        if (name)
            XFree(name);
    }
    if (children)
        XFree(children);
    return found;
}

class AppFaults : public AppProcess {
  protected:
    // A connection of another process to the app's store.
    sqlite3* openStore() const
    {
        sqlite3* db = nullptr;
        const QByteArray path = QFile::encodeName(dataDir + QStringLiteral("/vembas.db"));
        EXPECT_EQ(sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        return db;
    }
    static void exec(sqlite3* db, const char* sql)
    {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
    }
    static void copyUris(const QByteArray& uris)
    {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                              QStringLiteral("-t"), QStringLiteral("text/uri-list")});
        ASSERT_TRUE(xclip.waitForStarted());
        xclip.write(uris);
        xclip.closeWriteChannel();
        ASSERT_TRUE(xclip.waitForFinished());
    }
};

TEST_F(AppFaults, AWriteLockHeldByAnotherProcessDuringACopyEndsNothing)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(capture({QStringLiteral("before the lock")}));
    sqlite3* db = openStore();
    exec(db, "BEGIN IMMEDIATE");
    copyText(QStringLiteral("copied under the lock"));
    QTest::qWait(3000); // what the other process takes
    exec(db, "COMMIT");
    sqlite3_close(db);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return rowWith(QStringLiteral("copied under the lock")).has_value(); }, kAppWaitMs))
        << appOutput().toStdString();
    EXPECT_EQ(app.state(), QProcess::Running);
    ASSERT_NO_FATAL_FAILURE(capture({QStringLiteral("after the lock")}));
}

TEST_F(AppFaults, ACopyTheStoreRefusesIsToldOnceAndLaterCopiesAreStored)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    sqlite3* db = openStore();
    exec(db, "CREATE TRIGGER refuse BEFORE INSERT ON vembas BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END");
    copyText(QStringLiteral("refused copy"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notifications.summaries.isEmpty(); }, kAppWaitMs))
        << appOutput().toStdString();
    EXPECT_EQ(notifications.summaries, QStringList({QStringLiteral("Vemba couldn’t save a copy")}));
    copyText(QStringLiteral("refused again"));
    QTest::qWait(500);
    EXPECT_EQ(notifications.summaries.size(), 1) << "told once while the cause lasts";
    EXPECT_EQ(app.state(), QProcess::Running);

    exec(db, "DROP TRIGGER refuse");
    sqlite3_close(db);
    ASSERT_NO_FATAL_FAILURE(capture({QStringLiteral("stored once the store takes writes")}));
}

TEST_F(AppFaults, FileReferencesThatBlockOnReadDoNotFreezeThePopup)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    // The app's own standard input: a pipe the test never writes to.
    ASSERT_NO_FATAL_FAILURE(copyUris("file:///proc/self/fd/0\r\nfile:///dev/zero\r\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowWith(QStringLiteral("/dev/zero")).has_value(); }, kAppWaitMs))
        << appOutput().toStdString();
    EXPECT_TRUE(rowWith(QStringLiteral("/proc/self/fd/0")).has_value());
    key(QStringLiteral("ctrl+shift+q"));
    ASSERT_TRUE(QTest::qWaitFor([] { return windowExists(true); }, kAppWaitMs)) << appOutput().toStdString();
}

TEST_F(AppFaults, AClipboardOwnerThatStallsDoesNotHoldThePopup)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    {
        // Answers each request 8 s late, long after the app gave up on it.
        SelectionOwner stalled({{"UTF8_STRING", "stalled answer"}}, {.delay = std::chrono::seconds(8)});
        ASSERT_TRUE(stalled.owns());
        ASSERT_TRUE(QTest::qWaitFor([&] { return stalled.requestsSeen() > 0; }, kAppWaitMs))
            << appOutput().toStdString();
        key(QStringLiteral("ctrl+shift+q"));
        ASSERT_TRUE(QTest::qWaitFor([] { return windowExists(true); }, 30'000)) << appOutput().toStdString();
        EXPECT_EQ(stalled.answersSent(), 0) << "the window came before the owner answered: nothing waits on it";
    }
    EXPECT_FALSE(rowWith(QStringLiteral("stalled answer")).has_value());
    key(QStringLiteral("Escape"));
    ASSERT_NO_FATAL_FAILURE(capture({QStringLiteral("after the stalled owner")}));
    EXPECT_EQ(app.state(), QProcess::Running);
}

TEST_F(AppFaults, ASecondStartWithoutTheLinkSocketNeverOpensTheStore)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(capture({QStringLiteral("only once")}));
    // No runtime folder, and the fallback folder in the temporary folder open to all:
    // the second start cannot find the first over the socket.
    const QString tmp = home.filePath(QStringLiteral("tmp"));
    const QString open = tmp + QStringLiteral("/vemba-%1").arg(::getuid());
    ASSERT_TRUE(QDir().mkpath(open));
    QFile::setPermissions(open, QFileDevice::Permissions(0x7777));
    QProcessEnvironment env = environment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("TMPDIR"), tmp);
    second.setProcessEnvironment(env);
    second.start(executable(), {QStringLiteral("--autostart")});
    ASSERT_TRUE(second.waitForFinished(kAppWaitMs));
    // Nothing was handed over: the start fails, and says why.
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(QString::fromLocal8Bit(second.readAllStandardError()).contains(QStringLiteral("another Vemba")));
    EXPECT_EQ(app.state(), QProcess::Running);

    copyText(QStringLiteral("only once"));
    ASSERT_NO_FATAL_FAILURE(capture({QStringLiteral("a later copy")}));
    int copies = 0;
    for (const Row& row : rows())
        copies += row.content == QStringLiteral("only once");
    EXPECT_EQ(copies, 1);
}

TEST_F(AppFaults, SigtermQuitsCleanlyAndLeavesNoSocketBehind)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    const QStringList sockets = QDir(runtime).entryList({QStringLiteral("*.sock")}, QDir::System | QDir::Files);
    ASSERT_EQ(sockets.size(), 1);
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(kAppWaitMs));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_TRUE(QDir(runtime).entryList({QStringLiteral("*.sock")}, QDir::System | QDir::Files).isEmpty());
}

} // namespace

TEST_F(AppFaults, AFiftyMegabyteCopyLeavesThePopupAnsweringAndIsFoundAfterwards)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    QString text;
    text.reserve(50 << 20);
    for (int n = 0; text.size() < (50 << 20) - 32; ++n)
        text += QStringLiteral("row %1 of a very long export from the reporting tool\n").arg(n);
    text += QStringLiteral("quokkaterminus");
    copyText(text);
    // The chord and the looks go straight to the X server: a tool started for each would
    // add its own start-up to the figure.
    QElapsedTimer shown;
    shown.start();
    other.chord({XK_Control_L, XK_Shift_L}, XK_q);
    ASSERT_TRUE(QTest::qWaitFor([this] { return popupMapped(other.display()); }, 60'000)) << appOutput().toStdString();
    // A figure for the record, not a limit: a busy machine stretches it.
    RecordProperty("popup_ms", int(shown.elapsed()));

    sqlite3* db = openStore();
    // Read through the store's own connection: the rows of this test's helpers would
    // carry the whole text on every look.
    auto number = [db](const char* sql) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        const qint64 n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        return n;
    };
    const char* const stored = "SELECT v.byte_size FROM vembas_fts f JOIN vembas v ON v.rowid = f.rowid "
                               "WHERE vembas_fts MATCH 'quokkaterminus'";
    // The popup came while the text was still on its way to the store: nothing on the
    // UI thread waited for it.
    EXPECT_NE(number(stored), text.size()) << "the popup came only once the copy was stored";
    EXPECT_TRUE(QTest::qWaitFor([&] { return number(stored) == text.size(); }, 600'000)) << appOutput().toStdString();
    EXPECT_EQ(app.state(), QProcess::Running);
    copyText(QStringLiteral("after the large copy"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return number("SELECT count(*) FROM vembas WHERE content = 'after the large copy'") == 1; }, kAppWaitMs))
        << appOutput().toStdString();
    sqlite3_close(db);
}
