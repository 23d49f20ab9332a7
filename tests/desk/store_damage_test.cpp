// Damage the file's own check does not see, and a write lock another process holds: a
// copy is still stored, the search tables are made again from the items, and the
// controller's thread never waits out the lock.
#include "capture_test_support.h"
#include "desk/store_worker.h"

#include <sqlite3.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

// Another process's connection to the store, speaking plain SQL.
class OtherConnection {
  public:
    explicit OtherConnection(const QString& path) { sqlite3_open(QFile::encodeName(path).constData(), &m_db); }
    ~OtherConnection() { sqlite3_close(m_db); }
    OtherConnection(const OtherConnection&) = delete;
    OtherConnection& operator=(const OtherConnection&) = delete;

    bool exec(const char* sql)
    {
        char* error = nullptr;
        const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &error);
        if (rc != SQLITE_OK)
            ADD_FAILURE() << sql << ": " << (error ? error : "");
        sqlite3_free(error);
        return rc == SQLITE_OK;
    }

  private:
    sqlite3* m_db = nullptr;
};

} // namespace

class StoreDamageTest : public CaptureTest {
  protected:
    QStringList foundBy(const QString& query)
    {
        desk->setQuery(query, Scope::all, std::nullopt, std::nullopt, SortMode::newest);
        QStringList contents;
        for (const Vemba& v : desk->visible())
            contents << v.content.value_or(QString());
        return contents;
    }

    // The four copies that the worker's tests edit, pick and move, by their text.
    QHash<QString, Vemba> fourCopies(LocalDeskRepo& d)
    {
        for (const char* text : {"moved into the vault", "given a title", "deleted", "picked"})
            EXPECT_TRUE(d.captureText(QString::fromLatin1(text)));
        QHash<QString, Vemba> by;
        for (const Vemba& v : rows())
            by.insert(v.content.value_or(QString()), v);
        return by;
    }

    // A copy, the damage done by another connection, then another copy: both are found.
    void copyAfterDamage(const char* sql)
    {
        LocalDeskRepo& d = start();
        ASSERT_TRUE(d.captureText(QStringLiteral("alpha words copied before")));
        OtherConnection(path("vembas.db")).exec(sql);

        EXPECT_TRUE(d.captureText(QStringLiteral("bravo words copied after")));
        EXPECT_EQ(foundBy(QStringLiteral("bravo")), QStringList{"bravo words copied after"});
        EXPECT_EQ(foundBy(QStringLiteral("alpha")), QStringList{"alpha words copied before"});
        EXPECT_EQ(rows().size(), 2);
    }
};

TEST_F(StoreDamageTest, CopyAfterARecordOfTheSearchTableWasGarbledIsStoredAndFound)
{
    copyAfterDamage("UPDATE vembas_fts_data SET block = randomblob(40) WHERE id = 10");
}

TEST_F(StoreDamageTest, CopyAfterTheSearchTablesVersionRowChangedIsStoredAndFound)
{
    copyAfterDamage("UPDATE vembas_fts_config SET v = 5 WHERE k = 'version'");
}

TEST_F(StoreDamageTest, CopyAfterTheSearchTablesRecordsWereDroppedIsStoredAndFound)
{
    copyAfterDamage("DROP TABLE vembas_fts_data");
}

TEST_F(StoreDamageTest, BackgroundReadsThatMeetDamagedSegmentsHaveTheTablesMadeAgain)
{
    DeskPreferences prefs;
    ASSERT_TRUE(prefs.writeFile(path("prefs.json")));
    {
        auto db = store();
        for (int i = 0; i < 300; ++i)
            db->upsert(textItem(uuidV4(), 1'600'000'000 + i,
                                QStringLiteral("charlie note number %1%2").arg(i).arg(i % 3 ? "" : " delta")));
    }
    makeDesk().setBackgroundReads(true);
    desk->load();
    scheduler.advance(kSettleMs);
    ASSERT_TRUE(settleEvents([&] { return !desk->visible().isEmpty(); }));
    OtherConnection(path("vembas.db"))
        .exec("UPDATE vembas_fts_data SET block = randomblob(length(block)) WHERE id > 10");

    // The reader meets the damage; the controller makes the tables again and asks anew.
    desk->setQuery(QStringLiteral("delta"), Scope::all, std::nullopt, std::nullopt, SortMode::newest);
    auto onlyDelta = [&] {
        const QList<Vemba> shown = desk->visible();
        if (shown.isEmpty())
            return false;
        for (const Vemba& v : shown)
            if (!v.content.value_or(QString()).endsWith(QStringLiteral(" delta")))
                return false;
        return true;
    };
    EXPECT_TRUE(settleEvents([&] {
        scheduler.advance(0);
        return onlyDelta();
    })) << "shown "
        << desk->visible().size();
}

TEST_F(StoreDamageTest, CopyWhileAnotherProcessHoldsTheWriteLockIsStoredOnceItIsReleased)
{
    LocalDeskRepo& d = start();
    d.setStoreWorker(threadStoreWorker(path("vembas.db"), desk.get()));
    QStringList failures;
    d.onCaptureFailed = [&](const QString& error) { failures << error; };
    ASSERT_TRUE(d.captureText(QStringLiteral("copied before the lock")));

    OtherConnection other(path("vembas.db"));
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    // The write that would wait out the busy time-out here goes to the worker instead.
    bool made = true;
    EXPECT_NO_THROW(made = d.captureText(QStringLiteral("copied under the lock")));
    EXPECT_FALSE(made);
    EXPECT_TRUE(d.captureUnderWay());
    EXPECT_FALSE(d.captureText(QStringLiteral("copied next, still under the lock")));
    ASSERT_TRUE(other.exec("COMMIT"));

    EXPECT_TRUE(settleEvents([&] { return rows().size() == 3; }));
    EXPECT_TRUE(failures.isEmpty()) << failures.join(", ").toStdString();
    QStringList contents;
    for (const Vemba& v : rows())
        contents << v.content.value_or(QString());
    contents.sort();
    EXPECT_EQ(contents,
              (QStringList{"copied before the lock", "copied next, still under the lock", "copied under the lock"}));
}

TEST_F(StoreDamageTest, EditsPicksAndMovesWhileAnotherProcessHoldsTheWriteLockAreSavedOnceItIsReleased)
{
    LocalDeskRepo& d = start([](DeskPreferences& p) { p.personalRank = true; });
    d.setStoreWorker(threadStoreWorker(path("vembas.db"), desk.get()));
    const QHash<QString, Vemba> by = fourCopies(d);
    const QString picked = by.value("picked").uid;
    const double usedBefore = peek->useFactors({picked}, nowSecs()).value(picked, 0);

    OtherConnection other(path("vembas.db"));
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    // Each would wait out the busy time-out here and then fail; the worker takes them.
    EXPECT_NO_THROW(d.promote(by.value("moved into the vault"), true));
    EXPECT_NO_THROW(d.updateMeta(by.value("given a title"), {QStringLiteral("mine")}, QStringLiteral("A title"),
                                 std::nullopt, std::nullopt, std::nullopt));
    EXPECT_NO_THROW(d.deleteItem(by.value("deleted")));
    EXPECT_NO_THROW(d.putOnClipboard(by.value("picked")));
    EXPECT_EQ(clipboardText(), QByteArray("picked"));
    EXPECT_FALSE(row(by.value("moved into the vault").uid).promoted) << "nothing written under the lock";
    ASSERT_TRUE(other.exec("COMMIT"));

    // The worker writes them in the order they were made: the pick is the last.
    EXPECT_TRUE(settleEvents([&] { return peek->useFactors({picked}, nowSecs()).value(picked, 0) != usedBefore; }));
    EXPECT_EQ(rows().size(), 3);
    EXPECT_TRUE(row(by.value("moved into the vault").uid).promoted);
    const Vemba titled = row(by.value("given a title").uid);
    EXPECT_EQ(titled.title, QStringLiteral("A title"));
    EXPECT_EQ(titled.userTags, QStringList{QStringLiteral("mine")});
    EXPECT_FALSE(peek->getByUid(by.value("deleted").uid));
}

TEST_F(StoreDamageTest, TagRenamesAndDeletionsWhileAnotherProcessHoldsTheWriteLockAreSavedOnceItIsReleased)
{
    LocalDeskRepo& d = start();
    d.setStoreWorker(threadStoreWorker(path("vembas.db"), desk.get()));
    const QHash<QString, Vemba> by = fourCopies(d);
    d.updateMeta(by.value("given a title"), {QStringLiteral("work"), QStringLiteral("old")}, std::nullopt,
                 std::nullopt, std::nullopt, std::nullopt);
    d.addCustomTag(QStringLiteral("work"));
    ASSERT_EQ(row(by.value("given a title").uid).userTags, (QStringList{"work", "old"}));

    OtherConnection other(path("vembas.db"));
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    // Each would wait out the busy time-out on the controller's thread and then fail.
    EXPECT_NO_THROW(d.renameTag(QStringLiteral("work"), QStringLiteral("job"), true));
    EXPECT_NO_THROW(d.deleteTag(QStringLiteral("old"), true));
    EXPECT_EQ(row(by.value("given a title").uid).userTags, (QStringList{"work", "old"})) << "nothing written under the lock";
    ASSERT_TRUE(other.exec("COMMIT"));

    EXPECT_TRUE(settleEvents([&] { return row(by.value("given a title").uid).userTags == QStringList{"job"}; }))
        << row(by.value("given a title").uid).userTags.join(u',').toStdString();
    EXPECT_EQ(d.customTags(), QStringList{"job"});
}

TEST_F(StoreDamageTest, EditsAndPicksQueuedForTheWorkerAreSavedWhenTheAppQuits)
{
    LocalDeskRepo& d = start([](DeskPreferences& p) { p.personalRank = true; });
    d.setStoreWorker(threadStoreWorker(path("vembas.db"), desk.get()));
    const QHash<QString, Vemba> by = fourCopies(d);
    const QString picked = by.value("picked").uid;
    const double usedBefore = peek->useFactors({picked}, nowSecs()).value(picked, 0);

    OtherConnection other(path("vembas.db"));
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    // The first waits on the worker for the lock; the others are queued behind it there.
    d.promote(by.value("moved into the vault"), true);
    d.updateMeta(by.value("given a title"), {QStringLiteral("mine")}, QStringLiteral("A title"), std::nullopt,
                 std::nullopt, std::nullopt);
    d.deleteItem(by.value("deleted"));
    d.putOnClipboard(by.value("picked"));
    ASSERT_TRUE(other.exec("COMMIT"));

    // Quit at once, before any of the worker's answers came back.
    desk.reset();

    const std::unique_ptr<VembaDb> db = store();
    EXPECT_TRUE(db->getByUid(by.value("moved into the vault").uid).value_or(Vemba()).promoted);
    EXPECT_EQ(db->getByUid(by.value("given a title").uid).value_or(Vemba()).title, QStringLiteral("A title"));
    EXPECT_FALSE(db->getByUid(by.value("deleted").uid));
    EXPECT_NE(db->useFactors({picked}, nowSecs()).value(picked, 0), usedBefore);
}

// What the controller does after a write the worker made (removing a deleted picture's
// file, asking for a promoted item's caption) holds when the app quits before taking the
// worker's answer.
TEST_F(StoreDamageTest, WhatFollowsWritesQueuedForTheWorkerIsDoneWhenTheAppQuits)
{
    LocalDeskRepo& d = start([](DeskPreferences& p) { p.richCaptions = true; });
    d.setStoreWorker(threadStoreWorker(path("vembas.db"), desk.get()));
    ASSERT_TRUE(d.captureImage(pngBytes(4, 3)));
    const Vemba deleted = only();
    ASSERT_TRUE(d.captureImage(pngBytes(5, 3)));
    Vemba promoted;
    for (const Vemba& v : rows())
        if (v.uid != deleted.uid)
            promoted = v;
    ASSERT_TRUE(promoted.blobKey);
    peek->setEnrichLevel(promoted.uid, 3); // analysed before the move into the Vault
    ASSERT_EQ(blobFiles().size(), 2);

    OtherConnection other(path("vembas.db"));
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    d.deleteItem(deleted);
    d.promote(promoted, true);
    ASSERT_TRUE(other.exec("COMMIT"));

    // Quit at once, before any of the worker's answers came back.
    desk.reset();

    const std::unique_ptr<VembaDb> db = store();
    EXPECT_FALSE(db->getByUid(deleted.uid));
    EXPECT_EQ(blobFiles(), QStringList{*promoted.blobKey});
    EXPECT_TRUE(db->getByUid(promoted.uid).value_or(Vemba()).promoted);
    EXPECT_EQ(db->enrichLevelOf(promoted.uid), 0) << "its caption is asked for";
}

// A picture whose write waited for the lock on the worker, and failed because the app
// quit while another process still held it, leaves no file behind.
TEST_F(StoreDamageTest, PictureTheWorkerCouldNotStoreBeforeTheAppQuitLeavesNoFile)
{
    LocalDeskRepo& d = start();
    // The lock is kept through the quit: its wait for it need not last.
    d.setStoreWorker(threadStoreWorker(path("vembas.db"), desk.get(), 0));
    OtherConnection other(path("vembas.db"));
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    EXPECT_FALSE(d.captureImage(pngBytes(4, 3))) << "the item comes later, from the worker";
    ASSERT_TRUE(d.captureUnderWay());

    desk.reset();
    ASSERT_TRUE(other.exec("COMMIT"));

    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(blobFiles().isEmpty());
}

// Undoing a deletion the worker has not made yet: the picture's file is there afterwards.
TEST_F(StoreDamageTest, UndoOfADeletionStillOnTheWorkerKeepsThePicturesFile)
{
    LocalDeskRepo& d = start();
    d.setStoreWorker(threadStoreWorker(path("vembas.db"), desk.get()));
    ASSERT_TRUE(d.captureImage(pngBytes(4, 3)));
    const Vemba photo = only();
    const std::optional<QByteArray> bytes = d.snapshotBlob(photo);
    ASSERT_TRUE(bytes);

    OtherConnection other(path("vembas.db"));
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    d.deleteItem(photo);
    d.restore(photo, bytes);
    ASSERT_TRUE(other.exec("COMMIT"));
    desk.reset();

    const std::unique_ptr<VembaDb> db = store();
    ASSERT_TRUE(db->getByUid(photo.uid));
    EXPECT_EQ(blobFiles(), QStringList{*photo.blobKey});
}
