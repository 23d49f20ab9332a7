#include "search/index_text.h"

#include "qt_printers.h"
#include "search/tag_synonyms.h"

#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::indextext;

namespace {

Vemba textItem(const char* content)
{
    Vemba v;
    v.uid = QStringLiteral("u1");
    v.content = QString::fromUtf8(content);
    return v;
}

} // namespace

TEST(IndexText, BodyLeavesOutAPreviewTheContentHolds)
{
    Vemba v = textItem("hello brave world");
    v.preview = QStringLiteral("  brave world  ");
    IndexText t = deriveOne(v);
    EXPECT_EQ(t.body, "hello brave world  ");
    EXPECT_TRUE(t.aux.startsWith("hello brave world"));
    EXPECT_FALSE(t.aux.contains("brave world  "));

    v.preview = QStringLiteral("other words");
    t = deriveOne(v);
    EXPECT_EQ(t.body, "hello brave world other words  ");
    EXPECT_TRUE(t.aux.startsWith("hello brave world other words"));

    Vemba empty = textItem("");
    empty.preview = QStringLiteral("a preview");
    EXPECT_EQ(deriveOne(empty).body, "a preview  ");
}

TEST(IndexText, NamesAndAttachmentText)
{
    Vemba v = textItem("body");
    EXPECT_EQ(deriveOne(v).named, "");
    EXPECT_EQ(deriveOne(v).body, "body  ");

    v.title = QStringLiteral("Title");
    v.note = QStringLiteral("");
    v.filename = QStringLiteral("f.txt");
    v.attachments = {Attachment{"a1", "slides.pptx", std::nullopt, 10}, Attachment{"a2", "x.bin", std::nullopt, 1}};
    const IndexText t = derive(v, QStringLiteral("extracted words"));
    EXPECT_EQ(t.named, "Title  f.txt slides.pptx x.bin");
    EXPECT_EQ(t.body, "body Title  f.txt slides.pptx x.bin extracted words");
    EXPECT_TRUE(t.tri.contains("extracted words"));
    EXPECT_TRUE(t.aux.contains("presentation powerpoint microsoft powerpoint slides ooxml"));
    EXPECT_EQ(deriveOne(v).tri, triText(v, QString()));
}

TEST(IndexText, FileItemsStartWithTheirTypeWords)
{
    Vemba v;
    v.uid = QStringLiteral("f");
    v.kind = Kind::file;
    v.filename = QStringLiteral("Report.PDF");
    EXPECT_TRUE(deriveOne(v).aux.startsWith("pdf adobe acrobat portable document")) << deriveOne(v).aux.toStdString();
}

TEST(IndexText, TagSynonymsStandOnceInOrder)
{
    Vemba v = textItem("x");
    v.tags = {"url", "chrome"};
    v.userTags = {"firefox", "NotATag"};
    const QString aux = deriveOne(v).aux;
    const QString expected = QStringList{"x"}.join(u' ') + u' ' + synonymsOfTag("url").join(u' ') + " browser";
    EXPECT_EQ(aux, expected);
    EXPECT_EQ(aux.count(" web "), 1);
    EXPECT_EQ(deriveOne(v).tags, "url chrome firefox NotATag");
}

TEST(IndexText, DigitRuns)
{
    EXPECT_EQ(compactDigitRuns("+1 (555) 123-4567"), QStringList{"15551234567"});
    EXPECT_EQ(compactDigitRuns("on 2024-01-15 ok"), QStringList{"20240115"});
    EXPECT_EQ(compactDigitRuns("123-456 789-012"), QStringList{"123456789012"});
    EXPECT_TRUE(compactDigitRuns("1234567890").isEmpty());
    EXPECT_TRUE(compactDigitRuns("12-34").isEmpty());
    EXPECT_TRUE(compactDigitRuns(QString("1-").repeated(40) + "1").isEmpty()); // 41 digits
    const QString aux = deriveOne(textItem("ring +1 (555) 123-4567")).aux;
    EXPECT_TRUE(aux.contains(" 15551234567")) << aux.toStdString();
}

TEST(IndexText, FoldAndDevice)
{
    EXPECT_EQ(foldDiacritics(QStringLiteral("Crème Brûlée STRAßE Æsir ŁÓDŹ Ωμέγα Жук")),
              QStringLiteral("creme brulee strasse aesir lodz ωμέγα жук"));
    Vemba v = textItem("x");
    v.title = QStringLiteral("Ça va");
    v.device = QStringLiteral("Laptop");
    const IndexText t = deriveOne(v);
    EXPECT_TRUE(t.tri.startsWith("x ca va")) << t.tri.toStdString();
    EXPECT_TRUE(t.aux.endsWith(" Laptop"));
}

TEST(IndexText, HostileLongInputStaysLinear)
{
    // Long dotted or hyphenated runs, token prefixes and dense numbers: shapes on which
    // a pattern restarted at every position would not finish at this size.
    auto rep = [](const QString& unit, qsizetype size) {
        QString s;
        s.reserve(size + unit.size());
        while (s.size() < size)
            s += unit;
        return s;
    };
    const qsizetype n = 1 << 19;
    const QString hostile[] = {rep("www.", n),       rep("a.", n) + "com", rep("a-", n) + ".com",
                               rep("-eyJ", n) + ".", rep("1\u00B0", n),    "[" + rep("1,", n) + "1]",
                               rep("1.1.", n),       rep("a", n) + "@b.c"};
    for (const QString& text : hostile) {
        const Vemba v = textItem("");
        const IndexText t = deriveOne(v.copyWith({.content = text}));
        EXPECT_TRUE(t.aux.startsWith(text.left(100)));
    }
}

TEST(IndexText, ListsInOrder)
{
    EXPECT_TRUE(deriveIndexText({}).isEmpty());
    const QList<IndexText> list = deriveIndexText({textItem("a"), textItem("b")});
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].body, "b  ");
}
