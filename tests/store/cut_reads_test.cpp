// Reads that take only the start of a text (for analysis and for list rows) read it apart
// from the row, piece by piece: what they answer must be what a whole read cut on a
// character boundary would be, and marked cut exactly when something was left out.
#include "store_test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

// The longest run of whole characters from the start that fits in `maxBytes` of UTF-8.
QString expectedStart(const QString& text, qsizetype maxBytes)
{
    qsizetype bytes = 0;
    qsizetype units = 0;
    while (units < text.size()) {
        const char32_t c = text.at(units).isHighSurrogate() ? QChar::surrogateToUcs4(text.at(units), text.at(units + 1))
                                                            : char32_t(text.at(units).unicode());
        const qsizetype width = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (bytes + width > maxBytes)
            break;
        bytes += width;
        units += c >= 0x10000 ? 2 : 1;
    }
    return text.left(units);
}

class CutReadsTest : public StoreFileTest {
  protected:
    void SetUp() override { db = openStore(); }
    std::unique_ptr<VembaDb> db;
};

} // namespace

// What a cut read for analysis promises: the text's start in whole characters, holding at
// least its first `chars` UTF-16 units, marked cut exactly when it is not the whole text.
void expectAnalysisStart(const Vemba& v, const QString& text, qsizetype chars)
{
    ASSERT_TRUE(v.content);
    EXPECT_TRUE(text.startsWith(*v.content)) << "no character split at the cut";
    EXPECT_EQ(v.content->left(chars), text.left(chars));
    EXPECT_EQ(v.contentCut, v.content->size() < text.size());
}

TEST_F(CutReadsTest, TheStartEndsOnACharacterBoundaryAndIsMarkedCutOnlyWhenShorter)
{
    constexpr qsizetype kBytes = VembaDb::listTextBytes;
    const QString e = QString::fromUtf8("\xc3\xa9");             // two bytes
    const QString euro = QString::fromUtf8("\xe2\x82\xac");      // three bytes
    const QString smile = QString::fromUtf8("\xf0\x9f\x98\x80"); // four bytes, two UTF-16 units
    struct Case {
        const char* name;
        QString text;
    };
    QList<Case> cases = {
        {"exactly the limit", QString(kBytes, u'a')},
        {"one byte over", QString(kBytes + 1, u'a')},
        {"empty", QStringLiteral("")},
    };
    // A character of each width starting at every byte before, on and after the cut.
    for (const QString& wide : {e, euro, smile})
        for (qsizetype lead = kBytes - 4; lead <= kBytes + 1; ++lead)
            cases.append({"wide character around the cut", QString(lead, u'a') + wide + QStringLiteral("tail")});
    cases.append({"wide characters only", QString(kBytes / 2, QChar(0x20AC))});
    cases.append({"pairs only", smile.repeated(kBytes / 3)});

    QStringList uids;
    for (qsizetype i = 0; i < cases.size(); ++i) {
        uids << QStringLiteral("c%1").arg(i);
        Vemba item = textItem(uids.last(), 100 - i, cases[i].text);
        // Stored after the text: a cut read must still find them.
        item.attachments = {
            {QStringLiteral("a%1").arg(i), QStringLiteral("notes.pdf"), QStringLiteral("application/pdf"), 12}};
        db->upsert(item);
    }
    db->upsert(textItem("none", 1, QStringLiteral("x")));
    rawExec("UPDATE vembas SET content = NULL WHERE uid = 'none'");

    const QList<Vemba> listed = db->byUids(uids, true);
    ASSERT_EQ(uidsOf(listed), uids);
    // Analysis reads twelve at a time: each batch is set aside to reach the next.
    constexpr qsizetype kChars = 1000;
    QHash<QString, Vemba> analysed;
    while (db->countNeedingEnrich(3) > 0)
        for (const Vemba& v : db->needingEnrich(3, kChars)) {
            analysed.insert(v.uid, v);
            db->setEnrichLevel(v.uid, 3);
        }

    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(QStringLiteral("%1 #%2").arg(QString::fromLatin1(cases[i].name)).arg(i).toStdString());
        const QString& text = cases[i].text;
        const Vemba& v = listed[i];
        ASSERT_TRUE(v.content);
        EXPECT_EQ(*v.content, expectedStart(text, kBytes));
        EXPECT_EQ(v.contentCut, text.toUtf8().size() > kBytes);
        // The rest of the record is read as a whole read has it.
        const Vemba whole = *db->getByUid(v.uid);
        EXPECT_EQ(v.preview, whole.preview);
        EXPECT_EQ(Attachment::listToText(v.attachments), Attachment::listToText(whole.attachments));
        EXPECT_EQ(v.createdAt, whole.createdAt);
        EXPECT_EQ(v.tags, whole.tags);
        const Vemba& a = analysed.value(v.uid);
        expectAnalysisStart(a, text, kChars);
        if (!a.contentCut) {
            EXPECT_EQ(a.preview, whole.preview);
            EXPECT_EQ(Attachment::listToText(a.attachments), Attachment::listToText(whole.attachments));
        }
    }
    for (const Vemba& none : {db->byUids({"none"}, true).value(0), analysed.value("none")}) {
        EXPECT_EQ(none.uid, QStringLiteral("none"));
        EXPECT_FALSE(none.content) << "a missing text stays missing, never an empty one";
        EXPECT_FALSE(none.contentCut);
    }
}

TEST_F(CutReadsTest, ListRowsAndVectorCandidatesCutTheSameWay)
{
    const QString big = QLatin1Char('a') + QString(VembaDb::listTextBytes, QChar(0xE9)) + QStringLiteral(" end");
    db->upsert(textItem("big", 2, big));
    db->upsert(textItem("small", 1, QStringLiteral("small one")));
    const QList<Vemba> rows = db->byUids({"small", "big"}, true);
    ASSERT_EQ(uidsOf(rows), QStringList({"small", "big"}));
    EXPECT_EQ(rows[0].content, QStringLiteral("small one"));
    EXPECT_FALSE(rows[0].contentCut);
    EXPECT_EQ(*rows[1].content, expectedStart(big, VembaDb::listTextBytes));
    EXPECT_TRUE(rows[1].contentCut);
    EXPECT_EQ(db->byUids({"big"}).value(0).content, big) << "a read that is not for a list takes it whole";

    db->setEnrichLevel("big", 3);
    db->setEnrichLevel("small", 3);
    const QList<Vemba> vectors = db->needingVectors(100);
    ASSERT_EQ(uidsOf(vectors), QStringList({"big", "small"}));
    expectAnalysisStart(vectors[0], big, 100);
    EXPECT_TRUE(vectors[0].contentCut);
    EXPECT_EQ(vectors[1].content, QStringLiteral("small one"));
}

TEST_F(CutReadsTest, AVectorCandidateNeedsMoreThanSpacesAnywhereInItsText)
{
    // Spaces well past the start that is read, and past the pieces the rest is read in.
    const QString spaces(600'000, u' ');
    db->upsert(textItem("word at the end", 3, spaces + QStringLiteral("word")));
    db->upsert(textItem("spaces only", 2, spaces));
    db->upsert(textItem("short spaces", 1, QStringLiteral("   ")));
    for (const char* uid : {"word at the end", "spaces only", "short spaces"})
        db->setEnrichLevel(QString::fromLatin1(uid), 3);
    EXPECT_EQ(uidsOf(db->needingVectors(100)), QStringList({"word at the end"}));
    EXPECT_EQ(uidsOf(db->needingVectors()), QStringList({"word at the end"})) << "read whole, the same";
}

// The window's pages are lists too: each road a query takes to its page (the history
// alone, a ranked or dated match) reads a huge text's start, never the whole text, and
// gives the same row as the list read. (A substring search reads every candidate's text
// to test it.)
TEST_F(CutReadsTest, EveryRoadToAWindowPageReadsOnlyTheStartOfAHugeText)
{
    QString huge = QStringLiteral("alpha opens the export ");
    while (huge.size() < 8 * 1024 * 1024)
        huge += QStringLiteral("filler line of a long export\n");
    db->upsert(textItem("huge", 2, huge));
    db->upsert(textItem("small", 1, QStringLiteral("alpha small")));
    const Vemba listed = db->byUids({"huge"}, true).value(0);
    ASSERT_TRUE(listed.contentCut);

    struct Road {
        QString query;
        bool byRelevance;
        bool oldestFirst;
    };
    const QList<Road> roads = {
        {QString(), false, false},
        {QStringLiteral("alpha"), true, false},
        {QStringLiteral("alpha"), false, false},
        {QStringLiteral("alpha"), false, true},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.query.toStdString());
        sqlite3_int64 before = 0;
        sqlite3_int64 peak = 0;
        sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &before, &peak, 1);
        const QueryWindowPage page =
            db->queryWindow(road.query, Scope::all, 50, road.byRelevance, std::nullopt, std::nullopt, road.oldestFirst);
        sqlite3_int64 now = 0;
        sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &now, &peak, 0);
        EXPECT_LT(peak - before, 2 * 1024 * 1024) << "SQLite held the whole text";
        ASSERT_EQ(page.count, 2);
        ASSERT_EQ(page.items.size(), 2);
        const Vemba row = page.items[0].uid == QLatin1String("huge") ? page.items[0] : page.items[1];
        EXPECT_EQ(row.uid, QStringLiteral("huge"));
        EXPECT_EQ(row.content, listed.content);
        EXPECT_TRUE(row.contentCut);
        EXPECT_EQ(row.preview, listed.preview);
    }
}
