// Local analysis: the engine's work per item (text classify, embedding, OCR of a
// screenshot, document text) and the controller's re-rank over 100,000 stored vectors,
// with the load of those vectors and the memory they take.
#include "analysis/analysis_jobs.h"
#include "documents.h"
#include "ocr.h"
#include "store/vemba_db.h"
#include "tags.h"
#include "word_vectors.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <malloc.h>
#include <unistd.h>

using namespace vemba;

namespace {

// Times the engine's calls one at a time, then the ranking and its store lookups over one shared
// store. words() and corpus() each build their object at first use and keep it until exit, so the
// benchmarks share them and the first one to ask pays for the building. Ranker loads the store's
// vectors into a BenchHost and builds AnalysisJobs on it for the two ranking benchmarks. main()
// may start the program over once before it runs the registered cases.
const QString kModel = QStringLiteral(MULL_MODEL);
// Both macros must expand to string literals, because QStringLiteral accepts nothing else.
const QString kData = QStringLiteral(ANALYSIS_TEST_DATA);
constexpr int kItems = 100'000;

const char kText[] = "Invoice 2024-117: consulting services for the hotel booking project, amount due "
                     "4,500 EUR, payable within 30 days by bank transfer to the account below.";

const mull::WordVectors& words()
{
    // The corpus vectors take their length from this model too. A failed load ends the process, so
    // callers use the reference without a check.
    static const auto wv = mull::WordVectors::load(kModel);
    if (!wv)
        std::abort();
    return *wv;
}

// Times embedding and tag matching together, so taking engineEmbed's figure from this one leaves
// roughly the cost of tagging. The tag table and the QString are made before the loop and do not
// count.
void engineClassifyText(benchmark::State& state)
{
    const mull::TagTable tags(words());
    const QString text = QString::fromLatin1(kText);
    for (auto _ : state) {
        const auto v = words().embed(text);
        benchmark::DoNotOptimize(tags.tagsFor(words(), text, *v));
    }
}

void engineEmbed(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(words().embed(QString::fromLatin1(kText)));
}

void engineOcrScreenshot(benchmark::State& state)
{
    mull::Ocr ocr;
    // Called ahead of the loop so that its time stays out of the figure.
    ocr.available();
    for (auto _ : state)
        benchmark::DoNotOptimize(ocr.read(kData + QStringLiteral("/walrus.png"), false));
}

void engineDocumentText(benchmark::State& state, const char* name)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(mull::documentText(kData + QLatin1Char('/') + QLatin1String(name), {}));
}

// Draws each component from -1 up to but not including 1, then divides by the vector's length:
// (0.3, 0.4) has n = 0.25 with root 0.5 and becomes (0.6, 0.8). The size follows the model, so
// stored and query vectors agree.
QList<double> randomUnit(QRandomGenerator& rng)
{
    QList<double> v(words().dim());
    double n = 0;
    for (double& x : v) {
        x = rng.generateDouble() * 2 - 1;
        n += x * x;
    }
    for (double& x : v)
        x /= std::sqrt(n);
    return v;
}

// A store of 100,000 items, 150 of which hold the query's word, each with a vector.
struct Corpus {
    // Declared before db so that it is destroyed after it: the store closes before its folder is
    // removed.
    QTemporaryDir dir;
    std::unique_ptr<VembaDb> db;

    Corpus()
    {
        db = VembaDb::open(dir.filePath(QStringLiteral("vembas.db")));
        QRandomGenerator rng(7);
        QList<Vemba> items;
        items.reserve(kItems);
        for (int i = 0; i < kItems; ++i) {
            Vemba v;
            // Six padded digits, as in item-000666; snippetLookup names two of these uids
            // literally.
            v.uid = QStringLiteral("item-%1").arg(i, 6, 10, QLatin1Char('0'));
            v.createdAt = v.updatedAt = 1'700'000'000 + i;
            // 100,000 / 150 is 666 in whole numbers, so items 0, 666, 1332 and so on up to 99,234
            // match. The second condition stops item 99,900, also a multiple of 666, from becoming
            // a 151st match.
            v.content = i % (kItems / 150) == 0 && i / (kItems / 150) < 150
                            ? QStringLiteral("lighthouse keeper rota %1").arg(i)
                            : QStringLiteral("note %1 about ordinary things").arg(i);
            v.preview = v.content;
            items << v;
        }
        db->bulkLoad(items, [](const Vemba&) { return false; });
        for (int i = 0; i < kItems; ++i)
            db->upsertVectors(items[i].uid, {randomUnit(rng)});
    }
};

Corpus& corpus()
{
    static Corpus c;
    return c;
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field of statm counts resident pages, so 25,000 pages of 4,096 bytes give
    // 102,400,000 bytes.
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// As the controller loads them at start-up.
VectorStore loadVectors(VembaDb& db)
{
    VectorStore vectors;
    db.eachVector([&vectors](const VectorRow& row) { vectors.append(row.uid, row.vec); });
    vectors.squeeze();
    return vectors;
}

void startupLoadVectors(benchmark::State& state)
{
    // Fetched before the loop, so building the corpus is never part of the load time.
    VembaDb& db = *corpus().db;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0); // the previous round's map goes back to the system
        const qint64 before = residentBytes();
        state.ResumeTiming();
        VectorStore vectors = loadVectors(db);
        state.PauseTiming();
        // Each round overwrites the counters, so the report shows those of the last round.
        state.counters["resident_MB"] = double(residentBytes() - before) / 1e6;
        // The bare size of the numbers at four bytes each, to compare with the resident growth:
        // 256 dimensions would give 102.4 MB.
        state.counters["raw_float32_MB"] = double(kItems) * words().dim() * 4 / 1e6;
        // Emptied while the clock is stopped, so freeing the vectors does not count as loading.
        vectors.clear();
        state.ResumeTiming();
    }
}

// Gives AnalysisJobs the real store and vectors and answers the rest with fixed values: no sync,
// no device, no blobs, no heuristic tags.
class BenchHost final : public AnalysisHost {
  public:
    VembaDb* store() override { return corpus().db.get(); }
    AnalysisSettings analysisSettings() const override { return {}; }
    // A fixed time later than every item's date keeps the items' ages the same from run to run;
    // rerankStep and snippetLookup pass the same number.
    qint64 nowSecs() const override { return 1'800'000'000; }
    bool syncOn() const override { return false; }
    std::optional<QString> deviceId() const override { return std::nullopt; }
    bool ensureBlob(const Vemba&) override { return false; }
    std::optional<QString> blobPath(const Vemba&) const override { return std::nullopt; }
    std::optional<QString> attachmentFile(const Vemba&, const QString&, bool) override { return std::nullopt; }
    QStringList heuristicTags(const QString&) const override { return {}; }
    QString previewOf(const QString& text) const override { return text; }
    VectorStore& vectors() override { return loaded; }
    QString dataFile(const QString& name) const override { return name; }
    void refreshWindow() override {}
    void notifyChanged() override {}
    void kickSync() override {}
    void claimAiWork(const QList<Vemba>&, int, std::function<void(std::optional<QSet<QString>>)> done) override
    {
        // Answers at once, inside the call, with no set of claimed items.
        done(std::nullopt);
    }
    void releaseAiWork(const QSet<QString>&) override {}
    VectorStore loaded;
};

// The jobs over the corpus with every vector loaded, and a query vector.
struct Ranker {
    BenchHost host;
    ManualClock clock;
    ManualScheduler scheduler{clock};
    // Declared after the host and scheduler it is built on, so it is destroyed before them. A
    // pointer lets the constructor fill the vectors first.
    std::unique_ptr<AnalysisJobs> jobs;
    QList<double> q;

    Ranker()
    {
        host.loaded = loadVectors(*corpus().db);
        jobs = std::make_unique<AnalysisJobs>(host, scheduler);
        // Not the corpus's seed: seed 7 would draw the very vector stored for item 0, and the
        // query would match it exactly.
        QRandomGenerator rng(11);
        q = randomUnit(rng);
    }
};

void rerank150Matches(benchmark::State& state)
{
    // The library calls this function again for each repetition, and the vectors are loaded anew
    // each time, outside the timed loop.
    Ranker r;
    const QString query = QStringLiteral("lighthouse keeper");
    // Guards the figure's meaning: after SkipWithError the loop body does not run, so no time is
    // reported for a corpus with another number of matches.
    if (corpus().db->countMatching(query, Scope::all, std::nullopt, std::nullopt) != 150)
        state.SkipWithError("the corpus does not hold 150 matches");
    for (auto _ : state)
        benchmark::DoNotOptimize(r.jobs->rankWith(query, {}, r.q));
}

void meaningList100k(benchmark::State& state)
{
    Ranker r;
    for (auto _ : state)
        benchmark::DoNotOptimize(r.jobs->cosineTopK(r.q, std::nullopt));
}

// Each store lookup of the re-rank on its own, over the union of the lists.
void rerankStep(benchmark::State& state, int step)
{
    VembaDb& db = *corpus().db;
    const QString query = QStringLiteral("lighthouse keeper");
    // Input for the recency and factors steps, fetched once here so that its cost does not show in
    // their figures.
    const QStringList all = db.ftsCandidates(query, Scope::all, std::nullopt, std::nullopt);
    for (auto _ : state) {
        switch (step) {
        case 0:
            benchmark::DoNotOptimize(db.ftsCandidates(query, Scope::all, std::nullopt, std::nullopt));
            break;
        case 1:
            benchmark::DoNotOptimize(db.trigramCandidates(query, Scope::all, 15, std::nullopt, std::nullopt));
            break;
        case 2:
            benchmark::DoNotOptimize(db.tagIntentCandidates(query, Scope::all, std::nullopt, std::nullopt));
            break;
        case 3:
            benchmark::DoNotOptimize(db.byRecency(all));
            break;
        case 4:
            benchmark::DoNotOptimize(db.rankFactors(all, 1'800'000'000, query));
            break;
        case 5:
            benchmark::DoNotOptimize(db.promotedUids());
            break;
        // Step 6, registered as "snippets", lands here.
        default:
            benchmark::DoNotOptimize(db.snippetTriggers(false));
        }
    }
}

void snippetLookup(benchmark::State& state)
{
    VembaDb& db = *corpus().db;
    for (auto _ : state) {
        benchmark::DoNotOptimize(db.snippetTriggers(false));
        // Both uids are corpus items that hold the query's words, so this is the lookup for two
        // items where rerankStep's factors case takes the whole candidate list.
        benchmark::DoNotOptimize(db.rankFactors(db.byRecency({"item-000000", "item-000666"}), 1'800'000'000,
                                                QStringLiteral("lighthouse keeper")));
    }
}

} // namespace

BENCHMARK(meaningList100k)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rerankStep, fts, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rerankStep, trigram, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rerankStep, tagIntent, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rerankStep, recency, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rerankStep, factors, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rerankStep, promoted, 5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rerankStep, snippets, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(snippetLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(engineClassifyText)->Unit(benchmark::kMicrosecond);
BENCHMARK(engineEmbed)->Unit(benchmark::kMicrosecond);
BENCHMARK(engineOcrScreenshot)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(engineDocumentText, pdf, "memo.pdf")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engineDocumentText, docx, "minutes.docx")->Unit(benchmark::kMillisecond);
BENCHMARK(startupLoadVectors)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(rerank150Matches)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(20)
    ->ComputeStatistics("p95", [](const std::vector<double>& v) {
        // Sorts a copy, as the library hands over the repetitions' times as const.
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        // Nearest rank: with 20 repetitions ceil(0.95 * 20) is 19, so index 18, the second
        // slowest, is taken.
        return s[std::min(s.size() - 1, size_t(std::ceil(0.95 * double(s.size()))) - 1)];
    });

int main(int argc, char** argv)
{
    // Tesseract's OpenMP reads its thread limit while the library loads.
    if (!std::getenv("OMP_THREAD_LIMIT")) {
        // Must be set before execv: the new process finds it and skips this block, where otherwise
        // it would restart forever. A value the user has set is left alone.
        setenv("OMP_THREAD_LIMIT", "1", 1);
        // Returns only if it fails, and then the benchmarks run in this process.
        execv("/proc/self/exe", argv);
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
