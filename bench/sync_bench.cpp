// Sync against the loopback test server: pushing a queue of items, the first pull of a
// whole history into an empty store, and a 50 MB blob up and down. The history size is
// VEMBA_SYNC_BENCH_ITEMS (100,000 by default).
#include "core/uuid.h"
#include "desk/blob_folder.h"
#include "desk/local_desk_repo.h"
#include "platform/fake_platform_bridge.h"
#include "store/vemba_db.h"
#include "support/sync_server/sync_test_server.h"
#include "sync/supabase_auth.h"
#include "sync/sync_socket.h"
#include "vault/device_id.h"
#include "vault/memory_key_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

// Runs a coroutine to its end from ordinary code, with the event loop turning meanwhile. The
// optional holds the result, so T needs no default constructor. The task is passed as a parameter,
// not captured, so it lives in the coroutine's own frame; out can go by reference because waitFor
// returns only once the coroutine is done.
template <typename T> T wait(QCoro::Task<T> task)
{
    std::optional<T> out;
    QCoro::waitFor([](QCoro::Task<T> t, std::optional<T>& o) -> QCoro::Task<> {
        o = co_await std::move(t);
    }(std::move(task), out));
    return *out;
}
void wait(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

// One device with a folder, clock, timers and keys of its own, so that two can live in one
// process. desk is declared last because it is built from the members above it, and it is
// destroyed before them.
struct Device {
    Device()
        : clock(QDateTime::currentMSecsSinceEpoch()), scheduler(clock), desk(platform, dir.path(), clock, &scheduler)
    {
        desk.load();
    }
    DeskSync& sync() { return desk.syncPart(); }
    QTemporaryDir dir;
    FakePlatformBridge platform;
    ManualClock clock;
    ManualScheduler scheduler;
    MemoryKeyStore keys;
    LocalDeskRepo desk;
};

// One server with one account. Every device made by connect() signs in to that account, which is
// how items pushed by one reach another. start() must succeed first, since it fills the config and
// adds the user that connect() relies on.
struct World {
    SyncTestServer server;
    QNetworkAccessManager nam;
    AccountServiceConfig config;

    bool start()
    {
        if (!server.start())
            return false;
        config = {server.authBase(), QString::fromLatin1(SyncTestServer::apiKey), QString(), 30000};
        server.addUser(QStringLiteral("bench@example.org"), QStringLiteral("password1"));
        return true;
    }
    std::unique_ptr<Device> connect()
    {
        auto d = std::make_unique<Device>();
        d->sync().setHostedEndpoints(server.base(), config);
        d->sync().setKeyStore(&d->keys);
        // The devices share this process, so a device id cached for an earlier one is dropped
        // before this one connects.
        DeviceId::forgetCachedForTests();
        SupabaseAuth auth(nam, config, d->clock);
        const SupabaseSession s = wait(auth.signIn(QStringLiteral("bench@example.org"), QStringLiteral("password1")));
        wait(d->sync().connectSupabaseSession(s, QStringLiteral("correct horse battery"), true));
        // Callers get a device whose opening sync is over, so that it doesn't run into what they
        // time next.
        settle(*d);
        return d;
    }
    // Keeps the event loop turning while a push or a pull is under way, and returns at once when
    // neither is.
    static void settle(Device& d)
    {
        while (d.sync().flushing() || d.sync().pulling())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
};

// An unset or non-numeric variable reads as 0 and falls back to 100,000, as a negative one does.
// This runs while the benchmark is being registered, before main(), so the variable must be in the
// environment when the process starts.
int itemCount()
{
    const int n = qEnvironmentVariableIntValue("VEMBA_SYNC_BENCH_ITEMS");
    return n > 0 ? n : 100'000;
}

// Linux gives ru_maxrss in KiB, hence the division. It is the peak so far and never goes down.
qint64 maxRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// CPU seconds spent so far by this process (all its threads) and by the test server it
// started: on a shared machine the wall time of a push says more about the neighbours than
// about the work, so both are reported.
double ownCpuSecs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Finds the server by walking /proc for a process with the right name whose parent is this one, so
// servers started by other runs are left out.
double serverCpuSecs()
{
    double total = 0;
    const QString self = QString::number(QCoreApplication::applicationPid());
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        // The name stands in parentheses and may itself hold spaces or brackets, so the fields are
        // counted from the last closing one. The kernel cuts names to 15 characters, which is the
        // length of the prefix compared below.
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0 || !stat.mid(stat.indexOf('(') + 1).startsWith("vemba_sync_test"))
            continue;
        // After the name: state, ppid, ... utime is field 14 and stime 15 of the whole line.
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        // The split starts at field 3, so field N sits at index N - 3: the parent (4) at 1, utime
        // (14) at 11 and stime (15) at 12. The times are in clock ticks: 250 ticks at 100 a second
        // make 2.5 s.
        if (fields.size() > 12 && fields[1] == self.toLatin1())
            total += double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    return total;
}

// Writes straight to the device's database file through a second handle, not through its desk.
void queueItems(Device& d, int n)
{
    auto db = VembaDb::open(d.dir.filePath(QStringLiteral("vembas.db")));
    // Stamps run from n seconds ago to one second ago, so no item is dated in the future.
    const qint64 base = d.clock.nowSecs() - n;
    for (int i = 0; i < n; ++i) {
        Vemba v;
        v.uid = uuidV4();
        v.createdAt = v.updatedAt = base + i;
        v.content = QStringLiteral("bench item %1 with a few words of text to carry").arg(i);
        v.byteSize = v.content->size();
        db->upsert(v, false, true);
    }
}

void BM_PushAndFirstPull(benchmark::State& state)
{
    World w;
    if (!w.start()) {
        state.SkipWithError("the test sync server did not start");
        return;
    }
    // A connects while its store is still empty; with the queue written first, the sync inside
    // connect() could push it before the timer starts.
    auto a = w.connect();
    const int n = int(state.range(0));
    queueItems(*a, n);
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const double cpuBefore = ownCpuSecs();
        const double serverBefore = serverCpuSecs();
        auto db = VembaDb::open(a->dir.filePath(QStringLiteral("vembas.db")));
        // One flush need not empty the queue, so it is repeated until the store itself counts
        // nothing pending.
        while (db->pendingCount() > 0)
            wait(a->sync().flushPending());
        state.counters["push_s"] = double(t.elapsed()) / 1000;
        state.counters["push_cpu_s"] = ownCpuSecs() - cpuBefore;
        state.counters["push_server_cpu_s"] = serverCpuSecs() - serverBefore;
        // As the figure is a peak, the pull shows up only where it rises above what the push had
        // already reached.
        const qint64 rssBefore = maxRssMb();
        t.restart();
        auto b = w.connect(); // binds and runs its first pull of the whole history
        state.counters["first_pull_s"] = double(t.elapsed()) / 1000;
        state.counters["items_on_b"] =
            double(VembaDb::open(b->dir.filePath(QStringLiteral("vembas.db")))->countUnpromoted());
        state.counters["max_rss_mb"] = double(maxRssMb());
        state.counters["rss_before_pull_mb"] = double(rssBefore);
    }
}
// A single iteration, because the queue is filled once, before the loop, and a second pass would
// find nothing to push.
BENCHMARK(BM_PushAndFirstPull)->Arg(itemCount())->Iterations(1)->Unit(benchmark::kSecond);

// A backlog queued on A while the server is down, and the time from the server's return
// until B holds all of it. Timers run on virtual time: while neither device moves data the
// clocks jump ahead a second at a time, so "drain_s" counts the waits a user would sit
// through as well as the work itself.
void BM_BacklogDrain(benchmark::State& state)
{
    World w;
    if (!w.start()) {
        state.SkipWithError("the test sync server did not start");
        return;
    }
    auto a = w.connect();
    auto b = w.connect();
    const int n = int(state.range(0));
    for (auto _ : state) {
        w.server.stop();
        // Lets both devices notice the lost connection before the backlog is written, but for 200
        // rounds at most.
        for (int i = 0; i < 200 && (a->sync().socket()->connected() || b->sync().socket()->connected()); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        queueItems(*a, n);
        wait(a->sync().syncCycle()); // finds the server gone
        if (!w.server.restart(true)) {
            state.SkipWithError("the test sync server did not come back");
            return;
        }
        auto onB = VembaDb::open(b->dir.filePath(QStringLiteral("vembas.db")));
        // B may already hold items, so only the growth from here is counted.
        const int before = onB->countUnpromoted();
        QElapsedTimer real;
        real.start();
        qint64 simulatedMs = 0;
        qint64 lastReal = 0;
        int iteration = 0;
        // Gives up after one simulated hour; items_on_b then shows how far the drain came.
        while (simulatedMs < 3'600'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const qint64 nowReal = real.elapsed();
            qint64 step = nowReal - lastReal;
            lastReal = nowReal;
            const bool idle = !a->sync().flushing() && !a->sync().pulling() && !b->sync().flushing() &&
                              !b->sync().pulling();
            // A round of 5 ms counts as 5 while data moves and as 1005 when both devices are idle,
            // so work is counted at its real length and waits are skipped through.
            if (idle)
                step += 1000;
            // Both devices advance by the same step, so neither one's timers run ahead of the
            // other's.
            a->scheduler.advance(step);
            b->scheduler.advance(step);
            simulatedMs += step;
            // The count is a database query, so it is made every tenth round only; the end can be
            // noticed up to nine rounds late.
            if (++iteration % 10 == 0 && onB->countUnpromoted() - before >= n)
                break;
        }
        state.counters["drain_s"] = double(simulatedMs) / 1000;
        state.counters["real_s"] = double(real.elapsed()) / 1000;
        state.counters["items_on_b"] = double(onB->countUnpromoted() - before);
    }
}
BENCHMARK(BM_BacklogDrain)->Arg(5000)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Blob50MB(benchmark::State& state)
{
    World w;
    if (!w.start()) {
        state.SkipWithError("the test sync server did not start");
        return;
    }
    auto a = w.connect();
    auto b = w.connect();
    for (auto _ : state) {
        Vemba v;
        v.uid = uuidV4();
        v.createdAt = v.updatedAt = a->clock.nowSecs();
        v.kind = Kind::file;
        v.blobKey = uuidV4();
        const QByteArray bytes(50 * 1024 * 1024, 'b');
        v.byteSize = bytes.size();
        // The bytes, 52,428,800 of them, are put in A's folder before the row that names them is
        // queued, so the flush finds the file in place.
        blob_folder::writeBlob(BlobFiles(a->dir.path()), *v.blobKey, bytes);
        VembaDb::open(a->dir.filePath(QStringLiteral("vembas.db")))->upsert(v, true, true);
        QElapsedTimer t;
        t.start();
        wait(a->sync().flushPending());
        state.counters["up_s"] = double(t.elapsed()) / 1000;
        // B learns of the item before the clock is restarted, so down_s covers fetching the blob
        // alone, while up_s covers the whole flush.
        wait(b->sync().pullRemote());
        t.restart();
        const bool got = wait(b->sync().fetchBlob(v));
        state.counters["down_s"] = double(t.elapsed()) / 1000;
        state.counters["ok"] = got ? 1 : 0;
    }
}
BENCHMARK(BM_Blob50MB)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A path already in the environment wins over the built-in one. It has to be set before the
    // benchmarks run, since each of them starts a server.
    if (qEnvironmentVariableIsEmpty("VEMBA_SYNC_TEST_SERVER"))
        qputenv("VEMBA_SYNC_TEST_SERVER", VEMBA_SYNC_TEST_SERVER_PATH);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
