// Search at scale: page plus count over a 100,000-item store of clipboard-like text
// (links, code, prose, numbers, a few long items) for the queries the popup sends most,
// a miss that runs every fallback and the substring search; and the tagger on 1 KB,
// 100 KB and 10 MB of text. Goal: well under 10 ms per page plus count for typical
// queries on one core; detectTags growing linearly with its input. The window's query
// runs on the connection that wrote the store, on one reader, and on a reader split over
// four more (as the app runs it); windowP95 reports the 95th percentile of page plus
// count over all the queries, the memory the process keeps, the worst query once the
// readers have given back their mapped pages, and the size of the store.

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

// Words of ordinary prose, weighted towards the common ones by repetition.
const char* const kProse[] = {
    "the",      "meeting",  "notes",    "about",   "budget",   "review",   "please",  "send",     "report",
    "team",     "project",  "update",   "quarter", "customer", "design",   "launch",  "feedback", "draft",
    "schedule", "tomorrow", "morning",  "invoice", "contract", "priority", "release", "travel",   "office",
    "coffee",   "summary",  "decision", "agenda",  "question", "answer",   "follow",  "thanks",   "weekly",
    "and",      "for",      "with",     "this",    "that",     "from",     "our",     "you",      "will",
    "deadline", "approved", "budgeted", "hiring",  "roadmap",  "metrics",  "growth",  "support",  "ticket"};
const char* const kIdentifiers[] = {"user",  "order",  "item",   "count",  "result", "config", "handler", "value",
                                    "index", "buffer", "client", "server", "token",  "record", "payload"};
const char* const kHosts[] = {
    "github.com",           "www.youtube.com", "docs.google.com", "stackoverflow.com", "en.wikipedia.org",
    "news.ycombinator.com", "example.org",     "figma.com",       "www.amazon.com",    "medium.com"};

struct Generator {
    std::mt19937 rng{20261214};

    int below(int n) { return int(rng() % unsigned(n)); }
    template <size_t N> QString pick(const char* const (&list)[N]) { return QString::fromLatin1(list[below(int(N))]); }

    QString prose(int words)
    {
        QStringList out;
        for (int i = 0; i < words; ++i)
            out << pick(kProse);
        out.front()[0] = out.front()[0].toUpper();
        return out.join(u' ') + u'.';
    }
    QString link()
    {
        return QStringLiteral("https://%1/%2/%3?id=%4").arg(pick(kHosts), pick(kIdentifiers), pick(kProse)).arg(rng());
    }
    QString code()
    {
        const QString a = pick(kIdentifiers);
        const QString b = pick(kIdentifiers);
        return QStringLiteral("const %1 = await fetch(%2Url);\nif (!%1.ok) {\n    throw new Error(\"%3 failed\");\n}\n"
                              "return %1.json();")
            .arg(a, b, pick(kProse));
    }
    QString number()
    {
        switch (below(5)) {
        case 0:
            return QStringLiteral("+1 (%1) %2-%3").arg(200 + below(700)).arg(100 + below(900)).arg(1000 + below(9000));
        case 1:
            return QStringLiteral("$%1.%2").arg(below(5000)).arg(below(90) + 10);
        case 2:
            return QStringLiteral("%1").arg(qint64(rng()) * 1000 + below(1000));
        case 3:
            return QStringLiteral("2026-%1-%2")
                .arg(1 + below(12), 2, 10, QLatin1Char('0'))
                .arg(1 + below(28), 2, 10, QLatin1Char('0'));
        default:
            return QStringLiteral("Order #%1 ships in %2 days").arg(100000 + below(900000)).arg(1 + below(9));
        }
    }
    QString text(int i)
    {
        if (i % 1000 == 999) { // a few long items
            QStringList paragraphs;
            for (int p = 0; p < 200; ++p)
                paragraphs << prose(30 + below(40));
            return paragraphs.join(QStringLiteral("\n\n"));
        }
        switch (below(10)) {
        case 0:
        case 1:
            return link();
        case 2:
        case 3:
            return code();
        case 4:
        case 5:
            return number();
        default:
            return prose(4 + below(40));
        }
    }
};

const QList<Vemba>& items()
{
    static const QList<Vemba> list = [] {
        Generator g;
        QList<Vemba> out;
        out.reserve(kItems);
        for (int i = 0; i < kItems; ++i) {
            Vemba v;
            v.uid = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
            v.createdAt = 1'700'000'000 + i * 60;
            v.updatedAt = v.createdAt;
            v.content = g.text(i);
            v.preview = v.content->left(120);
            v.byteSize = v.content->toUtf8().size();
            v.tags = detectTags(*v.content);
            v.promoted = i % 17 == 0;
            out << v;
        }
        return out;
    }();
    return list;
}

// The store is made once in $VEMBA_BENCH_DIR when that is set (and reused from there),
// else in a temporary folder.
struct Loaded {
    QTemporaryDir temp;
    QString path;
    std::unique_ptr<VembaDb> db;
    Loaded()
    {
        const QString given = qEnvironmentVariable("VEMBA_BENCH_DIR");
        path = given.isEmpty() ? temp.filePath(QStringLiteral("vembas.db"))
                               : given + QStringLiteral("/search-%1.db").arg(kItems);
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
// four more read-only connections, as the app runs its queries.
VembaDb& splitStore()
{
    static std::unique_ptr<VembaDb> db = [] {
        const QString path = loaded().path;
        auto d = VembaDb::openReader(path);
        d->useIndexState(store().indexState());
        std::vector<std::unique_ptr<VembaDb>> helpers;
        for (int i = 0; i < 4; ++i)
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
// Argument 0 runs them on the connection that wrote the store, 1 on a reader with four
// helpers, 2 on one reader alone. A first pass over the list, on connections that have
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
    // The reader gives back its mapped pages after a while without reads: the worst query
    // of one pass right after that, when the map fills again.
    db.releaseMappedPages();
    std::vector<double> released;
    for (const QString& q : windowQueries())
        released.push_back(timed(q));
    state.counters["released_max_ms"] = *std::max_element(released.begin(), released.end());
    state.counters["store_mb"] =
        double(QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size()) / (1024.0 * 1024.0);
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
// A NUL character makes SQLite reject the expression; the words are then searched as
// substrings of every row.
void substringFallback(benchmark::State& s)
{
    pagePlusCount(s, QStringLiteral("budget \u0000"));
}

QString taggerInput(qsizetype size)
{
    Generator g;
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
BENCHMARK(windowP95)->Arg(0)->Arg(1)->Arg(2)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(detectTagsOn)->Arg(1 << 10)->Arg(100 << 10)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
