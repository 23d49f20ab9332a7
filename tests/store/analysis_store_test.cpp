/*
 * Checks the store's rules for AI analysis results: which of two results for one item wins, which
 * are queued for sharing or still to be applied, and which items still need analysis or text
 * extraction. Most cases store items and records through the database object, then compare what it
 * answers with raw SQL reads of the same tables. Raw SQL also sets up states directly, such as a
 * held item or a broken tag list. The winner rule is tested first, on plain records without a
 * database, and the store tests after it rely on it whenever a second record arrives for the same
 * uid.
 */
#include "store_test_support.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

class AnalysisStoreTest : public StoreFileTest {
  protected:
    void SetUp() override { db = openStore(); }

    // Writes the column directly. The uid is pasted into the SQL text, so it must not contain a
    // single quote.
    void hold(const QString& uid)
    {
        rawExec(QStringLiteral("UPDATE vembas SET held_by = 'x' WHERE uid = '%1'").arg(uid));
    }

    QStringList ftsMatches(const QString& word)
    {
        // The double quotes make FTS read the word as a literal string, not as query syntax. The
        // sort keeps the expected list independent of the order in which matches are found.
        return rawColumn(QStringLiteral("SELECT uid FROM vembas_fts WHERE vembas_fts MATCH ? ORDER BY uid"),
                         u'"' + word + u'"');
    }

    std::unique_ptr<VembaDb> db;
};

// Leaves title, tags, text and att unset, so a test that passes the result on unchanged is storing
// a record with gaps.
AiRecord record(const QString& uid, int level, qint64 aiAt, const OptString& by)
{
    AiRecord r;
    r.uid = uid;
    r.level = level;
    r.aiAt = aiAt;
    r.by = by;
    return r;
}

} // namespace

// Level is compared first. At equal levels, one device's later result replaces its own earlier
// one, but between devices the earlier result wins, with the device name breaking ties. That makes
// arrival order irrelevant: A at 99 replaces B at 100, and B at 100 fails against A at 99, so both
// stores end with A.
TEST(AiResultWins, SameDeviceNewerWinsDevicesConvergeOnTheEarliest)
{
    const struct {
        int level;
        qint64 at;
        OptString by;
        int storedLevel;
        qint64 storedAt;
        OptString storedBy;
        bool wins;
    } cases[] = {
        {3, 100, "A", 3, 100, "A", true},          // same device, same time
        {3, 99, "A", 3, 100, "A", false},          // same device, older
        {3, 101, "A", 3, 100, "A", true},          // same device, newer
        {3, 100, "A", 3, 100, "B", true},          // tie: A sorts before B
        {3, 101, "A", 3, 100, "B", false},         // other device, later
        {3, 99, "A", 3, 100, "B", true},           // other device, earlier
        {3, 100, "B", 3, 100, "A", false},         // tie: B after A
        {1, 0, "A", 3, 100, "A", false},           // a lower level never replaces
        {3, 500, "B", 1, 100, "A", true},          // a higher level always does
        {3, 100, std::nullopt, 3, 100, "A", true}, // "" sorts before "A"
        {3, 100, "A", 3, 100, std::nullopt, true}, // anything sorts before U+FFFF
        {3, 100, std::nullopt, 3, 100, std::nullopt, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            VembaDb::aiResultWins(record("u", c.level, c.at, c.by), record("u", c.storedLevel, c.storedAt, c.storedBy)),
            c.wins)
            << c.level << " " << c.at << " vs " << c.storedLevel << " " << c.storedAt;
    // With nothing stored, even a record at level 0 and time 0 wins.
    EXPECT_TRUE(VembaDb::aiResultWins(record("u", 0, 0, std::nullopt), std::nullopt));
}

TEST_F(AnalysisStoreTest, PutAiRecordFillsGapsCutsTextsAndFlagsPush)
{
    AiRecord first = record("a", 3, 100, "D");
    first.title = "Title";
    first.tags = {"x", "y"};
    first.text = QString(30000, QLatin1Char('t'));
    first.att = "   ";
    ASSERT_TRUE(db->putAiRecord(first, true));
    AiRecord stored = *db->aiRecord("a");
    EXPECT_EQ(stored.text, QString(24576, QLatin1Char('t')) + QChar(0x2026));
    EXPECT_EQ(stored.att, QString("")); // blank attachment text stores as extracted-empty
    // The column holds the opposite of the argument: true above leaves pushed at 0, still to be
    // sent, while false below stores 1.
    EXPECT_EQ(rawInt("SELECT pushed FROM ai_records WHERE uid = 'a'"), 0);

    // The same device's newer result with gaps keeps the stored values for them.
    AiRecord second = record("a", 3, 200, "D");
    ASSERT_TRUE(db->putAiRecord(second, false));
    stored = *db->aiRecord("a");
    EXPECT_EQ(stored.title, QStringLiteral("Title"));
    EXPECT_EQ(stored.tags, QStringList({"x", "y"}));
    EXPECT_EQ(stored.aiAt, 200);
    EXPECT_EQ(rawInt("SELECT pushed FROM ai_records WHERE uid = 'a'"), 1);

    // A losing record changes nothing.
    AiRecord lower = record("a", 1, 300, "D");
    // Time 300 is later than the stored 200, but level 1 loses to level 3 before times are
    // compared.
    lower.title = "Other";
    EXPECT_FALSE(db->putAiRecord(lower, true));
    EXPECT_EQ(db->aiRecord("a")->title, QStringLiteral("Title"));
    EXPECT_EQ(db->aiRecord("missing"), std::nullopt);
}

TEST_F(AnalysisStoreTest, PushQueueAndUnappliedRecords)
{
    for (int i = 0; i < 30; ++i)
        db->putAiRecord(record(QStringLiteral("p%1").arg(i), 1, 1000 - i, "D"), true);
    // Time 1 is the oldest of all, so this record would head the queue if records stored with
    // false were let in.
    db->putAiRecord(record("pulled", 1, 1, "D"), false);
    const QList<AiRecord> push = db->aiRecordsNeedingPush();
    ASSERT_EQ(push.size(), 25);
    // The queue runs oldest first and stops at 25. The times stored are 971 to 1000, so 971 to 995
    // come out and the five newest wait.
    EXPECT_EQ(push.first().aiAt, 971);
    EXPECT_EQ(push.last().aiAt, 995);

    db->upsert(textItem("low", 1, "x"));
    db->upsert(textItem("done", 2, "x"));
    db->upsert(textItem("held", 3, "x"));
    // Each item but "low" fails one condition: this one already has the level its record would
    // bring, and the next is held.
    db->setEnrichLevel("done", 3);
    hold("held");
    db->putAiRecord(record("low", 3, 50, "D"), false);
    db->putAiRecord(record("done", 3, 40, "D"), false);
    db->putAiRecord(record("held", 3, 30, "D"), false);
    db->putAiRecord(record("p0", 3, 20, "D"), false); // a record without an item
    EXPECT_EQ(db->aiRecordsUnapplied(), QStringList({"low"}));
}

TEST_F(AnalysisStoreTest, SeedCreatesRecordsOnlyForAnalysedItemsWithSomethingToShare)
{
    Vemba titled = textItem("titled", 1, "body");
    titled.title = "Named";
    Vemba tagged = textItem("tagged", 2, "body");
    tagged.tags = {"url"};
    Vemba photo = blobItem("photo", 3, Kind::photo, "k");
    photo.content = QString(30000, QLatin1Char('o'));
    Vemba bare = textItem("bare", 4, "body"); // a string item's content is not shared
    Vemba blank = textItem("blank", 5, "body");
    blank.title = "   ";
    Vemba shallow = textItem("shallow", 6, "body");
    shallow.title = "T";
    for (const Vemba& v : {titled, tagged, photo, bare, blank, shallow})
        db->upsert(v);
    for (const char* uid : {"titled", "tagged", "photo", "bare", "blank"})
        db->setEnrichLevel(uid, 3);
    db->putAiRecord(record("tagged", 3, 9, "X"), false); // already has one

    // Only "titled" and "photo" count. A blank title is nothing to share, "shallow" was never
    // raised to level 3, and "tagged" keeps the record it had.
    EXPECT_EQ(db->seedAiRecordsFromVembas("DEV"), 2);
    const AiRecord t = *db->aiRecord("titled");
    // The time is the number the item was created with, not the moment of seeding.
    EXPECT_EQ(t.aiAt, 1);
    EXPECT_EQ(t.level, 3);
    EXPECT_EQ(t.by, QStringLiteral("DEV"));
    EXPECT_EQ(t.text, std::nullopt);
    EXPECT_EQ(db->aiRecord("photo")->text, QString(24576, QLatin1Char('o'))); // characters, no ellipsis
    EXPECT_EQ(db->aiRecord("bare"), std::nullopt);
    EXPECT_EQ(db->aiRecord("shallow"), std::nullopt);
    EXPECT_EQ(db->aiRecord("tagged")->by, QStringLiteral("X"));
    EXPECT_EQ(db->seedAiRecordsFromVembas("DEV"), 0);
}

TEST_F(AnalysisStoreTest, EnrichLevels)
{
    for (int i = 0; i < 15; ++i)
        db->upsert(textItem(QStringLiteral("i%1").arg(i, 2, 10, QLatin1Char('0')), i, "x"));
    db->setEnrichLevel("i14", 3);
    db->setEnrichLevel("i13", 1);
    db->raiseEnrichLevel("i14", 1); // not lower
    db->raiseEnrichLevel("i13", 3);
    hold("i12");
    EXPECT_EQ(db->enrichLevelOf("i14"), 3);
    EXPECT_EQ(db->enrichLevelOf("i13"), 3);
    EXPECT_EQ(db->enrichLevelOf("nope"), std::nullopt);
    db->setEnrichLevel("i13", 0); // an edit asks for a new analysis
    // Of 15 items, i14 is at level 3 and i12 is held, which leaves 13. One call hands out at most
    // twelve, newest first.
    EXPECT_EQ(db->countNeedingEnrich(3), 13);
    const QList<Vemba> next = db->needingEnrich(3);
    EXPECT_EQ(next.size(), 12);
    EXPECT_EQ(uidsOf(next).mid(0, 3), QStringList({"i13", "i11", "i10"}));
}

TEST_F(AnalysisStoreTest, SuppressedTagsAreLowerCasedOnce)
{
    db->upsert(textItem("a", 1, "x"));
    // Duplicates are found after lower-casing, and the first occurrence keeps its place.
    db->setSuppressedTags("a", {"URL", "url", "Work"});
    EXPECT_EQ(db->suppressedTags("a"), QStringList({"url", "work"}));
    EXPECT_EQ(rawColumn("SELECT suppressed_tags FROM vembas"), QStringList({R"(["url","work"])"}));
    db->setSuppressedTags("a", {});
    EXPECT_EQ(rawColumn("SELECT suppressed_tags FROM vembas"), QStringList({"<null>"}));
    // The closing bracket is missing, so the list cannot be parsed and reads as empty.
    rawExec("UPDATE vembas SET suppressed_tags = '[\"Mixed\",\"mixed\"' ");
    EXPECT_EQ(db->suppressedTags("a"), QStringList());
    rawExec("UPDATE vembas SET suppressed_tags = '[\"Mixed\",\"mixed\"]' ");
    // Reading lower-cases but does not remove duplicates; that happens only on writing.
    EXPECT_EQ(db->suppressedTags("a"), QStringList({"mixed", "mixed"}));
    EXPECT_EQ(db->suppressedTags("missing"), QStringList());
}

TEST_F(AnalysisStoreTest, AttachmentTextIsIndexedAndNeverReplacedByARemoteRecord)
{
    Vemba note = textItem("note", 1, "body");
    note.attachments = {Attachment{"a1", "doc.pdf", std::nullopt, 10}};
    db->upsert(note);
    EXPECT_EQ(db->attachmentsNeedingText(), QStringList({"note"}));

    EXPECT_FALSE(db->applyAttachmentText("missing", "zebra"));
    EXPECT_TRUE(db->applyAttachmentText("note", "zebra crossing"));
    EXPECT_EQ(ftsMatches("zebra"), QStringList({"note"}));
    // Text is applied only where none is stored, so the refused word must not reach the index
    // either.
    EXPECT_FALSE(db->applyAttachmentText("note", "giraffe"));
    EXPECT_TRUE(ftsMatches("giraffe").isEmpty());
    EXPECT_TRUE(db->attachmentsNeedingText().isEmpty());

    // Clearing takes the old words out of the index and puts the item back among those needing
    // text.
    db->clearAttachmentText("note");
    EXPECT_TRUE(ftsMatches("zebra").isEmpty());
    EXPECT_EQ(db->attachmentsNeedingText(), QStringList({"note"}));

    db->setAttachmentText("note", "");
    EXPECT_FALSE(db->applyAttachmentText("note", "giraffe")); // extracted-empty stays
    db->clearAttachmentText("missing");                       // no row, nothing to do
}

TEST_F(AnalysisStoreTest, FilesNeedingTextAreLocalFilesWithoutText)
{
    db->upsert(blobItem("local", 1, Kind::file, "k1"), true);
    db->upsert(blobItem("remote", 2, Kind::file, "k2"), false);
    Vemba withText = blobItem("text", 3, Kind::file, "k3");
    withText.content = "extracted";
    db->upsert(withText, true);
    Vemba empty = blobItem("empty", 4, Kind::file, "k4");
    empty.content = "";
    db->upsert(empty, true);
    db->upsert(blobItem("photo", 5, Kind::photo, "k5"), true);
    db->upsert(blobItem("held", 6, Kind::file, "k6"), true);
    hold("held");
    // Newest first. An empty content still counts as lacking text here, unlike attachment text,
    // where an empty string is a finished answer.
    EXPECT_EQ(uidsOf(db->filesNeedingText()), QStringList({"empty", "local"}));
}
