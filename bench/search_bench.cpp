// Search at scale: page plus count over a 100,000-item store of clipboard-like text
// (links, code, prose, numbers, a few long items) for the queries the popup sends most,
// a miss that runs every fallback and the substring search; and the tagger on 1 KB,
// 100 KB and 10 MB of text. Goal: well under 10 ms per page plus count for typical
// queries on one core; detectTags growing linearly with its input. The window's query
// runs on the connection that wrote the store, on one reader, and on a reader split over
// as many helpers as the app's (as the app runs it); windowP95 reports the 95th
// percentile of page plus count over all the queries, the memory the process keeps, the
// worst query once the readers have given back their memory, and the size of the store.

#include "bench_corpus.h"
#include "desk/store_reader.h"
#include "search/heuristic_tags.h"
#include "store/vemba_db.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <random>

using namespace vemba;

namespace {

constexpr int kItems = 100'000;

const QList<Vemba>& items()
{
    static const QList<Vemba> list = [] {
        bench::Corpus corpus;
        QList<Vemba> out;
        out.reserve(kItems);
        for (int i = 0; i < kItems; ++i)
            out << corpus.item(i);
        return out;
    }();
    return list;
}

// The store is made once in the benchmarks' folder ($VEMBA_BENCH_DIR, default
// ~/.cache/vemba-bench) and reused from there.
struct Loaded {
    QString path;
    std::unique_ptr<VembaDb> db;
    Loaded()
    {
        QDir().mkpath(bench::benchDir());
        const QString name = QStringLiteral("/search-%1").arg(kItems);
        path = bench::benchDir() + bench::ofThisSchema(name) + QStringLiteral(".db");
        // One an older build made is copied and brought up to date.
        const QString older = bench::benchDir() + name + QStringLiteral(".db");
        if (!QFileInfo::exists(path) && QFileInfo::exists(older)) {
            const QString part = path + QStringLiteral(".part");
            QFile::remove(part);
            if (!QFile::copy(older, part))
                qFatal("could not copy %s", qPrintable(older));
            bench::openAsTheAppLeavesIt(part);
            QFile::rename(part, path);
        }
        const bool made = QFileInfo::exists(path);
        db = VembaDb::open(path);
        if (!made)
            db->bulkLoad(items(), nullptr);
    }
};

Loaded& loaded()
{
    static Loaded l;
    return l;
}

VembaDb& store()
{
    return *loaded().db;
}

// One read-only connection, as the app runs its queries, without helpers.
VembaDb& readerStore()
{
    static std::unique_ptr<VembaDb> db = [] {
        auto d = VembaDb::openReader(loaded().path);
        d->useIndexState(store().indexState());
        return d;
    }();
    return *db;
}

// A reader whose pages of full-text matches and counts over many rows are split over
// as many more read-only connections as the app's reader has, as the app runs them.
VembaDb& splitStore()
{
    static std::unique_ptr<VembaDb> db = [] {
        const QString path = loaded().path;
        auto d = VembaDb::openReader(path);
        d->useIndexState(store().indexState());
        std::vector<std::unique_ptr<VembaDb>> helpers;
        for (int i = 0; i < StoreReader::kHelpers; ++i)
            helpers.push_back(VembaDb::openReader(path));
        d->setHelpers(std::move(helpers));
        return d;
    }();
    return *db;
}

const QStringList& windowQueries()
{
    static const QStringList queries = {QString(),
                                        QStringLiteral("e"),
                                        QStringLiteral("r"),
                                        QStringLiteral("meeting"),
                                        QStringLiteral("budget review"),
                                        QStringLiteral("zebra quantum velvet harbour"),
                                        QStringLiteral("tag:url"),
                                        QStringLiteral("github"),
                                        QStringLiteral("budget \u0000")};
    return queries;
}

// One refresh of the popup's window: the first page of 50 by relevance and the count.
void pagePlusCount(benchmark::State& state, const QString& query)
{
    VembaDb& db = store();
    int matches = 0;
    for (auto _ : state) {
        const QList<Vemba> page = db.queryPage(query, Scope::all, 50, true, std::nullopt, std::nullopt, false);
        matches = db.countMatching(query, Scope::all, std::nullopt, std::nullopt);
        benchmark::DoNotOptimize(page.size());
    }
    state.counters["matches"] = matches;
}

// The same refresh as the popup's window asks for it: page and count in one call, the
// fallbacks decided once.
void windowOn(benchmark::State& state, VembaDb& db, const QString& query)
{
    int matches = 0;
    for (auto _ : state) {
        const QueryWindowPage page = db.queryWindow(query, Scope::all, 50, true, std::nullopt, std::nullopt, false);
        matches = page.count;
        benchmark::DoNotOptimize(page.items.size());
    }
    state.counters["matches"] = matches;
}

void window(benchmark::State& state, const QString& query)
{
    windowOn(state, store(), query);
}

void windowSplit(benchmark::State& state, const QString& query)
{
    windowOn(state, splitStore(), query);
}

void windowReader(benchmark::State& state, const QString& query)
{
    windowOn(state, readerStore(), query);
}

// Every query of the list once per iteration; the percentiles are of single queries.
// Argument 0 runs them on the connection that wrote the store, 1 on a reader with the
// app's helpers, 2 on one reader alone. A first pass over the list, on connections that have
// not yet read the file (pages not yet mapped, per-connection copies not yet loaded),
// is reported on its own as first_max_ms: it is paid once after start-up, not per query.
void windowP95(benchmark::State& state)
{
    VembaDb& db = state.range(0) == 0 ? store() : state.range(0) == 1 ? splitStore() : readerStore();
    auto timed = [&](const QString& query) {
        QElapsedTimer t;
        t.start();
        const QueryWindowPage page = db.queryWindow(query, Scope::all, 50, true, std::nullopt, std::nullopt, false);
        benchmark::DoNotOptimize(page.items.size());
        return double(t.nsecsElapsed()) / 1e6;
    };
    std::vector<double> first;
    for (const QString& q : windowQueries())
        first.push_back(timed(q));
    std::vector<double> ms;
    std::vector<std::vector<double>> perQuery(size_t(windowQueries().size()));
    for (auto _ : state) {
        for (qsizetype i = 0; i < windowQueries().size(); ++i) {
            ms.push_back(timed(windowQueries()[i]));
            perQuery[size_t(i)].push_back(ms.back());
        }
    }
    // Which queries make the tail: each one's median and worst time.
    QStringList lines;
    for (qsizetype i = 0; i < windowQueries().size(); ++i) {
        std::vector<double>& times = perQuery[size_t(i)];
        std::sort(times.begin(), times.end());
        lines << QStringLiteral("  %1: p50 %2 ms, max %3 ms, first %4 ms")
                     .arg(QString(windowQueries()[i]).replace(QChar(0), QStringLiteral("\\0")), -30)
                     .arg(times[times.size() / 2], 0, 'f', 1)
                     .arg(times.back(), 0, 'f', 1)
                     .arg(first[size_t(i)], 0, 'f', 1);
    }
    fprintf(stderr, "windowP95/%d per query:\n%s\n", int(state.range(0)), qUtf8Printable(lines.join(u'\n')));
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))];
    state.counters["max_ms"] = ms.back();
    state.counters["first_max_ms"] = *std::max_element(first.begin(), first.end());
    // Resident memory after the queries: the process's own, and the pages of the mapped
    // file (the system's file cache, shared and dropped under pressure).
    // Pss_File counts a page mapped by several connections once.
    QFile status(QStringLiteral("/proc/self/status"));
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (status.open(QIODevice::ReadOnly) && rollup.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromLatin1(status.readAll() + rollup.readAll());
        for (const char* field : {"RssAnon", "RssFile", "Pss_File"}) {
            const QRegularExpressionMatch m =
                QRegularExpression(QString::fromLatin1(field) + QStringLiteral(":\\s+(\\d+)")).match(text);
            state.counters[QStringLiteral("%1_mb").arg(QString::fromLatin1(field).toLower()).toStdString()] =
                m.captured(1).toDouble() / 1024.0;
        }
    }
    // The file the queries ran on (its write-ahead log checkpointed into it).
    const QString path = loaded().path;
    // The reader gives back its mapped pages and page caches after a pause in reading:
    // the worst query of one pass right after that, when the pages are mapped again.
    db.releaseMemory();
    std::vector<double> released;
    QStringList releasedLines;
    for (const QString& q : windowQueries()) {
        released.push_back(timed(q));
        releasedLines << QStringLiteral("  %1: %2 ms")
                             .arg(QString(q).replace(QChar(0), QStringLiteral("\\0")), -30)
                             .arg(released.back(), 0, 'f', 1);
    }
    fprintf(stderr, "windowP95/%d after the release:\n%s\n", int(state.range(0)),
            qUtf8Printable(releasedLines.join(u'\n')));
    state.counters["released_max_ms"] = *std::max_element(released.begin(), released.end());
    state.counters["store_mb"] =
        double(QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size()) / (1024.0 * 1024.0);
}

// The re-rank's lists of a narrow query on the reader as the app runs it: the near
// matches by three-letter pieces (50 of them when the words match nothing, as for a
// four-word miss), and the whole fusion without the lists by meaning.
void nearMatches(benchmark::State& state, const QString& query)
{
    VembaDb& db = splitStore();
    qsizetype found = 0;
    for (auto _ : state)
        found = db.trigramCandidates(query, Scope::all, 50, std::nullopt, std::nullopt).size();
    state.counters["found"] = double(found);
}

void lexicalRerank(benchmark::State& state, const QString& query)
{
    VembaDb& db = splitStore();
    qsizetype found = 0;
    for (auto _ : state)
        found = db.lexicalHybridUids(query, Scope::all, std::nullopt, std::nullopt, 1'800'000'000)
                    .value_or(QStringList())
                    .size();
    state.counters["found"] = double(found);
}

void emptyQuery(benchmark::State& s)
{
    pagePlusCount(s, QString());
}
void oneLetterPrefix(benchmark::State& s)
{
    pagePlusCount(s, QStringLiteral("r"));
}
void commonWord(benchmark::State& s)
{
    pagePlusCount(s, QStringLiteral("meeting"));
}
void fourWordMiss(benchmark::State& s)
{
    pagePlusCount(s, QStringLiteral("zebra quantum velvet harbour"));
}
void tagFilter(benchmark::State& s)
{
    pagePlusCount(s, QStringLiteral("tag:url"));
}
// The tag manager's counts of every machine and user tag, which it reads on the UI thread
// as it opens and after each of its own edits.
void tagFrequencies(benchmark::State& state)
{
    VembaDb& db = store();
    for (auto _ : state)
        benchmark::DoNotOptimize(db.tagFrequencies(false));
}

// A NUL character makes SQLite reject the expression; the words are then searched as
// substrings of every row.
void substringFallback(benchmark::State& s)
{
    pagePlusCount(s, QStringLiteral("budget \u0000"));
}

QString taggerInput(qsizetype size)
{
    bench::Corpus g;
    QString s;
    s.reserve(size + 4096);
    int i = 0;
    while (s.size() < size)
        s += g.text(i++ % 999) + u'\n';
    s.truncate(size);
    return s;
}

void detectTagsOn(benchmark::State& state)
{
    const QString text = taggerInput(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(detectTags(text));
    state.SetBytesProcessed(state.iterations() * state.range(0) * qint64(sizeof(QChar)));
}

} // namespace

BENCHMARK(emptyQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(oneLetterPrefix)->Unit(benchmark::kMillisecond);
BENCHMARK(commonWord)->Unit(benchmark::kMillisecond);
BENCHMARK(fourWordMiss)->Unit(benchmark::kMillisecond);
BENCHMARK(tagFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(substringFallback)->Unit(benchmark::kMillisecond);
BENCHMARK(tagFrequencies)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(window, emptyQuery, QString())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(window, oneLetterPrefix, QStringLiteral("r"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(window, commonWord, QStringLiteral("meeting"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(window, fourWordMiss, QStringLiteral("zebra quantum velvet harbour"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(window, tagFilter, QStringLiteral("tag:url"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(window, substringFallback, QStringLiteral("budget \u0000"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(window, oneLetterE, QStringLiteral("e"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(windowSplit, emptyQuery, QString())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(windowSplit, oneLetterE, QStringLiteral("e"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(windowSplit, oneLetterPrefix, QStringLiteral("r"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(windowSplit, commonWord, QStringLiteral("meeting"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(windowSplit, fourWordMiss, QStringLiteral("zebra quantum velvet harbour"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(windowSplit, tagFilter, QStringLiteral("tag:url"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(windowSplit, substringFallback, QStringLiteral("budget \u0000"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(windowReader, emptyQuery, QString())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(windowReader, commonWord, QStringLiteral("meeting"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(windowReader, budgetReview, QStringLiteral("budget review"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(windowReader, fourWordMiss, QStringLiteral("zebra quantum velvet harbour"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(windowReader, github, QStringLiteral("github"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(windowSplit, budgetReview, QStringLiteral("budget review"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(windowSplit, github, QStringLiteral("github"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(windowReader, oneLetterE, QStringLiteral("e"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(windowReader, oneLetterPrefix, QStringLiteral("r"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(windowReader, tagFilter, QStringLiteral("tag:url"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(windowReader, substringFallback, QStringLiteral("budget \u0000"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(nearMatches, fourWordMiss, QStringLiteral("zebra quantum velvet harbour"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(nearMatches, budgetReview, QStringLiteral("budget review"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lexicalRerank, fourWordMiss, QStringLiteral("zebra quantum velvet harbour"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lexicalRerank, budgetReview, QStringLiteral("budget review"))->Unit(benchmark::kMillisecond);
BENCHMARK(windowP95)->Arg(0)->Arg(1)->Arg(2)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(detectTagsOn)->Arg(1 << 10)->Arg(100 << 10)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
