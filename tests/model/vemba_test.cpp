/*
 * Checks the Vemba value type and its helpers: JSON output, enum names, copyWith(), attachment
 * parsing, and the values derived for display, such as title, tags and link. Tests that need an
 * item start from bare() and set only the fields that matter to them. A recurring rule is that an
 * absent optional differs from a present but empty one. Another is that the machine tag "secret"
 * switches off the link and the file.
 */
#include "core/error.h"
#include "model/vemba.h"

#include <gtest/gtest.h>

using namespace vemba;

namespace {

Vemba bare()
{
    Vemba v;
    v.uid = QStringLiteral("u1");
    v.createdAt = 10;
    v.updatedAt = 11;
    return v;
}

} // namespace

TEST(VembaJson, WritesKeysInOrderAndOnlyPresentOptionals)
{
    // The comparison is on the exact text, so key order counts. Both tag lists are written even
    // when empty, while absent optionals and an empty attachment list leave no key.
    EXPECT_EQ(dumpJson(bare().toJson()),
              R"({"uid":"u1","created_at":10,"updated_at":11,"kind":"string","source":"clipboard",)"
              R"("promoted":false,"byte_size":0,"tags":[],"user_tags":[]})");

    Vemba full = bare();
    full.kind = Kind::file;
    full.source = Source::hotkey;
    full.promoted = true;
    full.byteSize = 5;
    full.device = "Mac";
    full.mime = "text/plain";
    full.filename = "a.txt";
    full.blobKey = "k";
    full.tags = {"url"};
    full.userTags = {"work"};
    // Present but empty, so the key is still written, as "title":"".
    full.title = "";
    full.note = "n";
    full.content = "c";
    full.preview = "p";
    // The attachment has no mime, and its JSON leaves that key out too.
    full.attachments = {Attachment{"a1", "x.pdf", std::nullopt, 3}};
    EXPECT_EQ(dumpJson(full.toJson()),
              R"({"uid":"u1","created_at":10,"updated_at":11,"kind":"file","source":"hotkey","promoted":true,)"
              R"("byte_size":5,"device":"Mac","mime":"text/plain","filename":"a.txt","blob_key":"k","tags":["url"],)"
              R"("user_tags":["work"],"title":"","note":"n","content":"c","preview":"p",)"
              R"("attachments":[{"id":"a1","name":"x.pdf","size":3}]})");
}

TEST(VembaEnums, UnknownNamesReadAsTheFallbacks)
{
    // A missing kind and an unknown one read differently: string for the first, other for the
    // second. Names are case-sensitive, so "Photo" is unknown.
    EXPECT_EQ(kindFromName(std::nullopt), Kind::string);
    EXPECT_EQ(kindFromName(QStringLiteral("photo")), Kind::photo);
    EXPECT_EQ(kindFromName(QStringLiteral("Photo")), Kind::other);
    // Sources follow the same split: missing reads as clipboard, unknown as api.
    EXPECT_EQ(sourceFromName(std::nullopt), Source::clipboard);
    EXPECT_EQ(sourceFromName(QStringLiteral("upload")), Source::upload);
    EXPECT_EQ(sourceFromName(QStringLiteral("email")), Source::api);
}

TEST(VembaCopyWith, ReplacesGivenFieldsAndKeepsTheRest)
{
    Vemba v = bare();
    v.title = "old";
    v.blobKey = "k";
    const Vemba kept = v.copyWith({});
    EXPECT_EQ(kept.title, QStringLiteral("old"));
    // An empty string is a value and replaces "old". Only a field that is not given keeps the
    // previous one.
    EXPECT_EQ(v.copyWith({.title = QString("")}).title, QString(""));
    // Since an absent blobKey means "keep", removing the key needs a flag of its own, and the flag
    // wins over a key given with it.
    EXPECT_FALSE(v.copyWith({.blobKey = QString("new"), .clearBlobKey = true}).blobKey);
    EXPECT_EQ(v.copyWith({.blobKey = QString("new")}).blobKey, QStringLiteral("new"));
    const Vemba p = v.copyWith({.promoted = true, .updatedAt = 99});
    EXPECT_TRUE(p.promoted);
    EXPECT_EQ(p.updatedAt, 99);
    EXPECT_EQ(p.createdAt, 10);
    EXPECT_EQ(p.uid, v.uid);
}

TEST(Attachments, ListFromToleratesOddInput)
{
    EXPECT_TRUE(Attachment::listFrom(Json()).isEmpty());
    EXPECT_TRUE(Attachment::listFrom(Json("[]")).isEmpty());
    EXPECT_TRUE(Attachment::listFrom(Json("")).isEmpty());
    // An object that is not inside an array gives an empty list, not a list of one.
    EXPECT_TRUE(Attachment::listFrom(Json::parse(R"({"id":"x"})")).isEmpty());
    // The 3 is skipped because it is no object. In the other entry the missing name becomes
    // "file", 2.9 is cut to 2, and the mime stays absent.
    const auto one = Attachment::listFrom(Json::parse(R"([3, {"id":"a","size":2.9}])"));
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].name, QStringLiteral("file"));
    EXPECT_EQ(one[0].size, 2);
    EXPECT_FALSE(one[0].mime);
    // Parsing a single attachment is stricter than parsing a list: an id that is a number throws.
    EXPECT_THROW(Attachment::fromJson(Json::parse(R"({"id":5})")), VembaError);
    const QList<Attachment> list = {{"a", "n", QString("image/png"), 4}, {"b", "m", std::nullopt, 0}};
    EXPECT_EQ(Attachment::listFromText(Attachment::listToText(list)), list);
}

TEST(VembaDisplay, CleanDisplayTextCases)
{
    // Leading markers go, also several in a row, and line breaks become one space. A single letter
    // is dropped when two spaces follow it ("x  Hello") but kept before one ("a cat"). Text made
    // only of markers stays whole instead of ending up empty.
    const struct {
        QString in, out;
    } cases[] = {
        {QStringLiteral("  \u2022 - Buy milk\n\nand eggs"), QStringLiteral("Buy milk and eggs")},
        {QStringLiteral("x  Hello"), QStringLiteral("Hello")},
        {QStringLiteral("I think so"), QStringLiteral("I think so")},
        {QStringLiteral("a cat"), QStringLiteral("a cat")},
        {QStringLiteral("---"), QStringLiteral("---")},
        {QStringLiteral("> # Heading"), QStringLiteral("Heading")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cleanDisplayText(c.in), c.out) << c.in.toStdString();
}

TEST(VembaDisplay, DisplayTitleFallsThrough)
{
    // The fields are filled from the last choice to the first: placeholder, file name, content,
    // preview, title. Each new one must win over those set before it.
    Vemba v = bare();
    EXPECT_EQ(v.displayTitle(), QStringLiteral("(untitled)"));
    v.filename = "f.txt";
    EXPECT_EQ(v.displayTitle(), QStringLiteral("f.txt"));
    v.content = "  content here ";
    EXPECT_EQ(v.displayTitle(), QStringLiteral("content here"));
    v.preview = "- preview";
    // A title of blanks counts as none, so the preview is used, without its list marker.
    v.title = "  ";
    EXPECT_EQ(v.displayTitle(), QStringLiteral("preview"));
    v.title = " Title ";
    EXPECT_EQ(v.displayTitle(), QStringLiteral("Title"));
}

TEST(VembaTags, AllTagsOrdersUserThenMachineThenAppTags)
{
    Vemba v = bare();
    v.userTags = {"Work"};
    v.tags = {"work", "secret", "slack", "url"};
    // "work" is dropped because the user's "Work" equals it ignoring case, and "secret" is not
    // shown. "slack" precedes "url" in the input but comes last as an app tag.
    EXPECT_EQ(v.allTags(), (QStringList{"Work", "url", "slack"}));
    EXPECT_TRUE(v.isSecret());
    EXPECT_TRUE(v.isUserTag(QStringLiteral("WORK")));
    v.userTags = {"secret"};
    v.tags = {};
    EXPECT_FALSE(v.isSecret()) << "only machine tags mark secrets";
}

TEST(VembaLinks, FirstUrl)
{
    Vemba v = bare();
    // The closing bracket and full stop are sentence punctuation and are trimmed from the link.
    v.content = "see (https://example.com/a).";
    EXPECT_EQ(v.firstUrl(), QStringLiteral("https://example.com/a"));
    // The scheme is recognised in any case and returned as written.
    v.content = "wow HTTP://x.org/q?!";
    EXPECT_EQ(v.firstUrl(), QStringLiteral("HTTP://x.org/q"));
    v.content = " example.com/path ";
    EXPECT_FALSE(v.firstUrl());
    v.tags = {"url"};
    EXPECT_EQ(v.firstUrl(), QStringLiteral("https://example.com/path"));
    EXPECT_TRUE(v.hasLink());
    v.tags = {"url", "secret"};
    EXPECT_FALSE(v.firstUrl());
}

TEST(VembaFiles, HasFileNeedsABlobAndNoSecret)
{
    Vemba v = bare();
    v.kind = Kind::photo;
    EXPECT_FALSE(v.hasFile());
    v.blobKey = "k";
    EXPECT_TRUE(v.hasFile());
    v.tags = {"secret"};
    EXPECT_FALSE(v.hasFile());
}
