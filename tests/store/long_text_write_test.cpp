// A huge text on its way into the store: the pieces that avoid holding it again must
// give exactly what the whole-text roads give.
#include "core/ecma_regex.h"
#include "search/heuristic_tags.h"
#include "search/index_text.h"
#include "store/content_hash.h"
#include "store/sqlite.h"
#include "store_test_support.h"

#include <QString>
#include <functional>
#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

// Long enough for the piece-wise roads, with two-, three- and four-byte characters, a
// pair of surrogates and a lone one standing where pieces meet.
QString longMixedText(qsizetype units, QStringView end)
{
    const QString piece = QStringLiteral("plain words é 漢字 ") + QString::fromUcs4(U"\U0001F600") + QChar(0xD800) +
                          QStringLiteral(" more");
    QString text;
    while (text.size() < units)
        text += piece;
    text.truncate(units - 1);
    text += QChar(0xD83D); // a high surrogate whose low half opens the next piece
    text += QChar(0xDE00);
    text += end;
    return text;
}

// What SQLite stores for a text that `bind` binds as the statement's one parameter, as the
// UTF-8 it holds.
QByteArray storedUtf8(sql::Connection& db, const std::function<void(sql::Statement&)>& bind)
{
    sql::Statement write = db.prepare(QStringLiteral("INSERT INTO t (v) VALUES (?)"));
    bind(write);
    EXPECT_TRUE(write.run().ok());
    sql::Statement read = db.prepare(QStringLiteral("SELECT v FROM t ORDER BY rowid DESC LIMIT 1"));
    EXPECT_EQ(read.step(), sql::Statement::Step::row);
    const std::optional<QByteArrayView> stored = read.utf8(0);
    EXPECT_TRUE(stored);
    return stored ? stored->toByteArray() : QByteArray();
}

} // namespace

TEST(LongTextWrite, ContentHashOfALongTextIsThatOfItsWholeUtf8)
{
    for (const qsizetype units : {qsizetype(64 * 1024 - 1), qsizetype(64 * 1024), qsizetype(300'001)}) {
        for (const QString& end : {QString(), QStringLiteral("tail"), QString(QChar(0xD83D))}) {
            const QString text = longMixedText(units, end);
            EXPECT_EQ(contentHash(text), sampledHash(text.toUtf8())) << units;
        }
    }
}

TEST(LongTextWrite, ALongTextBoundIsStoredAsItsUtf8)
{
    sql::Status status;
    sql::Connection db = sql::Connection::openMemory(&status);
    ASSERT_TRUE(status.ok());
    ASSERT_TRUE(db.exec(QStringLiteral("CREATE TABLE t (v TEXT)")).ok());
    for (const QString& end : {QStringLiteral("tail"), QString(QChar(0xD83D))}) {
        const QString text = longMixedText(sql::Statement::kOwnedTextUnits * 3, end);
        EXPECT_TRUE(storedUtf8(db, [&](sql::Statement& write) { write.bind(1, text); }) == text.toUtf8());
    }
}

// The body column of a huge item is encoded from its pieces where they stand: what SQLite
// is given is the UTF-8 of the joined body, preview, named text and attachment text alike,
// below and above the length from which texts are encoded piece by piece.
TEST(LongTextWrite, PiecesBoundOneAfterTheOtherAreStoredAsTheJoinedText)
{
    sql::Status status;
    sql::Connection db = sql::Connection::openMemory(&status);
    ASSERT_TRUE(status.ok());
    ASSERT_TRUE(db.exec(QStringLiteral("CREATE TABLE t (v TEXT)")).ok());
    const QString longText = longMixedText(sql::Statement::kOwnedTextUnits * 2, QStringLiteral("tail"));
    struct Case {
        const char* what;
        OptString content, preview, title;
        QString attachment;
    };
    const QList<Case> cases = {
        {"short content", QStringLiteral("a few words"), QStringLiteral("a few"), std::nullopt, QString()},
        {"long content, redundant preview", longText, QStringLiteral("plain words"), QStringLiteral("Title"),
         QString()},
        {"long content, preview of its own", longText, QStringLiteral("not in the content"), std::nullopt,
         QStringLiteral("attached words")},
        {"no content", std::nullopt, QStringLiteral("a preview"), QStringLiteral("Title"), longText},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vemba item = textItem(QStringLiteral("u"), 1'700'000'000, QString());
        item.content = c.content;
        item.preview = c.preview;
        item.title = c.title;
        const QString whole = indextext::bodyText(item) + u' ' + indextext::namedText(item) + u' ' + c.attachment;
        EXPECT_EQ(indextext::indexedBody(item, c.attachment), whole);

        QStringList held;
        EXPECT_TRUE(storedUtf8(db, [&](sql::Statement& write) {
                        write.bindJoined(1, indextext::indexedBodyPieces(item, c.attachment, held));
                    }) == whole.toUtf8());
    }
}

// The folded text of a huge copy with no letter to fold is lower-cased where it stands,
// not built again beside it.
TEST(LongTextWrite, FoldingATextWithNothingToFoldKeepsItsMemory)
{
    QString text = QStringLiteral("Plain ASCII Words 42 ").repeated(10'000);
    const QString expected = text.toLower();
    text.detach();
    const QChar* memory = text.constData();
    const QString folded = indextext::foldDiacritics(std::move(text));
    EXPECT_EQ(folded, expected);
    EXPECT_EQ(folded.constData(), memory);
    EXPECT_EQ(indextext::foldDiacritics(QStringLiteral("Ça Straße")), QStringLiteral("ca strasse"));
}

// A huge copy is indexed once whole (the body column) and otherwise by its start: its
// words are all found, and a substring search, which takes its candidates from the
// trigram table, still finds it by a word past the start.
class HugeTextIndex : public StoreFileTest {};

TEST_F(HugeTextIndex, ExtraCopiesKeepTheStartAndEveryWordIsStillFound)
{
    constexpr qsizetype cap = indextext::kIndexedCopyUnits;
    QString content = QStringLiteral("opening lines of a server log ");
    while (content.size() < cap + 1000)
        content += QStringLiteral("request served in 12 ms from cache ");
    content += QStringLiteral("fatal zanzibarquokka overflow");
    Vemba huge = textItem(QStringLiteral("huge"), 1'700'000'000, content);
    huge.title = QStringLiteral("Nightly log");
    const QString attachment = QString(cap + 10, u'x') + QStringLiteral(" attachedquokka");

    // The extra copies stop at the cap; the body keeps everything.
    const IndexText text = indextext::derive(huge, attachment);
    EXPECT_TRUE(text.body.contains(QLatin1String("zanzibarquokka")));
    EXPECT_TRUE(text.body.contains(QLatin1String("attachedquokka")));
    for (const QString& copy : {text.aux, text.tri}) {
        EXPECT_FALSE(copy.contains(QLatin1String("zanzibarquokka")));
        EXPECT_FALSE(copy.contains(QLatin1String("attachedquokka")));
        EXPECT_LT(copy.size(), 2 * cap + 1000);
        EXPECT_TRUE(copy.contains(QLatin1String("opening lines")));
        // What stands beside the content is kept.
        EXPECT_TRUE(copy.contains(QLatin1String("nightly log"), Qt::CaseInsensitive));
    }

    // A cut never ends between the halves of a surrogate pair.
    const QString pair = QString::fromUcs4(U"\U0001F600");
    const QString straddling = QString(cap - 1, u'a') + pair + QStringLiteral("b");
    EXPECT_EQ(indextext::indexedCopy(straddling), QString(cap - 1, u'a'));
    EXPECT_EQ(indextext::indexedCopy(QString(cap - 2, u'a') + pair + QStringLiteral("b")),
              QString(cap - 2, u'a') + pair);
    const QString shortText = QStringLiteral("short");
    EXPECT_EQ(indextext::indexedCopy(shortText).constData(), shortText.constData());

    std::unique_ptr<VembaDb> db = openStore();
    ASSERT_TRUE(db);
    db->upsert(huge, false, false);
    db->upsert(textItem(QStringLiteral("small"), 1'700'000'100, QStringLiteral("a quokka at the zoo")), false, false);
    db->upsert(textItem(QStringLiteral("other"), 1'700'000'200, QStringLiteral("nothing of that sort")), false, false);

    const QList<std::pair<QString, QStringList>> table = {
        {QStringLiteral("zanzibarquokka"), {"huge"}},
        // A NUL makes SQLite reject the match expression: the words are then searched as
        // substrings, with the trigram table's candidates.
        {QStringLiteral("zanzibarquokka ") + QChar(0), {"huge"}},
        {QStringLiteral("quokka ") + QChar(0), {"small", "huge"}},
        {QStringLiteral("opening ") + QChar(0), {"huge"}},
        {QStringLiteral("walrus ") + QChar(0), {}},
    };
    for (const auto& [query, uids] : table) {
        SCOPED_TRACE(QString(query).replace(QChar(0), QStringLiteral("\\0")).toStdString());
        const QueryWindowPage page = db->queryWindow(query, Scope::all, 50, false, std::nullopt, std::nullopt, false);
        EXPECT_EQ(uidsOf(page.items), uids);
        EXPECT_EQ(page.count, uids.size());
        EXPECT_EQ(db->countMatching(query, Scope::all, std::nullopt, std::nullopt), uids.size());
    }

    // The items whose copies were cut are found through their own index, not by reading
    // every item's text.
    sql::Statement plan =
        raw().prepare(QStringLiteral("EXPLAIN QUERY PLAN SELECT rowid FROM vembas WHERE length(content) > 524288"));
    QString steps;
    while (plan.step() == sql::Statement::Step::row)
        steps += plan.text(3) + u'|';
    EXPECT_TRUE(steps.contains(QLatin1String("idx_vembas_long"))) << steps.toStdString();
}

// A long text's whole-text patterns are tested side by side before the tagger's rules
// read the answers: the tags must be those the rules give one test at a time, which a
// short text with the same lines gets.
TEST(LongTextTags, ALongTextGetsTheTagsOfTheSameLinesInAShortOne)
{
    const QString filler = QStringLiteral("the weather was mild and the meeting ran long\n");
    const QStringList markers = {
        QString(),
        QStringLiteral("INSERT INTO users VALUES (1)"),
        QStringLiteral("# Release notes"),
        QStringLiteral("import os"),
        QStringLiteral("- [ ] buy milk"),
        QStringLiteral("key AKIAABCDEFGHIJKLMNOP here"),
        QStringLiteral("Traceback (most recent call last)"),
        QStringLiteral("$ git status"),
        QStringLiteral("fedex tracking 123456789012"),
        QStringLiteral("your verification code 123456"),
        QStringLiteral("commit 3f2a9c1 fixed it"),
        QStringLiteral("ISBN 978-3-16-148410-0"),
        QStringLiteral("see doi 10.1000/xyz123"),
        QStringLiteral("| a | b |\n|---|---|"),
        QStringLiteral("diff --git a/x b/x"),
        QStringLiteral("send to 0x") + QString(40, u'a'),
        QStringLiteral("\\frac{1}{2}"),
        QStringLiteral("use code SAVE20 for a discount"),
    };
    int tagged = 0;
    for (const QString& marker : markers) {
        SCOPED_TRACE(marker.toStdString());
        const QString shortText = filler.repeated(3) + marker;
        const QString longText = filler.repeated(8000) + marker;
        ASSERT_GE(longText.size(), 256 * 1024);
        const QStringList expected = detectTags(shortText);
        EXPECT_EQ(detectTags(longText), expected);
        tagged += expected.isEmpty() ? 0 : 1;
    }
    EXPECT_EQ(tagged, markers.size() - 1);

    // While answers are kept for one text, other texts and other starts are tested as
    // usual.
    const EcmaRegex needle(QStringLiteral("needle"));
    const EcmaRegex absent(QStringLiteral("absent"));
    const QString text = filler.repeated(10) + QStringLiteral("needle");
    const QString sameLength = filler.repeated(10) + QStringLiteral("thread");
    const EcmaTestsAhead ahead(text, {&needle, &absent});
    EXPECT_TRUE(needle.test(text));
    EXPECT_FALSE(absent.test(text));
    EXPECT_FALSE(needle.test(sameLength));
    EXPECT_FALSE(needle.test(text, text.size() - 3));
    EXPECT_TRUE(EcmaRegex(QStringLiteral("mild")).test(text));
}
