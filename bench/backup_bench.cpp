// Sealed backup and restore, folder export and import, of a store of 100,000 items of
// which 1,000 carry a 100 KB blob. Each case reports its time and the process's peak
// resident memory during the operation (peak_MB; the peak is reset before each run);
// restores and imports also what they wrote (written_MB).
// Goals: a backup under 10 s, a restore or an import under 15 s, peak memory under 300 MB.

#include "core/clock.h"
#include "core/scheduler.h"
#include "core/uuid.h"
#include "desk/blob_folder.h"
#include "desk/local_desk_repo.h"
#include "platform/fake_platform_bridge.h"
#include "store/vemba_db.h"
#include "vault/memory_key_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <random>

using namespace vemba;

namespace {

constexpr int kItems = 100'000;
constexpr int kBlobs = 1'000;
constexpr qint64 kStart = 1'700'000'000;
const QString kPass = QStringLiteral("bench backup passphrase");

// Peak resident memory since the last reset, in MB (Linux: VmHWM, reset through clear_refs).
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// The number after `key` in one of this process's files under /proc, or -1.
double procNumber(const QString& file, const QByteArray& key)
{
    QFile f(QStringLiteral("/proc/self/") + file);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toDouble();
    return -1;
}

double peakMb()
{
    return procNumber(QStringLiteral("status"), "VmHWM:") / 1024.0;
}

// The data folder: 100,000 texts of a few dozen words, every hundredth a file item with
// a 100 KB blob of its own.
struct Source {
    QTemporaryDir dir;
    Source()
    {
        static const char* const words[] = {"invoice", "meeting", "release", "notes",  "draft",  "coffee",
                                            "budget",  "phone",   "deploy",  "kernel", "review", "snippet"};
        std::mt19937 rng(11);
        QList<Vemba> items;
        items.reserve(kItems);
        const BlobFiles blobs(dir.path());
        for (int i = 0; i < kItems; ++i) {
            Vemba v;
            v.uid = uuidV4();
            v.createdAt = kStart - kItems + i;
            v.updatedAt = v.createdAt;
            if (i % (kItems / kBlobs) == 0) {
                v.kind = Kind::file;
                v.blobKey = uuidV4();
                v.filename = QStringLiteral("file-%1.bin").arg(i);
                QByteArray bytes(100 * 1024, Qt::Uninitialized);
                for (char& c : bytes)
                    c = char(rng());
                blob_folder::writeBlob(blobs, *v.blobKey, bytes);
                v.byteSize = bytes.size();
            }
            else {
                QStringList text = {QStringLiteral("item %1").arg(i)};
                for (int w = 0, n = 10 + int(rng() % 40); w < n; ++w)
                    text << QString::fromLatin1(words[rng() % std::size(words)]);
                v.content = text.join(u' ');
                v.preview = v.content->left(80);
                v.byteSize = v.content->toUtf8().size();
            }
            items << v;
        }
        VembaDb::open(dir.filePath(QStringLiteral("vembas.db")))->bulkLoad(items, [](const Vemba& v) {
            return v.blobKey.has_value();
        });
        blob_folder::writeFile(dir.filePath(QStringLiteral("prefs.json")), "{}");
    }
};

Source& source()
{
    static Source s;
    return s;
}

struct Desk {
    FakePlatformBridge platform;
    ManualClock clock{kStart * 1000};
    ManualScheduler scheduler{clock};
    MemoryKeyStore keys;
    LocalDeskRepo repo;
    explicit Desk(const QString& dataDir) : repo(platform, dataDir, clock, &scheduler)
    {
        repo.setKeyStore(&keys);
        repo.load();
    }
};

QTemporaryDir& outputs()
{
    static QTemporaryDir d;
    return d;
}

QString backupFile()
{
    const QStringList files = QDir(outputs().filePath("backups")).entryList(QDir::Files, QDir::Name);
    return files.isEmpty() ? QString() : outputs().filePath("backups/" + files.last());
}

QString exportFolder()
{
    const QStringList dirs = QDir(outputs().filePath("exports")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return dirs.isEmpty() ? QString() : outputs().filePath("exports/" + dirs.last());
}

void sealedBackup(benchmark::State& state)
{
    Desk desk(source().dir.path());
    QDir().mkpath(outputs().filePath("backups"));
    double peak = 0;
    for (auto _ : state) {
        resetPeak();
        // The first run sets up the key (one passphrase derivation); later runs read it
        // from the keychain, as the weekly backup does.
        const auto error = backupFile().isEmpty() ? desk.repo.setupBackup(outputs().filePath("backups"), kPass)
                                                  : desk.repo.runBackupNow();
        peak = std::max(peak, peakMb());
        if (error)
            state.SkipWithError(error->toUtf8().constData());
    }
    state.counters["peak_MB"] = peak;
    state.counters["file_MB"] = double(QFileInfo(backupFile()).size()) / (1024.0 * 1024.0);
}

// Bytes this process handed to write calls so far (the log's frames, the store's pages
// at each fold, the blob files), in MB.
double writtenMb()
{
    return procNumber(QStringLiteral("io"), "wchar:") / (1024.0 * 1024.0);
}

// Restores into an empty data folder each time; `run` is the import to measure, and
// closing the store after it counts too. Making and removing the folder do not.
void importIntoEmpty(benchmark::State& state, const std::function<LocalDeskRepo::ImportCounts(LocalDeskRepo&)>& run)
{
    double peak = 0;
    double written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto empty = std::make_unique<QTemporaryDir>();
        auto desk = std::make_unique<Desk>(empty->path());
        state.ResumeTiming();
        resetPeak();
        const double before = writtenMb();
        const auto counts = run(desk->repo);
        desk.reset();
        written = std::max(written, writtenMb() - before);
        peak = std::max(peak, peakMb());
        if (counts.imported != kItems || counts.blobs != kBlobs)
            state.SkipWithError("the import missed items");
        state.PauseTiming();
        empty.reset();
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = peak;
    state.counters["written_MB"] = written;
}

void sealedRestore(benchmark::State& state)
{
    importIntoEmpty(state, [](LocalDeskRepo& repo) { return repo.importSealedBackup(backupFile(), kPass); });
}

void folderExport(benchmark::State& state)
{
    Desk desk(source().dir.path());
    double peak = 0;
    for (auto _ : state) {
        resetPeak();
        const auto written = desk.repo.exportVault(outputs().filePath("exports"), true);
        peak = std::max(peak, peakMb());
        if (written.items != kItems || written.blobs != kBlobs)
            state.SkipWithError("the export missed items");
    }
    state.counters["peak_MB"] = peak;
}

void folderImport(benchmark::State& state)
{
    importIntoEmpty(state, [](LocalDeskRepo& repo) { return repo.importVault(exportFolder()); });
}

} // namespace

// Three backups: the first includes setting up the key; the order of registration is
// the order of running, and each read case uses what the write before it made.
BENCHMARK(sealedBackup)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(sealedRestore)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(folderExport)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(folderImport)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    source();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
