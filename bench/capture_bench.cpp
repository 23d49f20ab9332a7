// Capture at scale, on a real data folder: the latency of one text capture into a
// store of 100,000 items while the popup's query window is open (from the call until
// the window is refreshed, or with the window's query on the background reader: the
// capture's own work, with the time until the window follows as a counter), and
// history retention pruning 100,000 items down to 10.
// And capture of one large text (1 KB, 1 MB, 10 MB, 50 MB of prose with links,
// numbers and code; 50 MB of base64 lines): how long the call holds the thread it runs
// on (the UI thread in the app), the seconds until the item is stored and shows, and
// the process's memory at its peak during the capture, as the item shows, and once it
// has settled, each against the level before. And the short copies made while a 10 MB
// text is being stored: how long they take to show. And the recovery-kit check of a 10 MB
// copy whose every line has a key's number of symbols, so that each is decoded.

#include "analysis/analysis_jobs.h"
#include "core/uuid.h"
#include "desk/blob_folder.h"
#include "desk/local_desk_repo.h"
#include "desk/store_reader.h"
#include "platform/fake_platform_bridge.h"
#include "store/vemba_db.h"
#include "vault/recovery_kit.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <malloc.h>
#include <random>
#include <utility>

using namespace vemba;

namespace {

constexpr int kStoreSize = 100'000;
constexpr qint64 kStart = 1'700'000'000;

// Clipboard-like history: mostly prose and links, some code; every tenth item a
// picture with a blob file when `withBlobs`.
QList<Vemba> history(bool withBlobs)
{
    static const QStringList words = {"invoice",
                                      "standup",
                                      "https://example.org/docs",
                                      "refactor",
                                      "lunch",
                                      "roadmap",
                                      "const auto x = 42;",
                                      "password reset",
                                      "travel",
                                      "quarter",
                                      "receipt",
                                      "fix the build",
                                      "deadline",
                                      "sprint",
                                      "café"};
    std::mt19937 rng(11);
    QList<Vemba> out;
    out.reserve(kStoreSize);
    for (int i = 0; i < kStoreSize; ++i) {
        Vemba v;
        v.uid = uuidV4();
        v.createdAt = v.updatedAt = kStart - kStoreSize + i;
        if (withBlobs && i % 10 == 0) {
            v.kind = Kind::photo;
            v.mime = QStringLiteral("image/png");
            v.blobKey = uuidV4();
            v.tags = {QStringLiteral("photo")};
            v.preview = QStringLiteral("Image");
            v.byteSize = 16;
        }
        else {
            QStringList text = {QStringLiteral("clip %1").arg(i)};
            for (int w = 0, n = 5 + int(rng() % 40); w < n; ++w)
                text << words[int(rng() % words.size())];
            v.content = text.join(u' ');
            v.preview = v.content->left(120);
            v.byteSize = v.content->toUtf8().size();
        }
        out << v;
    }
    return out;
}

// A data folder holding a loaded store (and blob files) of 100,000 history items.
struct DataFolder {
    QTemporaryDir dir;
    explicit DataFolder(bool withBlobs, const QByteArray& prefs = "{}")
    {
        const QList<Vemba> items = history(withBlobs);
        VembaDb::open(dir.filePath(QStringLiteral("vembas.db")))->bulkLoad(items, [](const Vemba& v) {
            return v.blobKey.has_value();
        });
        if (withBlobs) {
            const BlobFiles blobs(dir.path());
            for (const Vemba& v : items)
                if (v.blobKey)
                    blob_folder::writeBlob(blobs, *v.blobKey, QByteArray(16, 'p'));
        }
        blob_folder::writeFile(dir.filePath(QStringLiteral("prefs.json")), prefs);
    }
};

// The controller with a re-rank that answers at once: the matches in reverse order.
class RerankingDesk : public LocalDeskRepo {
  public:
    using LocalDeskRepo::LocalDeskRepo;

  protected:
    void hybridRanked(const QString&, const RerankOf&, std::function<void(std::optional<QStringList>)> done) override
    {
        QStringList uids;
        for (const Vemba& v : visible())
            uids.prepend(v.uid);
        done(uids);
    }
};

struct Desk {
    FakePlatformBridge platform;
    ManualClock clock{kStart * 1000};
    ManualScheduler scheduler{clock};
    RerankingDesk repo;
    explicit Desk(const QString& dataDir, bool backgroundReads = false) : repo(platform, dataDir, clock, &scheduler)
    {
        repo.setBackgroundReads(backgroundReads);
        repo.load();
        // As a second after start-up: the whole-file check has read the store.
        scheduler.advance(1'000);
        settle([&] { return repo.storeChecked(); });
    }
    // Runs the event loop until the reader's answers are in.
    template <typename Pred> void settle(Pred done)
    {
        QElapsedTimer limit;
        limit.start();
        while (!done() && limit.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
};

// The window open while a text is captured: 0 the default window (no query), 1 a word
// found all over the store, 2 a search whose few matches were re-ranked (the window
// then holds that order and is read back by uid). Second argument 1: the window's query
// on the background reader, as the app runs it.
void captureTextWithWindowOpen(benchmark::State& state)
{
    DataFolder folder(false);
    const bool background = state.range(1) == 1;
    Desk desk(folder.dir.path(), background);
    const QString query = QStringList{QString(), "invoice", "clip 4242"}.at(state.range(0));
    desk.repo.setQuery(query, Scope::all, std::nullopt, std::nullopt, SortMode::relevance);
    desk.settle(
        [&] { return desk.repo.matchCount() > 0 && (state.range(0) != 2 || desk.repo.visible().size() == 11); });
    int n = 0;
    double followMs = 0;
    for (auto _ : state) {
        desk.clock.advanceMs(1000);
        QElapsedTimer timer;
        timer.start();
        desk.repo.captureText(QStringLiteral("invoice %1 copied from the mail, paid on time").arg(++n));
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (background && state.range(0) == 0) {
            desk.settle([&] { return desk.repo.visible().first().content->contains(QString::number(n)); });
            followMs += double(timer.nsecsElapsed()) / 1e6;
        }
        benchmark::DoNotOptimize(desk.repo.visible().size());
    }
    if (state.range(0) == 0 && !desk.repo.visible().first().content->contains(QString::number(n)))
        state.SkipWithError("the window did not show the new item");
    if (state.range(0) == 2 && desk.repo.visible().size() != 11)
        state.SkipWithError("the re-ranked window changed");
    if (background && state.range(0) == 0)
        state.counters["window_follows_ms"] = followMs / double(n);
    state.SetItemsProcessed(state.iterations());
}

// Pruning by count, triggered by the capture that passes the limit; arg 1 gives every
// tenth item a blob file, so 10,000 files go as well.
void retentionDownToTen(benchmark::State& state)
{
    const bool withBlobs = state.range(0) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        auto folder = std::make_unique<DataFolder>(withBlobs, R"({"retain_count":10})");
        auto desk = std::make_unique<Desk>(folder->dir.path());
        state.ResumeTiming();

        desk->repo.captureText(QStringLiteral("the item that passes the limit"));

        state.PauseTiming();
        if (VembaDb::open(folder->dir.filePath(QStringLiteral("vembas.db")))->countUnpromoted() != 10)
            state.SkipWithError("retention did not leave 10 items");
        desk.reset();
        folder.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (kStoreSize - 9));
}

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

// What a copy of a large encoded file looks like: lines of 76 random base64 symbols,
// nearly every word and trigram of it new.
QString base64Of(qint64 bytes)
{
    std::mt19937 rng(7);
    static const char symbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    QString out;
    out.reserve(bytes);
    while (out.size() < bytes) {
        for (int i = 0; i < 76; ++i)
            out += QLatin1Char(symbols[rng() % 64]);
        out += QLatin1Char('\n');
    }
    out.truncate(bytes);
    return out;
}

// A controller on a fresh data folder as the app runs it: the popup's window is read on
// the background reader and very large texts are stored by the store's worker.
struct AppDesk {
    QTemporaryDir dir;
    FakePlatformBridge platform;
    ManualClock clock{kStart * 1000};
    ManualScheduler scheduler{clock};
    std::unique_ptr<LocalDeskRepo> repo = std::make_unique<LocalDeskRepo>(platform, dir.path(), clock, &scheduler);

    AppDesk()
    {
        repo->setBackgroundReads(true);
        repo->load();
        repo->useStoreWorker();
    }
};

// Second argument: 0 prose, 1 base64 lines.
void captureBySize(benchmark::State& state)
{
    const qint64 bytes = state.range(0);
    double longestMs = 0, peakMb = 0, settledMb = 0, shownMb = 0, callMs = 0, storedS = 0;
    for (auto _ : state) {
        state.PauseTiming();
        AppDesk app;
        std::unique_ptr<LocalDeskRepo>& repo = app.repo;
        // The level before the copy: the text is not in the process yet.
        malloc_trim(0);
        const qint64 beforeKb = statusKb("VmRSS:");
        QByteArray utf8 = (state.range(1) == 1 ? base64Of(bytes) : textOf(bytes)).toUtf8();
        resetPeak();
        state.ResumeTiming();

        // The text arrives as the clipboard reader's thread decoded it, and nothing
        // but the controller keeps it.
        QString text = QString::fromUtf8(utf8);
        utf8 = QByteArray();
        // The UI thread is held by the capture call and then by whatever runs in its
        // event loop until the worker's answer is taken and the window shows the item: a
        // heartbeat every 5 ms shows the longest time it could not beat.
        QElapsedTimer held, stored;
        held.start();
        stored.start();
        repo->captureText(std::exchange(text, QString()));
        double ms = double(held.nsecsElapsed()) / 1e6;
        callMs = qMax(callMs, ms);
        QEventLoop loop;
        QTimer heart;
        QObject::connect(&heart, &QTimer::timeout, [&] {
            ms = qMax(ms, double(held.nsecsElapsed()) / 1e6 - 5);
            held.restart();
            if (!repo->captureUnderWay() && repo->visible().size() == 1)
                loop.quit();
        });
        held.restart();
        heart.start(5);
        QTimer::singleShot(900'000, &loop, &QEventLoop::quit);
        loop.exec();
        const bool captured = repo->visible().size() == 1;
        storedS = qMax(storedS, double(stored.nsecsElapsed()) / 1e9);

        state.PauseTiming();
        if (!captured) {
            // The benchmark library allows no more timing after an error.
            state.SkipWithError("the text was not captured");
            heart.stop();
            repo.reset();
            break;
        }
        const qint64 peakKb = statusKb("VmHWM:");
        const qint64 shownKb = statusKb("VmRSS:");
        heart.stop();
        // What the process keeps, as the app would (no trim of the heaps first), once the
        // background reader has been idle long enough to give back its memory.
        QTimer::singleShot(StoreReader::kIdleRelease + std::chrono::seconds(1), &loop, &QEventLoop::quit);
        loop.exec();
        const qint64 settledKb = statusKb("VmRSS:");
        longestMs = qMax(longestMs, ms);
        peakMb = qMax(peakMb, double(peakKb - beforeKb) / 1024);
        settledMb = qMax(settledMb, double(settledKb - beforeKb) / 1024);
        shownMb = qMax(shownMb, double(shownKb - beforeKb) / 1024);
        repo.reset();
        state.ResumeTiming();
    }
    state.counters["ui_block_ms"] = longestMs;
    state.counters["capture_call_ms"] = callMs;
    state.counters["peak_mb_over_before"] = peakMb;
    state.counters["shown_mb_over_before"] = shownMb;
    state.counters["settled_mb_over_before"] = settledMb;
    state.counters["stored_s"] = storedS;
}

// What a web page can put on the clipboard to make a tagger backtrack: "x ", then
// "select from ", 140 letters and a blank, again and again.
QString craftedOf(qint64 bytes)
{
    const QString piece = QStringLiteral("select from ") + QString(140, u'a') + u' ';
    QString out = QStringLiteral("x ");
    out.reserve(bytes);
    while (out.size() < bytes)
        out += piece;
    out.truncate(bytes);
    return out;
}

// Short copies made while a very large one is being stored (argument: 0 prose, 1 base64
// lines, 2 the crafted text), one at once and then one every 100 ms until the large one
// shows: the longest any of them took to be stored and show, and the seconds until the
// large one did.
void smallCopyAfterLargeCopy(benchmark::State& state)
{
    constexpr qint64 kBytes = 10 << 20;
    double smallS = 0, largeS = 0;
    for (auto _ : state) {
        state.PauseTiming();
        AppDesk app;
        std::unique_ptr<LocalDeskRepo>& repo = app.repo;
        QString large = state.range(0) == 0 ? textOf(kBytes) : state.range(0) == 1 ? base64Of(kBytes) : craftedOf(kBytes);
        state.ResumeTiming();

        QElapsedTimer since;
        since.start();
        repo->captureText(std::exchange(large, QString()));
        // When each short copy was made, until it shows.
        QHash<QString, qint64> waiting;
        double longest = 0;
        std::optional<double> largeAt;
        auto copySmall = [&] {
            app.clock.advanceMs(1000);
            const QString small = QStringLiteral("note %1 of the meeting").arg(waiting.size() + 1);
            waiting.insert(small, since.nsecsElapsed());
            repo->captureText(small);
        };
        copySmall();
        QEventLoop loop;
        QTimer poll, copies;
        QObject::connect(&copies, &QTimer::timeout, copySmall);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (const Vemba& v : repo->visible()) {
                if (v.byteSize >= kBytes && !largeAt) {
                    largeAt = double(since.nsecsElapsed()) / 1e9;
                    copies.stop();
                }
                const auto it = waiting.find(v.preview.value_or(QString()));
                if (it != waiting.end() && *it >= 0) {
                    longest = qMax(longest, double(since.nsecsElapsed() - *it) / 1e9);
                    *it = -1;
                }
            }
            if (largeAt && !repo->captureUnderWay() &&
                std::all_of(waiting.cbegin(), waiting.cend(), [](qint64 at) { return at < 0; }))
                loop.quit();
        });
        poll.start(5);
        copies.start(100);
        QTimer::singleShot(300'000, &loop, &QEventLoop::quit);
        loop.exec();

        state.PauseTiming();
        if (!largeAt || !std::all_of(waiting.cbegin(), waiting.cend(), [](qint64 at) { return at < 0; })) {
            state.SkipWithError("a copy was not stored");
            repo.reset();
            break;
        }
        smallS = qMax(smallS, longest);
        largeS = qMax(largeS, *largeAt);
        repo.reset();
        state.ResumeTiming();
    }
    state.counters["small_stored_s"] = smallS;
    state.counters["large_stored_s"] = largeS;
}

// The analysis of a very large text just captured: the merge adds the engine's tags,
// and the UI thread must stay free while the item is read whole and rewritten.
void analyseLargeText(benchmark::State& state)
{
    const qint64 bytes = state.range(0);
    double longestMs = 0;
    bool merged = true;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir engineDir;
        QFile(engineDir.filePath(QStringLiteral("models_ready"))).open(QIODevice::WriteOnly);
        qputenv("FAKE_MULL_DIR", engineDir.path().toUtf8());
        qputenv("VEMBA_MULL_PATH", QByteArray(FAKE_MULL));
        AppDesk app;
        std::unique_ptr<LocalDeskRepo>& repo = app.repo;
        repo->captureText(textOf(bytes));
        QEventLoop settle;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!repo->captureUnderWay() && repo->visible().size() == 1)
                settle.quit();
        });
        poll.start(5);
        settle.exec();
        // Without the worker (second argument 0) the merge rewrites the text here.
        if (state.range(1) == 0)
            repo->setStoreWorker(nullptr);
        state.ResumeTiming();

        bool done = false;
        QElapsedTimer held;
        held.start();
        repo->analysis()->enrichCycle([&] { done = true; });
        double ms = double(held.nsecsElapsed()) / 1e6;
        QEventLoop loop;
        QTimer heart;
        QObject::connect(&heart, &QTimer::timeout, [&] {
            ms = qMax(ms, double(held.nsecsElapsed()) / 1e6 - 5);
            held.restart();
            if (done)
                loop.quit();
        });
        held.restart();
        heart.start(5);
        QTimer::singleShot(300'000, &loop, &QEventLoop::quit);
        loop.exec();

        state.PauseTiming();
        // Read back on a connection of its own, no further than its tags need.
        const QString uid = repo->visible().value(0).uid;
        const QList<Vemba> rows = VembaDb::open(app.dir.filePath(QStringLiteral("vembas.db")))->byUids({uid}, true);
        merged = merged && done && !rows.isEmpty() && rows.first().tags.contains(QStringLiteral("served"));
        longestMs = qMax(longestMs, ms);
        repo.reset();
        state.ResumeTiming();
    }
    state.counters["ui_block_ms"] = longestMs;
    state.counters["merged"] = merged ? 1 : 0;
}

// Every line of 56 hexadecimal digits, a key's number of symbols: with a vault key on the
// device each is decoded and compared (argument 1), without one none is (argument 0).
void recoveryKitCheck(benchmark::State& state)
{
    QString text;
    for (int n = 0; text.size() < 10 << 20; ++n)
        text +=
            QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(n), QCryptographicHash::Sha224).toHex()) +
            QLatin1Char('\n');
    const std::optional<QByteArray> key =
        state.range(0) == 1 ? std::optional<QByteArray>(QByteArray(32, 'k')) : std::nullopt;
    for (auto _ : state)
        benchmark::DoNotOptimize(RecoveryKit::holdsKey(text, key));
}

} // namespace

BENCHMARK(captureTextWithWindowOpen)->ArgsProduct({{0, 1, 2}, {0, 1}})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(retentionDownToTen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(captureBySize)
    ->Args({1 << 10, 0})
    ->Args({1 << 20, 0})
    ->Args({10 << 20, 0})
    ->Args({50 << 20, 0})
    ->Args({50 << 20, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(smallCopyAfterLargeCopy)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(recoveryKitCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(analyseLargeText)->ArgsProduct({{1 << 20, 50 << 20}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
