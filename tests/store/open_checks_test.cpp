// Opening reads the header and the schema, not every page: a damaged page is still
// refused before anything writes to the file, and the whole-file check that runs after
// start-up reports it. The check of the full-text rows is recorded once it passed.
#include "store/store_test_support.h"

#include <QFileInfo>
#include <sqlite3.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

class OpenChecksTest : public StoreFileTest {
  protected:
    // A sound store of `n` items on disk, every page in the main file (no WAL left).
    void writeStore(int n = 300)
    {
        auto db = openStore();
        QList<Vemba> items;
        for (int i = 0; i < n; ++i)
            items << textItem(QStringLiteral("u%1").arg(i, 4, 10, QLatin1Char('0')), 1000 + i,
                              QStringLiteral("item %1 ").arg(i) + QString(400, QChar(u'a' + i % 26)));
        db->bulkLoad(items, nullptr);
    }

    // Garbage over a few leaf pages of the item rows, which opening does not read (the
    // item keys come from the uid index).
    void damageItemPages()
    {
        const QStringList pages = rawColumn(QStringLiteral(
            "SELECT pageno FROM dbstat WHERE name = 'vembas' AND pagetype = 'leaf' ORDER BY pageno LIMIT 3 OFFSET 4"));
        ASSERT_EQ(pages.size(), 3);
        closeRaw();
        QByteArray bytes = fileBytes();
        const int pageSize = (quint8(bytes[16]) << 8) | quint8(bytes[17]);
        for (const QString& page : pages) {
            const qsizetype from = (page.toLongLong() - 1) * pageSize;
            for (qsizetype i = from; i < from + pageSize; ++i)
                bytes[i] = char(i * 7 + 3);
        }
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    QByteArray walBytes() const
    {
        QFile f(path() + QStringLiteral("-wal"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static bool isDamaged(const StoreError& e)
    {
        return e.message().contains(QStringLiteral("is not a Vemba database or is damaged")) &&
               ((e.code() & 0xff) == SQLITE_CORRUPT || (e.code() & 0xff) == SQLITE_NOTADB);
    }
};

TEST_F(OpenChecksTest, ADamagedPageIsRefusedBeforeAnyWriteAndReportedByTheWholeFileCheck)
{
    writeStore();
    damageItemPages();
    const QByteArray damaged = fileBytes();

    // A file of this version opens with reads only, so the damage is not seen yet...
    std::unique_ptr<VembaDb> db;
    try {
        db = openStore();
    }
    catch (const StoreError& e) {
        // ...unless opening happened to read the damaged pages: refused untouched then.
        EXPECT_TRUE(isDamaged(e)) << e.message().toStdString();
        EXPECT_EQ(fileBytes(), damaged);
        return;
    }
    EXPECT_FALSE(db->pagesChecked());
    EXPECT_EQ(fileBytes(), damaged);

    // The whole-file check on a connection of its own reports it, with the message
    // that opening a damaged file gives.
    const std::optional<StoreError> found = VembaDb::checkFile(path());
    ASSERT_TRUE(found);
    EXPECT_TRUE(isDamaged(*found)) << found->message().toStdString();

    // The first write reads every page before it writes, and refuses.
    const QByteArray wal = walBytes();
    try {
        db->upsert(textItem("new", 5000, "fresh text"));
        FAIL() << "a write went into a damaged file";
    }
    catch (const StoreError& e) {
        EXPECT_TRUE((e.code() & 0xff) == SQLITE_CORRUPT) << e.message().toStdString();
    }
    // Once found damaged, nothing more is tried.
    db->notePageCheck(false);
    EXPECT_THROW(db->touch("u0001", 6000, false), StoreError);
    EXPECT_EQ(fileBytes(), damaged);
    EXPECT_EQ(walBytes(), wal);
}

TEST_F(OpenChecksTest, AWholeFileCheckStoppedByAQuitReportsNoDamage)
{
    writeStore();
    damageItemPages();
    // Asked to stop, as on the way out: the check gives up without reading the pages,
    // and a damage it never saw is not reported.
    EXPECT_FALSE(VembaDb::checkFile(path(), [] { return true; }).has_value());
    // Unstopped, it still finds it.
    EXPECT_TRUE(VembaDb::checkFile(path(), [] { return false; }).has_value());
}

TEST_F(OpenChecksTest, AnUpgradeReadsEveryPageFirst)
{
    writeStore();
    rawExec(QStringLiteral("PRAGMA user_version = %1").arg(VembaDb::kSchemaVersion - 1));
    damageItemPages();
    const QByteArray damaged = fileBytes();
    try {
        openStore();
        FAIL() << "upgraded a damaged file";
    }
    catch (const StoreError& e) {
        EXPECT_TRUE(isDamaged(e)) << e.message().toStdString();
    }
    EXPECT_EQ(fileBytes(), damaged);
}

TEST_F(OpenChecksTest, ASoundFileOpensWithoutWritingAndPassesTheCheck)
{
    writeStore();
    closeRaw();
    const QByteArray before = fileBytes();
    auto db = openStore();
    EXPECT_FALSE(db->pagesChecked());
    EXPECT_FALSE(VembaDb::checkFile(path()).has_value());
    EXPECT_EQ(fileBytes(), before);
    // Known sound, writes go ahead.
    db->notePageCheck(true);
    db->upsert(textItem("new", 5000, "fresh text"));
    EXPECT_TRUE(db->getByUid("new"));
}

// The readers see the file through a memory map, where reading a page costs nothing
// once touched, but every touched page counts as the app's memory until unmapped. Giving
// the memory back unmaps the pages of the reader and of its helpers; the next read
// answers the same and maps again what it reads.
TEST_F(OpenChecksTest, AReaderGivesBackThePagesItsMapsHoldAndReadsOnAfterwards)
{
    writeStore(2000);
    closeRaw();
    const QByteArray file = QFileInfo(path()).canonicalFilePath().toUtf8();
    // Resident kB of this process's mappings of the store file, and how many there are.
    auto mappedKb = [&] {
        QFile maps(QStringLiteral("/proc/self/smaps"));
        EXPECT_TRUE(maps.open(QIODevice::ReadOnly));
        qint64 kb = 0;
        bool inFile = false;
        for (const QByteArray& line : maps.readAll().split('\n')) {
            // A mapping's first line starts with its address range; its fields have a colon.
            const QList<QByteArray> words = line.simplified().split(' ');
            if (!words.first().endsWith(':'))
                inFile = words.size() >= 6 && words.last() == file;
            else if (inFile && words.first() == "Rss:")
                kb += words.value(1).toLongLong();
        }
        return kb;
    };
    auto reader = splitReader(path(), 2);
    auto countOf = [&](const QString& query) {
        return reader->queryWindow(query, Scope::all, 50, true, std::nullopt, std::nullopt, false).count;
    };
    // Broad reads over every row, split over the helpers: a prefix, a substring, all.
    const std::vector<std::pair<QString, qint64>> queries = {
        {QStringLiteral("i"), 2000}, {QStringLiteral("item \u0000"), 2000}, {QString(), 2000}};
    for (const auto& [query, count] : queries)
        EXPECT_EQ(countOf(query), count) << qPrintable(query);
    const qint64 read = mappedKb();
    EXPECT_GT(read, 400);

    reader->releaseMemory();
    EXPECT_EQ(mappedKb(), 0);

    for (const auto& [query, count] : queries)
        EXPECT_EQ(countOf(query), count) << qPrintable(query);
    EXPECT_GT(mappedKb(), 400);
}

// Search answers by a join of full-text rows to items on their rowids; the record of a
// passed check lets later openings skip the full check, but not rows that moved since.
TEST_F(OpenChecksTest, TheRecordOfTheRowidCheckIsWrittenAfterTheWholeFileCheckAndDroppedWhenRowsMove)
{
    writeStore(40);
    auto checksRecorded = [this] {
        const qint64 n = rawInt(QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE name = 'store_checks'")) == 0
                             ? 0
                             : rawInt(QStringLiteral("SELECT count(*) FROM store_checks"));
        closeRaw();
        return n;
    };
    auto recordOnce = [this] {
        auto db = openStore();
        db->notePageCheck(true);
        db->recordIndexRowsChecked();
    };
    {
        auto db = openStore();
        EXPECT_EQ(checksRecorded(), 0); // opening writes no record
        db->notePageCheck(true);
        db->recordIndexRowsChecked();
    }
    EXPECT_EQ(checksRecorded(), 1);

    // A write that meets a row out of place takes the record away.
    rawExec(QStringLiteral("INSERT INTO vembas_fts (rowid, uid, named, body, aux, tags) SELECT rowid + 100000, uid, "
                           "named, body, aux, tags FROM vembas_fts WHERE uid = 'u0005'"));
    rawExec(QStringLiteral("DELETE FROM vembas_fts WHERE rowid = (SELECT rowid FROM vembas WHERE uid = 'u0005')"));
    closeRaw();
    {
        auto db = openStore();
        db->notePageCheck(true);
        db->deleteItem("u0005");
    }
    EXPECT_EQ(checksRecorded(), 0);

    // An item removed behind the app's back leaves its full-text row (and a VACUUM may
    // renumber the items after a gap while the full-text rows keep their rowids): the
    // record is contradicted and dropped, and searches answer as without it.
    recordOnce();
    ASSERT_EQ(checksRecorded(), 1);
    rawExec(QStringLiteral("DELETE FROM vembas WHERE uid = 'u0000'"));
    rawExec(QStringLiteral("VACUUM"));
    closeRaw();
    auto db = openStore();
    // The ends are in place; the counts, compared after start-up, are not.
    EXPECT_FALSE(db->indexRowCountsAgree());
    db->notePageCheck(true);
    db->distrustIndexRows();
    EXPECT_EQ(checksRecorded(), 0);
    const QList<Vemba> page =
        db->queryPage(QStringLiteral("item 7"), Scope::all, 50, false, std::nullopt, std::nullopt, false);
    ASSERT_FALSE(page.isEmpty());
    for (const Vemba& v : page)
        EXPECT_TRUE(v.content->contains(QStringLiteral("7"))) << v.uid.toStdString();
    EXPECT_EQ(
        uidsOf(db->queryPage(QStringLiteral("item 12"), Scope::all, 50, false, std::nullopt, std::nullopt, false)),
        QStringList{"u0012"});
    EXPECT_EQ(db->countMatching(QStringLiteral("item"), Scope::all, std::nullopt, std::nullopt), 38);
}

TEST_F(OpenChecksTest, AStopCheckInterruptsARunningQuery)
{
    writeStore(200);
    auto db = openStore();
    auto reader = VembaDb::openReader(path());
    reader->useIndexState(db->indexState());
    const QueryWindowPage fromWriter =
        db->queryWindow(QStringLiteral("item"), Scope::all, 50, true, std::nullopt, std::nullopt, false);
    const QueryWindowPage fromReader =
        reader->queryWindow(QStringLiteral("item"), Scope::all, 50, true, std::nullopt, std::nullopt, false);
    EXPECT_EQ(uidsOf(fromReader.items), uidsOf(fromWriter.items));
    EXPECT_EQ(fromReader.count, 200);
    EXPECT_THROW(reader->upsert(textItem("x", 1, "x")), StoreError);

    reader->setStopCheck([] { return true; });
    try {
        reader->queryWindow(QStringLiteral("item"), Scope::all, 50, true, std::nullopt, std::nullopt, false);
        FAIL() << "the query ran to its end";
    }
    catch (const StoreError& e) {
        EXPECT_TRUE(e.interrupted()) << e.message().toStdString();
    }
    reader->setStopCheck({});
    EXPECT_EQ(reader->countMatching(QStringLiteral("item"), Scope::all, std::nullopt, std::nullopt), 200);
}

} // namespace
