// Captures against a store that refuses, waits or is partly damaged, and settings that
// could prune the whole history: one capture fails, nothing stored before is touched,
// and the controller goes on.
#include "capture_test_support.h"
#include "store/vemba_db.h"

#include <chrono>
#include <sqlite3.h>
#include <thread>
#include <unistd.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

// A failed open is recorded as a test failure, but the connection is returned all the same.
sql::Connection rawConnection(const QString& path)
{
    sql::Status status;
    sql::Connection c = sql::Connection::open(path, &status);
    EXPECT_TRUE(status.ok()) << status.message.toStdString();
    return c;
}

} // namespace

// Adds a second connection to the controller's own database file, through which a test can make
// the store refuse writes behind the controller's back.
class CaptureFaultsTest : public CaptureTest {
  protected:
    // Every new row is refused the way a full disk refuses it, until `allowWrites`.
    void refuseWrites()
    {
        // The trigger is part of the database itself, so it binds the controller's connection too.
        // It fires before the insert, and its error reaches the capture as a StoreError.
        ASSERT_TRUE(raw()
                        .exec("CREATE TRIGGER refuse BEFORE INSERT ON vembas "
                              "BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END")
                        .ok());
    }
    void allowWrites() { ASSERT_TRUE(raw().exec("DROP TRIGGER refuse").ok()); }

    sql::Connection& raw()
    {
        // Opened on first use and then kept, so refusing and allowing writes share one connection.
        if (!m_raw.isOpen())
            m_raw = rawConnection(path("vembas.db"));
        return m_raw;
    }

    sql::Connection m_raw;
};

TEST_F(CaptureFaultsTest, RefusedWriteFailsThatCaptureAloneAndTheSameContentIsTakenLater)
{
    LocalDeskRepo& d = start();
    ASSERT_TRUE(d.captureText("kept before"));
    refuseWrites();

    EXPECT_THROW(d.captureText("lost for now"), StoreError);
    const QByteArray png = pngBytes(4, 4);
    EXPECT_THROW(d.captureImage(png), StoreError);
    EXPECT_THROW(d.captureFile("/tmp/report.pdf", "%PDF-1.4 report"), StoreError);
    EXPECT_EQ(rows().size(), 1);
    EXPECT_EQ(rows().first().content, "kept before");
    EXPECT_TRUE(blobFiles().isEmpty()) << "a refused picture or file leaves no blob behind";

    // The cause goes: the very same copies are captured now.
    allowWrites();
    // A refused copy must not be remembered as already taken, or these repeats would be dropped as
    // duplicates.
    EXPECT_TRUE(d.captureText("lost for now"));
    EXPECT_TRUE(d.captureImage(png));
    EXPECT_TRUE(d.captureFile("/tmp/report.pdf", "%PDF-1.4 report"));
    EXPECT_EQ(rows().size(), 4);
    EXPECT_EQ(blobFiles().size(), 2);
}

TEST_F(CaptureFaultsTest, WriteLockHeldByAnotherConnectionIsWaitedFor)
{
    LocalDeskRepo& d = start();
    // Another process holds the write lock for a moment, as a backup tool would.
    sql::Connection other = rawConnection(path("vembas.db"));
    // IMMEDIATE takes the write lock at once; a plain BEGIN would hold none until its first write.
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE").ok());
    // The lock has to be released from another thread, because the capture blocks this one while
    // it waits.
    std::thread release([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.exec("COMMIT");
    });
    bool captured = false;
    // An expectation and not an assertion, so that a failure still reaches the join: destroying a
    // running thread object would end the whole process.
    EXPECT_NO_THROW(captured = d.captureText("copied while locked"));
    release.join();
    EXPECT_TRUE(captured);
    EXPECT_EQ(rows().size(), 1);
}

TEST_F(CaptureFaultsTest, ReadOnlyStoreFailsEachCaptureAndKeepsWhatItHolds)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "file modes do not bind the superuser";
    // Seeding comes before the file is made read-only, since it has to write.
    seed({textItem("old", 100, "stored before")});
    QFile::setPermissions(path("vembas.db"), QFileDevice::ReadOwner);
    LocalDeskRepo& d = loadDesk();
    EXPECT_THROW(d.captureText("new copy"), StoreError);
    EXPECT_THROW(d.captureText("another copy"), StoreError);
    EXPECT_EQ(d.visible().size(), 1);
}

TEST_F(CaptureFaultsTest, RetentionOutsideTheSettableRangeRemovesNothing)
{
    QList<Vemba> items;
    // The items are 1 to 12 days old, so a limit of 0 or 5 taken literally would visibly prune
    // them.
    for (int i = 1; i <= 12; ++i)
        items << textItem(QStringLiteral("h%1").arg(i), nowSecs() - i * 86'400, QStringLiteral("text %1").arg(i));
    seed(items);
    const char* files[] = {
        R"({"retain_count":0,"retain_days":-1})",
        R"({"retain_count":-3,"retain_days":0})",
        R"({"retain_count":5})",
    };
    for (const char* json : files) {
        writeFile("prefs.json", json);
        LocalDeskRepo& d = loadDesk();
        ASSERT_TRUE(d.captureText(QStringLiteral("copy under ") + QString::fromLatin1(json)));
        auto db = store();
        // Twelve seeded items and the new copy make 13. The copy is then deleted, so that each
        // round starts from twelve again.
        EXPECT_EQ(db->countUnpromoted(), 13) << json;
        db->deleteItem(db->mostRecentUid().value());
    }
}

TEST_F(CaptureFaultsTest, EmptyOrCorruptPicturesAreNotTakenAtFaceValue)
{
    LocalDeskRepo& d = start();
    EXPECT_FALSE(d.captureImage(QByteArray()));
    EXPECT_TRUE(rows().isEmpty());

    QByteArray corrupt = pngBytes(2560, 1440);
    // Byte 16 is the highest byte of the width in a PNG header. The width 2560 turns into
    // 2969569792, above the format's limit of 2147483647, so the size must not reach the preview
    // or the tags.
    corrupt[16] = char(0xB1);
    ASSERT_TRUE(d.captureImage(corrupt));
    EXPECT_EQ(only().preview, "Image");
    EXPECT_FALSE(only().tags.contains("screenshot"));
}

TEST_F(CaptureFaultsTest, DamagedFullTextIndexIsRebuiltFromTheItems)
{
    seed({textItem("fruit", 100, "banana split recipe"), taggedItem("link", 200, "https://example.com", {"url"})});
    {
        // The inner scope closes this connection before the controller loads the damaged store.
        sql::Connection c = rawConnection(path("vembas.db"));
        // The index's own records garbled; every page of the file stays sound.
        ASSERT_TRUE(c.exec("UPDATE vembas_fts_data SET block = randomblob(length(block)) WHERE id >= 10").ok());
        // The random bytes keep each block's length, so the rows stay well formed and only their
        // meaning is lost. Both indexes are damaged.
        ASSERT_TRUE(c.exec("UPDATE vembas_tri_data SET block = randomblob(length(block)) WHERE id >= 10").ok());
        // A passing quick check shows that the damage is invisible at page level and comes to
        // light only when the index is used.
        sql::Statement quick = c.prepare("PRAGMA quick_check");
        ASSERT_EQ(quick.step(), sql::Statement::Step::row);
        ASSERT_EQ(quick.text(0), "ok");
    }
    LocalDeskRepo& d = loadDesk();
    // Asked before the capture that triggers the rebuild, so tag counts must work while the index
    // is still damaged.
    EXPECT_EQ(d.tagCounts({"url"}, false).value("url"), 1);
    // The next copy's index rows meet the damage: the index is made again and the copy kept.
    ASSERT_TRUE(d.captureText(QStringLiteral("banana bread")));
    EXPECT_TRUE(store()->fullTextSound());
    d.setQuery("banana", Scope::all, std::nullopt, std::nullopt, SortMode::relevance);
    ASSERT_EQ(d.visible().size(), 2);
    // Finding the seeded item shows that the older rows were indexed again, not just the new copy.
    EXPECT_EQ(d.visible().last().uid, "fruit");
}
