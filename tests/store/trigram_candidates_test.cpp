// The re-rank's trigram list scores only the rows that can reach it, yet answers what
// the ranked statement over every match answers (SQLite's own bm25, items joined by
// uid): the same uids in the same order, ties included, for words whose pieces most
// items hold, rare pieces, pieces no item holds, the Vault, dates, held items, on one
// connection and split over reader connections, and again after writes.
#include "search/index_text.h"
#include "search/query_text.h"
#include "store/store_test_support.h"

#include <QRegularExpression>
#include <random>

using namespace vemba;
using namespace vemba::testing;

namespace {

constexpr qint64 kStart = 1'700'000'000;

class TrigramCandidatesTest : public StoreFileTest {
  protected:
    // The statement the list stands for, built from the words alone.
    QStringList statement(const QString& query, Scope scope, int limit, std::optional<qint64> from,
                          std::optional<qint64> to)
    {
        static const QRegularExpression space(QStringLiteral("\\s+"));
        QStringList words;
        for (QString word : indextext::foldDiacritics(query).split(space, Qt::SkipEmptyParts)) {
            word.remove(u'"');
            if (word.size() < 3)
                continue;
            QStringList tokens{querytext::quotedToken(word)};
            for (qsizetype i = 0; word.size() >= 4 && i + 3 <= word.size(); ++i)
                if (!tokens.contains(querytext::quotedToken(word.mid(i, 3))))
                    tokens << querytext::quotedToken(word.mid(i, 3));
            words << u'(' + tokens.join(QStringLiteral(" OR ")) + u')';
        }
        if (words.isEmpty())
            return {};
        sql::Statement st = raw().prepare(
            QStringLiteral(
                "SELECT r.uid FROM vembas_tri JOIN vembas r ON r.uid = vembas_tri.uid "
                "WHERE vembas_tri MATCH ?1 AND r.held_by IS NULL %1 %2 %3 ORDER BY bm25(vembas_tri) LIMIT ?4")
                .arg(scope == Scope::vault ? QStringLiteral("AND r.promoted = 1") : QString(),
                     from ? QStringLiteral("AND r.created_at >= ?2") : QString(),
                     to ? QStringLiteral("AND r.created_at < ?3") : QString()));
        st.bind(1, words.join(QStringLiteral(" OR "))).bind(2, from.value_or(0)).bind(3, to.value_or(0)).bind(4, limit);
        QStringList out;
        while (st.step() == sql::Statement::Step::row)
            out << st.text(0);
        EXPECT_TRUE(st.status().ok()) << st.status().message.toStdString();
        return out;
    }

    void expectSameLists(VembaDb& db)
    {
        struct Case {
            const char* query;
            Scope scope;
            int limit;
            std::optional<qint64> from, to;
        };
        const qint64 mid = kStart + 300 * 60;
        const Case cases[] = {
            // Pieces of "item" in every item, rarer pieces of the number: enough rows hold
            // one of those, or too few (the rows holding only "item" then take part).
            {"item 10014", Scope::all, 15, {}, {}},
            {"item 10014", Scope::all, 50, {}, {}},
            {"item 10599", Scope::all, 15, {}, {}},
            {"item 599", Scope::all, 15, {}, {}},
            {"item 1055", Scope::vault, 15, {}, {}},
            {"item 1055", Scope::all, 15, mid, mid + 200 * 60},
            // Only pieces most items hold: every match is scored, and many tie.
            {"budget", Scope::all, 50, {}, {}},
            {"budget review", Scope::all, 15, {}, {}},
            {"notes", Scope::vault, 50, {}, {}},
            {"draft budget", Scope::all, 50, {}, mid},
            // Pieces no item holds beside common and rare ones, a word of three letters,
            // folded accents, quotes, and nothing at all.
            {"zebra budget 77", Scope::all, 15, {}, {}},
            {"walrus item 10014", Scope::all, 15, {}, {}},
            {"Café 5", Scope::all, 50, {}, {}},
            {"\"item 103\" ote", Scope::all, 15, {}, {}},
            {"zebra quantum velvet", Scope::all, 50, {}, {}},
            {"xy", Scope::all, 50, {}, {}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.query) + (c.scope == Scope::vault ? " vault" : "") + " " +
                         std::to_string(c.limit) + (c.from || c.to ? " dated" : ""));
            const QString q = QString::fromUtf8(c.query);
            const QStringList expected = statement(q, c.scope, c.limit, c.from, c.to);
            EXPECT_EQ(db.trigramCandidates(q, c.scope, c.limit, c.from, c.to), expected);
        }
    }
};

TEST_F(TrigramCandidatesTest, OnlyRowsThatCanReachTheListAreScoredYetItIsTheStatements)
{
    auto db = openStore();
    const char* const words[] = {"budget", "review", "notes", "draft", "café"};
    std::mt19937 rng(5);
    // Rowids, dates and uids in three different orders; many items of one length hold
    // the same words as often, so their scores tie.
    std::vector<int> order(600);
    for (int i = 0; i < int(order.size()); ++i)
        order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (int i : order) {
        QStringList text{QStringLiteral("item %1").arg(10000 + i)};
        for (int w = 0, n = int(rng() % 4); w < n; ++w)
            text << QString::fromUtf8(words[rng() % std::size(words)]);
        if (i % 5 != 0)
            text << QStringLiteral("budget notes");
        Vemba v = textItem(QStringLiteral("u%1").arg((i * 37) % 600, 3, 10, QLatin1Char('0')), kStart + i * 60,
                           text.join(u' '));
        v.promoted = i % 4 == 0;
        db->upsert(v);
    }
    rawExec(QStringLiteral("UPDATE vembas SET held_by = 'account' WHERE uid IN ('u000', 'u037', 'u074', 'u111')"));
    expectSameLists(*db);

    // Split over reader connections, as the app's background reader runs it.
    auto reader = splitReader(path(), 2, db.get());
    expectSameLists(*reader);

    // Other words in as many items: counts of the earlier state no longer stand.
    for (int i = 0; i < 600; i += 50)
        db->upsert(textItem(QStringLiteral("u%1").arg((i * 37) % 600, 3, 10, QLatin1Char('0')), kStart + i * 60,
                            QStringLiteral("walrus walrus %1").arg(i)));
    expectSameLists(*db);
    reader->useIndexState(db->indexState());
    expectSameLists(*reader);

    // Items removed, changed and added: the counts and sizes follow.
    for (int i = 0; i < 600; i += 7)
        db->deleteItem(QStringLiteral("u%1").arg(i, 3, 10, QLatin1Char('0')));
    for (int i = 0; i < 40; ++i)
        db->upsert(
            textItem(QStringLiteral("n%1").arg(i), kStart + 700 * 60 + i, QStringLiteral("item 1001%1 budget").arg(i)));
    expectSameLists(*db);
    reader->useIndexState(db->indexState());
    expectSameLists(*reader);
}

TEST_F(TrigramCandidatesTest, SnippetTriggersFollowWritesOfEitherConnection)
{
    auto db = openStore();
    auto other = openStore();
    auto snippet = [](const QString& uid, qint64 at, const QString& title, bool vault) {
        Vemba v = textItem(uid, at, QStringLiteral("snippet body ") + uid);
        v.title = title;
        v.userTags = {QStringLiteral("snippet")};
        v.promoted = vault;
        return v;
    };
    auto triggers = [&](bool vaultOnly) {
        QStringList out;
        for (const SnippetTrigger& t : db->snippetTriggers(vaultOnly))
            out << t.uid + u'=' + t.trigger;
        return out;
    };
    db->upsert(snippet(QStringLiteral("s1"), 10, QStringLiteral("/sig"), false));
    EXPECT_EQ(triggers(false), QStringList{"s1=/sig"});
    EXPECT_EQ(triggers(true), QStringList{});
    // Asked again with nothing written, then after the store's own write and another
    // connection's.
    EXPECT_EQ(triggers(false), QStringList{"s1=/sig"});
    db->upsert(snippet(QStringLiteral("s2"), 20, QStringLiteral("/addr"), true));
    EXPECT_EQ(triggers(false), (QStringList{"s2=/addr", "s1=/sig"}));
    EXPECT_EQ(triggers(true), QStringList{"s2=/addr"});
    other->upsert(snippet(QStringLiteral("s1"), 30, QStringLiteral("/signature"), true));
    EXPECT_EQ(triggers(false), (QStringList{"s1=/signature", "s2=/addr"}));
    EXPECT_EQ(triggers(true), (QStringList{"s1=/signature", "s2=/addr"}));
}

} // namespace

// A reader's first near-match pass checks where the trigram rows stand; a pass stopped
// during that check (the next key superseded it) leaves the check to the next pass, which
// then reads the rows by rowid like any other.
TEST_F(TrigramCandidatesTest, ACheckStoppedPartWayIsMadeAgainByTheNextSearch)
{
    auto db = openStore();
    QList<Vemba> items;
    for (int i = 0; i < 3000; ++i)
        items << textItem(QStringLiteral("u%1").arg(i, 4, 10, QLatin1Char('0')), kStart + i,
                          QStringLiteral("item %1 budget notes").arg(i));
    db->bulkLoad(items, nullptr);
    auto reader = VembaDb::openReader(path());
    VembaDb::IndexState state = db->indexState();
    state.tri.reset();
    reader->useIndexState(state);

    reader->setStopCheck([] { return true; });
    try {
        reader->trigramCandidates(QStringLiteral("zebra budget"), Scope::all, 15, std::nullopt, std::nullopt);
    }
    catch (const StoreError& e) {
        EXPECT_TRUE(e.interrupted()) << e.message().toStdString();
    }
    EXPECT_FALSE(reader->indexState().tri.has_value());

    reader->setStopCheck({});
    EXPECT_EQ(reader->trigramCandidates(QStringLiteral("zebra budget"), Scope::all, 15, std::nullopt, std::nullopt),
              statement(QStringLiteral("zebra budget"), Scope::all, 15, std::nullopt, std::nullopt));
    ASSERT_TRUE(reader->indexState().tri.has_value());
    EXPECT_TRUE(reader->indexState().tri->aligned);
    EXPECT_TRUE(reader->indexState().tri->complete);
}
