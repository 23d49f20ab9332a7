// The connection's own bm25 functions give bit for bit the scores of SQLite's bm25 on
// the table each is written for, and follow the table when it changes.
#include "store/fts_rank.h"
#include "store/store_test_support.h"

#include <random>

using namespace vemba;
using namespace vemba::testing;

namespace {

class FtsRankTest : public StoreFileTest {
  protected:
    // rowid -> score of every match, ordered by rowid.
    QList<QPair<qint64, double>> scores(const QString& table, const QString& function, const QString& weights,
                                        const QString& expression)
    {
        sql::Statement st =
            raw().prepare(QStringLiteral("SELECT rowid, %1(%2%3) FROM %2 WHERE %2 MATCH ? ORDER BY rowid")
                              .arg(function, table, weights));
        st.bind(1, expression);
        QList<QPair<qint64, double>> out;
        while (st.step() == sql::Statement::Step::row)
            out.append({st.int64(0), st.real(1)});
        EXPECT_TRUE(st.status().ok()) << st.status().message.toStdString();
        return out;
    }

    void expectSameScores()
    {
        struct Case {
            const char* table;
            const char* own;
            const char* weights;
            const char* expression;
        };
        const Case cases[] = {
            {"vembas_fts", fts::kRankFunction, ", 0.0, 14.0, 10.0, 3.0, 5.0", "budget"},
            {"vembas_fts", fts::kRankFunction, ", 0.0, 14.0, 10.0, 3.0, 5.0", "r*"},
            {"vembas_fts", fts::kRankFunction, ", 0.0, 14.0, 10.0, 3.0, 5.0", "meeting OR \"draft notes\""},
            // Phrases with instances in several weighted columns, repeated, filtered to
            // a column or near one another.
            {"vembas_fts", fts::kRankFunction, ", 0.0, 14.0, 10.0, 3.0, 5.0", "\"item\"* AND \"1\"* AND budget"},
            {"vembas_fts", fts::kRankFunction, ", 0.0, 14.0, 10.0, 3.0, 5.0", "budget OR review OR budget"},
            {"vembas_fts", fts::kRankFunction, ", 0.0, 14.0, 10.0, 3.0, 5.0", "named : review OR tags : report"},
            {"vembas_fts", fts::kRankFunction, ", 0.0, 14.0, 10.0, 3.0, 5.0", "NEAR(item budget, 2) OR r*"},
            {"vembas_tri", fts::kTrigramRankFunction, "", "\"ite\" OR \"tem\" OR \"item\""},
            {"vembas_tri", fts::kTrigramRankFunction, "", "\"udg\" OR \"123\""},
        };
        for (const Case& c : cases) {
            const auto expected = scores(c.table, QStringLiteral("bm25"), c.weights, c.expression);
            ASSERT_FALSE(expected.isEmpty()) << c.expression;
            EXPECT_EQ(scores(c.table, c.own, c.weights, c.expression), expected) << c.table << " " << c.expression;
        }
    }

    qint64 rawCount(const QString& sqlText, const QString& param)
    {
        sql::Statement st = raw().prepare(sqlText);
        st.bind(1, param);
        return st.step() == sql::Statement::Step::row ? st.int64(0) : -1;
    }

    // The trigram function given the counts of the phrases' rows: the scores of bm25
    // over the phrases, also where the match holds more phrases than it scores, and a
    // count of half the rows or more standing for any larger one.
    void expectSameGivenCounts()
    {
        const QStringList phrases = {"\"ite\"", "\"item\"", "\"udg\"", "\"123\"", "\"rep\""};
        const QString all = phrases.join(QStringLiteral(" OR "));
        const qint64 rows = rawCount(QStringLiteral("SELECT count(*) FROM vembas_tri_docsize WHERE ?1 NOT NULL"), all);
        QStringList hits;
        for (const QString& p : phrases) {
            const qint64 n = rawCount(QStringLiteral("SELECT count(*) FROM vembas_tri WHERE vembas_tri MATCH ?"), p);
            hits << QString::number(2 * n >= rows ? rows - rows / 2 : n);
        }
        const QString given = QStringLiteral(", %1, %2, %3").arg(phrases.size()).arg(rows).arg(hits.join(u','));
        const auto expected = scores(QStringLiteral("vembas_tri"), QStringLiteral("bm25"), QString(), all);
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(scores(QStringLiteral("vembas_tri"), fts::kTrigramPartRankFunction, given, all), expected);
        // Narrowed to the rows holding a rarer phrase: those rows, scored the same.
        const auto narrowed = scores(QStringLiteral("vembas_tri"), fts::kTrigramPartRankFunction, given,
                                     QStringLiteral("(%1) AND (\"123\" OR \"rep\")").arg(all));
        ASSERT_FALSE(narrowed.isEmpty());
        for (const auto& row : narrowed)
            EXPECT_TRUE(expected.contains(row)) << row.first;
        // Counts of another state of the table are refused.
        sql::Statement st =
            raw().prepare(QStringLiteral("SELECT %1(vembas_tri, 5, %2, %3) FROM vembas_tri WHERE vembas_tri MATCH ?")
                              .arg(fts::kTrigramPartRankFunction)
                              .arg(rows + 1)
                              .arg(hits.join(u',')));
        st.bind(1, all);
        EXPECT_EQ(st.step(), sql::Statement::Step::error);
    }
};

TEST_F(FtsRankTest, OwnFunctionsScoreAsSqliteDoesAndFollowWrites)
{
    auto db = openStore();
    const char* const words[] = {"item", "budget", "meeting", "draft", "notes", "release", "review", "123", "report"};
    std::mt19937 rng(7);
    auto randomText = [&] {
        QStringList text;
        for (int w = 0, n = 1 + int(rng() % 12); w < n; ++w)
            text << QString::fromLatin1(words[rng() % std::size(words)]);
        return text.join(u' ');
    };
    for (int i = 0; i < 300; ++i) {
        Vemba item = textItem(QStringLiteral("u%1").arg(i), i, randomText());
        if (i % 3 == 0) {
            item.title = randomText();
            item.userTags = {QStringLiteral("review"), QStringLiteral("report")};
        }
        db->upsert(item);
    }
    // A row of more tokens than the kept copy of the sizes holds per row.
    db->upsert(textItem(QStringLiteral("long"), 500, QStringLiteral("budget item review ").repeated(25'000)));
    ASSERT_TRUE(fts::registerRank(raw().handle()));
    expectSameScores();
    expectSameGivenCounts();
    // Rows added, changed and removed by another connection: the sizes kept by this
    // one must be read again, or a changed row scores with its old length.
    for (int i = 0; i < 40; ++i)
        db->upsert(textItem(QStringLiteral("u%1").arg(i * 5), i * 5, randomText() + QStringLiteral(" item budget")));
    db->upsert(textItem(QStringLiteral("new"), 1000, QStringLiteral("item item item budget 123")));
    rawExec(QStringLiteral("DELETE FROM vembas_tri WHERE uid = 'u7'"));
    expectSameScores();
    expectSameGivenCounts();

    // Sizes for more rows than the copy reads at once: a statement over a range of rowids
    // (as a split query's helper runs) reads only the sizes around it, the next statement
    // the rest, and after a write rows changed in sizes read before score with their new
    // lengths.
    QList<Vemba> many;
    for (int i = 0; i < 40'000; ++i)
        many << textItem(QStringLiteral("m%1").arg(i), 2000 + i, randomText());
    db->bulkLoad(many, nullptr);
    auto rangeOnly = [&](qint64 from, qint64 to) {
        sql::Statement st = raw().prepare(QStringLiteral("SELECT rowid, %1(vembas_fts, 0.0, 14.0, 10.0, 3.0, 5.0) FROM "
                                                         "vembas_fts WHERE vembas_fts MATCH 'budget' AND rowid BETWEEN ? "
                                                         "AND ?")
                                              .arg(fts::kRankFunction));
        st.bind(1, from).bind(2, to);
        while (st.step() == sql::Statement::Step::row) {
        }
        EXPECT_TRUE(st.status().ok());
    };
    rangeOnly(20'000, 21'000);
    expectSameScores();
    rangeOnly(1, 40'000);
    for (int i = 0; i < 40'000; i += 997)
        db->upsert(textItem(QStringLiteral("m%1").arg(i), 2000 + i, randomText() + QStringLiteral(" budget review")));
    rangeOnly(30'000, 30'100);
    expectSameScores();
}

} // namespace
