// The analysis settings against the stand-in engine: what each switch makes the worker
// and the engine do, the engine state the settings window shows, and the size and
// removal of the engine's models.
#include "analysis/analysis_jobs.h"
#include "analysis_test_support.h"
#include "desk/desk_test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

using namespace vemba;
using namespace vemba::testing;

namespace {

class AnalysisSettingsTest : public DeskTest {
  protected:
    void SetUp() override
    {
        qputenv("FAKE_MULL_DIR", fake.path().toUtf8());
        qputenv("VEMBA_MULL_PATH", QByteArray(FAKE_MULL));
        // A value set in the developer's own environment would change which models folder may be
        // removed.
        qunsetenv("VEMBA_MULL_HOME");
    }
    void TearDown() override
    {
        // The environment belongs to the process, so these settings would otherwise reach later
        // tests.
        qunsetenv("VEMBA_MULL_PATH");
        qunsetenv("VEMBA_MULL_HOME");
    }

    // A failed ASSERT_ leaves only this helper, and the calling test goes on.
    void fakeFile(const QString& name, const QByteArray& content)
    {
        QFile f(fake.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    // One entry per logged command. A missing log gives an empty list, as before the engine's
    // first run.
    QStringList calls() const
    {
        QFile f(fake.filePath(QStringLiteral("calls")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)
                                           : QStringList{};
    }
    QJsonObject savedPrefs() const { return QJsonDocument::fromJson(readFile(QStringLiteral("prefs.json"))).object(); }
    // -1 stands for no level at all, which keeps it apart from 0, an item still waiting.
    int levelOf(const QString& uid) { return store()->enrichLevelOf(uid).value_or(-1); }
    void cycle()
    {
        bool done = false;
        desk->analysis()->enrichCycle([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    // False when the models are missing and also when no answer comes. Asking also refreshes what
    // the engine object believes, which is why one test calls this and ignores the result.
    bool modelsReadyChecked()
    {
        Answer<bool> ready;
        desk->analysis()->engine()->checkModels(ready.sink());
        return ready.wait() && *ready.value;
    }

    // A models folder at `dir` holding model files, a subfolder, the user's rule files,
    // and links to a file and a folder outside it.
    void fillModels(const QString& dir)
    {
        ASSERT_TRUE(QDir().mkpath(dir + "/sub/deeper"));
        ASSERT_TRUE(QDir().mkpath(outside.path() + "/folder"));
        // The sizes differ so that a total shows what was counted: the models give 1,320 bytes,
        // the two rule files would add 12, and following a link would add tens of thousands.
        const QList<std::pair<QString, int>> files{{dir + "/words.mwv", 1000},
                                                   {dir + "/sub/a.bin", 300},
                                                   {dir + "/sub/deeper/b.bin", 20},
                                                   {dir + "/user-rules.json", 7},
                                                   {dir + "/taxonomy.json", 5},
                                                   {outside.path() + "/big.bin", 50'000},
                                                   {outside.path() + "/folder/c.bin", 40'000}};
        for (const auto& [path, size] : files) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(size, 'x'));
        }
        // A link to a file, one to a folder and one inside a subfolder. Code that follows any of
        // them leaves the models folder.
        ASSERT_TRUE(QFile::link(outside.path() + "/big.bin", dir + "/link.bin"));
        ASSERT_TRUE(QFile::link(outside.path() + "/folder", dir + "/linked-folder"));
        ASSERT_TRUE(QFile::link(outside.path() + "/folder", dir + "/sub/linked-inside"));
        fakeFile(QStringLiteral("models_path"), dir.toUtf8());
    }
    // Gives the bytes freed, 0 for a refused removal and -1 when no answer comes in time.
    qint64 removeModels()
    {
        Answer<qint64> freed;
        desk->removeModels(freed.sink());
        // The servers get a moment to let go of the files, on virtual time.
        return waitUntil([&] {
            scheduler.advance(50);
            return freed.came;
        })
                   ? *freed.value
                   : -1;
    }

    QTemporaryDir fake;
    QTemporaryDir home;
    // Holds what the links point to and has to survive a removal.
    QTemporaryDir outside;
};

TEST_F(AnalysisSettingsTest, EachSwitchIsSavedAndNotified)
{
    loadDesk();
    const struct {
        const char* key;
        std::function<void(bool)> set;
    } switches[] = {
        {"ml_enrich", [&](bool on) { desk->setMlEnrich(on); }},
        {"ai_ocr", [&](bool on) { desk->setAiOcr(on); }},
        {"ai_image_tags", [&](bool on) { desk->setAiImageTags(on); }},
        {"ai_embeddings", [&](bool on) { desk->setAiEmbeddings(on); }},
        {"describe_everything", [&](bool on) { desk->setDescribeEverything(on); }},
        {"personal_rank", [&](bool on) { desk->setPersonalRank(on); }},
        {"rich_captions", [&](bool on) { desk->setDescribeItems(on); }},
    };
    for (const auto& s : switches)
        for (const bool on : {true, false}) {
            // Analysis is on by default, so the first setMlEnrich(true) changes nothing and is
            // still expected to be saved and to notify.
            const int n = notifications;
            s.set(on);
            // The fallback is the opposite of the expected value, so a key missing from the saved
            // file fails the check instead of passing as a default.
            EXPECT_EQ(savedPrefs().value(QLatin1String(s.key)).toBool(!on), on) << s.key;
            EXPECT_GT(notifications, n) << s.key;
        }
    desk->setAnalysisSpeed(AnalysisSpeed::gentle);
    EXPECT_EQ(savedPrefs().value("analysis_speed").toString(), "gentle");
}

TEST_F(AnalysisSettingsTest, SwitchingAnalysisOffStopsTheWorkerAndOnRunsACycleAtOnce)
{
    fakeFile(QStringLiteral("models_ready"), "");
    loadDesk();
    ASSERT_TRUE(desk->analysis()->workerRunning());
    desk->setMlEnrich(false);
    EXPECT_FALSE(desk->analysis()->workerRunning());

    seed({textItem(QStringLiteral("n1"), 1000, QStringLiteral("a note to analyse"))});
    // Three timer periods pass with no effect because the worker is stopped. The cycle asked for
    // by hand then ends normally but leaves the note alone.
    scheduler.advance(AnalysisJobs::kCycleMs * 3);
    cycle();
    EXPECT_EQ(levelOf(QStringLiteral("n1")), 0);

    desk->setMlEnrich(true);
    EXPECT_TRUE(desk->analysis()->workerRunning());
    // No tick of the timer: the cycle started by the switch analyses the note.
    EXPECT_TRUE(waitUntil([&] { return levelOf(QStringLiteral("n1")) == 3; }));
}

// A setting stops the running server, and the next cycle starts one with the new flags. Each round
// adds a new note, since a cycle with nothing to analyse would give no reason to start the server.
TEST_F(AnalysisSettingsTest, SpeedAndDescribeItemsRestartTheClassifyServerWithTheirFlags)
{
    fakeFile(QStringLiteral("models_ready"), "");
    seed({textItem(QStringLiteral("n1"), 1000, QStringLiteral("first note"))});
    loadDesk();
    MullSidecar* engine = desk->analysis()->engine();
    cycle();
    ASSERT_TRUE(engine->serveRunning());
    EXPECT_TRUE(calls().contains("classify --serve --compact --speed balanced --offline --vectors"));

    desk->setAnalysisSpeed(AnalysisSpeed::full);
    EXPECT_FALSE(engine->serveRunning());
    // The desk's "full" speed is called "fast" on the engine's command line.
    EXPECT_EQ(engine->speed, "fast");
    seed({textItem(QStringLiteral("n2"), 1001, QStringLiteral("second note"))});
    cycle();
    EXPECT_TRUE(calls().contains("classify --serve --compact --speed fast --offline --vectors"));

    desk->setDescribeItems(true);
    EXPECT_FALSE(engine->serveRunning());
    EXPECT_TRUE(engine->labelAll);
    seed({textItem(QStringLiteral("n3"), 1002, QStringLiteral("third note"))});
    cycle();
    EXPECT_TRUE(calls().contains("classify --serve --compact --speed fast --offline --vectors --label"));
}

TEST_F(AnalysisSettingsTest, TheEngineStateFollowsEngineSettingsAndDownload)
{
    // Points to a file that does not exist. A missing engine is reported ahead of the switch, so
    // the state stays unavailable with analysis off too.
    qputenv("VEMBA_MULL_PATH", fake.filePath("no-such-engine").toUtf8());
    loadDesk();
    EXPECT_EQ(desk->mullStatus(), MullStatus::unavailable);
    desk->setMlEnrich(false);
    EXPECT_EQ(desk->mullStatus(), MullStatus::unavailable);

    qputenv("VEMBA_MULL_PATH", QByteArray(FAKE_MULL));
    fakeFile(QStringLiteral("download_hold"), "");
    // The first desk found no engine, so the corrected path is given to a new one.
    desk.reset();
    loadDesk(); // analysis is off as saved
    EXPECT_EQ(desk->mullStatus(), MullStatus::off);
    desk->setMlEnrich(true); // the cycle finds the models missing and downloads them
    ASSERT_TRUE(waitUntil([&] { return desk->analysis()->modelsDownloading(); }));
    EXPECT_EQ(desk->mullStatus(), MullStatus::downloading);
    // Off is shown ahead of a running download. The download itself goes on, and switching back
    // shows it again.
    desk->setMlEnrich(false);
    EXPECT_EQ(desk->mullStatus(), MullStatus::off);
    desk->setMlEnrich(true);
    EXPECT_EQ(desk->mullStatus(), MullStatus::downloading);

    QFile::remove(fake.filePath("download_hold"));
    ASSERT_TRUE(waitUntil([&] { return !desk->analysis()->modelsDownloading(); }));
    EXPECT_EQ(desk->mullStatus(), MullStatus::ready);
    // The models are there, but without embeddings the state drops from ready to keywordOnly.
    desk->setAiEmbeddings(false);
    EXPECT_EQ(desk->mullStatus(), MullStatus::keywordOnly);

    QFile::remove(fake.filePath("models_ready"));
    // Deleting the file is not noticed until the engine is asked again. Embeddings are still off
    // here, so missing models are reported ahead of keywordOnly.
    modelsReadyChecked();
    EXPECT_EQ(desk->mullStatus(), MullStatus::stageA);
}

TEST_F(AnalysisSettingsTest, ModelsSizeCountsFilesInsideTheFolderOnly)
{
    loadDesk();
    Answer<qint64> none;
    desk->modelsBytes(none.sink()); // the reported folder does not exist
    ASSERT_TRUE(none.wait());
    EXPECT_EQ(*none.value, 0);

    // The answer is kept for the run, so a new folder is only seen by a new controller.
    fillModels(home.filePath("vemba-mull/models"));
    desk.reset();
    loadDesk();
    Answer<qint64> bytes;
    desk->modelsBytes(bytes.sink());
    ASSERT_TRUE(bytes.wait());
    // The models only: the user's rule files beside them are not models and stay on a removal.
    EXPECT_EQ(*bytes.value, 1000 + 300 + 20);
}

TEST_F(AnalysisSettingsTest, RemovingModelsKeepsTheUserRulesAndNeverLeavesTheFolder)
{
    const QString dir = home.filePath("vemba-mull/models");
    fillModels(dir);
    fakeFile(QStringLiteral("models_ready"), "");
    loadDesk();
    ASSERT_TRUE(modelsReadyChecked());
    Answer<bool> started;
    // Starts the embedding server, so that there is one for the removal to stop. The vector itself
    // does not matter.
    desk->analysis()->engine()->embedQuery(QStringLiteral("warm"), [&](auto) { started.sink()(true); });
    ASSERT_TRUE(started.wait());
    ASSERT_TRUE(desk->analysis()->engine()->embedRunning());

    // Refused while analysis is on.
    EXPECT_EQ(removeModels(), 0);
    EXPECT_TRUE(QFile::exists(dir + "/words.mwv"));

    desk->setMlEnrich(false);
    QFile::remove(fake.filePath("models_ready")); // what the status says after the removal
    int changes = 0;
    bool sawRemoving = false;
    QObject::connect(desk.get(), &LocalDeskRepo::changed, [&] {
        ++changes;
        // The flag is set only while the removal runs, so it is latched here for the check
        // afterwards.
        sawRemoving = sawRemoving || desk->removingModels();
    });
    Answer<qint64> second;
    Answer<qint64> freed;
    desk->removeModels(freed.sink());
    desk->removeModels(second.sink()); // one removal at a time
    // The second request is refused within the call itself, before any time passes, with 0 bytes
    // freed.
    ASSERT_TRUE(second.came);
    EXPECT_EQ(*second.value, 0);
    ASSERT_TRUE(waitUntil([&] {
        scheduler.advance(50);
        return freed.came;
    }));
    EXPECT_EQ(*freed.value, 1000 + 300 + 20);
    EXPECT_TRUE(sawRemoving);
    EXPECT_FALSE(desk->removingModels());
    // At least one notification for the start of the removal and one for its end, so a window can
    // show both.
    EXPECT_GE(changes, 2);

    // The subfolder is gone together with the link inside it, while the top-level links and the
    // rule files stay. QDir::System also lists links whose target is gone.
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
              QStringList({"link.bin", "linked-folder", "taxonomy.json", "user-rules.json"}));
    // Unchanged sizes show that neither the kept links nor the one deleted with its subfolder were
    // followed.
    EXPECT_EQ(QFileInfo(outside.path() + "/big.bin").size(), 50'000);
    EXPECT_EQ(QFileInfo(outside.path() + "/folder/c.bin").size(), 40'000);
    EXPECT_FALSE(desk->analysis()->engine()->embedRunning());
    EXPECT_FALSE(desk->analysis()->engine()->modelsReady);
    EXPECT_EQ(desk->mullStatus(), MullStatus::off);

    // Switching analysis on again downloads the models.
    desk->setMlEnrich(true);
    EXPECT_TRUE(waitUntil([&] { return calls().contains("models download"); }));
}

TEST_F(AnalysisSettingsTest, OnlyAFolderNamedModelsInTheEnginesFolderIsRemoved)
{
    const struct {
        const char* folder;
        bool homeSet;
        bool removed;
    } cases[] = {
        {"other/models", false, false},      {"other/models", true, true},       {"vemba-mull/weights", false, false},
        {"vemba-mull/weights", true, false}, {"vemba-mull/models", false, true},
    };
    for (const auto& c : cases) {
        QTemporaryDir root;
        const QString dir = root.filePath(QLatin1String(c.folder));
        fillModels(dir);
        if (c.homeSet)
            qputenv("VEMBA_MULL_HOME", root.path().toUtf8());
        else
            qunsetenv("VEMBA_MULL_HOME");
        desk.reset();
        // A removal is refused while analysis is on, so it is saved as off before the desk loads.
        // Otherwise the cases that expect a refusal would pass for the wrong reason.
        writeFile(QStringLiteral("prefs.json"), R"({"ml_enrich": false})");
        loadDesk();
        EXPECT_EQ(removeModels() > 0, c.removed) << c.folder << c.homeSet;
        EXPECT_EQ(QFile::exists(dir + "/words.mwv"), !c.removed) << c.folder << c.homeSet;
    }

    // A relative folder, or one that is a link, is never touched.
    QTemporaryDir root;
    // The last case left VEMBA_MULL_HOME unset and analysis off, and there a plain
    // vemba-mull/models was removed. So the link, and further down the relative path, is what
    // causes the refusal.
    fillModels(root.filePath("vemba-mull/real"));
    ASSERT_TRUE(QFile::link(root.filePath("vemba-mull/real"), root.filePath("vemba-mull/models")));
    fakeFile(QStringLiteral("models_path"), root.filePath("vemba-mull/models").toUtf8());
    desk.reset();
    loadDesk();
    EXPECT_EQ(removeModels(), 0);
    EXPECT_TRUE(QFile::exists(root.filePath("vemba-mull/real/words.mwv")));
    fakeFile(QStringLiteral("models_path"), "vemba-mull/models");
    desk.reset();
    loadDesk();
    EXPECT_EQ(removeModels(), 0);
}

TEST_F(AnalysisSettingsTest, RetiredModelsArePrunedOncePerInstallation)
{
    loadDesk();
    // The generation is saved with the settings. The second desk reads 1 from there and does not
    // prune again, which leaves one call in the log.
    ASSERT_TRUE(waitUntil([&] { return desk->prefs().modelsPrunedGen == 1; }));
    EXPECT_EQ(savedPrefs().value("models_pruned_gen").toInt(), 1);
    desk.reset();
    loadDesk();
    EXPECT_EQ(calls().count("models prune --json"), 1);
}

TEST_F(AnalysisSettingsTest, ClearingPersonalMemoryForgetsUses)
{
    seed({textItem(QStringLiteral("a"), 1000, QStringLiteral("alpha"))});
    loadDesk();
    auto db = store();
    db->recordUse(QStringLiteral("a"), 1'700'000'000);
    db->recordQueryPick(QStringLiteral("alpha"), QStringLiteral("a"), 1'700'000'000);
    // Makes sure there is something to forget, as the empty result at the end would otherwise
    // prove nothing.
    ASSERT_FALSE(db->rankFactors({QStringLiteral("a")}, 1'700'000'100, QStringLiteral("alpha")).isEmpty());
    const int n = notifications;
    desk->clearPersonalMemory();
    EXPECT_GT(notifications, n);
    EXPECT_TRUE(db->rankFactors({QStringLiteral("a")}, 1'700'000'100, QStringLiteral("alpha")).isEmpty());
}

} // namespace
