// The analysis worker on virtual time, against the stand-in engine: which items a
// cycle takes, how answers merge into items, failures, the vector backfill and the
// tag vectors.
#include "analysis/analysis_jobs.h"
#include "jobs_test_support.h"
#include "model/file_types.h"
#include "store/sqlite.h"
#include "store/vemba_db.h"

#include <QDir>
#include <QFile>

using namespace vemba;
using namespace vemba::testing;

namespace {

// Shared by the blob items here and used as the file name under blobs/. A test that does not write
// that file has items whose bytes are missing.
const QString kBlobKey = QStringLiteral("0b8e7c4e-2f5d-4a3b-9c1d-7e6f5a4b3c2d");

// Fourteen short notes, uids `prefix`00 to `prefix`13, the last the newest.
QList<Vemba> fourteenNotes(const QString& prefix)
{
    QList<Vemba> items;
    for (int i = 0; i < 14; ++i)
        items << textItem(prefix + QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')), 1000 + i,
                          QStringLiteral("note number %1").arg(i));
    return items;
}

// Fourteen items need two cycles: the first takes the twelve newest, the second the two left over.
TEST_F(JobsTest, ACycleEnrichesTheTwelveNewestItemsAndStoresRecordsAndVectors)
{
    fakeFile("models_ready", "");
    const QList<Vemba> items = fourteenNotes(QStringLiteral("u"));
    seed(items);
    loadDesk();
    ASSERT_TRUE(desk->analysis()->engine());
    EXPECT_TRUE(desk->analysis()->workerRunning());
    cycle();
    // Times run from 1000 to 1013, so indexes 0 and 1 are the oldest and stay at level 0 while 2
    // to 13 reach level 3.
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(levelOf(items[i].uid), i >= 2 ? 3 : 0) << i;
    EXPECT_EQ(desk->vectors().size(), 12);
    EXPECT_TRUE(sameVectors(desk->vectors().value(QStringLiteral("u13")), {{0.6f, 0.8f}}));
    const auto record = store()->aiRecord(QStringLiteral("u13"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->level, 3);
    EXPECT_EQ(record->tags, QStringList{"served"});
    EXPECT_TRUE(desk->getByUid(QStringLiteral("u13"))->tags.contains(QStringLiteral("served")));
    // This is the number the cycle found waiting, not what it left: 14 here although twelve are
    // done, and 2 after the next cycle although none remain.
    EXPECT_EQ(desk->analysis()->pendingAnalysis(), 14);
    EXPECT_TRUE(desk->analyzingUids().isEmpty());

    cycle();
    EXPECT_EQ(levelOf(QStringLiteral("u00")), 3);
    EXPECT_EQ(desk->analysis()->pendingAnalysis(), 2);
}

// One reply answers for all three items, so each difference below comes from the item's kind,
// title or filename and not from the engine.
TEST_F(JobsTest, AnswersMergeIntoPhotosAndFilesByTheirRules)
{
    fakeFile("models_ready", "");
    fakeFile("serve_mode", "file");
    fakeFile("serve_reply",
             R"({"vemba_tags":["Screenshot","screenshot","code","file","secret"],)"
             R"("extracted_text":"  Error 42: disk full  ","preview":" Error 42 ","caption":" Disk error "})");
    Vemba untitled = blobItem(QStringLiteral("p1"), 1000, Kind::photo, kBlobKey);
    Vemba titled = blobItem(QStringLiteral("p2"), 1001, Kind::photo, kBlobKey);
    titled.title = QStringLiteral("Mine");
    Vemba file = blobItem(QStringLiteral("f1"), 1002, Kind::file, kBlobKey);
    file.filename = QStringLiteral("report.pdf");
    seed({untitled, titled, file});
    QDir().mkpath(path(QStringLiteral("blobs")));
    writeFile(QStringLiteral("blobs/") + kBlobKey, "bytes");
    loadDesk();
    cycle();

    const Vemba p1 = *desk->getByUid(QStringLiteral("p1"));
    // The spaces around the text, preview and caption in the reply are trimmed before they reach
    // the item.
    EXPECT_EQ(p1.content, "Error 42: disk full");
    EXPECT_EQ(p1.preview, "Error 42");
    EXPECT_EQ(p1.title, "Disk error");
    // The reply holds this tag in two spellings. They count as one, and the first spelling stays.
    EXPECT_EQ(p1.tags.filter(QStringLiteral("screenshot"), Qt::CaseInsensitive), QStringList{"Screenshot"});
    EXPECT_FALSE(p1.tags.contains(QStringLiteral("code")));
    EXPECT_TRUE(p1.tags.contains(QStringLiteral("secret"))); // masking secrets is on
    EXPECT_TRUE(p1.tags.contains(QStringLiteral("file")));   // only file items drop it
    EXPECT_EQ(desk->getByUid(QStringLiteral("p2"))->title, "Mine");
    const Vemba f1 = *desk->getByUid(QStringLiteral("f1"));
    // A caption becomes the title of an untitled photo but not of a file. The tags of a file also
    // gain the chips derived from its filename.
    EXPECT_FALSE(f1.title.has_value());
    EXPECT_FALSE(f1.tags.contains(QStringLiteral("file")));
    for (const QString& chip : fileTypeChips(f1.filename))
        EXPECT_TRUE(f1.tags.contains(chip)) << chip.toStdString();
    EXPECT_EQ(store()->aiRecord(QStringLiteral("f1"))->text, "Error 42: disk full");
}

TEST_F(JobsTest, AnItemIsLeftAloneAtItsFifthFailedAttempt)
{
    fakeFile("models_ready", "");
    fakeFile("serve_mode", "error");
    fakeFile("oneshot_mode", "fail");
    seed({textItem(QStringLiteral("t1"), 1000, QStringLiteral("hello there"))});
    Vemba missingBlob = blobItem(QStringLiteral("p1"), 1001, Kind::photo, kBlobKey);
    seed({missingBlob});
    loadDesk();
    for (int attempt = 1; attempt <= 5; ++attempt) {
        cycle();
        // Attempts 1 to 4 leave the level at 0, so the item is taken again. The fifth sets it to 3
        // with no analysis done, which takes the item out of the waiting ones.
        EXPECT_EQ(levelOf(QStringLiteral("t1")), attempt < 5 ? 0 : 3) << attempt;
        EXPECT_EQ(levelOf(QStringLiteral("p1")), attempt < 5 ? 0 : 3) << attempt;
    }
    const int starts = int(calls().size());
    cycle();
    EXPECT_EQ(int(calls().size()), starts); // nothing left to try
}

// Without a models_ready file the engine has no models, so the server runs with --no-ml and items
// stop at level 1. That leaves them open to a later cycle with models.
TEST_F(JobsTest, MissingModelsStartADownloadAndTheCycleAnalysesWithoutThem)
{
    seed({textItem(QStringLiteral("t1"), 1000, QStringLiteral("hello there")),
          textItem(QStringLiteral("t2"), 1001, QStringLiteral("   "))});
    loadDesk();
    cycle();
    // The download runs beside the cycle: its script may log its start after the cycle ended.
    EXPECT_TRUE(waitUntil([&] { return calls().contains(QStringLiteral("models download")); }));
    EXPECT_TRUE(calls().contains(QStringLiteral("classify --serve --compact --speed balanced --no-ml")));
    EXPECT_EQ(levelOf(QStringLiteral("t1")), 1);
    EXPECT_EQ(levelOf(QStringLiteral("t2")), 1); // blank: no engine call, level set at once
    // The download has to be over first, or the next cycle could still run without models and
    // leave t1 at 1.
    ASSERT_TRUE(waitUntil([&] { return !desk->analysis()->modelsDownloading(); }));
    cycle(); // the models arrived: the next cycle raises the items to 3
    EXPECT_TRUE(desk->analysis()->engine()->modelsReady);
    EXPECT_EQ(levelOf(QStringLiteral("t1")), 3);
}

TEST_F(JobsTest, TheBackfillEmbedsAnalysedItemsWithoutVectors)
{
    fakeFile("models_ready", "");
    seed({textItem(QStringLiteral("t1"), 1000, QStringLiteral("analysed elsewhere"))});
    // Set straight in the store, so the item looks analysed but has no vector. The enrichment
    // passes it by and only the backfill can supply one.
    store()->setEnrichLevel(QStringLiteral("t1"), 3);
    loadDesk();
    cycle();
    EXPECT_TRUE(sameVectors(desk->vectors().value(QStringLiteral("t1")), {{0.6f, 0.8f}}));
    EXPECT_EQ(store()->needingVectors().size(), 0);
}

TEST_F(JobsTest, TagVectorsComeFromTheFileOrElseFromTheEngine)
{
    // A file with a dimension but no tags is not enough: the vectors come from the engine and are
    // written back to the file, which the last check reads.
    writeFile(QStringLiteral("tag_vectors.json"), R"({"dim":2,"tags":[]})");
    loadDesk();
    // The dimension could already be 2 from the file alone, so the wait also asks for vectors.
    ASSERT_TRUE(
        waitUntil([&] { return desk->analysis()->tagDim() == 2 && !desk->analysis()->tagVectors().isEmpty(); }));
    EXPECT_EQ(desk->analysis()->tagVectors().value(QStringLiteral("finance")), (QList<float>{1, 0}));
    EXPECT_TRUE(readFile(QStringLiteral("tag_vectors.json")).contains("finance"));
}

// A label the vocabulary knows under another name is replaced by that name, so "Money" becomes
// "finance", while "hiking" is kept as it is. The note is promoted and rich_captions is on, so the
// caption also becomes its title.
TEST_F(JobsTest, DescribePassLabelsAreBoundToTheVocabulary)
{
    fakeFile("models_ready", "");
    fakeFile("serve_mode", "file");
    fakeFile("serve_reply", R"({"label_tags":["Money","hiking"],"caption":"A caption"})");
    writeFile(QStringLiteral("prefs.json"), R"({"rich_captions":true})");
    Vemba vaultNote = textItem(QStringLiteral("v1"), 1000, QStringLiteral("budget for the trip"));
    vaultNote.promoted = true;
    seed({vaultNote});
    loadDesk();
    cycle();
    const Vemba v1 = *desk->getByUid(QStringLiteral("v1"));
    EXPECT_TRUE(v1.tags.contains(QStringLiteral("finance")));
    EXPECT_TRUE(v1.tags.contains(QStringLiteral("hiking")));
    EXPECT_FALSE(v1.tags.contains(QStringLiteral("Money")));
    EXPECT_EQ(v1.title, "A caption");
    // Both labels are bound in a single engine call, not one call each.
    EXPECT_TRUE(calls().filter(QStringLiteral("tags bound")).size() == 1);
    EXPECT_FALSE(desk->provisionalTags().isEmpty());
}

// A null name or media type stands for an absent value, and a null kind means no supported
// document. Only the last extension counts, in either case: "archive.tar.gz" is judged by "gz" and
// gives nothing, "a.b.docx" gives "docx". Names without an extension fall back to the media type.
TEST(DocExt, KindsFromNamesAndMediaTypes)
{
    const struct {
        const char* name;
        const char* mime;
        const char* kind;
    } cases[] = {
        {"Report.PDF", nullptr, "pdf"},
        {"notes.txt", nullptr, "txt"},
        {"archive.tar.gz", nullptr, nullptr},
        {"a.b.docx", nullptr, "docx"},
        {"noext", "application/msword", "docx"},
        {"noext", "text/html", "txt"},
        {"noext", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
        {"noext", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
        {"noext", "application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
        {"noext", "application/xhtml+xml", "txt"},
        {"noext", "image/png", nullptr},
        {nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const auto kind =
            AnalysisJobs::docExt(c.name ? std::optional<QString>(QString::fromLatin1(c.name)) : std::nullopt,
                                 c.mime ? std::optional<QString>(QString::fromLatin1(c.mime)) : std::nullopt);
        EXPECT_EQ(kind, c.kind ? std::optional<QString>(QString::fromLatin1(c.kind)) : std::nullopt)
            << (c.name ? c.name : "-") << " " << (c.mime ? c.mime : "-");
    }
}

TEST_F(JobsTest, PlainTextFilesFillTheirContentCutAtTheLimit)
{
    Vemba file = blobItem(QStringLiteral("f1"), 1000, Kind::file, kBlobKey);
    file.filename = QStringLiteral("big.txt");
    store()->upsert(file, /*haveBlob=*/true);
    QDir().mkpath(path(QStringLiteral("blobs")));
    // 100,001 letters and one byte that is not valid UTF-8. The content keeps 100,000 letters plus
    // the ellipsis, 100,001 characters in all, so the bad byte lies beyond the cut.
    writeFile(QStringLiteral("blobs/") + kBlobKey, QByteArray(100'001, 'a') + "\xff");
    loadDesk();
    bool done = false;
    // Called directly, so the result is the extraction's own and needs no analysis cycle.
    desk->analysis()->backlogExtractPass([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    const Vemba f1 = *desk->getByUid(QStringLiteral("f1"));
    ASSERT_TRUE(f1.content);
    EXPECT_EQ(f1.content->size(), 100'001);
    EXPECT_TRUE(f1.content->endsWith(QStringLiteral("a…")));
}

} // namespace

TEST_F(JobsTest, AFailedStepEndsTheCycleSoTheNextOneRuns)
{
    fakeFile("models_ready", "");
    seed({textItem(QStringLiteral("t1"), 1000, QStringLiteral("hello there"))});
    loadDesk();
    cycle(); // the models are known to be ready from here on: the next cycle runs at once
    // A blank item needs no engine call, only its level written. The write, and so its failure,
    // happens inside the enrichCycle call, where EXPECT_THROW can catch it.
    seed({textItem(QStringLiteral("blank"), 1001, QStringLiteral("   "))});
    sql::Status status;
    sql::Connection raw = sql::Connection::open(path(QStringLiteral("vembas.db")), &status);
    ASSERT_TRUE(status.ok()) << status.message.toStdString();
    // Makes each update of enrich_level fail with the message of a full disk, while reads and
    // other writes go on working.
    ASSERT_TRUE(raw.exec("CREATE TRIGGER refuse BEFORE UPDATE OF enrich_level ON vembas "
                         "BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END")
                    .ok());
    EXPECT_THROW(desk->analysis()->enrichCycle(), StoreError);
    EXPECT_TRUE(desk->analyzingUids().isEmpty());
    ASSERT_TRUE(raw.exec("DROP TRIGGER refuse").ok());
    // Had the failed cycle still counted as running, this one would not get to the item and its
    // level would stay 0.
    cycle();
    EXPECT_EQ(levelOf(QStringLiteral("blank")), 3);
}

TEST_F(JobsTest, OverTheBackgroundReaderACycleFindsTheWaitingItemsThereAndEndsWhenTheyCannotBeRead)
{
    fakeFile("models_ready", "");
    seed(fourteenNotes(QStringLiteral("r")));
    // The desk is made and loaded in two steps because background reads are switched on before the
    // load.
    makeDesk().setBackgroundReads(true);
    desk->load();
    cycle();
    EXPECT_EQ(desk->analysis()->pendingAnalysis(), 14);
    EXPECT_EQ(levelOf(QStringLiteral("r13")), 3);
    EXPECT_EQ(levelOf(QStringLiteral("r01")), 0);

    // The reader's read fails: the cycle ends all the same, and the next one reads again.
    sql::Status status;
    sql::Connection raw = sql::Connection::open(path(QStringLiteral("vembas.db")), &status);
    ASSERT_TRUE(status.ok()) << status.message.toStdString();
    // Renaming the column makes queries that name it fail without losing any data, and renaming it
    // back restores them.
    ASSERT_TRUE(raw.exec("ALTER TABLE vembas RENAME COLUMN enrich_level TO enrich_later").ok());
    // This returns only once the cycle has reported its end, so getting past it shows that a
    // failed read still calls back.
    cycle();
    EXPECT_TRUE(desk->analyzingUids().isEmpty());
    ASSERT_TRUE(raw.exec("ALTER TABLE vembas RENAME COLUMN enrich_later TO enrich_level").ok());
    cycle();
    EXPECT_EQ(levelOf(QStringLiteral("r01")), 3);
    EXPECT_EQ(desk->analysis()->pendingAnalysis(), 2);
}

// Clearing the history removes t1, which is not promoted, along with its failure count. The
// promoted v1 stays and keeps its count of 1.
TEST_F(JobsTest, ClearingTheHistoryForgetsTheFailedAttemptsOfItsItems)
{
    fakeFile("models_ready", "");
    fakeFile("serve_mode", "error");
    fakeFile("oneshot_mode", "fail");
    Vemba kept = textItem(QStringLiteral("v1"), 1000, QStringLiteral("kept in the vault"));
    kept.promoted = true;
    seed({textItem(QStringLiteral("t1"), 1001, QStringLiteral("hello there")), kept});
    loadDesk();
    cycle();
    ASSERT_EQ(desk->analysis()->failuresOf(QStringLiteral("t1")), 1);
    ASSERT_EQ(desk->analysis()->failuresOf(QStringLiteral("v1")), 1);
    EXPECT_EQ(desk->clearHistory(), 1);
    EXPECT_EQ(desk->analysis()->failuresOf(QStringLiteral("t1")), 0);
    EXPECT_EQ(desk->analysis()->failuresOf(QStringLiteral("v1")), 1);
}

TEST_F(JobsTest, AutoVaultWithDescribeItemsAsksTitlesForPhotosOnly)
{
    writeFile(QStringLiteral("prefs.json"), R"({"rich_captions":true})");
    Vemba text = textItem(QStringLiteral("t1"), 1000, QStringLiteral("an untitled note"));
    Vemba photo = blobItem(QStringLiteral("p1"), 1001, Kind::photo, kBlobKey);
    Vemba titled = blobItem(QStringLiteral("p2"), 1002, Kind::photo, kBlobKey);
    titled.title = QStringLiteral("Receipt");
    seed({text, photo, titled});
    for (const QString& uid : {QStringLiteral("t1"), QStringLiteral("p1"), QStringLiteral("p2")})
        store()->setEnrichLevel(uid, 3);
    loadDesk();
    // With the worker running, a cycle could raise p1 again before its level is checked.
    desk->analysis()->stopWorker();
    desk->setAutoVault(true);
    EXPECT_TRUE(desk->getByUid(QStringLiteral("t1"))->promoted);
    EXPECT_EQ(levelOf(QStringLiteral("t1")), 3);
    // Only the untitled photo goes back to 0 to be analysed again for a title. The text is
    // promoted but keeps level 3, and p2 already has a title.
    EXPECT_EQ(levelOf(QStringLiteral("p1")), 0);
    EXPECT_EQ(levelOf(QStringLiteral("p2")), 3);
}
