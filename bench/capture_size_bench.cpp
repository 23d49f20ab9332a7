// Capture of one large text, as the clipboard hands it over: how long the call holds
// the thread it runs on (the UI thread in the app), and the process's memory at its
// peak during the capture and once it has settled, each against the level before.
// Sizes: 1 KB, 1 MB, 10 MB, 50 MB of prose with links, numbers and code.

#include "desk/local_desk_repo.h"
#include "platform/fake_platform_bridge.h"
#include "store/vemba_db.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <malloc.h>

using namespace vemba;

namespace {

constexpr qint64 kStart = 1'700'000'000;

// A /proc/self/status field in KiB.
qint64 statusKb(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return -1;
}

// The peak-memory mark starts again from the current level.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

QString textOf(qint64 bytes)
{
    static const QString piece =
        QStringLiteral("Meeting notes for the quarter: revenue 12,345.67 EUR, see https://example.org/q3/report?id=42 "
                       "and mail finance@example.com. const auto total = items.size() * 3; // fix before Friday\n");
    QString out;
    out.reserve(bytes);
    for (int n = 0; out.size() < bytes; ++n)
        out += piece + QString::number(n) + QLatin1Char('\n');
    out.truncate(bytes);
    return out;
}

void captureBySize(benchmark::State& state)
{
    const qint64 bytes = state.range(0);
    double longestMs = 0, peakMb = 0, settledMb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        FakePlatformBridge platform;
        ManualClock clock{kStart * 1000};
        ManualScheduler scheduler{clock};
        auto repo = std::make_unique<LocalDeskRepo>(platform, dir.path(), clock, &scheduler);
        repo->load();
        const QString text = textOf(bytes);
        malloc_trim(0);
        const qint64 beforeKb = statusKb("VmRSS:");
        resetPeak();
        state.ResumeTiming();

        QElapsedTimer held;
        held.start();
        const bool captured = repo->captureText(text);
        const double ms = double(held.nsecsElapsed()) / 1e6;

        state.PauseTiming();
        if (!captured)
            state.SkipWithError("the text was not captured");
        const qint64 peakKb = statusKb("VmHWM:");
        malloc_trim(0);
        const qint64 settledKb = statusKb("VmRSS:");
        longestMs = qMax(longestMs, ms);
        peakMb = qMax(peakMb, double(peakKb - beforeKb) / 1024);
        settledMb = qMax(settledMb, double(settledKb - beforeKb) / 1024);
        repo.reset();
        state.ResumeTiming();
    }
    state.counters["ui_block_ms"] = longestMs;
    state.counters["peak_mb_over_before"] = peakMb;
    state.counters["settled_mb_over_before"] = settledMb;
}

} // namespace

BENCHMARK(captureBySize)
    ->Arg(1 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Arg(50 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
