/*
 * Checks how AI results are sized for sending, written to and read from JSON, and merged into an
 * item. Text is trimmed and cut to a UTF-8 byte budget that text and attachment text share; the
 * finished payload then has a limit of its own, counted after JSON escaping. Absent, empty and
 * blank values are told apart in the payload, since an empty string is sent while a blank one is
 * left out.
 */
#include "core/error.h"
#include "model/ai_record.h"

#include <gtest/gtest.h>

using namespace vemba;

namespace {

const QString kEllipsis = QString(QChar(0x2026));
const QString kEmoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // a surrogate pair, 4 UTF-8 bytes

} // namespace

TEST(AiTextForWire, CutsAtTheByteBudget)
{
    EXPECT_EQ(aiTextForWire(std::nullopt), std::nullopt);
    EXPECT_EQ(aiTextForWire(QStringLiteral("   ")), std::nullopt);
    // Ten letters would fit into 63 bytes, yet the result is nothing, while 64 gives the trimmed
    // text: a budget below 64 counts as no room at all.
    EXPECT_EQ(aiTextForWire(QStringLiteral("abcdefghij"), 63), std::nullopt);
    EXPECT_EQ(aiTextForWire(QStringLiteral("  abcdefghij "), 64), QStringLiteral("abcdefghij"));

    const QString long30k(30000, QLatin1Char('a'));
    // Without a second argument the budget is 24576 bytes, so 30000 letters lose their last 5424.
    EXPECT_EQ(aiTextForWire(long30k), QString(24576, QLatin1Char('a')) + kEllipsis);

    // The pair that does not fit is dropped whole.
    const QString pairAtEnd = QString(24575, QLatin1Char('a')) + kEmoji;
    // 24575 + 4 bytes is 24579, three over the budget. The one free byte stays unused, as half a
    // pair would not be valid text.
    EXPECT_EQ(aiTextForWire(pairAtEnd), QString(24575, QLatin1Char('a')) + kEllipsis);
    const QString pairFits = QString(24572, QLatin1Char('a')) + kEmoji;
    // 24572 + 4 is exactly 24576, so the text comes back unchanged and without an ellipsis.
    EXPECT_EQ(aiTextForWire(pairFits), pairFits);
    // Blanks before the cut are removed; the ellipsis itself is not counted.
    const QString blanks = QString(61, QLatin1Char('b')) + QStringLiteral("   ") + QString(10, QLatin1Char('c'));
    // The cut at 64 bytes falls right after the three blanks (61 + 3), which are then trimmed off.
    EXPECT_EQ(aiTextForWire(blanks, 64), QString(61, QLatin1Char('b')) + kEllipsis);
    // Two-byte letters count two.
    const QString umlauts(40, QChar(0xE4));
    // 40 letters take 80 bytes; 64 / 2 leaves 32 of them.
    EXPECT_EQ(aiTextForWire(umlauts, 64), QString(32, QChar(0xE4)) + kEllipsis);
}

TEST(AiRecordPayload, BudgetsAndOmittedKeys)
{
    AiRecord r;
    r.uid = "u";
    r.tags = {"a"};
    r.title = "T";
    r.text = QString(24576, QLatin1Char('x'));
    r.att = "attached";
    Json p = r.toPayload();
    // The first 28 characters pin the key order: title, then tags, then the text.
    EXPECT_EQ(dumpJson(p).substr(0, 28), R"({"title":"T","tags":["a"],"t)");
    EXPECT_FALSE(p.contains("att")); // the text used the whole budget

    r.att = "";
    // An empty string is kept as a value of its own, unlike the blank one below, whose key is left
    // out.
    EXPECT_EQ(r.toPayload().at("att"), "");
    r.att = "   ";
    EXPECT_FALSE(r.toPayload().contains("att"));

    r.text = "short";
    r.att = "att text";
    p = r.toPayload();
    EXPECT_EQ(p.at("text"), "short");
    EXPECT_EQ(p.at("att"), "att text");

    // Over the payload limit: "att" goes, then "text". Escapes make the JSON longer
    // than the UTF-8 budget.
    r.text = QString(20000, QLatin1Char('"'));
    r.att = QString(2000, QLatin1Char('"'));
    // Unescaped, 20000 + 2000 bytes are within the 24576 budget. Each quote doubles when escaped,
    // giving 44000 bytes; without "att" the text alone still takes 40000, so it goes too.
    p = r.toPayload();
    EXPECT_FALSE(p.contains("att"));
    EXPECT_FALSE(p.contains("text"));
    EXPECT_EQ(p.at("title"), "T");
}

TEST(AiRecordWire, ReadsEnvelopeAndPayload)
{
    const Json env = Json::parse(R"({"uid":"u1","ai_at":12.7,"device":"D"})");
    const Json payload = Json::parse(R"({"title":"t","tags":["a",3,"b"],"att":""})");
    const AiRecord r = AiRecord::fromWire(env, payload);
    EXPECT_EQ(r.uid, "u1");
    // The fraction is cut off, not rounded: 12.7 becomes 12. The missing level reads as 0, and
    // "device" fills by.
    EXPECT_EQ(r.aiAt, 12);
    EXPECT_EQ(r.level, 0);
    EXPECT_EQ(r.by, QStringLiteral("D"));
    // The number among the tags is skipped without rejecting the record, whereas a wrong type for
    // uid or ai_at throws.
    EXPECT_EQ(r.tags, QStringList({"a", "b"}));
    EXPECT_EQ(r.text, std::nullopt);
    EXPECT_EQ(r.att, QString(""));
    EXPECT_THROW(AiRecord::fromWire(Json::parse(R"({"uid":1,"ai_at":1})"), payload), VembaError);
    EXPECT_THROW(AiRecord::fromWire(Json::parse(R"({"uid":"u","ai_at":"1"})"), payload), VembaError);
}

TEST(AiRecordMerge, TagsTitleAndContent)
{
    Vemba photo;
    photo.kind = Kind::photo;
    photo.tags = {"Photo", "ocr"};
    AiRecord r;
    r.title = "  Sunset  ";
    r.text = " beach ";
    r.tags = {"photo", "sky", "url", "sky"};
    AiMerge m = mergeAiRecord(photo, r, {"url"});
    // The item's tags come first with their spelling. "photo" is dropped because it equals "Photo"
    // but for case, and "url" because the third argument lists it. The repeated "sky" stays: the
    // record's tags are compared with the item's, not with each other.
    EXPECT_EQ(m.tags, QStringList({"Photo", "ocr", "sky", "sky"}));
    EXPECT_EQ(m.title, QStringLiteral("Sunset"));
    EXPECT_EQ(m.content, QStringLiteral("beach"));

    Vemba file;
    file.kind = Kind::file;
    m = mergeAiRecord(file, r, {});
    // A file item takes the record's text but not its title.
    EXPECT_EQ(m.title, std::nullopt);
    EXPECT_EQ(m.content, QStringLiteral("beach"));

    Vemba text;
    text.content = "x";
    m = mergeAiRecord(text, r, {});
    // The item's own content wins over the record's text, and likewise a title it already has;
    // only the missing title is filled in.
    EXPECT_EQ(m.content, QStringLiteral("x"));
    EXPECT_EQ(m.title, QStringLiteral("Sunset"));
    text.title = "kept";
    EXPECT_EQ(mergeAiRecord(text, r, {}).title, QStringLiteral("kept"));

    EXPECT_TRUE(AiRecord{}.isEmpty());
    AiRecord blank;
    blank.title = " ";
    blank.att = "";
    // A blank title and an empty attachment text count as nothing, but a single tag is enough to
    // make the record worth keeping.
    EXPECT_TRUE(blank.isEmpty());
    blank.tags = {"a"};
    EXPECT_FALSE(blank.isEmpty());
}

TEST(AiRecordPayload, DropsOnlyTheAttachmentTextWhenThatIsEnough)
{
    AiRecord r;
    r.text = QString(16000, QLatin1Char('"')); // 32000 bytes once escaped
    r.att = QString(2000, QLatin1Char('"'));
    const Json p = r.toPayload();
    // Escaped, both texts take 36000 bytes, which is over the limit; the 32000 of the text alone
    // are not, so dropping stops after "att".
    EXPECT_FALSE(p.contains("att"));
    EXPECT_EQ(p.at("text").get<std::string>().size(), 16000u);
}
