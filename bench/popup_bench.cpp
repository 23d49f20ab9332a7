// The popup's speed: from the last keystroke to the painted, updated list with 100,000
// items (typing to a settled list also with 1,000,000) in the desk controller's real store (the time after the 140 ms
// typing pause: the query, the rebuild and the paint), and painting and scrolling a list of 2,000 rows. Runs on the
// offscreen platform; p50 and p95 are reported as counters.
#include "analysis/analysis_jobs.h"
#include "bench_stores.h"
#include "desk/local_desk_repo.h"
#include "desk/store_reader.h"
#include "platform/fake_platform_bridge.h"
#include "store/vemba_db.h"
#include "theme/vemba_theme.h"
#include "ui/popup/chrome.h"
#include "ui/popup/popup_view.h"
#include "ui/popup/result_list.h"
#include "ui/popup/tools/demo_repo.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/fonts.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <ctime>
#include <map>
#include <random>

using namespace vemba;
using namespace vemba::popup;

namespace {

constexpr int kStoreItems = 100'000;
constexpr int kListRows = 2'000;

Vemba storeItem(std::mt19937& rng, int i)
{
    static const char* const words[] = {"invoice", "meeting", "https://example.com/a",
                                        "release", "notes",   "draft",
                                        "coffee",  "budget",  "phone",
                                        "deploy",  "kernel",  "quarterly",
                                        "review",  "snippet", "docker",
                                        "compose"};
    QStringList text = {QStringLiteral("item %1").arg(i)};
    const int count = 6 + int(rng() % 30);
    for (int w = 0; w < count; ++w)
        text << QString::fromLatin1(words[rng() % std::size(words)]);
    Vemba v;
    v.uid = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
    v.createdAt = v.updatedAt = 1'700'000'000 + i;
    v.content = text.join(u' ');
    v.preview = v.content->left(80);
    v.byteSize = v.content->toUtf8().size();
    v.device = (i % 3) ? QStringLiteral("Laptop") : QStringLiteral("Studio");
    v.tags = {QStringLiteral("note")};
    if (i % 7 == 0)
        v.userTags = {QStringLiteral("work")};
    return v;
}

QList<Vemba> storeItems(int n)
{
    std::mt19937 rng(11);
    QList<Vemba> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i)
        out << storeItem(rng, i);
    return out;
}

// The application, timing each event it delivers from the event loop: the events that
// held the UI thread longer than a frame are noted by receiver and type, with the events
// delivered inside them (a paint within a queued answer, say), so that a long block can
// be told apart from the work around it. With VEMBA_BENCH_BLOCK_TIMES set, each such
// event's start and end on the monotonic clock go to stderr as well, to pick its samples
// out of `perf record -k CLOCK_MONOTONIC --call-graph dwarf` (perf script --time).
class TimedApplication : public QApplication {
  public:
    using QApplication::QApplication;

    struct Held {
        int times = 0;
        double worstMs = 0;
    };
    std::map<std::string, Held> longEvents;
    bool tracing = false;
    // The longest single event delivered from the event loop since it was last reset:
    // what a key pressed at the worst moment waited for.
    double longestEventMs = 0;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!tracing)
            return QApplication::notify(receiver, event);
        const QString what = QStringLiteral("%1%2/%3")
                                 .arg(QString::fromLatin1(receiver->metaObject()->className()),
                                      receiver->objectName().isEmpty() ? QString() : u':' + receiver->objectName())
                                 .arg(int(event->type()));
        m_path.push_back(what);
        QElapsedTimer t;
        t.start();
        const bool done = QApplication::notify(receiver, event);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        if (m_path.size() == 1)
            longestEventMs = std::max(longestEventMs, ms);
        if (ms > 16) {
            if (m_printTimes) {
                timespec now;
                clock_gettime(CLOCK_MONOTONIC, &now);
                const double end = double(now.tv_sec) + double(now.tv_nsec) / 1e9;
                fprintf(stderr, "held from %.6f to %.6f: %s\n", end - ms / 1000.0, end,
                        qUtf8Printable(m_path.join(u' ')));
            }
            Held& h = longEvents[m_path.join(QStringLiteral(" > ")).toStdString()];
            ++h.times;
            h.worstMs = std::max(h.worstMs, ms);
        }
        m_path.pop_back();
        return done;
    }

  private:
    QStringList m_path;
    const bool m_printTimes = qEnvironmentVariableIsSet("VEMBA_BENCH_BLOCK_TIMES");
};

TimedApplication* timedApp()
{
    return static_cast<TimedApplication*>(QCoreApplication::instance());
}

void reportPercentiles(benchmark::State& state, std::vector<double> ms)
{
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p95_ms"] = at(0.95);
    state.counters["max_ms"] = ms.back();
}

// A themed window holding a popup over `repo`.
struct Screen {
    QWidget window;
    PopupView* view;
    Screen(
        VembaRepo& repo, Scheduler& scheduler, const Clock& clock, QSize size, bool mini = false,
        std::function<void()> onPasted = [] {})
    {
        VembaTheme::install(&window, VembaColors::dark);
        PopupParams params;
        params.repo = &repo;
        params.onClose = [] {};
        params.onOpenSettings = [] {};
        params.onPasted = std::move(onPasted);
        params.miniMode = mini;
        view = new PopupView(params, PopupServices{}, scheduler, clock, QTimeZone::utc(), &window);
        window.resize(size);
        view->resize(size);
        window.show();
        QApplication::processEvents();
    }
};

// The data folder of a store of `n` items, made once in the benchmarks' folder
// ($VEMBA_BENCH_DIR, default ~/.cache/vemba-bench) and reused from there.
struct Store {
    QDir dir;
};
Store& store(int n = kStoreItems)
{
    static std::map<int, Store> made;
    auto it = made.find(n);
    if (it == made.end())
        it = made.emplace(n, Store{QDir(bench::storeMadeOnce(QStringLiteral("popup-%1").arg(n),
                                                             [n](VembaDb& db) {
                                                                 std::mt19937 rng(11);
                                                                 bench::loadInSlices(db, n, rng, storeItem);
                                                             }))})
                 .first;
    return it->second;
}

const QStringList& typedQueries()
{
    static const QStringList queries = {
        QStringLiteral("invoice"),   QStringLiteral("meeting notes"),        QStringLiteral("deploy kernel"),
        QStringLiteral("item 4242"), QStringLiteral("coffee budget review"), QStringLiteral("quarterly")};
    return queries;
}

// The desk controller over the store of 100,000, on virtual time, with a popup on it.
struct DeskScreen {
    ManualClock clock{1'765'700'000'000};
    ManualScheduler scheduler{clock};
    FakePlatformBridge bridge;
    LocalDeskRepo desk{bridge, store().dir.path(), clock, &scheduler};
    std::unique_ptr<Screen> screen;
    DeskScreen()
    {
        desk.load();
        screen = std::make_unique<Screen>(desk, scheduler, clock, QSize(440, 540));
    }
};

void keystrokeToPaintedList(benchmark::State& state)
{
    DeskScreen d;
    LocalDeskRepo& desk = d.desk;
    ManualScheduler& scheduler = d.scheduler;
    Screen& screen = *d.screen;
    // As the shell does: every change of the controller rebuilds the popup.
    QObject::connect(&desk, &LocalDeskRepo::changed, screen.view, [&] { screen.view->refresh(); });

    const QStringList& queries = typedQueries();
    std::vector<double> samples;
    int i = 0;
    QLineEdit* edit = screen.view->searchEdit();
    for (auto _ : state) {
        const QString q = queries[i++ % queries.size()];
        edit->clear();
        QTest::keyClicks(edit, q.left(q.size() - 1));
        scheduler.advance(200);
        // The last keystroke; then the pause runs out and the list updates and paints.
        QTest::keyClick(edit, q.back().toLatin1());
        scheduler.advance(139);
        QElapsedTimer t;
        t.start();
        scheduler.advance(1);
        screen.window.repaint();
        const double ms = double(t.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000.0);
        samples.push_back(ms);
        benchmark::DoNotOptimize(screen.view->state().results().size());
    }
    state.counters["rows"] = double(screen.view->state().results().size());
    reportPercentiles(state, samples);
}

// The background reader as the app opens it: the writer's index state and its helpers.
std::unique_ptr<VembaDb> readerWithHelpers(const QString& path, const VembaDb& writer)
{
    auto reader = VembaDb::openReader(path);
    reader->useIndexState(writer.indexState());
    std::vector<std::unique_ptr<VembaDb>> helpers;
    for (int i = 0; i < StoreReader::kHelpers; ++i)
        helpers.push_back(VembaDb::openReader(path));
    reader->setHelpers(std::move(helpers));
    return reader;
}

// Each query's median run (the upper middle one of an even count) as a counter named
// `name` and the query.
void putMedians(benchmark::State& state, const std::string& name, const std::map<QString, std::vector<double>>& runs)
{
    for (auto [q, ms] : runs) {
        std::sort(ms.begin(), ms.end());
        state.counters[name + " " + q.toStdString()] = ms.empty() ? 0.0 : ms[ms.size() / 2];
    }
}

// Typing a word into the popup over the controller as the app runs it: real time, the
// typing pause on Qt timers, the window's query on the background reader (split over its
// helpers), each change of the controller rebuilding and painting the popup. One key
// every 80 ms (so that only the word's last pause runs out). From the last keystroke,
// with the 140 ms pause included: `window` to the first change that paints a list other
// than the one shown at the last key (the page read while the pause ran comes with the
// query itself; one still being read comes with a later change), `settled` to the last
// list it shows within a second (a re-rank of a narrow query, when there is one, comes
// after the page). `ui_block` is the longest the UI thread stayed away from its event
// loop in one go while a word was typed and settled (painting included), `ui_event` the
// longest single event it handled meanwhile (several events may come in one go; a key
// waits only for the one in progress); the events behind any block over 16 ms are
// listed on stderr ("held over 16 ms").
const QStringList& settledQueries()
{
    static const QStringList queries = {QStringLiteral("e"),
                                        QStringLiteral("r"),
                                        QStringLiteral("meeting"),
                                        QStringLiteral("budget review"),
                                        QStringLiteral("zebra quantum velvet harbour"),
                                        QStringLiteral("tag:work"),
                                        QStringLiteral("invoice"),
                                        QStringLiteral("deploy kernel")};
    // VEMBA_BENCH_QUERIES (queries split by commas) narrows the benchmark to those, for a
    // profile of one query's reads.
    static const QStringList chosen = [] {
        const QStringList only = qEnvironmentVariable("VEMBA_BENCH_QUERIES").split(u',', Qt::SkipEmptyParts);
        return only.isEmpty() ? queries : only;
    }();
    return chosen;
}

// The controller over a store of `n` items (100,000 unless said) as the app runs it:
// real time, Qt timers, the background reader.
struct AppDesk {
    FakePlatformBridge bridge;
    QtScheduler scheduler;
    LocalDeskRepo desk;
    explicit AppDesk(int n = kStoreItems) : desk(bridge, store(n).dir.path(), SystemClock::instance(), nullptr)
    {
        desk.setBackgroundReads(true);
        desk.load();
    }
};

void keystrokeToSettledList(benchmark::State& state)
{
    AppDesk app(int(state.range(0)));
    LocalDeskRepo& desk = app.desk;
    Screen screen(desk, app.scheduler, SystemClock::instance(), QSize(440, 540));
    QElapsedTimer clock;
    clock.start();
    // Each change of the controller, and whether it brought a list other than the one
    // shown when the last key was typed.
    std::vector<qint64> changes;
    std::vector<bool> newList;
    QStringList shownAtLastKey;
    auto shown = [&] {
        QStringList uids{QString::number(desk.matchCount())};
        for (const Vemba& v : desk.visible())
            uids << v.uid;
        return uids;
    };
    // The popup's own part of each change: rebuilding from the controller, and painting.
    std::vector<double> refreshes, paints;
    QObject::connect(&desk, &LocalDeskRepo::changed, screen.view, [&] {
        QElapsedTimer t;
        t.start();
        screen.view->refresh();
        refreshes.push_back(double(t.nsecsElapsed()) / 1e6);
        t.start();
        screen.window.repaint();
        paints.push_back(double(t.nsecsElapsed()) / 1e6);
        changes.push_back(clock.nsecsElapsed());
        newList.push_back(shown() != shownAtLastKey);
    });
    timedApp()->tracing = true;
    timedApp()->longEvents.clear();
    // A keystroke typed while the UI thread is away from its event loop waits that long.
    double blocked = 0;
    auto timed = [&](auto&& work) {
        const qint64 before = clock.nsecsElapsed();
        work();
        const double ms = double(clock.nsecsElapsed() - before) / 1e6;
        blocked = std::max(blocked, ms);
        return ms;
    };
    auto wait = [&](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            timed([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
    };
    const QStringList& queries = settledQueries();
    QLineEdit* edit = screen.view->searchEdit();
    std::map<QString, std::pair<std::vector<double>, std::vector<double>>> byQuery;
    std::map<QString, std::vector<double>> blockedByQuery;
    std::vector<double> windows, settled, keys, blocks, events;
    int i = 0;
    for (auto _ : state) {
        const QString q = queries[i++ % queries.size()];
        edit->clear();
        wait(400);
        blocked = 0;
        timedApp()->longestEventMs = 0;
        for (qsizetype k = 0; k + 1 < q.size(); ++k) {
            keys.push_back(timed([&] { QTest::keyClick(edit, q[k].toLatin1()); }));
            wait(80);
        }
        if (qEnvironmentVariableIsSet("TRACE_READER"))
            fprintf(stderr, "LASTKEY %s\n", qPrintable(q));
        timed([&] { QTest::keyClick(edit, q.back().toLatin1()); });
        const qint64 lastKey = clock.nsecsElapsed();
        changes.clear();
        newList.clear();
        shownAtLastKey = shown();
        wait(1000);
        if (changes.empty()) {
            state.SkipWithError("the controller did not change after the last keystroke");
            break;
        }
        const size_t first = size_t(std::find(newList.begin(), newList.end(), true) - newList.begin());
        const double window = double(changes[std::min(first, changes.size() - 1)] - lastKey) / 1e6;
        const double last = double(changes.back() - lastKey) / 1e6;
        if (qEnvironmentVariableIsSet("TRACE_READER"))
            fprintf(stderr, "SETTLED %.1f\n", last);
        state.SetIterationTime(last / 1000.0);
        windows.push_back(window);
        settled.push_back(last);
        blocks.push_back(blocked);
        events.push_back(timedApp()->longestEventMs);
        blockedByQuery[q].push_back(blocked);
        byQuery[q].first.push_back(window);
        byQuery[q].second.push_back(last);
    }
    reportPercentiles(state, settled);
    std::sort(windows.begin(), windows.end());
    if (!windows.empty()) {
        state.counters["window_p50_ms"] = windows[windows.size() / 2];
        state.counters["window_p95_ms"] = windows[std::min(windows.size() - 1, size_t(0.95 * double(windows.size())))];
    }
    // What a keystroke itself costs the UI thread (the edit and the popup's own work).
    std::sort(keys.begin(), keys.end());
    if (!keys.empty())
        state.counters["key_p95_ms"] = keys[std::min(keys.size() - 1, size_t(0.95 * double(keys.size())))];
    // The longest the UI thread was held while one word was typed and settled.
    std::sort(blocks.begin(), blocks.end());
    if (!blocks.empty()) {
        state.counters["ui_block_p50_ms"] = blocks[blocks.size() / 2];
        std::sort(events.begin(), events.end());
        state.counters["ui_event_p50_ms"] = events[events.size() / 2];
        state.counters["ui_event_max_ms"] = events.back();
        state.counters["ui_block_max_ms"] = blocks.back();
    }
    for (auto& [q, ms] : blockedByQuery)
        state.counters["ui_block_max_ms " + q.toStdString()] = *std::max_element(ms.begin(), ms.end());
    if (!refreshes.empty()) {
        state.counters["refresh_max_ms"] = *std::max_element(refreshes.begin(), refreshes.end());
        state.counters["paint_max_ms"] = *std::max_element(paints.begin(), paints.end());
    }
    timedApp()->tracing = false;
    // Which events held the UI thread for more than a frame (receiver class/event type).
    for (const auto& [path, held] : timedApp()->longEvents)
        fprintf(stderr, "held over 16 ms: %dx, worst %.1f ms: %s\n", held.times, held.worstMs, path.c_str());
    for (auto& [q, ms] : byQuery) {
        std::sort(ms.first.begin(), ms.first.end());
        std::sort(ms.second.begin(), ms.second.end());
        state.counters["window_p50_ms " + q.toStdString()] = ms.first[ms.first.size() / 2];
        state.counters["settled_p50_ms " + q.toStdString()] = ms.second[ms.second.size() / 2];
    }
}

// Enter pressed right after the last key of a word, as the app runs: the pick must be the
// typed query's first row, so it waits for that query's page. `pick` is the time from Enter
// to the paste, `ui_event` the longest single event the UI thread handled from Enter until
// then (the Enter itself included): what a key pressed meanwhile waited for.
// `nothing_pasted` counts the Enters that found no page to pick from within a second.
void enterRightAfterTyping(benchmark::State& state)
{
    AppDesk app;
    LocalDeskRepo& desk = app.desk;
    // The first-run tour would take the keys.
    desk.markCoachMarksSeen();
    // Until the whole-file check after start-up has passed, the first write (the pick's
    // record of use) reads every page first: that is start-up's cost, not the pick's.
    {
        QElapsedTimer t;
        t.start();
        while (!desk.storeChecked() && t.elapsed() < 30'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    bool pasted = false;
    Screen screen(desk, app.scheduler, SystemClock::instance(), QSize(440, 540), false, [&] { pasted = true; });
    QObject::connect(&desk, &LocalDeskRepo::changed, screen.view, [&] {
        screen.view->refresh();
        screen.window.repaint();
    });
    auto wait = [](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    };
    const QStringList& queries = settledQueries();
    QLineEdit* edit = screen.view->searchEdit();
    std::vector<double> picks, events;
    std::map<QString, std::vector<double>> eventsByQuery, picksByQuery;
    int nothing = 0;
    timedApp()->longEvents.clear();
    int i = 0;
    for (auto _ : state) {
        const QString q = queries[i++ % queries.size()];
        edit->clear();
        wait(400);
        for (qsizetype k = 0; k < q.size(); ++k) {
            QTest::keyClick(edit, q[k].toLatin1());
            if (k + 1 < q.size())
                wait(80);
        }
        pasted = false;
        timedApp()->tracing = true;
        timedApp()->longestEventMs = 0;
        QElapsedTimer t;
        t.start();
        QTest::keyClick(edit, Qt::Key_Return);
        while (!pasted && t.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        timedApp()->tracing = false;
        state.SetIterationTime(ms / 1000.0);
        // A word whose page is empty (its matches come with the re-rank) pastes nothing.
        if (pasted) {
            picks.push_back(ms);
            picksByQuery[q].push_back(ms);
        }
        else
            ++nothing;
        events.push_back(timedApp()->longestEventMs);
        eventsByQuery[q].push_back(timedApp()->longestEventMs);
        // What the pick brought in, before the next word.
        wait(300);
    }
    reportPercentiles(state, picks);
    state.counters["nothing_pasted"] = nothing;
    std::sort(events.begin(), events.end());
    if (!events.empty()) {
        state.counters["ui_event_p50_ms"] = events[events.size() / 2];
        state.counters["ui_event_max_ms"] = events.back();
    }
    for (auto& [q, ms] : eventsByQuery)
        state.counters["ui_event_max_ms " + q.toStdString()] = *std::max_element(ms.begin(), ms.end());
    for (auto& [q, ms] : picksByQuery) {
        std::sort(ms.begin(), ms.end());
        state.counters["pick_p50_ms " + q.toStdString()] = ms[ms.size() / 2];
    }
    for (const auto& [path, held] : timedApp()->longEvents)
        fprintf(stderr, "held over 16 ms: %dx, worst %.1f ms: %s\n", held.times, held.worstMs, path.c_str());
}

// The controller's query alone, for comparison: what the store needs of the 16 ms.
void storeQueryAlone(benchmark::State& state)
{
    DeskScreen d;
    LocalDeskRepo& desk = d.desk;
    Screen& screen = *d.screen;
    const QStringList& queries = typedQueries();
    std::vector<double> samples, popupShare;
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        desk.setQuery(queries[i++ % queries.size()], Scope::all, std::nullopt, std::nullopt, SortMode::relevance);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        // The popup's own part of a keystroke: rebuilding from the new page and painting it.
        QElapsedTimer p;
        p.start();
        screen.view->refresh();
        screen.window.repaint();
        popupShare.push_back(double(p.nsecsElapsed()) / 1e6);
        state.SetIterationTime(ms / 1000.0);
        samples.push_back(ms);
    }
    reportPercentiles(state, samples);
    std::sort(popupShare.begin(), popupShare.end());
    state.counters["popup_p95_ms"] = popupShare[std::min(popupShare.size() - 1, size_t(0.95 * popupShare.size()))];
}

// Where the typing benchmark's time goes on the reader: each query's window read (page
// and count, split over the helpers as the app runs it) and, for a query the controller
// re-ranks, the re-rank's reads, at 100,000 and 1,000,000 items. The pages stay mapped
// between queries (as while typing); `cold_*` is each query's first read.
void readerWorkPerQuery(benchmark::State& state)
{
    const QString path = store(int(state.range(0))).dir.filePath(QStringLiteral("vembas.db"));
    auto writer = VembaDb::open(path);
    auto reader = readerWithHelpers(path, *writer);
    std::map<QString, std::vector<double>> windowMs, rerankMs;
    std::map<QString, double> cold;
    int i = 0;
    for (auto _ : state) {
        const QString q = settledQueries()[i++ % settledQueries().size()];
        QElapsedTimer t;
        t.start();
        const QueryWindowPage page = reader->queryWindow(q, Scope::all, 50, true, std::nullopt, std::nullopt, false);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        if (!cold.contains(q))
            cold[q] = ms;
        else
            windowMs[q].push_back(ms);
        double total = ms;
        if (page.count <= 150 && querytext::rerankable(q)) {
            AnalysisJobs::RerankPlan plan;
            plan.query = q;
            plan.now = 1'765'700'000;
            t.start();
            benchmark::DoNotOptimize(AnalysisJobs::rankOn(*reader, plan));
            const double r = double(t.nsecsElapsed()) / 1e6;
            rerankMs[q].push_back(r);
            total += r;
        }
        state.SetIterationTime(total / 1000.0);
    }
    putMedians(state, "window_p50_ms", windowMs);
    putMedians(state, "rerank_p50_ms", rerankMs);
    for (const auto& [q, ms] : cold)
        state.counters["cold_window_ms " + q.toStdString()] = ms;
}

// The reader's work for each query of the typing benchmark right after another
// connection stored a copy (as the store's worker does for each one the user makes), and
// the same query again with nothing written between: `after_write_p50_ms` against
// `again_p50_ms`. The writes go to a copy of the store made once, so that the store the
// other benchmarks read stays as it was.
void readerWorkAfterWrite(benchmark::State& state)
{
    const int n = int(state.range(0));
    const QString dir = bench::benchDir() + u'/' + bench::ofThisSchema(QStringLiteral("popup-written-%1").arg(n));
    const QString path = dir + QStringLiteral("/vembas.db");
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(dir);
        const QString source = store(n).dir.filePath(QStringLiteral("vembas.db"));
        if (!QFile::copy(source, path + QStringLiteral(".part")) ||
            !QFile::rename(path + QStringLiteral(".part"), path))
            qFatal("could not copy %s", qPrintable(source));
    }
    auto writer = VembaDb::open(path);
    auto reader = readerWithHelpers(path, *writer);
    auto work = [&](const QString& q) {
        QElapsedTimer t;
        t.start();
        const QueryWindowPage page = reader->queryWindow(q, Scope::all, 50, true, std::nullopt, std::nullopt, false);
        if (page.count <= 150 && querytext::rerankable(q)) {
            AnalysisJobs::RerankPlan plan;
            plan.query = q;
            plan.now = 1'765'700'000;
            benchmark::DoNotOptimize(AnalysisJobs::rankOn(*reader, plan));
        }
        return double(t.nsecsElapsed()) / 1e6;
    };
    // Every query read once first: the pages mapped and the copies loaded, as while typing.
    for (const QString& q : settledQueries())
        work(q);
    std::mt19937 rng(5);
    std::map<QString, std::vector<double>> afterWrite, again;
    int i = 0;
    for (auto _ : state) {
        const QString q = settledQueries()[i % settledQueries().size()];
        Vemba copy = storeItem(rng, n + i);
        copy.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        copy.createdAt = copy.updatedAt = 1'765'700'000 + i;
        ++i;
        writer->upsert(copy);
        const double first = work(q);
        const double second = work(q);
        state.SetIterationTime(first / 1000.0);
        afterWrite[q].push_back(first);
        again[q].push_back(second);
    }
    putMedians(state, "after_write_p50_ms", afterWrite);
    putMedians(state, "again_p50_ms", again);
}

// The reader's work for each query of the typing benchmark after a pause in reading: once
// the reader gave back its maps and page caches (after a second), and once it gave back
// the heap's free pages too (after ten): `after_pause_p50_ms` and `after_long_pause_p50_ms`
// against `again_p50_ms`, the same query with nothing given back.
void readerWorkAfterPause(benchmark::State& state)
{
    const QString path = store(int(state.range(0))).dir.filePath(QStringLiteral("vembas.db"));
    auto writer = VembaDb::open(path);
    auto reader = readerWithHelpers(path, *writer);
    auto work = [&](const QString& q) {
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(reader->queryWindow(q, Scope::all, 50, true, std::nullopt, std::nullopt, false));
        return double(t.nsecsElapsed()) / 1e6;
    };
    for (const QString& q : settledQueries())
        work(q);
    std::map<QString, std::vector<double>> afterPause, afterLongPause, again;
    int i = 0;
    for (auto _ : state) {
        const QString q = settledQueries()[i++ % settledQueries().size()];
        reader->releaseMemory();
        const double first = work(q);
        reader->releaseMemory();
        StoreReader::releaseHeap();
        afterLongPause[q].push_back(work(q));
        again[q].push_back(work(q));
        state.SetIterationTime(first / 1000.0);
        afterPause[q].push_back(first);
    }
    putMedians(state, "after_pause_p50_ms", afterPause);
    putMedians(state, "after_long_pause_p50_ms", afterLongPause);
    putMedians(state, "again_p50_ms", again);
}

// A repository whose page holds every item, for a list of 2,000 painted rows.
class WholeListRepo : public DemoRepo {
  public:
    using DemoRepo::DemoRepo;
    QList<Vemba> visible() const override { return all(); }
    int matchCount() const override { return int(all().size()); }
    bool hasMore() const override { return false; }
};

void paintAndScroll2000Rows(benchmark::State& state)
{
    QTemporaryDir images;
    ManualClock clock(1'765'700'000'000);
    ManualScheduler scheduler(clock);
    WholeListRepo repo(images.path(), clock);
    QList<Vemba> items = storeItems(kListRows);
    for (int k = 0; k < items.size(); k += 25) {
        items[k].kind = Kind::photo; // a thumbnail now and then
        items[k].content.reset();
    }
    repo.setItems(items);
    Screen screen(repo, scheduler, clock, {440, 540});
    screen.view->refresh();
    screen.view->thumbnails()->waitForIdle();
    ResultListView* list = screen.view->list();

    std::vector<double> frames;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        // One pass over the whole list, three rows per frame, each frame painted.
        for (qreal offset = 0; offset <= list->maxOffset(); offset += 3 * 76) {
            QElapsedTimer f;
            f.start();
            list->jumpTo(offset);
            list->viewport()->repaint();
            frames.push_back(double(f.nsecsElapsed()) / 1e6);
        }
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }
    state.counters["frames"] = double(frames.size());
    reportPercentiles(state, frames);
}

void rebuild2000Rows(benchmark::State& state)
{
    QTemporaryDir images;
    ManualClock clock(1'765'700'000'000);
    ManualScheduler scheduler(clock);
    WholeListRepo repo(images.path(), clock);
    repo.setItems(storeItems(kListRows));
    Screen screen(repo, scheduler, clock, {440, 540});
    std::vector<double> samples;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        screen.view->refresh();
        screen.window.repaint();
        const double ms = double(t.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000.0);
        samples.push_back(ms);
    }
    reportPercentiles(state, samples);
}

// The first search typed soon after a start, while the store's start-up checks run: the
// controller as the app loads it over a copy of the start-up benchmark's store of the
// first argument's items (its timers start the whole-file check 1 s after the load, and
// the check of the index rows after that), the query set the second argument's ms after
// the load (-1: once the checks have ended), timed until its window settled. `checking`
// is 1 when the whole-file check had not ended when the query was set.
void firstSearchDuringStartupChecks(benchmark::State& state)
{
    const int n = int(state.range(0));
    const QString dir = bench::appStoreOf(n);
    std::vector<double> samples;
    double checking = 0;
    for (auto _ : state) {
        FakePlatformBridge bridge;
        LocalDeskRepo desk(bridge, dir, SystemClock::instance(), nullptr);
        desk.setBackgroundReads(true);
        desk.load();
        desk.useStoreWorker();
        QEventLoop loop;
        if (state.range(1) >= 0) {
            QTimer::singleShot(int(state.range(1)), &loop, &QEventLoop::quit);
            loop.exec();
        }
        else {
            // The same first search once the checks have ended, for a measure of what they add.
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (desk.storeChecked())
                    loop.quit();
            });
            poll.start(100);
            loop.exec();
        }
        checking = desk.storeChecked() ? 0 : 1;
        QElapsedTimer t;
        t.start();
        bool settled = false;
        desk.setQuery(QStringLiteral("meeting notes"), Scope::all, std::nullopt, std::nullopt, SortMode::relevance);
        desk.settleWindow([&] {
            settled = true;
            loop.quit();
        });
        if (!settled) {
            QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const double ms = double(t.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000.0);
        samples.push_back(ms);
        if (!settled || desk.visible().isEmpty()) {
            state.SkipWithError("the search did not answer");
            break;
        }
    }
    state.counters["checking"] = checking;
    reportPercentiles(state, samples);
}

} // namespace

BENCHMARK(keystrokeToPaintedList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(keystrokeToSettledList)
    ->Arg(kStoreItems)
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);
BENCHMARK(readerWorkPerQuery)
    ->Arg(kStoreItems)
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(48);
BENCHMARK(readerWorkAfterWrite)
    ->Arg(kStoreItems)
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(32);
BENCHMARK(readerWorkAfterPause)
    ->Arg(kStoreItems)
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(32);
BENCHMARK(firstSearchDuringStartupChecks)
    ->Args({1'000'000, 3'000})
    ->Args({1'000'000, 8'000})
    ->Args({1'000'000, -1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(enterRightAfterTyping)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(24);
BENCHMARK(storeQueryAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(paintAndScroll2000Rows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(rebuild2000Rows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    loadAppFonts();
    installWidgetKit(VembaColors::dark);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
