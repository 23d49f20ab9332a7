// Very large texts are tagged, indexed and stored by a worker with its own connection,
// while the controller's thread stays free: the item is whole and found by its words,
// copies made meanwhile are stored without waiting for it, and a refused write fails
// that capture alone.
#include "capture_test_support.h"
#include "desk/held_store_worker.h"
#include "search/heuristic_tags.h"
#include "store/vemba_db.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <atomic>

using namespace vemba;
using namespace vemba::testing;

namespace {

// Lines of ordinary text up to `chars`, ending with a word found nowhere else.
QString largeText(qsizetype chars, const QString& lastWord)
{
    QString out = QStringLiteral("TODO: check the figures below\n");
    for (int n = 0; out.size() < chars; ++n)
        out += QStringLiteral("line %1 of the quarterly notes, see https://example.org/q/%1\n").arg(n);
    return out + lastWord;
}

} // namespace

class CaptureBackgroundTest : public CaptureTest {
  protected:
    LocalDeskRepo& startWithWorker(const std::function<void(DeskPreferences&)>& tweak = {})
    {
        LocalDeskRepo& d = start(tweak);
        auto held = std::make_unique<HeldStoreWorker>(path("vembas.db"));
        worker = held.get();
        d.setStoreWorker(std::move(held));
        d.onCaptureFailed = [this](const QString& error) { failures << error; };
        return d;
    }

    QStringList foundBy(const QString& query)
    {
        desk->setQuery(query, Scope::all, std::nullopt, std::nullopt, SortMode::newest);
        QStringList uids;
        for (const Vemba& v : desk->visible())
            uids << v.uid;
        return uids;
    }

    HeldStoreWorker* worker = nullptr;
    QStringList failures;
};

TEST_F(CaptureBackgroundTest, LargeTextIsStoredByTheWorkerWholeAndFoundByItsLastWord)
{
    LocalDeskRepo& d = startWithWorker();
    const QString big = largeText(LocalDeskRepo::backgroundTextChars * 4, QStringLiteral("zanzibarquokka"));
    const int before = notifications;

    EXPECT_FALSE(d.captureText(big + "\n\n", Source::clipboard, QStringLiteral("editor")))
        << "the item comes later, from the worker";
    EXPECT_TRUE(d.captureUnderWay());
    EXPECT_EQ(worker->pending(), 1);
    // Copies meanwhile do not wait for its tagging and indexing: they are stored at once.
    EXPECT_TRUE(d.captureText(QStringLiteral("copied while it was stored")));
    EXPECT_TRUE(d.captureImage(pngBytes(3, 3)));
    EXPECT_EQ(rows().size(), 2);
    EXPECT_EQ(worker->pending(), 1);
    EXPECT_TRUE(d.captureUnderWay());

    worker->runNext();
    EXPECT_FALSE(d.captureUnderWay());
    const QList<Vemba> all = rows();
    ASSERT_EQ(all.size(), 3);
    auto withKind = [&](Kind kind, bool large) {
        for (const Vemba& v : all)
            if (v.kind == kind && (kind != Kind::string || (v.byteSize > 1000) == large))
                return v;
        return Vemba();
    };
    const Vemba stored = withKind(Kind::string, true);
    EXPECT_EQ(stored.content, big) << "whole, without its trailing blank lines";
    EXPECT_EQ(stored.byteSize, big.toUtf8().size());
    EXPECT_EQ(stored.tags, detectTags(big) << QStringLiteral("editor"));
    EXPECT_EQ(stored.preview, QStringLiteral("TODO: check the figures below"));
    EXPECT_EQ(withKind(Kind::string, false).content, QStringLiteral("copied while it was stored"));
    EXPECT_FALSE(withKind(Kind::photo, false).uid.isEmpty());
    EXPECT_GT(notifications, before);
    EXPECT_EQ(foundBy(QStringLiteral("zanzibarquokka")), QStringList{stored.uid});
    EXPECT_TRUE(failures.isEmpty());
}

// The copy stored while the large one waited was made after it: within their second it is
// still the newer, whether the large one is new or an item copied again.
TEST_F(CaptureBackgroundTest, ACopyStoredWhileALargeOneWaitedStaysTheNewerWithinTheirSecond)
{
    LocalDeskRepo& d = startWithWorker();
    const QString big = largeText(LocalDeskRepo::backgroundTextChars, QStringLiteral("end"));
    for (const QString& small : {QStringLiteral("copied just after alpaca"), QStringLiteral("copied after it again ocelot")}) {
        SCOPED_TRACE(small.toStdString());
        advanceSecs(60);
        d.captureText(big);
        ASSERT_TRUE(d.captureText(small));
        worker->runNext();
        // Putting them back in order is the worker's too: moving a row indexes it again.
        ASSERT_EQ(worker->pending(), 1);
        worker->runNext();
        const QList<Vemba> all = rows();
        ASSERT_EQ(all.size(), small.endsWith(QStringLiteral("alpaca")) ? 2 : 3);
        EXPECT_EQ(all.at(0).content, small);
        EXPECT_EQ(all.at(1).content, big);
        EXPECT_EQ(all.at(0).createdAt, all.at(1).createdAt) << "one second";
        EXPECT_EQ(foundBy(QString()).value(0), all.at(0).uid) << "first in the list";
        EXPECT_EQ(foundBy(small.section(u' ', -1)), QStringList{all.at(0).uid}) << "its index rows moved with it";
    }
}

TEST_F(CaptureBackgroundTest, LargeTextCopiedAgainTouchesItsItemWithoutATwin)
{
    LocalDeskRepo& d = startWithWorker();
    const QString big = largeText(LocalDeskRepo::backgroundTextChars, QStringLiteral("end"));
    d.captureText(big);
    worker->runNext();
    ASSERT_TRUE(d.captureText(QStringLiteral("something else")));
    advanceSecs(60);

    d.captureText(big);
    worker->runNext();
    const QList<Vemba> all = rows();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all.first().content, big) << "moved to the top";
    EXPECT_EQ(all.first().createdAt, nowSecs());
}

TEST_F(CaptureBackgroundTest, RefusedBackgroundWriteIsReportedAndTheSameTextIsTakenLater)
{
    LocalDeskRepo& d = startWithWorker();
    ASSERT_TRUE(d.captureText(QStringLiteral("kept before")));
    sql::Status status;
    sql::Connection raw = sql::Connection::open(path("vembas.db"), &status);
    ASSERT_TRUE(status.ok());
    const QString big = largeText(LocalDeskRepo::backgroundTextChars, QStringLiteral("end"));
    // A trigger refuses new rows the way a full disk does.
    ASSERT_TRUE(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON vembas "
                         "BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END")
                    .ok());
    d.captureText(big);
    worker->runNext();
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.first().contains(QStringLiteral("full"))) << failures.first().toStdString();
    EXPECT_FALSE(d.captureUnderWay());
    EXPECT_EQ(rows().size(), 1);

    ASSERT_TRUE(raw.exec("DROP TRIGGER refuse").ok());
    d.captureText(big);
    ASSERT_EQ(worker->pending(), 1) << "the refused text was forgotten, so it is taken again";
    worker->runNext();
    EXPECT_EQ(rows().size(), 2);
}

TEST_F(CaptureBackgroundTest, ThreadWorkerStoresALargeTextAndAnswersOnTheControllersThread)
{
    LocalDeskRepo& d = start();
    d.useStoreWorker();
    const QString big = largeText(LocalDeskRepo::backgroundTextChars * 8, QStringLiteral("wombatfinale"));
    QSignalSpy changed(&d, &LocalDeskRepo::changed);
    d.captureText(big);
    ASSERT_TRUE(d.captureUnderWay());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !d.captureUnderWay(); }, 60'000));
    EXPECT_GE(changed.size(), 1);
    EXPECT_EQ(only().content, big);
    EXPECT_EQ(foundBy(QStringLiteral("wombatfinale")).size(), 1);
}

TEST_F(CaptureBackgroundTest, LargeTextOverTheLimitInUtf8IsRefusedByTheWorkersCount)
{
    LocalDeskRepo& d = startWithWorker([](DeskPreferences& p) { p.maxItemMb = 1; });
    // Fewer UTF-16 units than the limit has bytes, but three bytes each in UTF-8.
    const QString euros(400'000, QChar(0x20AC));
    d.captureText(euros);
    EXPECT_TRUE(tooLarge.isEmpty());
    worker->runNext();
    EXPECT_EQ(tooLarge, QList<int>{1});
    EXPECT_TRUE(rows().isEmpty());
    d.captureText(euros);
    EXPECT_EQ(worker->pending(), 0) << "the refused text stays in the dedupe memory";
}

TEST_F(CaptureBackgroundTest, HugeTextsListRowCarriesItsStartWhilePasteEditAndUndoTakeTheWhole)
{
    LocalDeskRepo& d = startWithWorker();
    // Two-byte characters after one one-byte one: the cut falls inside a character
    // unless it backs off to the one before.
    const QString big = QLatin1Char('a') + QString(VembaDb::listTextBytes * 2, QChar(0xE9)) + QStringLiteral(" fin");
    d.captureText(big);
    worker->runNext();
    advanceSecs(1);
    ASSERT_TRUE(d.captureText(QStringLiteral("a small one")));
    d.setQuery(QString(), Scope::all, std::nullopt, std::nullopt, SortMode::newest);
    ASSERT_EQ(d.visible().size(), 2);
    EXPECT_FALSE(d.visible().at(0).contentCut);
    EXPECT_TRUE(d.visible().at(0).content == QStringLiteral("a small one"));

    const Vemba listed = d.visible().at(1);
    EXPECT_TRUE(listed.contentCut);
    ASSERT_TRUE(listed.content);
    EXPECT_EQ(listed.content->size(), VembaDb::listTextBytes / 2) << "whole characters only";
    EXPECT_TRUE(big.startsWith(*listed.content));
    const Vemba pinned = peek->byUids({listed.uid}, true).value(0);
    EXPECT_TRUE(pinned.contentCut);
    EXPECT_TRUE(pinned.content == listed.content);

    // Everything that uses the text takes it whole.
    EXPECT_TRUE(d.textOf(listed) == big);
    EXPECT_TRUE(d.whole(listed).content == big);
    EXPECT_FALSE(d.whole(listed).contentCut);
    d.putOnClipboard(listed);
    EXPECT_TRUE(platform.clipboardText() == big);
    d.promote(listed, true);
    EXPECT_TRUE(row(listed.uid).promoted);
    EXPECT_TRUE(row(listed.uid).content == big);

    // A list row is never written back as the item.
    EXPECT_THROW(peek->upsert(listed, false, false), StoreError);
    EXPECT_TRUE(row(listed.uid).content == big);

    // The undo of a delete brings back what the popup kept: the whole item.
    const Vemba kept = d.whole(listed);
    d.deleteItem(listed);
    d.restore(kept, std::nullopt);
    EXPECT_TRUE(row(listed.uid).content == big);
    EXPECT_TRUE(failures.isEmpty());
}

// Analysis takes a huge text up again after its capture on the controller's thread: it
// reads only as much as holds the start the engine reads, never less, whatever the
// characters' widths in UTF-8.
TEST(HugeTextForAnalysis, ReadsJustTheStartTheEngineReads)
{
    auto db = VembaDb::memory();
    constexpr qsizetype kUnits = 1000;
    const QString wide = QString::fromUtf8("\xf0\x9f\x98\x80 \xe2\x82\xac caf\xc3\xa9 ");
    QString text;
    while (text.size() < kUnits * 5)
        text += wide;
    Vemba item;
    item.uid = QStringLiteral("huge");
    item.kind = Kind::string;
    item.content = text;
    item.preview = text.left(20);
    item.byteSize = text.toUtf8().size();
    db->upsert(item, false, false);

    const QList<Vemba> enrich = db->needingEnrich(3, kUnits);
    ASSERT_EQ(enrich.size(), 1);
    EXPECT_TRUE(enrich[0].contentCut);
    ASSERT_TRUE(enrich[0].content);
    EXPECT_GE(enrich[0].content->size(), kUnits);
    EXPECT_LT(enrich[0].content->size(), text.size());
    EXPECT_EQ(enrich[0].content->left(kUnits), text.left(kUnits));
    EXPECT_EQ(db->needingEnrich(3).first().content, text) << "without a limit the whole text";
}

namespace {

// The thread worker, counting the jobs it ran to their end.
class CountingWorker final : public StoreWorker {
  public:
    CountingWorker(std::unique_ptr<StoreWorker> inner, std::atomic<int>& ran) : m_inner(std::move(inner)), m_ran(ran)
    {
    }
    void post(std::function<void(VembaDb&)> job, Done done) override
    {
        m_inner->post(
            [job = std::move(job), &ran = m_ran](VembaDb& db) {
                job(db);
                ++ran;
            },
            std::move(done));
    }
    bool stopping() const override { return m_inner->stopping(); }
    int lockTurnMs() const override { return m_inner->lockTurnMs(); }
    bool mayWaitForLock() const override { return m_inner->mayWaitForLock(); }

  private:
    std::unique_ptr<StoreWorker> m_inner;
    std::atomic<int>& m_ran;
};

} // namespace

// Quitting while a copy whose write met another process's lock waits on the worker: the
// copies made after it, very large ones among them, follow it onto the worker instead of
// being stored on the controller's thread, and are in the store after the restart, in
// the order they were made.
TEST_F(CaptureBackgroundTest, CopiesWaitingBehindALockedOneAreStoredByTheWorkerWhenTheAppQuits)
{
    LocalDeskRepo& d = start();
    std::atomic<int> ran{0};
    d.setStoreWorker(std::make_unique<CountingWorker>(threadStoreWorker(path("vembas.db"), desk.get()), ran));
    d.onCaptureFailed = [this](const QString& error) { failures << error; };
    const QString big = largeText(LocalDeskRepo::backgroundTextChars * 8, QStringLiteral("quitfinale"));
    const QString second = largeText(LocalDeskRepo::backgroundTextChars * 4, QStringLiteral("secondfinale"));
    const QByteArray picture = pngBytes(1920, 1080, QByteArray(4 << 20, 'p'));
    sql::Status status;
    sql::Connection other = sql::Connection::open(path("vembas.db"), &status);
    ASSERT_TRUE(status.ok());
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE").ok());
    EXPECT_FALSE(d.captureText(QStringLiteral("first small copy"))) << "it goes to the worker";
    ASSERT_TRUE(d.captureUnderWay());
    // The worker's answer comes through this thread's event loop, which does not run
    // here: however soon the lock is free, these copies wait for it.
    d.captureText(big);
    d.captureImage(picture);
    d.captureText(second);
    d.captureText(QStringLiteral("second small copy"));
    ASSERT_TRUE(other.exec("COMMIT").ok());

    desk.reset();

    EXPECT_EQ(ran, 6) << "every copy was stored by the worker, and a last job kept their order";
    const QList<Vemba> all = store()->allRows();
    QStringList made; // oldest first
    for (auto it = all.crbegin(); it != all.crend(); ++it)
        made << (it->kind == Kind::photo ? QStringLiteral("photo") : it->content.value_or(QString()).left(20));
    const QStringList expected{QStringLiteral("first small copy"), big.left(20), QStringLiteral("photo"),
                               second.left(20), QStringLiteral("second small copy")};
    EXPECT_EQ(made.join(QStringLiteral(" | ")), expected.join(QStringLiteral(" | ")));
    ASSERT_EQ(all.size(), 5);
    EXPECT_EQ(all.at(3).content, big) << "whole";
    EXPECT_EQ(all.at(1).content, second) << "whole";
    ASSERT_EQ(blobFiles().size(), 1);
    QFile file(blobPath(blobFiles().first()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), picture);
    EXPECT_TRUE(failures.isEmpty());
}

// Quitting before the large one's answer came back: the copy stored while it waited is
// still the newer of their second after the restart.
TEST_F(CaptureBackgroundTest, ACopyStoredWhileALargeOneWaitedStaysTheNewerAfterTheAppQuits)
{
    LocalDeskRepo& d = start();
    d.setStoreWorker(threadStoreWorker(path("vembas.db"), desk.get()));
    const QString big = largeText(LocalDeskRepo::backgroundTextChars * 8, QStringLiteral("quitfinale"));
    d.captureText(big);
    d.captureText(QStringLiteral("copied just after"));

    desk.reset();

    const QList<Vemba> all = store()->allRows();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all.at(0).content, QStringLiteral("copied just after"));
    EXPECT_EQ(all.at(1).content, big);
}
