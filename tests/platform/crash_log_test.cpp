/*
 * Checks the application log: the entry formats, the dropping of repeated messages, the clock used
 * for stamps, rotation by size, and the crash handlers. Tests that write entries use a temporary
 * folder and read the whole file back, so every character of an entry counts. Manual clocks make
 * the times predictable. The crash cases run in a child process, and the parent inspects the log
 * that the child left.
 */
#include "core/error.h"
#include "platform/crash_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vemba;

namespace {

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// comparison.
QString readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// ASSERT_TRUE leaves the function with a plain return, so the helper has to return void. It ends
// only the helper, not the calling test.
void writeSized(const QString& path, qint64 size, char fill = 'x')
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, fill));
}

// The parts are read as local time, the way the log prints them, so the expected strings hold in
// any time zone.
qint64 localMs(int y, int mo, int d, int h, int mi, int s, int ms)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms)).toMSecsSinceEpoch();
}

} // namespace

TEST(CrashLog, EntryFormats)
{
    EXPECT_EQ(isoLocalTime(localMs(2024, 3, 1, 9, 5, 7, 42)), "2024-03-01T09:05:07.042");
    EXPECT_EQ(formatLogEntry("T", "auth", "signed in"), "[T] [auth] signed in\n");
    // Blank space at the end of the trace is cut, and the entry then closes with exactly one empty
    // line.
    EXPECT_EQ(formatCrashEntry("T", "Bad state: x", "#0 a\n#1 b\n \n"), "[T] Bad state: x\n#0 a\n#1 b\n\n");
    EXPECT_EQ(formatCrashEntry("T", "boom", "#0 a", "painting"), "[T] [painting] boom\n#0 a\n\n");
}

TEST(CrashLog, RepeatedMessagesWithinFiveMinutesAreDropped)
{
    QTemporaryDir tmp;
    ManualClock clock(localMs(2024, 3, 1, 12, 0, 0, 0));
    AppLog log(tmp.path() + "/logs", clock);

    log.appendSyncLog("pull failed");
    clock.advanceMs(10'000);
    log.appendSyncLog("pull failed", "auth"); // the tag takes no part
    // 10,000 + 290,000 ms is exactly five minutes after the first entry, and the message is
    // written again. The dropped repeat at 10 s did not restart the period, or only 290 s would
    // have passed.
    clock.advanceMs(290'000);                 // 300 s after the first
    log.appendSyncLog("pull failed");
    log.appendSyncLog("A");
    log.appendSyncLog("B");
    // The second "A" is written at the same instant as the first because "B" came between: only
    // the latest message is compared.
    log.appendSyncLog("A");

    EXPECT_EQ(readAll(log.logFile()), "[2024-03-01T12:00:00.000] [sync] pull failed\n"
                                      "[2024-03-01T12:05:00.000] [sync] pull failed\n"
                                      "[2024-03-01T12:05:00.000] [sync] A\n"
                                      "[2024-03-01T12:05:00.000] [sync] B\n"
                                      "[2024-03-01T12:05:00.000] [sync] A\n");
}

TEST(CrashLog, EntriesAreTimedOnTheClockTheAppStampsItsDataWith)
{
    QTemporaryDir tmp;
    ManualClock device(localMs(2024, 3, 1, 12, 0, 0, 0));
    ManualClock corrected(localMs(2024, 3, 1, 13, 0, 0, 0));
    AppLog log(tmp.path() + "/logs", device);
    // The log now stamps entries from this clock, which runs an hour ahead. It is passed by
    // pointer and so must live while it is in use. A null pointer goes back to the clock given at
    // construction.
    log.useClock(&corrected);
    log.appendSyncLog("on the data's time");
    log.appendCrash("boom", "#0 main");
    log.useClock(nullptr);
    log.appendSyncLog("on the device's clock again");
    EXPECT_EQ(readAll(log.logFile()), "[2024-03-01T13:00:00.000] [sync] on the data's time\n"
                                      "[2024-03-01T13:00:00.000] boom\n#0 main\n\n"
                                      "[2024-03-01T12:00:00.000] [sync] on the device's clock again\n");
}

TEST(CrashLog, CrashEntriesAppendAndAnUnwritableFolderIsIgnored)
{
    QTemporaryDir tmp;
    ManualClock clock(localMs(2024, 3, 1, 12, 0, 0, 5));
    AppLog log(tmp.path() + "/logs", clock);
    log.appendCrash("boom", "#0 main", "build");
    log.appendSyncLog("after");
    EXPECT_EQ(readAll(log.logFile()), "[2024-03-01T12:00:00.005] [build] boom\n#0 main\n\n"
                                      "[2024-03-01T12:00:00.005] [sync] after\n");

    // A file where the logs folder should be: nothing can be written, nothing throws.
    writeSized(tmp.path() + "/blocked", 1);
    // The folder cannot be created because one part of its path is a regular file.
    AppLog blocked(tmp.path() + "/blocked/logs", clock);
    blocked.appendCrash("lost", "");
    blocked.appendSyncLog("lost");
    EXPECT_FALSE(QFileInfo::exists(blocked.logFile()));
}

TEST(CrashLog, RotationAtOneMebibyte)
{
    // 1024 * 1024 bytes. A file one byte smaller stays, a file of exactly this size is rotated.
    const qint64 limit = 1'048'576;
    {
        QTemporaryDir tmp;
        writeSized(tmp.path() + "/vemba.log", limit - 1);
        AppLog::rotate(tmp.path());
        EXPECT_TRUE(QFileInfo::exists(tmp.path() + "/vemba.log"));
        EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/vemba.1.log"));
    }
    {
        QTemporaryDir tmp;
        // Sizes and fill characters differ so that each file can be followed: the log becomes 1,
        // "1" moves to 2, "22" moves to 3, and the old third file is gone.
        writeSized(tmp.path() + "/vemba.log", limit, 'n');
        writeSized(tmp.path() + "/vemba.1.log", 1, '1');
        writeSized(tmp.path() + "/vemba.2.log", 2, '2');
        writeSized(tmp.path() + "/vemba.3.log", 3, '3');
        AppLog::rotate(tmp.path());
        EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/vemba.log"));
        EXPECT_EQ(QFileInfo(tmp.path() + "/vemba.1.log").size(), limit);
        EXPECT_EQ(readAll(tmp.path() + "/vemba.2.log"), "1");
        EXPECT_EQ(readAll(tmp.path() + "/vemba.3.log"), "22");
        EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/vemba.4.log"));
    }
}

namespace {

[[noreturn]] void dieWithUncaught(const QString& dataDir)
{
    // Set before initCrashLogging() so that the log lands in the test's folder.
    qputenv("VEMBA_DATA_DIR", dataDir.toUtf8());
    initCrashLogging();
    try {
        throw VembaError(QStringLiteral("Connect first."));
    }
    catch (...) {
        // Called inside the handler, while the exception is still the current one, so a terminate
        // handler can get at its message.
        std::terminate();
    }
}

[[noreturn]] void dieWithQtFatal(const QString& dataDir)
{
    qputenv("VEMBA_DATA_DIR", dataDir.toUtf8());
    initCrashLogging();
    // Qt passes the message to the installed handler and then aborts the process.
    qFatal("layout broke");
}

} // namespace

TEST(CrashLogDeathTest, CrashesAreWrittenBeforeTheProcessEnds)
{
    struct Case {
        const char* what;
        void (*die)(const QString&);
        QString firstLineEnd;
    };
    const Case cases[] = {
        {"uncaught exception", dieWithUncaught, "] Connect first."},
        {"Qt fatal message", dieWithQtFatal, "] layout broke"},
    };
    for (const Case& c : cases) {
        QTemporaryDir tmp;
        // The statement runs in a child process, so neither the crash nor the changed environment
        // touches this one. The empty pattern accepts any error output.
        EXPECT_DEATH(c.die(tmp.path()), "") << c.what;
        const QString log = readAll(tmp.path() + "/logs/vemba.log");
        EXPECT_TRUE(log.startsWith('[')) << c.what;
        EXPECT_TRUE(log.section('\n', 0, 0).endsWith(c.firstLineEnd)) << c.what << ": " << log.toStdString();
        EXPECT_TRUE(log.endsWith("\n\n")) << c.what;
        // The message line and the closing empty line make two line breaks, so more than three
        // means at least two lines of trace.
        EXPECT_GT(log.count('\n'), 3) << c.what << ": the stack trace follows";
    }
}
