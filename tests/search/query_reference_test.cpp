/*
 * Compares the store's pages and counts with those of a second, deliberately simple implementation
 * of the query language. Reference parses a query, builds one SQL statement per step and runs it
 * on a raw connection; QueryReferenceTest fills a store from fixed seeds and puts the same
 * questions to both sides. Some tests first rearrange the full-text rows by hand. They take the
 * expected answers before reopening the store, because opening moves or rebuilds those rows, then
 * check that the answers are unchanged and, in two of them, that another opening writes nothing.
 */
#include "store/store_test_support.h"

#include "core/ecma_regex.h"
#include "search/query_text.h"

#include <QRandomGenerator>

// The store's searches against a reference: the statements of the query language run
// as plainly as the language states them (full-text rows joined to their items by uid,
// every filter read from the item row, the relevance order over all matches, page and
// count each through their own fallbacks) on a second connection to the same file.
// However the store gets there, its pages and counts must be these.

using namespace vemba;
using namespace vemba::testing;
using querytext::SqlValue;

namespace {

// The result of one statement. Execution fills one of the fields and leaves the other at its
// default.
struct Answer {
    QStringList uids; // the page; empty for a count
    qint64 n = 0;     // the count
};

// Stateless apart from the borrowed connection, so one instance can answer any number of queries.
// A change to the query language has to be made here as well as in the store, or the comparisons
// fail.
class Reference {
  public:
    explicit Reference(sql::Connection& db) : m_db(db) {}

    QStringList page(const QString& text, Scope scope, int limit, bool byRelevance, std::optional<qint64> from,
                     std::optional<qint64> to, bool oldestFirst)
    {
        return run(text, scope, false, limit, from, to, byRelevance, oldestFirst).uids;
    }
    // Takes no limit and no order, since neither changes how many rows match.
    qint64 count(const QString& text, Scope scope, std::optional<qint64> from, std::optional<qint64> to)
    {
        return run(text, scope, true, std::nullopt, from, to, false, false).n;
    }

  private:
    // Thrown when a statement ends in an error, as it does when SQLite rejects a match expression.
    // Inside run it is the signal to switch to substrings; from a statement outside the try block
    // it reaches the test.
    struct Failed {};

    // Binds the values strictly in list order, so the caller must list them in the order in which
    // their question marks appear in the SQL.
    Answer execute(const QString& sqlText, const QList<SqlValue>& values, bool counting)
    {
        sql::Statement st = m_db.prepare(sqlText);
        int index = 0;
        for (const SqlValue& v : values)
            std::visit([&](const auto& value) { st.bind(++index, value); }, v);
        Answer a;
        // A count statement has no uid column; the index is read only when rows are collected.
        const int uid = st.columnIndex("uid");
        while (st.step() == sql::Statement::Step::row) {
            if (counting)
                a.n = st.int64(0);
            else
                a.uids << st.text(uid);
        }
        // The loop ends on an error just as it does after the last row. Only the status tells them
        // apart, and without this check a rejected expression would look like an empty result and
        // set off the wrong fallback.
        if (!st.status().ok())
            throw Failed{};
        return a;
    }

    // Takes tag operators out of the text, then the kind, is and has operators, and searches with
    // what remains. Without remaining text the filters alone list by date. Otherwise the full-text
    // steps run until one has hits: the words as written, the words joined, their synonyms, any
    // one of them. A rejected expression leads to the substring search at the end. Page and count
    // both come through here and differ only in the selected columns and the limit, so each walks
    // the fallbacks on its own.
    Answer run(const QString& text, Scope scope, bool counting, std::optional<int> limit, std::optional<qint64> from,
               std::optional<qint64> to, bool byRelevance, bool oldestFirst)
    {
        const QString select = counting ? QStringLiteral("COUNT(*) AS n") : QStringLiteral("r.*");
        const QString scopeClause = QStringLiteral("AND r.held_by IS NULL") +
                                    (scope == Scope::vault ? QStringLiteral(" AND r.promoted = 1") : QString());
        const QString direction = oldestFirst ? QStringLiteral("ASC") : QStringLiteral("DESC");
        // Clause and values appear or vanish together; a count has neither, which keeps the number
        // of question marks equal to the number of bound values.
        const QString limitClause = limit ? QStringLiteral("LIMIT ? OFFSET ?") : QString();
        const QList<SqlValue> limitValues = limit ? QList<SqlValue>{qint64(*limit), qint64(0)} : QList<SqlValue>{};
        const querytext::DateConditions dates = querytext::dateConds(from, to, QStringLiteral("r.created_at"));
        // Turns a list of conditions into a piece that can follow an existing WHERE condition. An
        // empty list gives an empty string, so no dangling AND is left behind.
        auto clause = [](const QStringList& c) {
            return c.isEmpty() ? QString() : QStringLiteral("AND ") + c.join(QStringLiteral(" AND "));
        };

        QStringList tagConditions, opConditions;
        QList<SqlValue> tagValues, opValues;
        // Not tied to the start of a word: "hashtag:x" yields the filter x and leaves "hash" as
        // text. The field operators below do need the start of the text or whitespace before them.
        static const EcmaRegex tagOp(QStringLiteral("tag:(\\S+)"), "i");
        static const EcmaRegex fieldOp(QStringLiteral("(^|\\s)(kind|is|has):(\\S+)"), "i");
        QString rest = tagOp.replaceAll(querytext::trimmed(text), [&](const QRegularExpressionMatch& m) {
            tagConditions << QStringLiteral(
                "(lower(r.tags) LIKE ? ESCAPE '\\' OR lower(r.user_tags) LIKE ? ESCAPE '\\')");
            // Bound twice because the condition asks both tag columns, each with its own question
            // mark.
            tagValues << querytext::tagLike(m.captured(1).toLower()) << querytext::tagLike(m.captured(1).toLower());
            return QStringLiteral(" ");
        });
        rest = fieldOp.replaceAll(rest, [&](const QRegularExpressionMatch& m) {
            const QString op = m.captured(2).toLower(), value = m.captured(3).toLower();
            if (op == u"kind") {
                opConditions << QStringLiteral("r.kind = ?");
                // A known alias becomes the stored kind name. An unknown value is compared as
                // typed, so kind:video remains a filter that no item here passes and does not turn
                // into a search word.
                opValues << querytext::kindName(value).value_or(value);
            }
            else if (op == u"is" && (value == u"kept" || value == u"vault"))
                opConditions << QStringLiteral("r.promoted = 1");
            else if (op == u"has" && (value == u"file" || value == u"image" || value == u"blob"))
                opConditions << QStringLiteral("r.blob_key IS NOT NULL");
            else
                return m.captured(0);
            // The operator gives way to a space so that the words around it do not run together.
            // Operators with values not listed above are returned whole and become part of the
            // searched text.
            return m.captured(1) + u' ';
        });
        const QString remaining = querytext::trimmed(rest);
        // This order is binding: each statement below must place its tag, operator, date and limit
        // clauses in the same sequence, after any question marks of its own.
        const QList<SqlValue> filterValues = tagValues + opValues + dates.values + limitValues;

        // Nothing left to rank, so the relevance flag is ignored and the date order applies.
        if (remaining.isEmpty()) {
            QStringList c = {QStringLiteral("r.held_by IS NULL")};
            if (scope == Scope::vault)
                c << QStringLiteral("r.promoted = 1");
            c << tagConditions << opConditions << dates.conditions;
            return execute(QStringLiteral("SELECT %1 FROM vembas r WHERE %2 ORDER BY r.created_at %3, r.rowid %3 %4")
                               .arg(select, c.join(QStringLiteral(" AND ")), direction, limitClause),
                           filterValues, counting);
        }
        const QStringList terms = querytext::queryTerms(remaining);
        // Empty when the text holds nothing to look for, as with "-coffee" alone.
        const std::optional<QString> expression = querytext::ftsExpr(remaining);
        if (!expression) {
            // Without any filter the answer is empty by definition. WHERE 0 yields no rows for a
            // page and a single row holding 0 for a count.
            if (tagConditions.isEmpty() && opConditions.isEmpty())
                return execute(QStringLiteral("SELECT %1 FROM vembas r WHERE 0").arg(select), {}, counting);
            return execute(
                QStringLiteral("SELECT %1 FROM vembas r WHERE %2 %3 %4 ORDER BY r.created_at %5, r.rowid %5 %6")
                    .arg(select, (tagConditions + opConditions).join(QStringLiteral(" AND ")), scopeClause,
                         clause(dates.conditions), direction, limitClause),
                filterValues, counting);
        }
        // The weights follow the column order uid, named, body, aux, tags, so a hit in named
        // counts most and uid counts nothing. bm25 gives better matches smaller numbers, which is
        // why it sorts ascending. Equal ranks fall back to the newest item first, whatever
        // oldestFirst says.
        const QString order = byRelevance ? QStringLiteral("bm25(vembas_fts, 0.0, 14.0, 10.0, 3.0, 5.0), "
                                                           "r.created_at DESC, r.rowid DESC")
                                          : QStringLiteral("r.created_at %1, r.rowid %1").arg(direction);
        const QString matchSql = QStringLiteral("SELECT %1 FROM vembas_fts JOIN vembas r ON r.uid = vembas_fts.uid "
                                                "WHERE vembas_fts MATCH ? %2 %3 %4 %5 ORDER BY %6 %7")
                                     .arg(select, scopeClause, clause(tagConditions), clause(opConditions),
                                          clause(dates.conditions), order, limitClause);
        // The expression is the first question mark in the statement, ahead of the filters.
        auto match = [&](const QString& e) { return execute(matchSql, QList<SqlValue>{e} + filterValues, counting); };
        // A count statement always returns a row, so having hits means a number other than zero
        // there, and a non-empty list for a page. The page must not be judged by its limit-free
        // count, nor the count by a page.
        auto hits = [&](const Answer& a) { return counting ? a.n != 0 : !a.uids.isEmpty(); };
        try {
            const Answer first = match(*expression);
            // An empty answer stands when all terms are stop words: widening "the of" to synonyms
            // or to either word would only bring noise. The test also holds for an empty term
            // list.
            if (hits(first) || std::all_of(terms.begin(), terms.end(),
                                           [](const QString& t) { return querytext::stopWords().contains(t); }))
                return first;
            if (terms.size() >= 2 && terms.size() <= 4) {
                // "java script" is tried as a prefix search for "javascript". Negated words are
                // put back on, since joining the terms alone would lose them and let excluded
                // items return.
                const Answer joined = match(querytext::applyNeg(querytext::quotedToken(terms.join(QString())) + u'*',
                                                                querytext::negTerms(remaining)));
                if (hits(joined))
                    return joined;
            }
            // Terms without synonyms give the same expression again; running it would only repeat
            // the miss.
            const std::optional<QString> expanded = querytext::ftsExpr(remaining, true);
            if (expanded && *expanded != *expression) {
                const Answer widened = match(*expanded);
                if (hits(widened))
                    return widened;
            }
            // The last step accepts any one of the words. Relaxing a single term changes nothing,
            // so in that case the first, empty answer is returned. The dereference relies on the
            // same text having already produced an expression above.
            if (terms.size() >= 2)
                return match(*querytext::ftsExpr(remaining, false, true));
            return first;
        }
        catch (const Failed&) {
        }
        // Reached only after a rejected expression. If the text has no terms, the whole of it is
        // looked for in lower case.
        const QStringList words = terms.isEmpty() ? QStringList{remaining.toLower()} : terms;
        QStringList conditions;
        QList<SqlValue> values;
        // Builds the test for one word and appends its five values as it goes, so the calls must
        // happen in the order the conditions take in the statement. The word is not escaped: in
        // LIKE the underscore of a_b stands for any one character, and the store has to answer the
        // same way.
        auto anyColumn = [&](const QString& w) {
            QStringList tests;
            for (const char* column : {"content", "title", "preview", "filename", "note"}) {
                tests << QStringLiteral("lower(coalesce(r.%1,'')) LIKE ?").arg(QLatin1String(column));
                values << u'%' + w + u'%';
            }
            return u'(' + tests.join(QStringLiteral(" OR ")) + u')';
        };
        for (const QString& w : words)
            conditions << anyColumn(w);
        // Negated words come after the wanted ones, in the conditions and in the values alike. The
        // coalesce above matters here: NOT over a NULL column would be NULL and drop items that
        // merely lack a title or a note.
        for (const QString& w : querytext::negTerms(remaining))
            conditions << QStringLiteral("NOT ") + anyColumn(w);
        return execute(
            QStringLiteral("SELECT %1 FROM vembas r WHERE %2 %3 %4 %5 %6 ORDER BY r.created_at %7, r.rowid %7 %8")
                .arg(select, conditions.join(QStringLiteral(" AND ")), scopeClause, clause(tagConditions),
                     clause(opConditions), clause(dates.conditions), direction, limitClause),
            values + filterValues, counting);
    }

    // Borrowed, not owned. The connection must stay open as long as the Reference is used, so it
    // has to be finished with before the raw connection is closed.
    sql::Connection& m_db;
};

// Chosen to overlap: "r", "re", "report" and "release" share prefixes, "java" and "script" join
// into another entry, a_b and 50% carry LIKE wildcards, and some words have accents to fold.
const QStringList kWords = {"alpha",  "beta",   "gamma",   "report",     "meeting", "notes",  "coffee", "java",
                            "script", "link",   "café",    "naïve",      "résumé",  "budget", "review", "release",
                            "r",      "re",     "a_b",     "50%",        "url",     "work",   "the",    "of",
                            "draft",  "quartz", "quarter", "javascript", "deploy",  "kernel", "item",   "4242"};
// Pairs that a careless filter would mix up: "url" begins "url-shortener", and "Work" differs from
// "work" only in case.
const QStringList kTags = {"url", "work", "Work", "code", "a_b", "secret", "url-shortener", "number", "Café", "x"};

// Queries the popup sends and the corners of the language: prefixes, stop words,
// phrases, negation, operators alone and together, misses that run every fallback,
// expressions SQLite rejects, and wildcards in substrings.
const QStringList kQueries = {"",
                              "r",
                              "re",
                              "a",
                              "the",
                              "the of",
                              "meeting",
                              "MEETING notes",
                              "\"meeting notes\"",
                              "report -draft",
                              "-coffee",
                              "java script",
                              "website",
                              "zebra quantum velvet harbour",
                              "zebra quantum velvet harbour wolf",
                              "tag:url",
                              "tag:Work report",
                              "tag:a_b",
                              "tag:url-shortener",
                              "tag:café",
                              "tag:url tag:work",
                              "kind:image",
                              "kind:file budget",
                              "kind:video",
                              "is:kept",
                              "is:vault meeting",
                              "has:blob",
                              "is:pinned",
                              "kind:text -coffee",
                              QStringLiteral("budget \u0000"),
                              QStringLiteral("50% \u0000"),
                              QStringLiteral("a_b \u0000"),
                              QStringLiteral("caf \u0000"),
                              QStringLiteral("coffee -alpha \u0000"),
                              QStringLiteral("tag:work coffee \u0000"),
                              QStringLiteral("résumé \u0000"),
                              QStringLiteral("CAFÉ naïve \u0000"),
                              QStringLiteral("rep review \u0000"),
                              QStringLiteral("re \u0000"),
                              QStringLiteral("kind:file budget \u0000"),
                              "résumé",
                              "resume",
                              "quart",
                              "item 4242",
                              "item:4242",
                              "\"\"",
                              "*",
                              "(",
                              "NEAR(alpha beta)",
                              "alpha OR beta"};

// Builds the store and runs the comparison; the tests differ in what they do to the file between
// the two.
class QueryReferenceTest : public StoreFileTest {
  protected:
    // Items of a few shared words, so that most queries match many of them and many
    // rank alike: a page cut runs through ties of relevance, broken by date.
    void fill(int n)
    {
        // The seed is fixed, so the same n gives the same items in each run.
        QRandomGenerator rng(7);
        auto pick = [&](const QStringList& from) { return from[int(rng.bounded(qsizetype(from.size())))]; };
        auto db = openStore();
        QList<Vemba> items;
        for (int i = 0; i < n; ++i) {
            QStringList words;
            const int count = int(rng.bounded(1, 12));
            for (int k = 0; k < count; ++k)
                words << pick(kWords);
            // Dates are ten apart and unique: i0000 is at 1000, i0119 at 2190. Every ninth item
            // has the same two words as its content, which produces the ties in rank.
            Vemba v = textItem(QStringLiteral("i%1").arg(i, 4, 10, QLatin1Char('0')), 1000 + i * 10,
                               i % 9 == 0 ? QStringLiteral("meeting notes") : words.join(u' '));
            if (i % 5 == 0)
                v.title = pick(kWords) + u' ' + pick(kWords);
            if (i % 7 == 0)
                v.note = pick(kWords);
            // Leaves the content empty, so such an item can match only through its other fields.
            if (i % 11 == 0)
                v.content.reset();
            if (i % 3 == 0)
                v.tags = {pick(kTags)};
            if (i % 4 == 0)
                v.userTags = {pick(kTags), pick(kTags)};
            // Multiples of 13 become attachments, by turns file and photo: 0 is a file, 13 a
            // photo, 26 a file.
            if (i % 13 == 0) {
                v.kind = i % 2 ? Kind::photo : Kind::file;
                v.blobKey = QStringLiteral("blob-%1").arg(i);
                v.filename = pick(kWords) + QStringLiteral(".pdf");
            }
            v.promoted = i % 6 == 0;
            items << v;
        }
        // Written one by one, and some again over themselves.
        for (const Vemba& v : items)
            db->upsert(v);
        // Writing over an existing item must replace its index text; leftovers of the old words
        // would show up as extra hits. Attachment text and deletions below change the index in two
        // more ways.
        for (int i = 0; i < n; i += 17)
            db->upsert(items[i].copyWith({.content = QStringLiteral("review release r")}));
        for (int i = 5; i < n; i += 31)
            db->setAttachmentText(items[i].uid, QStringLiteral("attached budget"));
        for (int i = 2; i < n; i += 29)
            db->deleteItem(items[i].uid);
        // The store is closed before the raw connection marks rows as held, and that connection is
        // closed in turn, so a test opens the finished file afresh.
        db.reset();
        rawExec("UPDATE vembas SET held_by = 'other' WHERE rowid % 23 = 0");
        closeRaw();
    }

    // Every query of the list and random ones, in every scope, order and window.
    void expectSameAnswers(VembaDb& db, Reference& reference, int randomQueries)
    {
        QStringList queries = kQueries;
        QRandomGenerator rng(11);
        const QStringList fragments =
            kWords + QStringList{"tag:", "kind:", "is:", "has:", "-", "\"", "*", " ", "  ", QString(QChar(0))};
        for (int i = 0; i < randomQueries; ++i) {
            QString q;
            const int len = int(rng.bounded(1, 6));
            // Pieces get a space after them two times out of three. The rest stick together, which
            // is how "tag:" and "work" can form a working operator.
            for (int k = 0; k < len; ++k)
                q += fragments[int(rng.bounded(qsizetype(fragments.size())))] + (rng.bounded(3) ? " " : "");
            queries << q;
        }
        int compared = 0;
        for (const QString& q : queries) {
            // Six combinations instead of the full product. Variants 2 and 5 search the vault, the
            // even ones rank by relevance, 3 lists oldest first and 4 adds a date window. The
            // window from 2000 to 3500 cuts into the smaller stores too, since 120 items reach up
            // to 2190.
            for (int variant = 0; variant < 6; ++variant) {
                const Scope scope = variant % 3 == 2 ? Scope::vault : Scope::all;
                const bool byRelevance = variant % 2 == 0;
                const bool oldestFirst = variant == 3;
                const int limit = QList<int>{50, 1, 7, 400, 50, 13}[variant];
                const std::optional<qint64> from = variant == 4 ? std::optional<qint64>(2000) : std::nullopt;
                const std::optional<qint64> to = variant == 4 ? std::optional<qint64>(3500) : std::nullopt;
                const QString what = QStringLiteral("%1 (variant %2)").arg(q).arg(variant);
                const QStringList page = reference.page(q, scope, limit, byRelevance, from, to, oldestFirst);
                const qint64 count = reference.count(q, scope, from, to);
                // The whole ordered list must agree, so a tie broken differently fails even when
                // the same items are found.
                EXPECT_EQ(uidsOf(db.queryPage(q, scope, limit, byRelevance, from, to, oldestFirst)), page)
                    << what.toStdString();
                EXPECT_EQ(db.countMatching(q, scope, from, to), count) << what.toStdString();
                // Both at once, as the popup's window asks.
                const QueryWindowPage window = db.queryWindow(q, scope, limit, byRelevance, from, to, oldestFirst);
                EXPECT_EQ(uidsOf(window.items), page) << what.toStdString();
                EXPECT_EQ(window.count, count) << what.toStdString();
                ++compared;
            }
        }
        EXPECT_EQ(compared, queries.size() * 6);
    }
};

} // namespace

TEST_F(QueryReferenceTest, PagesAndCountsAreTheLanguagesOwn)
{
    fill(400);
    auto db = openStore();
    // Reads the same file while the store has it open, so both sides see the same rows.
    Reference reference(raw());
    expectSameAnswers(*db, reference, 150);
}

TEST_F(QueryReferenceTest, RowsMovedOffTheirItemsAnswerAsBeforeOnceReopened)
{
    fill(120);
    // Rows as another program may leave them: two items' rows swapped, one moved far
    // away, a row of no item standing on an item's rowid, and one item whose row says
    // something its content does not.
    rawExec("UPDATE vembas_fts SET rowid = 100000 WHERE rowid = 10");
    // Row 10 was first parked at 100000, because two rows cannot share a rowid even for a moment
    // during the swap.
    rawExec("UPDATE vembas_fts SET rowid = 10 WHERE rowid = 11");
    rawExec("UPDATE vembas_fts SET rowid = 11 WHERE rowid = 100000");
    rawExec("UPDATE vembas_fts SET rowid = 5000 WHERE rowid = 20");
    rawExec("UPDATE vembas_tri SET rowid = 5000 WHERE rowid = 20");
    // The item on rowid 30 loses its full-text row, and the row put in its place belongs to no
    // item. Joined by uid, neither can answer a word search, and reopening must not change that.
    rawExec("DELETE FROM vembas_fts WHERE rowid = 30");
    rawExec("INSERT INTO vembas_fts (rowid, uid, named, body, aux, tags) VALUES (30, 'gone', '', 'meeting', '', '')");
    // The added word exists only in the index. It would vanish if opening rebuilt the rows from
    // the items instead of moving them.
    rawExec("UPDATE vembas_fts SET body = body || ' kernel' WHERE rowid = 50");

    // What the language answers over these rows, before the store touches them.
    struct Expected {
        QString query;
        bool byRelevance;
        QStringList page;
        qint64 count;
    };
    QList<Expected> expected;
    {
        // Lives in its own block so that it is gone before the raw connection closes.
        Reference before(raw());
        for (const QString& q : kQueries)
            for (bool byRelevance : {true, false})
                expected << Expected{q, byRelevance,
                                     before.page(q, Scope::all, 400, byRelevance, std::nullopt, std::nullopt, false),
                                     before.count(q, Scope::all, std::nullopt, std::nullopt)};
    }
    closeRaw();

    auto db = openStore();
    // The limit of 400 exceeds the 120 items, so whole result lists are compared.
    for (const Expected& e : expected) {
        EXPECT_EQ(uidsOf(db->queryPage(e.query, Scope::all, 400, e.byRelevance, std::nullopt, std::nullopt, false)),
                  e.page)
            << e.query.toStdString();
        EXPECT_EQ(db->countMatching(e.query, Scope::all, std::nullopt, std::nullopt), e.count) << e.query.toStdString();
    }
    // Every item's rows now stand on its rowid, the stray on a rowid of no item.
    for (const char* table : {"vembas_fts", "vembas_tri"}) {
        EXPECT_EQ(rawInt(QStringLiteral("SELECT count(*) FROM %1 f JOIN vembas r ON r.uid = f.uid "
                                        "WHERE r.rowid != f.rowid")
                             .arg(table)),
                  0)
            << table;
    }
    // The stray is kept but moved to a negative rowid, out of the way of the item whose place it
    // held.
    EXPECT_EQ(rawColumn("SELECT rowid FROM vembas_fts WHERE uid = 'gone'"), QStringList{"-1"});
    // The moved rows kept their text.
    EXPECT_EQ(rawColumn("SELECT count(*) FROM vembas_fts WHERE vembas_fts MATCH 'kernel' AND rowid = 50"),
              QStringList{"1"});

    // The same holds the next time, with nothing left to move.
    Reference after(raw());
    expectSameAnswers(*db, after, 50);
    db.reset();
    // SQLite changes this number on a connection when another connection commits to the file. Both
    // readings must therefore come from the same raw connection, with nothing but the opening
    // between them.
    const qint64 version = rawInt("PRAGMA data_version");
    openStore().reset();
    EXPECT_EQ(rawInt("PRAGMA data_version"), version) << "the second opening wrote nothing";
}

TEST_F(QueryReferenceTest, TwoRowsOfOneItemBecomeOne)
{
    // The temporary store closes at the end of the statement, before the raw insert.
    openStore()->upsert(textItem("a", 10, "alpha"));
    // A copy of a's row: a join by uid answered a twice.
    rawExec("INSERT INTO vembas_fts (uid, named, body, aux, tags) SELECT uid, named, 'alpha again', aux, tags "
            "FROM vembas_fts WHERE uid = 'a'");
    closeRaw();
    auto db = openStore();
    EXPECT_EQ(uidsOf(db->queryPage("alpha", Scope::all, 50, true, std::nullopt, std::nullopt, false)),
              QStringList{"a"});
    // A count over a join by uid would give 2 here if the copy were still there.
    EXPECT_EQ(db->countMatching("alpha", Scope::all, std::nullopt, std::nullopt), 1);
    // The first row stayed, on a's rowid.
    EXPECT_EQ(rawColumn("SELECT f.body FROM vembas_fts f JOIN vembas r ON r.rowid = f.rowid"), QStringList{"alpha  "});
}

TEST_F(QueryReferenceTest, AStoreMadeBeforeThePrefixIndexGetsItWithTheSameRows)
{
    fill(120);
    // vembas_fts as it was made before its prefix index, with a stray row and one row
    // whose text is not what its item would give today.
    rawExec("CREATE TABLE kept AS SELECT rowid AS id, uid, named, body, aux, tags FROM vembas_fts");
    rawExec("DROP TABLE vembas_fts");
    // The same columns and tokenizer but no prefix option, which is what opening the store has to
    // notice.
    rawExec("CREATE VIRTUAL TABLE vembas_fts USING fts5(uid UNINDEXED, named, body, aux, tags, "
            "tokenize='porter unicode61')");
    // SELECT * fits only because kept was created with its columns in exactly this order, the
    // rowid first.
    rawExec("INSERT INTO vembas_fts (rowid, uid, named, body, aux, tags) SELECT * FROM kept");
    rawExec("DROP TABLE kept");
    // This stray already stands on a rowid of no item, so it is expected to stay at -5.
    rawExec("INSERT INTO vembas_fts (rowid, uid, named, body, aux, tags) VALUES (-5, 'gone', '', 'meeting', '', '')");
    // Text that differs from the item's own shows whether rows are copied or derived anew; only
    // copying keeps the extra word.
    rawExec("UPDATE vembas_fts SET body = body || ' kernel' WHERE rowid = 50");
    const QString rows = QStringLiteral("SELECT rowid || ' ' || uid || ' ' || named || ' ' || body || ' ' || aux || "
                                        "' ' || tags FROM vembas_fts ORDER BY rowid");
    const QStringList before = rawColumn(rows);
    QList<QPair<QStringList, qint64>> expected;
    {
        // Asked of the table without the prefix index. Such an index speeds up prefix searches and
        // must not alter their results.
        Reference reference(raw());
        for (const QString& q : kQueries)
            expected << qMakePair(reference.page(q, Scope::all, 400, true, std::nullopt, std::nullopt, false),
                                  reference.count(q, Scope::all, std::nullopt, std::nullopt));
    }
    closeRaw();

    auto db = openStore();
    // The stored table definition is the evidence that the table was remade: prefix='1' makes FTS5
    // keep an index of one-character prefixes, of use to a query such as "r".
    EXPECT_TRUE(rawColumn("SELECT sql FROM sqlite_schema WHERE name = 'vembas_fts'").value(0).contains("prefix='1'"));
    // Rowids and text are compared row by row, so neither the stray nor the edited row may be
    // moved, dropped or refreshed.
    EXPECT_EQ(rawColumn(rows), before);
    for (qsizetype i = 0; i < kQueries.size(); ++i) {
        EXPECT_EQ(uidsOf(db->queryPage(kQueries[i], Scope::all, 400, true, std::nullopt, std::nullopt, false)),
                  expected[i].first)
            << kQueries[i].toStdString();
        EXPECT_EQ(db->countMatching(kQueries[i], Scope::all, std::nullopt, std::nullopt), expected[i].second)
            << kQueries[i].toStdString();
    }
    db.reset();
    const qint64 version = rawInt("PRAGMA data_version");
    openStore().reset();
    EXPECT_EQ(rawInt("PRAGMA data_version"), version) << "the second opening wrote nothing";
}

TEST_F(QueryReferenceTest, APageCutThroughItemsOfOneDateTakesTheLaterWrittenAsTheNewer)
{
    // Most items match, so a page by date walks the dates; ten items share each date,
    // and every page cuts through one of those groups. Held items are never answered.
    auto db = openStore();
    QStringList written;
    for (int i = 0; i < 300; ++i) {
        const QString uid = QStringLiteral("d%1").arg(i, 3, 10, QLatin1Char('0'));
        // Integer division puts ten items on each date: d020 to d029 all get 1000 + 2 * 60 = 1120.
        // One in seven holds another word and does not match.
        db->upsert(textItem(uid, 1000 + (i / 10) * 60, i % 7 == 3 ? QStringLiteral("other") : QStringLiteral("alpha")));
        // Lists the uids expected to answer, in the order written. Its second condition repeats
        // the rule of the UPDATE below and has to change with it.
        if (i % 7 != 3 && i % 11 != 5)
            written << uid;
    }
    db.reset();
    // The number is read back from the uid without its first letter: d016 gives 16, and 16 % 11 is
    // 5, so it is held.
    rawExec("UPDATE vembas SET held_by = 'other' WHERE CAST(substr(uid, 2) AS INTEGER) % 11 = 5");
    closeRaw();
    db = openStore();
    // Newest first: the later date first, and within one date the later written item.
    QStringList newest = written;
    std::reverse(newest.begin(), newest.end());
    // Oldest first: the exact reverse, within one date the earlier written first.
    const QStringList oldest = written;
    // The limits 25 and 1 take part of the matches, while 400 exceeds all 300 items and returns
    // the full order.
    for (const int limit : {25, 1, 400}) {
        SCOPED_TRACE(limit);
        for (const bool oldestFirst : {false, true}) {
            const QueryWindowPage byDate = db->queryWindow(QStringLiteral("alpha"), Scope::all, limit, false,
                                                           std::nullopt, std::nullopt, oldestFirst);
            EXPECT_EQ(uidsOf(byDate.items), (oldestFirst ? oldest : newest).mid(0, limit));
            // The count covers all matches, whatever the limit and the direction.
            EXPECT_EQ(byDate.count, newest.size());
        }
    }
}
