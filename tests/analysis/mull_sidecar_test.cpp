// The engine client against a stand-in engine script: how requests are chained, when
// servers start, stop and are replaced, the one-shot fallback, the query cache and the
// one-shot commands.
#include "analysis/mull_sidecar.h"
#include "analysis_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

// The tests and the script talk through files in one temporary folder: mode files tell the script
// how to behave, and its logs show what it was started with and asked. The client's time-outs and
// idle times pass when a test advances the scheduler, while the script itself runs in real time.
class SidecarTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Set before the first request, since the script's process takes its environment at its
        // start.
        qputenv("FAKE_MULL_DIR", dir.path().toUtf8());
        client = std::make_unique<MullSidecar>(QStringLiteral(FAKE_MULL), scheduler);
    }
    void setMode(const char* file, const char* mode)
    {
        // Truncate keeps the rest of a longer earlier mode from staying behind. The file is
        // flushed and closed when f goes out of scope, so the script can read the mode once this
        // returns.
        QFile f(dir.filePath(QString::fromLatin1(file)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(mode);
    }
    QStringList lines(const char* file) const
    {
        QFile f(dir.filePath(QString::fromLatin1(file)));
        // A log that does not exist yet reads as no lines, which lets a test check that the engine
        // was not called at all.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Counts process starts, not requests: a running server takes many requests under one line in
    // the log. The comparison adds 0 or 1.
    int starts(const QString& prefix) const
    {
        int n = 0;
        for (const QString& call : lines("calls"))
            n += call.startsWith(prefix);
        return n;
    }

    // The client is declared last and so destroyed first, while the scheduler it was given and the
    // script's folder still exist.
    QTemporaryDir dir;
    ManualClock clock;
    ManualScheduler scheduler{clock};
    std::unique_ptr<MullSidecar> client;
};

TEST_F(SidecarTest, ClassifyRequestsShareOneServerAndAnswerInOrder)
{
    Answer<std::optional<MullResult>> first, second;
    // Both requests are sent before any answer is in. The test waits for the second and then finds
    // the first already there, which shows the order of the replies.
    client->classifyText(QStringLiteral("one"), false, true, true, first.sink());
    client->classifyText(QStringLiteral("two"), false, true, true, second.sink());
    ASSERT_TRUE(second.wait());
    ASSERT_TRUE(first.came);
    // Each reply follows a log line; only the line beginning with "{" counts.
    EXPECT_EQ((*first.value)->preview, "1");
    EXPECT_EQ((*second.value)->preview, "2");
    EXPECT_EQ((*second.value)->vector, (QList<double>{0.6, 0.8}));
    EXPECT_EQ(starts(QStringLiteral("classify --serve --compact --speed balanced --offline --vectors")), 1);
    const QStringList requests = lines("requests");
    ASSERT_EQ(requests.size(), 2);
    // One request is one line of JSON, its keys sorted by name. The label wish of a single call
    // travels here, not in the server's arguments.
    EXPECT_EQ(requests[0], R"({"kind":"string","label":false,"text":"one"})");
    EXPECT_TRUE(client->serveRunning());
}

// A server's flags are fixed when it starts, so a request that needs others has to get a new one.
// Each answer is awaited before the next request, which leaves three starts in the log, one for
// each set of flags.
TEST_F(SidecarTest, ChangedFlagsRestartTheServerBeforeTheRequest)
{
    Answer<std::optional<MullResult>> a, b, c;
    client->classifyText(QStringLiteral("x"), false, true, true, a.sink());
    ASSERT_TRUE(a.wait());
    client->classifyPath(QStringLiteral("/tmp/doc.pdf"), QStringLiteral("file"), false, true, true, false, true,
                         b.sink());
    ASSERT_TRUE(b.wait());
    // Unlike the label flag of a call, labelAll belongs to the client and becomes an argument of
    // the server, so it forces a restart.
    client->labelAll = true;
    client->classifyText(QStringLiteral("y"), false, true, true, c.sink());
    ASSERT_TRUE(c.wait());
    const QStringList calls = lines("calls");
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[1], "classify --serve --compact --speed balanced --no-ml");
    EXPECT_EQ(calls[2], "classify --serve --compact --speed balanced --offline --vectors --label");
    EXPECT_EQ(lines("requests")[1], R"({"kind":"file","label":false,"path":"/tmp/doc.pdf"})");
}

TEST_F(SidecarTest, AnErrorReplyOrAnUnreadableOneFallsBackToAOneShotRun)
{
    // The order of the modes matters: the check after the loop expects no server, and that holds
    // after the unreadable reply, not after the error.
    for (const char* mode : {"error", "garbage"}) {
        SCOPED_TRACE(mode);
        setMode("serve_mode", mode);
        // Clears the log of the round before, so that last() speaks of this round's one-shot run.
        QFile::remove(dir.filePath(QStringLiteral("calls")));
        Answer<std::optional<MullResult>> answer;
        client->classifyText(QStringLiteral("text"), true, true, false, answer.sink());
        ASSERT_TRUE(answer.wait());
        ASSERT_TRUE(*answer.value);
        EXPECT_EQ((*answer.value)->tags, QStringList{"oneshot"});
        EXPECT_EQ((*answer.value)->extractedText, "from one shot");
        // The one-shot run carries the per-call label last and the text on stdin.
        EXPECT_EQ(lines("calls").last(), "classify --compact --speed balanced --offline --label --stdin");
    }
    // An error reply keeps the server; an unreadable one replaces it.
    EXPECT_FALSE(client->serveRunning());
}

TEST_F(SidecarTest, ASilentServerIsKilledAtTheTimeOutAndTheOneShotAnswers)
{
    setMode("serve_mode", "silent");
    Answer<std::optional<MullResult>> answer;
    client->classifyText(QStringLiteral("text"), false, true, true, answer.sink());
    // The request must have reached the script before time is moved; the real process start does
    // not depend on the scheduler.
    ASSERT_TRUE(waitUntil([&] { return lines("requests").size() == 1; }));
    // 179 s is one second short of the limit of 180 s. Events are then processed, so that an
    // answer given too early would be seen by the check.
    scheduler.advance(179'000);
    QCoreApplication::processEvents();
    EXPECT_FALSE(answer.came);
    scheduler.advance(1'000);
    // The time-out starts the one-shot run, a real process, so the answer still takes a real wait.
    ASSERT_TRUE(answer.wait());
    EXPECT_EQ((*answer.value)->tags, QStringList{"oneshot"});
    EXPECT_FALSE(client->serveRunning());
}

TEST_F(SidecarTest, IdleServersStopAfterTheirIdleTimes)
{
    Answer<std::optional<MullResult>> classified;
    Answer<std::optional<QList<double>>> embedded;
    client->classifyText(QStringLiteral("x"), false, true, true, classified.sink());
    client->embedQuery(QStringLiteral("x"), embedded.sink());
    // Both answers are in before time moves. The hand-driven clock stands still during these
    // waits, so both idle times count from the same moment.
    ASSERT_TRUE(classified.wait());
    ASSERT_TRUE(embedded.wait());
    scheduler.advance(299'000);
    EXPECT_TRUE(client->serveRunning());
    scheduler.advance(1'000);
    // 299 s and 1 s make the 300 s after which the classify server stops. The embed server
    // outlives it and is gone after another 300 s.
    EXPECT_FALSE(client->serveRunning());
    EXPECT_TRUE(client->embedRunning());
    scheduler.advance(300'000);
    EXPECT_FALSE(client->embedRunning());
}

TEST_F(SidecarTest, QueryVectorsAreCachedUnderTheNormalisedTextFirstInFirstOut)
{
    Answer<std::optional<QList<double>>> blank;
    client->embedQuery(QStringLiteral(" \t\n"), blank.sink());
    // Checked without a wait: a text of nothing but white space is answered inside the call, and
    // no server is started for it.
    ASSERT_TRUE(blank.came);
    EXPECT_FALSE(*blank.value);
    EXPECT_FALSE(client->embedRunning());

    Answer<std::optional<QList<double>>> first;
    client->embedQuery(QStringLiteral("  Hello \t  World\n"), first.sink());
    ASSERT_TRUE(first.wait());
    EXPECT_EQ(*first.value, (QList<double>{11, 1})); // "hello world"
    EXPECT_EQ(starts(QStringLiteral("--speed balanced embed --serve")), 1);

    Answer<std::optional<QList<double>>> again;
    // This hit does not renew the entry's place. The 32 texts that follow still push it out first,
    // as in a plain queue; a cache ordered by last use would have kept it longer.
    client->embedQuery(QStringLiteral("hello world"), again.sink());
    ASSERT_TRUE(again.came); // from the cache, at once
    for (int i = 0; i < 32; ++i) {
        Answer<std::optional<QList<double>>> other;
        client->embedQuery(QStringLiteral("query %1").arg(i), other.sink());
        ASSERT_TRUE(other.wait());
    }
    // 33 different texts have been asked by now, and the cache holds 32.
    EXPECT_EQ(client->cachedQueries(), 32);
    Answer<std::optional<QList<double>>> evicted;
    client->embedQuery(QStringLiteral("hello world"), evicted.sink());
    ASSERT_TRUE(evicted.wait());
    // The script saw the text twice: at the first request and again after the eviction. The hit
    // between them did not reach it.
    EXPECT_EQ(lines("embedded").count(QStringLiteral("hello world")), 2);
}

TEST_F(SidecarTest, AnEmbedTimeOutStopsTheServerSoALateReplyCannotAnswerTheNextText)
{
    setMode("embed_mode", "silent");
    Answer<std::optional<QList<double>>> late;
    client->embedQuery(QStringLiteral("first"), late.sink());
    // Makes sure the script holds the text before the time-out, as a late reply is possible only
    // then.
    ASSERT_TRUE(waitUntil([&] { return lines("embedded").size() == 1; }));
    scheduler.advance(30'000);
    // No wait is needed: a query has no one-shot fallback, so the time-out itself delivers the
    // empty answer during the advance.
    ASSERT_TRUE(late.came);
    EXPECT_FALSE(*late.value);
    EXPECT_FALSE(client->embedRunning());
    setMode("embed_mode", "ok");
    Answer<std::optional<QList<double>>> next;
    client->embedQuery(QStringLiteral("second"), next.sink());
    ASSERT_TRUE(next.wait());
    // The text second has 6 characters. An answer to first would have been [5, 1].
    EXPECT_EQ(*next.value, (QList<double>{6, 1}));
    // Two starts: the server stopped at the time-out and the one that took its place.
    EXPECT_EQ(starts(QStringLiteral("--speed")), 2);
}

TEST_F(SidecarTest, ModelsStatusDownloadPathAndPrune)
{
    Answer<bool> missing;
    client->checkModels(missing.sink());
    ASSERT_TRUE(missing.wait());
    EXPECT_FALSE(*missing.value); // exit 0 but "MISSING" in the output
    bool downloaded = false;
    client->downloadModels(true, [&] { downloaded = true; });
    ASSERT_TRUE(waitUntil([&] { return downloaded; }));
    // The client sets this flag itself when a download has ended; no further status check is
    // needed.
    EXPECT_TRUE(client->modelsReady);
    EXPECT_TRUE(lines("calls").contains(QStringLiteral("models download --label")));

    Answer<std::optional<QString>> path;
    client->modelsPath(path.sink());
    ASSERT_TRUE(path.wait());
    EXPECT_EQ(*path.value, dir.filePath(QStringLiteral("models")));
    Answer<qint64> pruned;
    client->pruneModels(pruned.sink());
    ASSERT_TRUE(pruned.wait());
    EXPECT_EQ(*pruned.value, 0); // an answer without "freed_bytes"
    Answer<std::optional<Json>> vectors;
    client->tagVectors(vectors.sink());
    ASSERT_TRUE(vectors.wait());
    ASSERT_TRUE(*vectors.value);
    EXPECT_EQ((**vectors.value)["dim"], 2);
}

TEST_F(SidecarTest, TagBindingSendsTheVocabularyAndSkipsAnEmptyRequest)
{
    Answer<std::optional<TagBoundResult>> none;
    client->boundTags({}, {}, false, none.sink());
    // With nothing emitted and no reconciling there is nothing to ask: the empty answer comes
    // inside the call and no process is started.
    ASSERT_TRUE(none.came);
    EXPECT_FALSE(*none.value);
    EXPECT_TRUE(lines("calls").isEmpty());

    Answer<std::optional<TagBoundResult>> bound;
    client->boundTags({TagVocabRow{QStringLiteral("finance"), 3, {1.0, 0.0}}}, {QStringLiteral("Money")}, false,
                      bound.sink());
    ASSERT_TRUE(bound.wait());
    ASSERT_TRUE(*bound.value);
    EXPECT_EQ((*bound.value)->mapping.value(QStringLiteral("Money")), "finance");
    // hiking was not in the request. Tags the engine adds in its reply are passed on with their
    // vectors.
    EXPECT_EQ((*bound.value)->added.value(QStringLiteral("hiking")), (QList<double>{0, 1}));
    QFile input(dir.filePath(QStringLiteral("bound_input")));
    ASSERT_TRUE(input.open(QIODevice::ReadOnly));
    // The exact bytes on the script's input: the keys stand in the order tag, count, vec, not
    // sorted as in a classify request, and whole numbers keep their decimal as 1.0.
    EXPECT_EQ(input.readAll(), R"({"vocabulary":[{"tag":"finance","count":3,"vec":[1.0,0.0]}],"emitted":["Money"]})");

    Answer<std::optional<TagBoundResult>> reconciled;
    // The same empty lists as above, but with reconcile set the request is sent.
    client->boundTags({}, {}, true, reconciled.sink());
    ASSERT_TRUE(reconciled.wait());
    EXPECT_EQ(lines("calls").last(), "tags bound --compact --reconcile");
}

TEST_F(SidecarTest, AnEngineThatDoesNotStartAnswersEmpty)
{
    // A client of its own, with a path at which no file exists. Each kind of call must still run
    // its callback, or its caller would wait for ever.
    MullSidecar missing(dir.filePath(QStringLiteral("no-such-engine")), scheduler);
    Answer<std::optional<MullResult>> classified;
    missing.classifyText(QStringLiteral("x"), false, true, true, classified.sink());
    ASSERT_TRUE(classified.wait());
    EXPECT_FALSE(*classified.value);
    Answer<std::optional<QList<double>>> embedded;
    missing.embedQuery(QStringLiteral("x"), embedded.sink());
    ASSERT_TRUE(embedded.wait());
    EXPECT_FALSE(*embedded.value);
    Answer<bool> status;
    missing.checkModels(status.sink());
    ASSERT_TRUE(status.wait());
    EXPECT_FALSE(*status.value);
}

TEST(SidecarLocate, OnlyAnExecutableThatOthersCannotWriteIsUsed)
{
    QTemporaryDir dir;
    const QString engine = dir.filePath(QStringLiteral("mull"));
    // An override left in the environment would win over the folder searched here.
    qunsetenv("VEMBA_MULL_PATH");
    EXPECT_FALSE(MullSidecar::locate(dir.path()));
    ASSERT_TRUE(QFile::copy(QStringLiteral(FAKE_MULL), engine));
    // The permissions are set outright because a copied file takes those of its source. Group
    // members may read and run the file but not write it, and that is accepted.
    QFile::setPermissions(engine, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                      QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    EXPECT_EQ(MullSidecar::locate(dir.path()), engine);
    // Adds the group's write permission and nothing else, so the refusal can have no other cause.
    // The next case does the same for all other users.
    QFile::setPermissions(engine, QFile::permissions(engine) | QFileDevice::WriteGroup);
    EXPECT_FALSE(MullSidecar::locate(dir.path()));
    QFile::setPermissions(engine, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOther);
    EXPECT_FALSE(MullSidecar::locate(dir.path()));

    // The override names one file; nothing above the install folder is looked at.
    QTemporaryDir other;
    EXPECT_FALSE(MullSidecar::locate(other.path()));
    qputenv("VEMBA_MULL_PATH", QByteArray(FAKE_MULL));
    // The folder passed in is empty, so the path found can come only from the variable.
    EXPECT_EQ(MullSidecar::locate(other.path()), QStringLiteral(FAKE_MULL));
    qunsetenv("VEMBA_MULL_PATH");
}

TEST(MullResultParsing, KeysTypesAndDefaults)
{
    // Also carries keys the checks do not look at, category and labels among them, which must not
    // make the parse fail.
    const auto full = MullResult::fromJson(*parseJson(std::string(
        R"({"vemba_tags":["a"],"label_tags":["b"],"extracted_text":"t","caption":"c","preview":"p",)"
        R"("embeddings":{"text":{"vector":[1,2],"chunks":[[3],[4]]}},"category":{"primary":"x"},"labels":[]})")));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->labelTags, QStringList{"b"});
    EXPECT_EQ(full->caption, "c");
    EXPECT_EQ(full->chunks, (QList<QList<double>>{{3}, {4}}));
    // An empty object is a valid result: the lists and the preview are empty, while the text and
    // the vector are absent, so a caller can tell nothing found from an empty text.
    const auto empty = MullResult::fromJson(Json::object());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->tags.isEmpty());
    EXPECT_EQ(empty->preview, "");
    EXPECT_FALSE(empty->extractedText);
    EXPECT_FALSE(empty->vector);
    // A known key of the wrong type refuses the whole result; the field is not just left out. This
    // reaches into nested values, such as a string inside the vector.
    for (const char* bad : {R"({"vemba_tags":"a"})", R"({"preview":3})", R"({"embeddings":{"text":{"vector":["x"]}}})",
                            R"({"embeddings":[]})"})
        EXPECT_FALSE(MullResult::fromJson(*parseJson(std::string(bad)))) << bad;
    EXPECT_FALSE(TagBoundResult::fromJson(*parseJson(std::string(R"({"mapping":{"a":1}})"))));
    // An added tag without its vector is refused along with the whole reply.
    EXPECT_FALSE(TagBoundResult::fromJson(*parseJson(std::string(R"({"added":[{"tag":"a"}]})"))));
}

} // namespace
