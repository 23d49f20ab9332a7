// A store in memory answers tag-filtered pages from the rows it keeps for each tag, and
// keeps them across its own writes. Every kind of write that can give or take a tag, or
// put an item on a rowid, must leave those pages exactly as a store on a file answers
// them, which tests each match's own row: updates of either tag column, replacing rows,
// removals, rowids used again, rolled-back writes and queries inside an open batch.
#include "store/store_test_support.h"

#include <random>
#include <stdexcept>

using namespace vemba;
using namespace vemba::testing;

namespace {

const char* const kWords[] = {"meeting", "budget", "review", "report", "invoice", "travel", "every", "draft"};

Vemba tagged(const QString& uid, qint64 createdAt, const QString& content, const QStringList& tags,
             const QStringList& userTags)
{
    Vemba v = textItem(uid, createdAt, content);
    v.tags = tags;
    v.userTags = userTags;
    return v;
}

class TagRowsTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::mt19937 rng(11);
        for (int i = 0; i < 240; ++i) {
            QStringList words;
            for (int w = 0; w < 6; ++w)
                words << QString::fromLatin1(kWords[rng() % std::size(kWords)]);
            QStringList tags;
            if (i % 3 == 0)
                tags << QStringLiteral("note");
            if (i % 7 == 0)
                tags << QStringLiteral("url");
            m_items << tagged(QStringLiteral("i%1").arg(i), 1'700'000'000 + i * 10, words.join(u' '), tags,
                              i % 4 == 0 ? QStringList{QStringLiteral("work")} : QStringList{});
        }
        m_memory = VembaDb::memory();
        m_file = VembaDb::open(m_dir.filePath(QStringLiteral("vembas.db")));
        for (VembaDb* db : stores())
            db->bulkLoad(m_items, nullptr);
    }

    std::vector<VembaDb*> stores() { return {m_memory.get(), m_file.get()}; }

    // The same write on both stores.
    template <class Write> void write(Write&& w)
    {
        for (VembaDb* db : stores())
            w(*db);
    }

    // Every query of the table in every order: the same page and count on both stores.
    void agree(const char* when)
    {
        SCOPED_TRACE(when);
        for (const char* q : {"tag:note meeting", "tag:work budget", "tag:note tag:work every", "tag:url e",
                              "tag:note review report"}) {
            for (const auto& [byRelevance, oldestFirst] : {std::pair{true, false}, {false, false}, {false, true}}) {
                const QString query = QString::fromLatin1(q);
                const QueryWindowPage kept =
                    m_memory->queryWindow(query, Scope::all, 20, byRelevance, std::nullopt, std::nullopt, oldestFirst);
                const QueryWindowPage tested =
                    m_file->queryWindow(query, Scope::all, 20, byRelevance, std::nullopt, std::nullopt, oldestFirst);
                EXPECT_EQ(kept.count, tested.count) << q << " relevance " << byRelevance << " oldest " << oldestFirst;
                EXPECT_EQ(uidsOf(kept.items), uidsOf(tested.items))
                    << q << " relevance " << byRelevance << " oldest " << oldestFirst;
            }
        }
    }

    QTemporaryDir m_dir;
    QList<Vemba> m_items;
    std::unique_ptr<VembaDb> m_memory;
    std::unique_ptr<VembaDb> m_file;
};

TEST_F(TagRowsTest, PagesFollowEveryWriteThatGivesOrTakesATag)
{
    agree("as loaded");
    // Updates in place: a machine tag given and taken, a user tag given and taken, and a
    // text change that leaves the tags alone.
    write([&](VembaDb& db) {
        db.upsert(tagged(QStringLiteral("i1"), m_items[1].createdAt, QStringLiteral("meeting budget every"),
                         {QStringLiteral("note")}, {}));
        db.upsert(tagged(QStringLiteral("i3"), m_items[3].createdAt, QStringLiteral("meeting budget every"), {}, {}));
        db.upsert(tagged(QStringLiteral("i5"), m_items[5].createdAt, QStringLiteral("budget every"), {},
                         {QStringLiteral("work")}));
        db.upsert(tagged(QStringLiteral("i8"), m_items[8].createdAt, QStringLiteral("budget every"),
                         {QStringLiteral("note")}, {}));
        Vemba edited = m_items[9];
        edited.note = QStringLiteral("meeting");
        db.upsert(edited);
    });
    agree("after updates of either tag column");
    // Rows replaced under their uids, each on a new rowid, tags changed on the way.
    write([&](VembaDb& db) {
        db.bulkLoad({tagged(QStringLiteral("i12"), m_items[12].createdAt, QStringLiteral("meeting every"), {}, {}),
                     tagged(QStringLiteral("i13"), m_items[13].createdAt, QStringLiteral("meeting every"),
                            {QStringLiteral("note")}, {QStringLiteral("work")})},
                    nullptr);
    });
    agree("after rows were replaced");
    // The newest row goes and a new item takes its rowid: first a tagged item's rowid
    // given to an untagged item with the same words, then the other way round.
    for (const bool newOneTagged : {false, true}) {
        write([&](VembaDb& db) {
            db.upsert(tagged(QStringLiteral("last"), 1'800'000'000, QStringLiteral("meeting budget review every"),
                             newOneTagged ? QStringList{} : QStringList{QStringLiteral("note"), QStringLiteral("url")},
                             newOneTagged ? QStringList{} : QStringList{QStringLiteral("work")}));
        });
        agree("with a newest item");
        write([&](VembaDb& db) {
            db.deleteItem(QStringLiteral("last"));
            db.upsert(tagged(QStringLiteral("next"), 1'800'000'000, QStringLiteral("meeting budget review every"),
                             newOneTagged ? QStringList{QStringLiteral("note"), QStringLiteral("url")} : QStringList{},
                             newOneTagged ? QStringList{QStringLiteral("work")} : QStringList{}));
        });
        agree(newOneTagged ? "after a tagged item took a freed rowid" : "after an untagged item took a freed rowid");
        write([&](VembaDb& db) { db.deleteItem(QStringLiteral("next")); });
    }
    // Tags renamed and removed across the store, and a clear of everything not kept.
    write([&](VembaDb& db) {
        db.renameTag(QStringLiteral("url"), QStringLiteral("note"), false);
        db.deleteTag(QStringLiteral("work"), true);
        db.upsert(tagged(QStringLiteral("i20"), m_items[20].createdAt, QStringLiteral("budget"), {},
                         {QStringLiteral("work")}));
    });
    agree("after a rename and a removal of tags");
    write([&](VembaDb& db) {
        for (int i = 0; i < 240; i += 5) {
            Vemba kept = m_items[i];
            kept.promoted = true;
            db.upsert(kept);
        }
        db.clearUnpromoted(1'900'000'000, false);
        for (int i = 0; i < 30; ++i)
            db.upsert(tagged(QStringLiteral("n%1").arg(i), 1'900'000'000 + i, QStringLiteral("meeting budget every"),
                             i % 2 ? QStringList{QStringLiteral("note")} : QStringList{},
                             i % 3 ? QStringList{} : QStringList{QStringLiteral("work")}));
    });
    agree("after a clear and new items");
}

TEST_F(TagRowsTest, RolledBackWritesAndQueriesInsideABatchAnswerAsTheFileDoes)
{
    agree("as loaded");
    // A page asked inside the batch sees its writes; once the batch fails, they are gone.
    write([&](VembaDb& db) {
        EXPECT_THROW(db.batch([&] {
            db.upsert(tagged(QStringLiteral("i0"), m_items[0].createdAt, QStringLiteral("meeting"), {}, {}));
            db.upsert(tagged(QStringLiteral("i2"), m_items[2].createdAt, QStringLiteral("meeting budget every"),
                             {QStringLiteral("note")}, {QStringLiteral("work")}));
            db.deleteItem(QStringLiteral("i6"));
            db.upsert(tagged(QStringLiteral("fresh"), 1'800'000'000, QStringLiteral("meeting every"),
                             {QStringLiteral("note")}, {}));
            const QueryWindowPage inside = db.queryWindow(QStringLiteral("tag:note meeting"), Scope::all, 300, true,
                                                          std::nullopt, std::nullopt, false);
            EXPECT_TRUE(uidsOf(inside.items).contains(QStringLiteral("i2")));
            EXPECT_TRUE(uidsOf(inside.items).contains(QStringLiteral("fresh")));
            EXPECT_FALSE(uidsOf(inside.items).contains(QStringLiteral("i0")));
            EXPECT_FALSE(uidsOf(inside.items).contains(QStringLiteral("i6")));
            throw std::runtime_error("the batch fails");
        }),
                     std::runtime_error);
    });
    agree("after the batch rolled back");
    // A batch that commits, with pages asked inside it, then enough writes that the rows
    // are read again rather than tested one by one.
    write([&](VembaDb& db) {
        db.batch([&] {
            db.upsert(tagged(QStringLiteral("i0"), m_items[0].createdAt, QStringLiteral("meeting"), {}, {}));
            db.queryWindow(QStringLiteral("tag:note meeting"), Scope::all, 20, false, std::nullopt, std::nullopt,
                           false);
            db.upsert(tagged(QStringLiteral("i4"), m_items[4].createdAt, QStringLiteral("meeting budget"),
                             {QStringLiteral("note")}, {}));
        });
    });
    agree("after a batch committed");
    write([&](VembaDb& db) {
        db.batch([&] {
            for (int i = 0; i < 240; ++i) {
                Vemba v = m_items[i];
                v.tags = i % 2 ? QStringList{QStringLiteral("note")} : QStringList{};
                db.upsert(v);
            }
            for (int i = 0; i < 1200; ++i)
                db.upsert(tagged(QStringLiteral("m%1").arg(i), 1'800'000'000 + i, QStringLiteral("meeting every"),
                                 i % 3 ? QStringList{QStringLiteral("note")} : QStringList{}, {}));
        });
    });
    agree("after many writes");
}

} // namespace
