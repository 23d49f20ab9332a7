// Saving an attachment to disk: a clean name that never replaces a file.
#include "core/error.h"
#include "ui/dialogs/logic/attachment_budget.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vemba;

// The name is cut at its last dot and each half is cleaned on its own. A dot with nothing before
// it or nothing after it marks no extension, and the extension then falls back to bin.
TEST(AttachmentSave, NamesSplitAtTheLastDotAndAreMadeSafe)
{
    // In the path row the last dot is the fifth character: "../." becomes "_._." with its leading
    // dot and slash replaced, and "/etc/passwd" becomes "_etc_passwd", so neither half can lead
    // into another folder.
    const struct {
        const char* name;
        const char* base;
        const char* ext;
    } cases[] = {
        {"archive.tar.gz", "archive.tar", "gz"},
        {"README", "README", "bin"},
        {".bashrc", "_bashrc", "bin"},
        {"notes.", "notes", "bin"},
        {"../../etc/passwd", "_._.", "_etc_passwd"},
        {"photo.p/n\x01g", "photo", "p_n_g"},
        {"report 2024.pdf", "report_2024", "pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [base, ext] = attachmentSaveName(QString::fromUtf8(c.name));
        EXPECT_EQ(base, QString::fromLatin1(c.base));
        EXPECT_EQ(ext, QString::fromLatin1(c.ext));
        EXPECT_FALSE(base.contains(QLatin1Char('/')) || ext.contains(QLatin1Char('/')));
    }
}

// Both saves ask for the same name. The second finds it taken and puts a counter between base and
// extension.
TEST(AttachmentSave, ASecondSaveTakesTheNextFreeName)
{
    QTemporaryDir dir;
    const QString first = writeWithoutReplacing(dir.path(), QStringLiteral("archive.tar"), QStringLiteral("gz"), "one");
    const QString second =
        writeWithoutReplacing(dir.path(), QStringLiteral("archive.tar"), QStringLiteral("gz"), "two");
    EXPECT_EQ(first, dir.filePath(QStringLiteral("archive.tar.gz")));
    EXPECT_EQ(second, dir.filePath(QStringLiteral("archive.tar (1).gz")));
    QFile f(first);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("one")) << "the first file is left as it was";
    // A folder that does not exist is reported by a throw, not by an empty path.
    EXPECT_THROW(
        writeWithoutReplacing(dir.filePath(QStringLiteral("missing")), QStringLiteral("a"), QStringLiteral("b"), "x"),
        VembaError);
}
