// The server-backed repository with 20,000 items on the test sync server: the unlock,
// the pull and opening of every envelope, the background index build, and a page of a
// query once the index stands.

#include "core/scheduler.h"
#include "store/vemba_db.h"
#include "support/sync_server/sync_test_server.h"
#include "sync/await_task.h"
#include "sync/item_envelope.h"
#include "sync/worker_repo.h"
#include "vault/vemba_crypto.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <random>

using namespace vemba;
using namespace vemba::testing;

namespace {

constexpr int kItems = 20'000;
const QString kToken = QStringLiteral("bench-device-token-0123456789");
const QString kPassphrase = QStringLiteral("orbit lantern cactus velvet");

struct Vault {
    SyncTestServer server;
    QByteArray masterKey;
};

// One server for the whole run, holding the key record and 20,000 sealed items.
Vault& vault()
{
    static Vault* v = [] {
        auto* out = new Vault;
        if (!out->server.start())
            qFatal("the test sync server did not start");
        out->server.control(QStringLiteral("settings"), Json{{"selfhost_token", kToken.toStdString()}});
        const VembaCrypto::NewKey key = VembaCrypto::createKeyParams(kPassphrase);
        out->masterKey = key.masterKey;
        QNetworkAccessManager nam;
        const HttpAnswer put =
            awaitTask(sendRequest(nam, "PUT", QUrl(out->server.base() + QStringLiteral("/keyparams")),
                                  bearerHeaders(kToken, true), dumpJsonBytes(key.keyParams)));
        if (put.status != 200)
            qFatal("key record not stored");
        static const char* const words[] = {"invoice",   "meeting", "https://example.com/a",
                                            "release",   "notes",   "draft",
                                            "coffee",    "budget",  "phone",
                                            "deploy",    "kernel",  "review",
                                            "quarterly", "snippet", "passport"};
        std::mt19937 rng(7);
        Json batch = Json::array();
        for (int i = 0; i < kItems; ++i) {
            QStringList text = {QStringLiteral("item %1").arg(i)};
            const int n = 10 + int(rng() % 50);
            for (int w = 0; w < n; ++w)
                text << QString::fromLatin1(words[rng() % std::size(words)]);
            Vemba item;
            item.uid = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
            item.createdAt = item.updatedAt = 1'700'000'000 + i * 60;
            item.content = text.join(u' ');
            item.preview = item.content->left(80);
            item.byteSize = item.content->toUtf8().size();
            item.tags = {QStringLiteral("note")};
            item.promoted = i % 10 == 0;
            batch.push_back(sealItemEnvelope(out->masterKey, item));
            if (batch.size() == 2000 || i == kItems - 1) {
                out->server.control(QStringLiteral("bulk-items"),
                                    Json{{"token", kToken.toStdString()}, {"items", batch}});
                batch = Json::array();
            }
        }
        return out;
    }();
    return *v;
}

// Loads a repository afresh (no cache file) and waits for its index.
std::unique_ptr<WorkerRepo> loaded(const QString& dir, double* loadSecs, double* indexSecs)
{
    // The build is started by hand below, so its time is its own and not spread
    // over the pull (in the app it starts 200 ms after the cached items are open).
    static ManualClock clock(QDateTime::currentMSecsSinceEpoch());
    static ManualScheduler scheduler(clock);
    WorkerRepo::Options o;
    o.supportDir = dir;
    o.scheduler = &scheduler;
    auto repo = std::make_unique<WorkerRepo>(vault().server.base(), kToken, kPassphrase, o);
    QElapsedTimer t;
    t.start();
    awaitTask(repo->loadAsync());
    const qint64 loadedAt = t.nsecsElapsed();
    if (repo->items().size() != kItems)
        qFatal("the repository did not load every item");
    awaitTask(repo->buildIndexChunked());
    if (!repo->indexReady())
        qFatal("no index");
    if (loadSecs)
        *loadSecs = double(loadedAt) / 1e9;
    if (indexSecs)
        *indexSecs = double(t.nsecsElapsed() - loadedAt) / 1e9;
    return repo;
}

void BM_UnlockPullAndIndex20k(benchmark::State& state)
{
    double load = 0, index = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        double l = 0, i = 0;
        auto repo = loaded(dir.path(), &l, &i);
        load += l;
        index += i;
    }
    state.counters["load_s"] = benchmark::Counter(load, benchmark::Counter::kAvgIterations);
    state.counters["index_s"] = benchmark::Counter(index, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_UnlockPullAndIndex20k)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

const QString kQueries[] = {QStringLiteral("invoice"), QStringLiteral("quarterly budget"),
                            QStringLiteral("tag:note deploy"), QStringLiteral("item 1234"), QStringLiteral("coff")};

// By relevance (arg 1 = 0), which may run the hybrid ranking, and newest first (1).
void BM_QueryPage20k(benchmark::State& state)
{
    static QTemporaryDir dir;
    static std::unique_ptr<WorkerRepo> repo = loaded(dir.path(), nullptr, nullptr);
    const QString& q = kQueries[state.range(0)];
    const SortMode sort = state.range(1) == 0 ? SortMode::relevance : SortMode::newest;
    for (auto _ : state) {
        repo->setQuery(q, Scope::all, std::nullopt, std::nullopt, sort);
        benchmark::DoNotOptimize(repo->visible());
    }
    state.SetLabel(q.toStdString() + (sort == SortMode::relevance ? ", relevance" : ", newest"));
}
BENCHMARK(BM_QueryPage20k)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})->Unit(benchmark::kMillisecond);

// The first tag-filtered page after each write, on a store in memory as the repository
// keeps it: the items carrying the tag are kept across the store's own writes, each
// written row tested again.
void BM_TagPageAfterWrite20k(benchmark::State& state)
{
    static QTemporaryDir dir;
    static std::unique_ptr<VembaDb> db;
    static QList<Vemba> items;
    if (!db) {
        items = loaded(dir.path(), nullptr, nullptr)->items();
        db = VembaDb::memory();
        db->bulkLoad(items, [](const Vemba&) { return false; });
    }
    const bool byRelevance = state.range(0) == 0;
    qint64 written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Vemba item = items[qsizetype(written++ % items.size())];
        item.note = QStringLiteral("edited %1").arg(written);
        db->upsert(item);
        state.ResumeTiming();
        benchmark::DoNotOptimize(db->queryWindow(QStringLiteral("tag:note deploy"), Scope::all, 50, byRelevance,
                                                 std::nullopt, std::nullopt, false));
    }
    state.SetLabel(byRelevance ? "relevance" : "newest");
}
BENCHMARK(BM_TagPageAfterWrite20k)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// The desktop store's page and count over the same 20,000 items, for comparison.
void BM_DeskStorePage20k(benchmark::State& state)
{
    static QTemporaryDir dir;
    static std::unique_ptr<VembaDb> desk = [] {
        auto repo = loaded(dir.path(), nullptr, nullptr);
        auto db = VembaDb::open(dir.filePath(QStringLiteral("desk.db")));
        db->bulkLoad(repo->items(), [](const Vemba&) { return false; });
        return db;
    }();
    const QString& q = kQueries[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(desk->queryWindow(q, Scope::all, 50, true, std::nullopt, std::nullopt, false));
    state.SetLabel(q.toStdString());
}
BENCHMARK(BM_DeskStorePage20k)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("VEMBA_SYNC_TEST_SERVER"))
        qputenv("VEMBA_SYNC_TEST_SERVER", VEMBA_SYNC_TEST_SERVER_PATH);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
