/*
 * Checks how an item's blob becomes a file on disk: choosing a file name, saving into the download
 * folder, and opening through a copy in a temporary view folder. The bytes come from a repository
 * held in memory, while folders, environment and program launch come from an ItemFileEnv, so the
 * tests stay inside their own temporary directory and start no program. Failed writes are reported
 * as VembaError; opening an item without bytes just returns false.
 */
#include "core/error.h"
#include "model/item_files.h"
#include "model/memory_repo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vemba;

namespace {

// A repository whose blobs are given bytes.
class BlobRepo : public MemoryRepo {
  public:
    QHash<QString, QByteArray> blobs;
    // Left unset, the save folder comes from the ItemFileEnv; SavingNeverReplacesAFile sets it to
    // test a folder chosen by the user.
    std::optional<QString> folder;
    std::optional<QByteArray> blobBytes(const Vemba& item) override
    {
        if (item.blobKey && blobs.contains(*item.blobKey))
            return blobs.value(*item.blobKey);
        return std::nullopt;
    }
    // Follows the same rule as blobBytes, so a blob counts as cached exactly when the map holds
    // its bytes. The path is made up.
    std::optional<QString> cachedBlobPath(const Vemba& item) const override
    {
        if (item.blobKey && blobs.contains(*item.blobKey))
            return QStringLiteral("/blobs/") + *item.blobKey;
        return std::nullopt;
    }
    std::optional<QString> saveDir() const override { return folder; }
};

// The default key "k" is the one SetUp stores; tests pass "missing" to get an item whose bytes are
// not there.
Vemba fileItem(const QString& name, const QString& key = QStringLiteral("k"))
{
    Vemba v;
    v.uid = QStringLiteral("u1");
    v.kind = Kind::file;
    v.filename = name;
    v.blobKey = key;
    return v;
}

class ItemFiles : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    BlobRepo repo;
    ItemFileEnv env;
    QStringList launched;
    void SetUp() override
    {
        // An empty environment keeps the HOME of the machine running the test out of the results.
        env.env = QProcessEnvironment();
        env.downloadsDir = dir.filePath("Downloads");
        env.tempDir = dir.filePath("tmp");
        // Records the command line and reports success in place of starting a program.
        env.launch = [this](const QString& program, const QStringList& args) {
            launched << program + QLatin1Char(' ') + args.join(QLatin1Char(' '));
            return true;
        };
        repo.blobs.insert("k", "bytes");
    }
};

} // namespace

TEST(ItemFileNames, NamesAndExtensions)
{
    // Each character that is not kept becomes one underscore, so the blank and the bracket give
    // two. The extension keeps its case here, unlike in the type lookups.
    EXPECT_EQ(blobNameAndExt(fileItem("Plan (final).XLSX")), (std::pair<QString, QString>{"Plan__final_", "XLSX"}));
    // Nothing stands before the dot, so the stem falls back to "vemba".
    EXPECT_EQ(blobNameAndExt(fileItem(".env")), (std::pair<QString, QString>{"vemba", "env"}));
    Vemba photo;
    photo.uid = "p";
    photo.kind = Kind::photo;
    photo.title = QStringLiteral("Screenshot \u00b7 2560 \u00d7 1440");
    photo.mime = QStringLiteral("image/jpeg");
    // The blank, sign and blank around each number give three underscores. With no file name, the
    // extension comes from the MIME type.
    EXPECT_EQ(blobNameAndExt(photo), (std::pair<QString, QString>{"Screenshot___2560___1440", "jpg"}));
    // The title is present but empty, which must not lead to an empty stem; a photo without a MIME
    // type gets "png".
    photo.title = QString();
    photo.mime.reset();
    EXPECT_EQ(blobNameAndExt(photo), (std::pair<QString, QString>{"vemba", "png"})) << "an empty title";
    Vemba text;
    text.uid = "abc";
    // With neither name nor title, the uid goes into the stem.
    EXPECT_EQ(blobNameAndExt(text), (std::pair<QString, QString>{"vemba-abc", "bin"}));

    // Parameters after ";" and a leading "x-" are dropped, and a "+" suffix is cut, so "ld+json"
    // gives "ld". What yields no usable extension becomes "bin".
    const QList<std::pair<QString, QString>> mimes = {
        {"text/plain; charset=utf-8", "txt"},
        {"image/svg+xml", "svg"},
        {"audio/x-flac", "flac"},
        {"application/x-sqlite3", "sqlite3"},
        {"application/ld+json", "ld"},
        {"application/vnd.apple.pages", "bin"},
        {"", "bin"},
    };
    for (const auto& [mime, ext] : mimes)
        EXPECT_EQ(extForMime(mime), ext) << mime.toStdString();
    // A name from another device cannot point into another folder.
    EXPECT_FALSE(blobNameAndExt(fileItem("a.x/../../evil")).second.contains('/'));
}

TEST_F(ItemFiles, SavingNeverReplacesAFile)
{
    const Vemba item = fileItem("Plan (final).XLSX");
    const QString first = saveBlobToDisk(repo, item, env);
    // Downloads did not exist until now: the default folder is created on the first save.
    EXPECT_EQ(first, dir.filePath("Downloads/Plan__final_.XLSX"));
    EXPECT_EQ(QFileInfo(saveBlobToDisk(repo, item, env)).fileName(), "Plan__final_ (1).XLSX");
    EXPECT_EQ(QFileInfo(saveBlobToDisk(repo, item, env)).fileName(), "Plan__final_ (2).XLSX");
    // Written whole through a temporary file that does not stay behind.
    const QDir downloads(dir.filePath("Downloads"));
    // Hidden files are listed as well, so a leftover temporary file with a leading dot would show
    // up here.
    EXPECT_EQ(downloads.entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{"Plan__final_ (1).XLSX", "Plan__final_ (2).XLSX", "Plan__final_.XLSX"}));
    QFile copy(downloads.filePath("Plan__final_ (2).XLSX"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("bytes"));

    try {
        saveBlobToDisk(repo, fileItem("x.txt", "missing"), env);
        FAIL();
    }
    catch (const VembaError& e) {
        EXPECT_EQ(e.message(), "the file\u2019s data isn\u2019t available");
    }

    repo.folder = dir.filePath("nowhere/deeper");
    // A folder set in the repository takes precedence over the default one, and when it is missing
    // the save fails; it is not created.
    EXPECT_THROW(saveBlobToDisk(repo, item, env), VembaError);
}

TEST_F(ItemFiles, TheSaveFolderFallsBackToHome)
{
    env.downloadsDir.clear();
    env.env.insert("HOME", dir.filePath("home"));
    // With no download folder given, Downloads below HOME is used and created. Without HOME there
    // is nowhere left to save, hence the exception below.
    EXPECT_EQ(desktopSaveDir(repo, env), dir.filePath("home") + "/Downloads");
    EXPECT_TRUE(QFileInfo(dir.filePath("home/Downloads")).isDir());
    env.env = QProcessEnvironment();
    EXPECT_THROW(desktopSaveDir(repo, env), VembaError);
}

TEST_F(ItemFiles, OpeningWritesTheViewCopyAndPruningKeepsRecentFiles)
{
    EXPECT_TRUE(openVembaExternally(repo, fileItem("report.pdf"), env));
    const QString copy = dir.filePath("tmp/vemba_view/report.pdf");
    EXPECT_EQ(launched, QStringList{"xdg-open " + copy});
    // Missing bytes give false, not an exception, unlike a failed write in the link test below.
    EXPECT_FALSE(openVembaExternally(repo, fileItem("gone.pdf", "missing"), env));
    // Copies of the user's files in the shared temporary folder are the user's alone.
    EXPECT_EQ(QFileInfo(dir.filePath("tmp/vemba_view")).permissions() & 0x0077, 0);
    // Qt reports rights for the owner and again for the current user; here they are the same
    // account, so both pairs are set.
    EXPECT_EQ(QFile::permissions(copy), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    // The files are made 73 and 71 hours old around a limit that lies between the two. The time is
    // passed to the pruning, so both ages are measured from the same moment.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString old = dir.filePath("tmp/vemba_view/old.bin");
    QFile f(old);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.setFileTime(QDateTime::fromMSecsSinceEpoch(now - 73LL * 3600 * 1000), QFileDevice::FileModificationTime);
    f.close();
    QFile g(copy);
    ASSERT_TRUE(g.open(QIODevice::ReadWrite));
    g.setFileTime(QDateTime::fromMSecsSinceEpoch(now - 71LL * 3600 * 1000), QFileDevice::FileModificationTime);
    g.close();
    pruneVembaViewCache(now, env);
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(QFileInfo::exists(copy));
}

TEST_F(ItemFiles, AViewFolderPlantedAsALinkIsNotUsed)
{
    QDir().mkpath(dir.filePath("tmp"));
    QDir().mkpath(dir.filePath("elsewhere"));
    // The link has to exist before the first call, which then finds the view folder's name already
    // taken.
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), dir.filePath("tmp/vemba_view")));
    // The failed write reaches the caller, opening included.
    EXPECT_THROW(openVembaExternally(repo, fileItem("report.pdf"), env), VembaError);
    EXPECT_THROW(materializeVembaFile(repo, fileItem("report.pdf"), env), VembaError);
    // Nothing may have been written through the link, and no program started on a copy that was
    // never made.
    EXPECT_TRUE(QDir(dir.filePath("elsewhere")).isEmpty());
    EXPECT_TRUE(launched.isEmpty());
}

TEST_F(ItemFiles, UnavailableMessages)
{
    // The message depends on whether the blob is here: without it the user is told to connect, and
    // with it the failure must lie in the opening itself.
    EXPECT_EQ(blobUnavailableMessage(repo, fileItem("a.pdf", "missing")),
              "Not downloaded to this device yet \u2014 connect once to open it");
    EXPECT_EQ(blobUnavailableMessage(repo, fileItem("a.pdf")), "Couldn't open this file");
}
