// Start-up at scale: opening stores of 100,000 and 1,000,000 items, and the desk
// controller's whole load up to its first window answered (the part of a start that
// grows with the store), with the whole-file check and the full-text rowid check
// measured on their own for comparison. The stores are made once per run in
// $VEMBA_BENCH_DIR (default: a temporary folder) and reused when already there.
// Goal: the controller's load no slower at 1,000,000 items than at 100,000 plus 0.1 s.

#include "bench_stores.h"
#include "desk/local_desk_repo.h"
#include "platform/fake_platform_bridge.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <benchmark/benchmark.h>

using namespace vemba;
using vemba::bench::storeOf;

namespace {

void openStore(benchmark::State& state)
{
    const QString file = storeOf(int(state.range(0))) + QStringLiteral("/vembas.db");
    for (auto _ : state)
        benchmark::DoNotOptimize(VembaDb::open(file).get());
    state.counters["MB"] = double(QFileInfo(file).size()) / 1e6;
}

// What every start paid before: the whole-file check at opening.
void wholeFileCheck(benchmark::State& state)
{
    const QString file = storeOf(int(state.range(0))) + QStringLiteral("/vembas.db");
    for (auto _ : state)
        benchmark::DoNotOptimize(VembaDb::checkFile(file).has_value());
}

// The controller as the app loads it, up to its first window answered by the reader;
// load_ms is the load alone, after which the shell starts and the hotkey works.
void deskLoad(benchmark::State& state)
{
    const QString dir = storeOf(int(state.range(0)));
    double loadMs = 0;
    int loads = 0;
    for (auto _ : state) {
        FakePlatformBridge platform;
        QElapsedTimer timer;
        timer.start();
        LocalDeskRepo desk(platform, dir);
        desk.setBackgroundReads(true);
        desk.load();
        // From here the controller answers the shell: the hotkey works and the popup
        // shows, its first list following from the reader.
        loadMs += double(timer.nsecsElapsed()) / 1e6;
        ++loads;
        while (desk.matchCount() == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        state.counters["items"] = desk.matchCount();
    }
    state.counters["load_ms"] = loadMs / loads;
}

} // namespace

BENCHMARK(openStore)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(wholeFileCheck)->Arg(100'000)->Arg(1'000'000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(deskLoad)->Arg(100'000)->Arg(1'000'000)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
