/*
 * Writes clipboard copies into a temporary folder and looks at the result on disk: names,
 * permission bits, contents and what happens around symbolic links. write() turns the wanted name
 * into a plain file name, puts the bytes in the copies folder and returns the path, or nothing
 * when it refuses. The last test checks that naming rule by itself.
 */
#include "desk/blob_folder.h"
#include "desk/clipboard_copies.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vemba;

namespace {

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// and keeps the permission, set-id and sticky bits.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

} // namespace

TEST(ClipboardCopies, WritesPrivateCopiesUnderSafeNames)
{
    QTemporaryDir tmp;
    const ClipboardCopies copies(tmp.filePath("copies"));
    const auto path = copies.write(QStringLiteral("../../report.pdf"), "one");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, tmp.filePath("copies/report.pdf"));
    EXPECT_EQ(modeOf(tmp.filePath("copies")), 0700u);
    EXPECT_EQ(modeOf(*path), 0600u);
    EXPECT_EQ(blob_folder::readFile(*path), QByteArray("one"));

    EXPECT_EQ(copies.write(QStringLiteral("report.pdf"), "two"), path) << "a later copy replaces the earlier";
    EXPECT_EQ(blob_folder::readFile(*path), QByteArray("two"));
    EXPECT_EQ(*copies.write(std::nullopt, "x"), tmp.filePath("copies/file"));
    // The two files are report.pdf and file. Hidden entries are listed as well, so a leftover
    // whose name starts with a dot would also raise the count.
    EXPECT_EQ(QDir(tmp.filePath("copies")).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary left";
}

TEST(ClipboardCopies, NarrowsAnOwnFolderThatOthersCouldRead)
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("copies");
    // The umask can take bits away from the mode given to mkdir; the chmod after it makes the
    // folder 0755 whatever the umask is.
    ASSERT_EQ(::mkdir(QFile::encodeName(dir).constData(), 0755), 0);
    ::chmod(QFile::encodeName(dir).constData(), 0755);
    ASSERT_TRUE(ClipboardCopies(dir).write(QStringLiteral("a.txt"), "x"));
    EXPECT_EQ(modeOf(dir), 0700u);
}

TEST(ClipboardCopies, NeverFollowsSymbolicLinks)
{
    QTemporaryDir tmp;
    QDir(tmp.path()).mkdir("elsewhere");
    const QString victim = tmp.filePath("elsewhere/victim.txt");
    ASSERT_TRUE(blob_folder::writeFile(victim, "keep"));

    // The folder itself is a link: nothing is written through it.
    ASSERT_TRUE(QFile::link(tmp.filePath("elsewhere"), tmp.filePath("linked")));
    EXPECT_FALSE(ClipboardCopies(tmp.filePath("linked")).write(QStringLiteral("victim.txt"), "evil"));
    EXPECT_EQ(blob_folder::readFile(victim), QByteArray("keep"));

    // A link planted under the copy's name is replaced, not written through.
    const ClipboardCopies copies(tmp.filePath("copies"));
    // This first write creates the folder, so that the link can be planted in it.
    ASSERT_TRUE(copies.write(QStringLiteral("seed"), "x"));
    ASSERT_TRUE(QFile::link(victim, tmp.filePath("copies/victim.txt")));
    const auto path = copies.write(QStringLiteral("victim.txt"), "new");
    ASSERT_TRUE(path);
    EXPECT_FALSE(QFileInfo(*path).isSymLink());
    EXPECT_EQ(blob_folder::readFile(*path), QByteArray("new"));
    EXPECT_EQ(blob_folder::readFile(victim), QByteArray("keep"));
}

TEST(ClipboardCopies, SafeBaseNames)
{
    // Both kinds of slash separate folders, and the part after the last one counts: "/etc/" leaves
    // nothing there and becomes "file". Control characters are dropped, outer spaces are trimmed,
    // and a leading dot stays unless the whole name is "." or "..".
    const struct {
        std::optional<QString> in;
        QString out;
    } cases[] = {
        {std::nullopt, "file"},
        {"", "file"},
        {"..", "file"},
        {".", "file"},
        {"/etc/", "file"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\me\\notes.txt", "notes.txt"},
        {"line\nbreak\t.txt", "linebreak.txt"},
        {".hidden", ".hidden"},
        {"  spaced name.md  ", "spaced name.md"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safeBaseName(c.in), c.out) << c.in.value_or("<none>").toStdString();

    // Each é takes two bytes in UTF-8, so this name has 307 characters but 607 bytes. The limit of
    // 200 is in bytes; the cut has to come out of the stem, since the last extension must survive.
    const QString longName = QString(300, QChar(u'é')) + ".tar.gz";
    const QString safe = safeBaseName(longName);
    EXPECT_LE(safe.toUtf8().size(), 200);
    EXPECT_TRUE(safe.endsWith(".gz"));
    EXPECT_TRUE(safe.startsWith(u'é'));
}
