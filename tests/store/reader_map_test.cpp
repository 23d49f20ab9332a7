// A reader's memory map of the store file outlives another connection's commit: its pages
// stay mapped, and what it reads afterwards is what a reader opened after the change
// reads, whether the other connection added, changed or removed items, grew the file far
// past the map or shrank it under the map.
#include "store/store_test_support.h"

#include <QFileInfo>
#include <functional>

using namespace vemba;
using namespace vemba::testing;

namespace {

const char* const kWords[] = {"meeting", "notes",  "budget", "review", "invoice", "release",
                              "deploy",  "coffee", "draft",  "kernel", "agenda",  "summary"};

// Builds the same item for the same number, so tests can rebuild a loaded item later. The text
// starts with the prefix and number, followed by 20 to 36 words: item 0 begins "item 0 meeting
// invoice agenda". Timestamps rise with the number.
Vemba item(int i, const QString& prefix = QStringLiteral("item"))
{
    QStringList words = {QStringLiteral("%1 %2").arg(prefix).arg(i)};
    for (int w = 0; w < 20 + i % 17; ++w)
        words << QString::fromLatin1(kWords[(i * 7 + w * 3 + w * w) % std::size(kWords)]);
    return textItem(QStringLiteral("%1-%2").arg(prefix).arg(i), 1'700'000'000 + i, words.join(u' '));
}

// The range includes from and excludes to.
QList<Vemba> items(int from, int to, const QString& prefix = QStringLiteral("item"))
{
    QList<Vemba> out;
    for (int i = from; i < to; ++i)
        out << item(i, prefix);
    return out;
}

// Resident bytes of this process's maps of `path`.
qint64 mappedResident(const QString& path)
{
    // Linux lists the process's mappings here; if the list can't be opened the result is -1, which
    // fails the ASSERT_GT in the test below.
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    // The kernel lists resolved paths, so links in the given path have to be resolved before
    // comparing.
    const QByteArray file = QFileInfo(path).canonicalFilePath().toUtf8();
    qint64 kib = 0;
    bool ofFile = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A mapping starts with a header line whose first field is an address range and whose
        // sixth is the path, absent for anonymous memory. The Rss line after it belongs to the
        // last header seen. Matching the whole path keeps the -wal and -shm files out of the sum.
        if (fields.size() >= 5 && fields[0].contains('-') && !fields[0].endsWith(':'))
            ofFile = fields.size() >= 6 && fields.last() == file;
        else if (ofFile && fields.size() >= 2 && fields[0] == "Rss:")
            kib += fields[1].toLongLong();
    }
    return kib * 1024;
}

struct Answer {
    QStringList page;
    int count = 0;
    bool operator==(const Answer&) const = default;
};

// GoogleTest finds this through argument-dependent lookup and uses it to show an Answer when a
// comparison fails.
void PrintTo(const Answer& a, std::ostream* os)
{
    *os << a.count << " matches, page ";
    ::PrintTo(a.page, os);
}

Answer answerOf(VembaDb& db, const QString& query)
{
    const QueryWindowPage page = db.queryWindow(query, Scope::all, 50, true, std::nullopt, std::nullopt, false);
    return {uidsOf(page.items), page.count};
}

// No generated text holds "changed"; it can match only after the case that rewrites item 7, so a
// reader with stale results would miss it.
const QStringList kQueries = {QString(),
                              QStringLiteral("e"),
                              QStringLiteral("budget review"),
                              QStringLiteral("kernel"),
                              QStringLiteral("changed"),
                              QStringLiteral("item 7")};

TEST(ReaderMap, AnotherConnectionsCommitLeavesTheReadersPagesMapped)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vembas.db"));
    auto writer = VembaDb::open(path);
    writer->bulkLoad(items(0, 20'000), nullptr);
    auto reader = VembaDb::openReader(path);
    reader->useIndexState(writer->indexState());
    // Reading every item maps most of the file.
    ASSERT_EQ(reader->allRows().size(), 20'000);
    const qint64 mapped = mappedResident(path);
    // The starting figure has to be large: had the commit dropped the map, the single lookup below
    // would bring back only a few pages and fall well short of nine tenths.
    ASSERT_GT(mapped, 4 << 20);

    writer->upsert(item(20'000));
    // A read that touches a few pages only.
    ASSERT_TRUE(reader->getByUid(QStringLiteral("item-20000")).has_value());
    EXPECT_GT(mappedResident(path), mapped * 9 / 10);
}

TEST(ReaderMap, ReadsAfterAnotherConnectionsWritesAreAFreshReadersReads)
{
    struct Change {
        const char* what;
        std::function<void(VembaDb&, const QString&)> write;
        bool shrinks = false;
    };
    const Change changes[] = {
        {"one item added", [](VembaDb& w, const QString&) { w.upsert(item(30'000)); }},
        {"an item's text changed",
         [](VembaDb& w, const QString&) {
             // This has the uid of an item already loaded, so the upsert replaces that one.
             Vemba v = item(7);
             v.content = QStringLiteral("item 7 changed words only");
             v.updatedAt += 10;
             w.upsert(v);
         }},
        {"items deleted",
         [](VembaDb& w, const QString&) {
             for (int i = 0; i < 3'000; i += 3)
                 w.deleteItem(QStringLiteral("item-%1").arg(i));
         }},
        {"the file grown far past the map",
         [](VembaDb& w, const QString&) { w.bulkLoad(items(0, 12'000, QStringLiteral("more")), nullptr); }},
        {"the file shrunk under the map",
         [](VembaDb& w, const QString& path) {
             // Deleting alone leaves free pages inside the file. VACUUM rebuilds it without them,
             // and in WAL mode the main file gets shorter only when the checkpoint carries that
             // result over.
             for (int i = 0; i < 10'000; ++i)
                 w.deleteItem(QStringLiteral("item-%1").arg(i));
             sql::Status status;
             sql::Connection raw = sql::Connection::open(path, &status);
             ASSERT_TRUE(status.ok());
             ASSERT_TRUE(raw.exec(QStringLiteral("VACUUM")).ok());
             ASSERT_TRUE(raw.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")).ok());
         },
         true},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vembas.db"));
        auto writer = VembaDb::open(path);
        writer->bulkLoad(items(0, 10'000), nullptr);
        auto reader = splitReader(path, 2, writer.get());
        // The answers are thrown away; the queries are run so that the reader has already read the
        // file before it changes.
        for (const QString& q : kQueries)
            answerOf(*reader, q);
        const qint64 sizeBefore = QFileInfo(path).size();

        change.write(*writer, path);
        if (change.shrinks) {
            // A failed ASSERT inside the lambda leaves only the lambda, so the shrink is confirmed
            // here before readers are compared.
            ASSERT_LT(QFileInfo(path).size(), sizeBefore / 2);
        }

        auto fresh = splitReader(path, 2, writer.get());
        for (const QString& q : kQueries) {
            SCOPED_TRACE(q.toStdString());
            EXPECT_EQ(answerOf(*reader, q), answerOf(*fresh, q));
        }
        // Some of these are missing in each case: item-30000 exists only after the single add,
        // more-11999 only after the growth, and the shrink removes item-7. Absence has to agree as
        // well, and the ASSERT on has_value makes it valid to read seen whenever kept is set.
        for (const char* uid : {"item-7", "item-9999", "item-30000", "more-11999"}) {
            const std::optional<Vemba> kept = reader->getByUid(QString::fromLatin1(uid));
            const std::optional<Vemba> seen = fresh->getByUid(QString::fromLatin1(uid));
            ASSERT_EQ(kept.has_value(), seen.has_value()) << uid;
            if (kept) {
                EXPECT_EQ(kept->content, seen->content) << uid;
            }
        }
    }
}

} // namespace
