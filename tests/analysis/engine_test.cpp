// The client against the real engine: every command answers in the shape the client
// reads, pictures come back with their words, documents with their text. The picture
// and the PDF in data/ were rendered once with ImageMagick and by hand.
#include "analysis/mull_sidecar.h"
#include "analysis_test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

// The dimension of the pretrained word vectors the build makes the model file from.
constexpr int kModelDim = 100;

// Runs the built engine program itself, with its home in a temporary folder, so each test begins
// without models. The client's timers hang on a hand-driven scheduler that no test here advances;
// how long a test may last is set by the real-time waits of up to 60 s.
class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Set before the client exists, so that the processes it starts inherit the temporary
        // home.
        qputenv("VEMBA_MULL_HOME", home.path().toUtf8());
        engine = std::make_unique<MullSidecar>(QStringLiteral(MULL_ENGINE), scheduler);
    }
    void TearDown() override { qunsetenv("VEMBA_MULL_HOME"); }
    QString file(const QString& name) const { return dir.filePath(name); }

    // Turns the callback into a plain return value. An empty result stands for two cases: no
    // answer within 60 s, or an answer that came and carried no result.
    std::optional<MullResult> classifyFile(const QString& path, const QString& kind, bool ml = false)
    {
        Answer<std::optional<MullResult>> answer;
        engine->classifyPath(path, kind, ml, true, true, false, true, answer.sink());
        if (!answer.wait(60'000))
            return std::nullopt;
        return *answer.value;
    }
    // Changes the engine's home for the rest of the test, so what has to be seen without models
    // must be checked before this call. It returns void because the ASSERT macros need that.
    void installModels()
    {
        bool done = false;
        engine->downloadModels(false, [&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }, 60'000));
        ASSERT_TRUE(engine->modelsReady);
    }

    // Members are destroyed from the last to the first: the client goes while the scheduler, the
    // clock and both folders are still there. Keep the client last.
    QTemporaryDir home, dir;
    ManualClock clock;
    ManualScheduler scheduler{clock};
    std::unique_ptr<MullSidecar> engine;
};

TEST_F(EngineTest, APictureWithRenderedWordsComesBackWithThoseWords)
{
    const auto r = classifyFile(QStringLiteral(ANALYSIS_TEST_DATA "/walrus.png"), QStringLiteral("image"));
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->extractedText);
    EXPECT_TRUE(r->extractedText->contains(QStringLiteral("walrus"), Qt::CaseInsensitive))
        << r->extractedText->toStdString();
    EXPECT_TRUE(r->extractedText->contains(QStringLiteral("Segmentation"), Qt::CaseInsensitive));
    // The words must reach the preview as well as the full text. No models are installed at this
    // point and ml is false, so neither the words nor the tag may depend on them.
    EXPECT_TRUE(r->preview.contains(QStringLiteral("walrus"), Qt::CaseInsensitive));
    EXPECT_TRUE(r->tags.contains(QStringLiteral("screenshot")));
}

TEST_F(EngineTest, DocumentsComeBackWithTheirText)
{
    // The page checks three things at once: tags are stripped, the entities &amp; and &nbsp; are
    // decoded, and the script's source does not count as text.
    QFile html(file(QStringLiteral("page.html")));
    ASSERT_TRUE(html.open(QIODevice::WriteOnly));
    html.write("<html><head><title>t</title><script>var hidden = 1;</script></head>"
               "<body><h1>Lighthouse &amp; keeper</h1><p>Opening&nbsp;hours</p></body></html>");
    // Closing flushes the page to disk; the engine reads it from another process.
    html.close();
    // Blobs are kept under plain keys: the kind then comes from the bytes.
    ASSERT_TRUE(QFile::copy(QStringLiteral(ANALYSIS_TEST_DATA "/memo.pdf"), file(QStringLiteral("blob-key"))));
    ASSERT_TRUE(QFile::copy(QStringLiteral(ANALYSIS_TEST_DATA "/minutes.docx"), file(QStringLiteral("other-key"))));
    ASSERT_TRUE(QFile::copy(QStringLiteral(ANALYSIS_TEST_DATA "/fees.xls"), file(QStringLiteral("sheet-key"))));
    // Each entry of words must be found in the text of its path; absent must not be found, and is
    // left empty where there is nothing to rule out.
    const struct {
        QString path;
        QStringList words;
        QString absent;
    } cases[] = {
        {QStringLiteral(ANALYSIS_TEST_DATA "/memo.pdf"), {"Pelican budget approved"}, {}},
        {QStringLiteral(ANALYSIS_TEST_DATA "/minutes.docx"),
         {"Tangerine harbour minutes", "Second paragraph tabbed"},
         {}},
        {file(QStringLiteral("page.html")), {"Lighthouse & keeper", "Opening hours"}, QStringLiteral("hidden")},
        {file(QStringLiteral("blob-key")), {"Pelican budget approved"}, {}},
        {file(QStringLiteral("other-key")), {"Tangerine harbour minutes"}, {}},
        // A legacy workbook, by its name and by its bytes (which it shares with Word files).
        {QStringLiteral(ANALYSIS_TEST_DATA "/fees.xls"), {"Harbour pilotage fees", "1350"}, {}},
        {file(QStringLiteral("sheet-key")), {"Harbour pilotage fees", "1350"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto r = classifyFile(c.path, QStringLiteral("file"));
        // An ASSERT ends the whole test, so the cases after a missing answer are not run, while a
        // wrong word is reported and the loop goes on.
        ASSERT_TRUE(r);
        ASSERT_TRUE(r->extractedText);
        for (const QString& w : c.words)
            EXPECT_TRUE(r->extractedText->contains(w)) << r->extractedText->toStdString();
        // The guard is needed because every string contains the empty string: without it, the rows
        // that leave absent empty would fail.
        if (!c.absent.isEmpty())
            EXPECT_FALSE(r->extractedText->contains(c.absent));
    }
    // A file that is not what its name says: no answer, not a crash.
    QFile fake(file(QStringLiteral("broken.docx")));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write("not a zip");
    fake.close();
    EXPECT_FALSE(classifyFile(file(QStringLiteral("broken.docx")), QStringLiteral("file")));
}

// The order of the steps matters: the status and the path are asked of an empty home, then the
// models are installed, and the commands after that work from them.
TEST_F(EngineTest, ModelsCommandsAndTheEmbeddingsAnswerInTheClientsShapes)
{
    Answer<bool> before;
    engine->checkModels(before.sink());
    ASSERT_TRUE(before.wait());
    EXPECT_FALSE(*before.value);
    Answer<std::optional<QString>> path;
    engine->modelsPath(path.sink());
    ASSERT_TRUE(path.wait());
    // The path is answered before anything has been installed, so it names where the models will
    // go and does not show that they are there.
    EXPECT_EQ(*path.value, home.filePath(QStringLiteral("models")));
    installModels();

    Answer<std::optional<MullResult>> classified;
    engine->classifyText(QStringLiteral("Invoice for the hotel booking, payment due by bank transfer"), true, true,
                         true, classified.sink());
    ASSERT_TRUE(classified.wait(60'000));
    ASSERT_TRUE(*classified.value);
    // A reference into classified, which has to stay in scope because r.vector is read again for
    // the similarity below.
    const MullResult& r = **classified.value;
    ASSERT_TRUE(r.vector);
    EXPECT_EQ(r.vector->size(), kModelDim);
    EXPECT_TRUE(r.tags.contains(QStringLiteral("finance")));
    EXPECT_TRUE(r.caption.has_value());

    Answer<std::optional<QList<double>>> query;
    engine->embedQuery(QStringLiteral("money owed for a hotel stay"), query.sink());
    ASSERT_TRUE(query.wait(60'000));
    ASSERT_TRUE(*query.value);
    // The dot product of the two vectors serves as their similarity. It equals the cosine when
    // both have length one.
    double similarity = 0;
    // An ASSERT, since the loop below indexes the query vector up to kModelDim.
    ASSERT_EQ((*query.value)->size(), kModelDim);
    for (int i = 0; i < kModelDim; ++i)
        similarity += (**query.value)[i] * (*r.vector)[i];
    // The same 0.38 is the cut of the meaning list in hybrid_rank_test.cpp: a query in other words
    // has to land above it for the item to be found.
    EXPECT_GT(similarity, 0.38);
    // A text the model has no vector for still gets an answer, and that answer is empty; the wait
    // succeeds and the value does not hold a list.
    Answer<std::optional<QList<double>>> unknown;
    engine->embedQuery(QStringLiteral("zzqxv"), unknown.sink());
    ASSERT_TRUE(unknown.wait(60'000));
    EXPECT_FALSE(*unknown.value);

    Answer<std::optional<Json>> vectors;
    engine->tagVectors(vectors.sink());
    ASSERT_TRUE(vectors.wait(60'000));
    ASSERT_TRUE(*vectors.value);
    EXPECT_EQ((**vectors.value)["dim"], kModelDim);
    EXPECT_FALSE((**vectors.value)["tags"].empty());

    // The vocabulary holds finance without a vector. The emitted finance maps to itself, while
    // kayak, which the vocabulary lacks, comes back among the added tags with a vector of the
    // model's dimension.
    Answer<std::optional<TagBoundResult>> bound;
    engine->boundTags({TagVocabRow{QStringLiteral("finance"), 2, {}}},
                      {QStringLiteral("finance"), QStringLiteral("kayak")}, false, bound.sink());
    ASSERT_TRUE(bound.wait(60'000));
    ASSERT_TRUE(*bound.value);
    EXPECT_EQ((*bound.value)->mapping.value(QStringLiteral("finance")), "finance");
    EXPECT_EQ((*bound.value)->added.value(QStringLiteral("kayak")).size(), kModelDim);

    Answer<qint64> pruned;
    // A file the engine does not use, ten bytes long, so the freed size must be exactly 10. The
    // model file in use has to survive the prune.
    QFile retired(home.filePath(QStringLiteral("models/old-words.mwv")));
    ASSERT_TRUE(retired.open(QIODevice::WriteOnly));
    retired.write("0123456789");
    retired.close();
    engine->pruneModels(pruned.sink());
    ASSERT_TRUE(pruned.wait());
    EXPECT_EQ(*pruned.value, 10);
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("models/words.mwv"))));
}

// An empty answer given before the installation must not stick: the same text through the same
// client has to yield a vector afterwards.
TEST_F(EngineTest, AnEmbedServerStartedBeforeTheModelIsInstalledAnswersOnceItIs)
{
    // Uses EXPECT because ASSERT cannot be used in a lambda that returns a value. An answer that
    // never came and an empty one both end as nullopt; the EXPECT on the wait tells them apart.
    const auto embed = [&] {
        Answer<std::optional<QList<double>>> query;
        engine->embedQuery(QStringLiteral("dripping tap"), query.sink());
        EXPECT_TRUE(query.wait(60'000));
        return query.value ? *query.value : std::nullopt;
    };
    EXPECT_FALSE(embed());
    installModels();
    const auto v = embed();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->size(), kModelDim);
}

} // namespace
