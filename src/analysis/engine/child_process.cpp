/*
 * Starts a helper program, gathers what it prints and gives up on it once a clock or a size cap
 * runs out.
 */
#include "child_process.h"

#include <QDeadlineTimer>
#include <QProcess>

namespace mull {

std::optional<QByteArray> runChild(const QString& program, const QStringList& args, const ChildLimits& limits)
{
    QProcess proc;
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    proc.setStandardErrorFile(QProcess::nullDevice());
    proc.setStandardInputFile(QProcess::nullDevice());
    proc.start(program, args, QIODevice::ReadOnly);
    if (!proc.waitForStarted(5'000))
        return std::nullopt;
    QByteArray out;
    QDeadlineTimer deadline(limits.timeoutMs);
    while (proc.state() != QProcess::NotRunning) {
        if (deadline.hasExpired()) {
            proc.kill();
            proc.waitForFinished(2'000);
            return std::nullopt;
        }
        // Waits in slices of at most 200 ms, so the deadline and the process state are looked at
        // again even while the child prints nothing.
        proc.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 200)));
        out += proc.readAllStandardOutput();
        if (out.size() > limits.maxOutputBytes) {
            proc.kill();
            proc.waitForFinished(2'000);
            return std::nullopt;
        }
    }
    // Picks up output that arrived between the last read and the exit; the cap is therefore
    // checked once more below.
    out += proc.readAllStandardOutput();
    if (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0 || out.size() > limits.maxOutputBytes)
        return std::nullopt;
    return out;
}

} // namespace mull
