// A huge text on its way into the store: the pieces that avoid holding it again must
// give exactly what the whole-text roads give.
#include "search/index_text.h"
#include "store/content_hash.h"
#include "store/sqlite.h"

#include <QString>
#include <gtest/gtest.h>

using namespace vemba;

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
        sql::Statement write = db.prepare(QStringLiteral("INSERT INTO t (v) VALUES (?)"));
        write.bind(1, text);
        ASSERT_TRUE(write.run().ok());
        sql::Statement read = db.prepare(QStringLiteral("SELECT v FROM t ORDER BY rowid DESC LIMIT 1"));
        ASSERT_EQ(read.step(), sql::Statement::Step::row);
        const std::optional<QByteArrayView> stored = read.utf8(0);
        ASSERT_TRUE(stored);
        EXPECT_TRUE(*stored == text.toUtf8());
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
