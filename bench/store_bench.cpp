// Item store throughput on a real database file: writing 100,000 items one upsert at a
// time and through bulkLoad, adding to and rewriting items of a store that size,
// finding a text among 100,000, and opening such a store (the header, the schema and
// the full-text rows' check; the whole-file check is startup_bench's).

#include "store/vemba_db.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <random>

using namespace vemba;

namespace {

constexpr int kItems = 100'000;

const QList<Vemba>& items()
{
    static const QList<Vemba> list = [] {
        static const char* const words[] = {
            "invoice", "meeting", "https://example.com/a", "release", "notes",  "draft",     "coffee",
            "budget",  "phone",   "+1 555 123 4567",       "deploy",  "kernel", "quarterly", "review",
            "snippet"};
        std::mt19937 rng(7);
        QList<Vemba> out;
        out.reserve(kItems);
        for (int i = 0; i < kItems; ++i) {
            QStringList text = {QStringLiteral("item %1").arg(i)};
            const int n = 10 + int(rng() % 50);
            for (int w = 0; w < n; ++w)
                text << QString::fromLatin1(words[rng() % std::size(words)]);
            Vemba v;
            v.uid = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
            v.createdAt = 1'700'000'000 + i;
            v.updatedAt = v.createdAt;
            v.content = text.join(u' ');
            v.preview = v.content->left(80);
            v.byteSize = v.content->toUtf8().size();
            v.tags = {QStringLiteral("note")};
            out << v;
        }
        return out;
    }();
    return list;
}

// A file-backed store holding every item, made once and reused by the read benchmarks.
struct Loaded {
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("vembas.db")); }
    Loaded() { VembaDb::open(path())->bulkLoad(items(), nullptr); }
};

Loaded& loaded()
{
    static Loaded l;
    return l;
}

void upsertOneByOne(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        auto db = VembaDb::open(dir.filePath(QStringLiteral("vembas.db")));
        for (const Vemba& v : items())
            db->upsert(v);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

// The cost of one capture at scale: new items written one by one into a store that
// already holds 100,000.
void upsertIntoLargeStore(benchmark::State& state)
{
    constexpr int kNew = 10'000;
    QTemporaryDir dir;
    auto db = VembaDb::open(dir.filePath(QStringLiteral("vembas.db")));
    db->bulkLoad(items(), nullptr);
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int i = 0; i < kNew; ++i) {
            Vemba v = items()[i];
            v.uid = QStringLiteral("10000000-0000-4000-8000-%1%2")
                        .arg(round, 4, 10, QLatin1Char('0'))
                        .arg(i, 8, 10, QLatin1Char('0'));
            db->upsert(v);
        }
    }
    state.SetItemsProcessed(state.iterations() * kNew);
}

void upsertExisting(benchmark::State& state)
{
    // A store of its own: the read benchmarks need the original texts.
    QTemporaryDir dir;
    auto db = VembaDb::open(dir.filePath(QStringLiteral("vembas.db")));
    db->bulkLoad(items(), nullptr);
    qint64 stamp = 1'800'000'000;
    for (auto _ : state) {
        for (const Vemba& v : items())
            db->upsert(v.copyWith({.content = *v.content + QStringLiteral(" edited"), .updatedAt = ++stamp}));
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

void bulkLoad(benchmark::State& state)
{
    const qsizetype slice = state.range(0);
    for (auto _ : state) {
        QTemporaryDir dir;
        auto db = VembaDb::open(dir.filePath(QStringLiteral("vembas.db")));
        for (qsizetype at = 0; at < items().size(); at += slice)
            db->bulkLoad(items().mid(at, slice), nullptr);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

void uidByContentHit(benchmark::State& state)
{
    auto db = VembaDb::open(loaded().path());
    int i = 0;
    for (auto _ : state) {
        const auto uid = db->uidByContent(*items()[(i++ * 7919) % kItems].content);
        benchmark::DoNotOptimize(uid);
    }
    state.SetItemsProcessed(state.iterations());
}

void uidByContentMiss(benchmark::State& state)
{
    auto db = VembaDb::open(loaded().path());
    int i = 0;
    for (auto _ : state) {
        const auto uid = db->uidByContent(*items()[(i++ * 7919) % kItems].content + QStringLiteral("!"));
        benchmark::DoNotOptimize(uid);
    }
    state.SetItemsProcessed(state.iterations());
}

void openLargeStore(benchmark::State& state)
{
    const QString path = loaded().path();
    for (auto _ : state) {
        auto db = VembaDb::open(path);
        benchmark::DoNotOptimize(db.get());
    }
}

} // namespace

BENCHMARK(upsertOneByOne)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bulkLoad)->Arg(kItems)->Arg(150)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(upsertIntoLargeStore)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(upsertExisting)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(uidByContentHit)->Unit(benchmark::kMicrosecond);
BENCHMARK(uidByContentMiss)->Unit(benchmark::kMicrosecond);
BENCHMARK(openLargeStore)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
