/*
 * Appends timed text entries to a log file and feeds it from two process-wide hooks, one for
 * std::terminate and one for Qt's messages. Each hook writes its crash entry, with the current
 * stack, before it hands on to the handler it replaced; Qt messages that are not fatal are only
 * handed on. Rotation runs before the hooks are installed, so it never moves the file away after
 * they have written to it. Repeat suppression covers sync entries alone.
 */
#include "platform/crash_log.h"

#include "core/error.h"
#include "platform/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vemba {

namespace {

constexpr qint64 kRepeatWindowMs = 300'000;
constexpr qint64 kRotateAtBytes = 1'048'576;

QString rotatedName(const QString& dir, int n)
{
    return dir + QStringLiteral("/vemba.%1.log").arg(n);
}

QString trimRight(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

} // namespace

QString isoLocalTime(qint64 epochMs)
{
    return QDateTime::fromMSecsSinceEpoch(epochMs).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QString formatLogEntry(const QString& time, const QString& tag, const QString& message)
{
    return QStringLiteral("[%1] [%2] %3\n").arg(time, tag, message);
}

QString formatCrashEntry(const QString& time, const QString& error, const QString& stack, const QString& context)
{
    QString entry = QLatin1Char('[') + time + QLatin1Char(']');
    if (!context.isEmpty())
        entry += QStringLiteral(" [") + context + QLatin1Char(']');
    entry += QLatin1Char(' ') + error + QLatin1Char('\n') + trimRight(stack) + QStringLiteral("\n\n");
    return entry;
}

AppLog::AppLog(QString logsDir, const Clock& clock) : m_dir(std::move(logsDir)), m_clock(clock) {}

QString AppLog::logFile() const
{
    return m_dir + QStringLiteral("/vemba.log");
}

qint64 AppLog::nowMs() const
{
    // The pointer is loaded once, so that the null test and the call use the same clock even if
    // useClock runs in between.
    const Clock* clock = m_timeClock.load();
    return (clock ? *clock : m_clock).nowMs();
}

void AppLog::append(const QString& entry)
{
    if (!QDir().mkpath(m_dir))
        return;
    // Opened so that a pipe or a device under the log's name (a pipe with no reader waits
    // in open) cannot hold up the app: only a regular file is written.
    const int fd = ::open(QFile::encodeName(logFile()).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return;
    struct stat st {};
    QFile f;
    // On success the QFile owns the descriptor and closes it on leaving the function; on the
    // refusing branch it is closed by hand.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !f.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return;
    }
    f.write(entry.toUtf8());
    f.flush();
}

void AppLog::appendCrash(const QString& error, const QString& stack, const QString& context)
{
    append(formatCrashEntry(isoLocalTime(nowMs()), error, stack, context));
}

void AppLog::appendSyncLog(const QString& message, const QString& tag)
{
    const qint64 now = nowMs();
    // A dropped repeat leaves m_lastAtMs alone, so the window counts from the last entry let
    // through: after one at 0 ms, the same message is dropped at 299,999 and written at 300,000.
    // Only the latest message is remembered, so A, B, A gives three entries, and the tag plays no
    // part.
    if (m_hasLast && message == m_lastMessage && now - m_lastAtMs < kRepeatWindowMs)
        return;
    m_hasLast = true;
    m_lastMessage = message;
    m_lastAtMs = now;
    append(formatLogEntry(isoLocalTime(now), tag, message));
}

void AppLog::rotate(const QString& dir)
{
    const QFileInfo current(dir + QStringLiteral("/vemba.log"));
    if (!current.isFile() || current.size() < kRotateAtBytes)
        return;
    // QFile::rename does not overwrite, so each target name must be free first. The third log
    // goes, then 2 becomes 3 and 1 becomes 2, which frees 1 for the current log. Going upwards
    // instead would find name 2 still taken.
    if (QFileInfo::exists(rotatedName(dir, 3)) && !QFile::remove(rotatedName(dir, 3)))
        return;
    for (int n = 2; n >= 1; --n) {
        if (QFileInfo::exists(rotatedName(dir, n)) && !QFile::rename(rotatedName(dir, n), rotatedName(dir, n + 1)))
            return;
    }
    QFile::rename(current.filePath(), rotatedName(dir, 1));
}

AppLog& processLog()
{
    // crashLogDir creates the data folder the proper way (owner-only, older folder moved).
    static AppLog log(crashLogDir(), SystemClock::instance());
    return log;
}

QString currentStackTrace()
{
    void* frames[64];
    const int count = backtrace(frames, 64);
    char** symbols = backtrace_symbols(frames, count);
    if (!symbols)
        return {};
    QStringList lines;
    // Frame 0 is this function.
    for (int i = 1; i < count; ++i)
        lines << QString::fromLocal8Bit(symbols[i]);
    // The strings lie inside the one block that backtrace_symbols allocated, so they are copied
    // first and a single free releases them all.
    free(symbols);
    return lines.join(QLatin1Char('\n'));
}

namespace {

std::terminate_handler g_previousTerminate = nullptr;
QtMessageHandler g_previousMessageHandler = nullptr;

QString describeCurrentException()
{
    const std::exception_ptr current = std::current_exception();
    if (!current)
        return QStringLiteral("terminate called without an active exception");
    try {
        std::rethrow_exception(current);
    }
    catch (const VembaError& e) {
        return e.message();
    }
    catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    catch (...) {
        return QStringLiteral("unknown exception");
    }
}

[[noreturn]] void onTerminate()
{
    // Logged before the previous handler is called, since a terminate handler is not expected to
    // return.
    processLog().appendCrash(describeCurrentException(), currentStackTrace());
    if (g_previousTerminate)
        g_previousTerminate();
    std::abort();
}

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg) {
        const QString where = context.function ? QString::fromUtf8(context.function) : QString();
        processLog().appendCrash(message, currentStackTrace(), where);
    }
    if (g_previousMessageHandler)
        g_previousMessageHandler(type, context, message);
}

} // namespace

void initCrashLogging()
{
    // A second run would store onTerminate as its own predecessor, and a crash would then call
    // itself without end.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    AppLog::rotate(processLog().logsDir());
    g_previousTerminate = std::set_terminate(onTerminate);
    g_previousMessageHandler = qInstallMessageHandler(onQtMessage);
}

} // namespace vemba
