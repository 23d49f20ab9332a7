// Export folders and backup files made by someone else: uids that would change a request
// path, pipes and links in the folder, files over the item size cap, and lengths that
// would have the reader allocate gigabytes are all refused without holding up the import.
#include "backup/backup_file.h"
#include "backup_test_support.h"
#include "sync/sync_http.h"
#include "vault/backup_crypto.h"

#include <QTemporaryDir>
#include <cstdio>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

Json textEntry(const QString& uid, const QString& content)
{
    return Json{{"uid", toStd(uid)}, {"created_at", 100}, {"kind", "string"}, {"content", toStd(content)}};
}

Json fileEntry(const QString& uid, const QString& key)
{
    return Json{{"uid", toStd(uid)}, {"created_at", 100}, {"kind", "file"}, {"blob_key", toStd(key)}};
}

// Gives the empty string when the step throws nothing, so comparing with an expected message also
// fails if the import went through. The second catch turns an error of another type, such as one
// from the JSON library, into a readable mismatch.
QString messageOf(const std::function<void()>& step)
{
    try {
        step();
    }
    catch (const VembaError& e) {
        return e.message();
    }
    catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

} // namespace

// Checks the two barriers separately: the import refuses uids with path syntax, and pathSegment
// encodes whatever uid it is handed, even one the import would have refused.
TEST_F(BackupTest, ImportTakesOnlyUidsThatCannotChangeARequestPath)
{
    LocalDeskRepo& d = startBacked();
    QDir().mkpath(path("export"));
    Json items = Json::array();
    // "../account" and ".." climb the path, "a/b" adds a segment, "?" and "#" start a query or
    // fragment, and "%2e%2e" is ".." once decoded. The good uid comes last, so its arrival shows
    // that a refused entry does not end the import.
    for (const char* uid : {"../account", "x?y=1#frag", "a/b", "..", "%2e%2e", "ok-uid_1"})
        items.push_back(textEntry(QString::fromUtf8(uid), QStringLiteral("text of ") + QString::fromUtf8(uid)));
    writeFile("export/vault.json", dumpJsonBytes(Json{{"version", 1}, {"items", items}}));

    const auto counts = d.importVault(path("export"));
    EXPECT_EQ(counts.imported, 1);
    EXPECT_EQ(counts.failed, 5);
    QStringList uids;
    for (const Vemba& v : rows())
        uids << v.uid;
    EXPECT_EQ(uids, QStringList{"ok-uid_1"});

    // And whatever a uid holds, it stays one segment of the path.
    const SyncFrame f{QStringLiteral("http://127.0.0.1:9/api"), QStringLiteral("t"), std::nullopt, std::nullopt};
    const struct {
        const char* uid;
        const char* path;
    } paths[] = {
        {"../account", "/api/vemba/..%2Faccount"},
        {"x?y=1#frag", "/api/vemba/x%3Fy%3D1%23frag"},
        {"ok-uid_1", "/api/vemba/ok-uid_1"},
    };
    for (const auto& p : paths) {
        const QUrl url = f.url(QStringLiteral("/vemba/") + pathSegment(QString::fromUtf8(p.uid)));
        // The encoded form is compared because it shows the slash of "../account" as %2F: ".." and
        // "account" stay in one segment, and nothing climbs out of /api/vemba.
        EXPECT_EQ(url.path(QUrl::FullyEncoded), QString::fromUtf8(p.path)) << p.uid;
        EXPECT_FALSE(url.hasQuery()) << p.uid;
        EXPECT_FALSE(url.hasFragment()) << p.uid;
    }
}

// Each blob in the folder stands for one way a name can lead to something other than a plain file
// of the export. Refusals are counted per item, so the good ones still arrive.
TEST_F(BackupTest, ImportOpensOnlyRegularFilesInsideTheFolder)
{
    // A cap of 1 MB is 1,048,576 bytes, which lets the cases below go over it by a single byte
    // with small files.
    LocalDeskRepo& d = startBacked([](DeskPreferences& p) { p.maxItemMb = 1; });
    const QString dir = path("export");
    QDir().mkpath(dir + "/blobs");
    // A folder of its own, so that a link to the file in it leaves the export folder.
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath("shadow");
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("root:secret-hash:19000:0:99999:7:::");
    }
    const QString regular = uuidV4(), linkedInside = uuidV4(), fifo = uuidV4(), toZero = uuidV4(), toOutside = uuidV4(),
                  tooLarge = uuidV4();
    writeFile("export/blobs/" + regular, "plain file bytes");
    // A link is not refused for being a link: this one's target stays inside the folder, so it has
    // to import.
    ASSERT_EQ(::symlink(QFile::encodeName(dir + "/blobs/" + regular).constData(),
                        QFile::encodeName(dir + "/blobs/" + linkedInside).constData()),
              0);
    // No process writes to this pipe, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/blobs/" + fifo).constData(), 0600), 0);
    // Reading this link's target never reaches an end, so a reader that goes on until end of file
    // would not return.
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(dir + "/blobs/" + toZero).constData()), 0);
    ASSERT_EQ(
        ::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(dir + "/blobs/" + toOutside).constData()),
        0);
    writeFile("export/blobs/" + tooLarge, QByteArray(1'048'576 + 1, 'x'));

    Json items = Json::array();
    const QString uRegular = uuidV4(), uInside = uuidV4(), uFifo = uuidV4(), uZero = uuidV4(), uOutside = uuidV4(),
                  uLarge = uuidV4(), uLongText = uuidV4();
    items.push_back(fileEntry(uRegular, regular));
    items.push_back(fileEntry(uInside, linkedInside));
    items.push_back(fileEntry(uFifo, fifo));
    items.push_back(fileEntry(uZero, toZero));
    items.push_back(fileEntry(uOutside, toOutside));
    items.push_back(fileEntry(uLarge, tooLarge));
    // The cap holds for text too: 1,048,577 one-byte characters, one more than allowed, with no
    // blob involved.
    items.push_back(textEntry(uLongText, QString(1'048'576 + 1, QLatin1Char('t'))));
    writeFile("export/vault.json", dumpJsonBytes(Json{{"version", 1}, {"items", items}}));

    const auto counts = d.importVault(dir);
    // The regular file and the link inside the folder make two. The pipe, the two links leading
    // out, the large file and the long text make five.
    EXPECT_EQ(counts.imported, 2);
    EXPECT_EQ(counts.failed, 5);
    EXPECT_EQ(fileBytes(blobPath(regular)), QByteArray("plain file bytes"));
    // The bytes of the link's target are stored under the link's own key, so the item does not
    // depend on the export folder afterwards.
    EXPECT_EQ(fileBytes(blobPath(linkedInside)), QByteArray("plain file bytes"));
    // A refused item leaves no row behind, and the loop below checks that it leaves no stored
    // bytes either. The long text is missing there because it has no blob key.
    for (const QString& refused : {uFifo, uZero, uOutside, uLarge, uLongText})
        EXPECT_FALSE(peek->getByUid(refused)) << refused.toStdString();
    for (const QString& key : {fifo, toZero, toOutside, tooLarge})
        EXPECT_FALSE(QFile::exists(blobPath(key))) << key.toStdString();

    // vault.json itself: a pipe, or a link out of the folder, is an export that cannot be read.
    const QString damaged = QStringLiteral("Couldn't read vault.json. The export looks damaged.");
    QDir().mkpath(path("piped"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("piped/vault.json")).constData(), 0600), 0);
    EXPECT_EQ(messageOf([&] { d.importVault(path("piped")); }), damaged);
    QDir().mkpath(path("linked"));
    // The target is a valid export with one item, so the link leading out of the folder is the
    // only reason left to refuse it.
    writeFile("real-vault.json",
              dumpJsonBytes(Json{{"version", 1}, {"items", Json::array({textEntry(uuidV4(), "x")})}}));
    ASSERT_EQ(::symlink(QFile::encodeName(path("real-vault.json")).constData(),
                        QFile::encodeName(path("linked/vault.json")).constData()),
              0);
    EXPECT_EQ(messageOf([&] { d.importVault(path("linked")); }), damaged);
}

TEST_F(BackupTest, RestoreRefusesLengthsNoBackupHasWithoutAllocatingThem)
{
    LocalDeskRepo& d = startBacked([](DeskPreferences& p) { p.maxItemMb = 1; });
    const auto created = BackupCrypto::createWrap(pass);
    // The same fields the writer further down is given, so the handmade file has a header that can
    // be read and the manifest length after it is reached.
    const QByteArray header = dumpJsonBytes(Json{{"v", 1}, {"wrap", created.wrap}});
    auto u32 = [](quint32 n) {
        QByteArray b;
        appendBigEndian32(b, n);
        return b;
    };
    // Sparse files of about 4 GB whose lengths point near their end: read as they say,
    // the reader would take gigabytes of memory.
    auto sparse = [&](const QString& name, const QByteArray& head) {
        QFile f(path(name));
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns
        // the path.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(head);
        f.close();
        // Extends the file to 4,294,971,392 bytes without filling it. The length 0xFFFFFF00 is
        // 4,294,967,040, so the header length lies within the file and a check against the file
        // size alone would let it pass.
        EXPECT_EQ(::truncate(QFile::encodeName(path(name)).constData(), qint64(0x100000000LL) + 4096), 0);
        return path(name);
    };
    const QByteArray magic(backup_file::kMagic, backup_file::kMagicSize);
    // The length right after the magic is the header's, so this file is to be refused before its
    // header is read.
    const QString hugeHeader = sparse("header.vembavault", magic + u32(0xFFFFFF00u));
    const QString hugeManifest =
        sparse("manifest.vembavault", magic + u32(quint32(header.size())) + header + u32(0xFFFFFF00u));
    for (const QString& file : {hugeHeader, hugeManifest})
        EXPECT_EQ(messageOf([&] { d.importSealedBackup(file, pass); }), BackupFormatException::damaged())
            << file.toStdString();

    // A record longer than any item may be is refused as that item's failure, unread.
    const QString large = uuidV4(), small = uuidV4();
    // One blob over the cap, one small blob and one text over the cap: the first and the last are
    // the two failures expected below.
    Json items = Json::array({fileEntry(uuidV4(), large), fileEntry(uuidV4(), small),
                              textEntry(uuidV4(), QString(1'048'576 + 1, QLatin1Char('t')))});
    const QString file = path("records.vembavault");
    {
        auto w = BackupFileWriter::create(file, created.backupKey, Json{{"v", 1}, {"wrap", created.wrap}});
        w->writeManifest(Json{{"version", 1}, {"items", items}});
        w->writeBlob(large, QByteArray(1'048'576 + 1, 'b'));
        // Written after the oversized record, so its import shows that the reader gets past a
        // record it refuses and finds the start of the next one.
        w->writeBlob(small, "small bytes");
        w->close();
    }
    const auto counts = d.importSealedBackup(file, pass);
    EXPECT_EQ(counts.imported, 1);
    EXPECT_EQ(counts.failed, 2);
    EXPECT_EQ(fileBytes(blobPath(small)), QByteArray("small bytes"));
    EXPECT_FALSE(QFile::exists(blobPath(large)));
    // Masks out the group and other read bits and expects neither to be set. The writer has to see
    // to this itself, as the test sets no permissions.
    EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions())
        << "backup files are the owner's alone";

    // A pipe in the backup file's place is not waited on.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("piped.vembavault")).constData(), 0600), 0);
    // The pipe has no writer, so a blocking open would hang here. The expected message is the one
    // for a file that is no backup, not the one for a damaged backup.
    EXPECT_EQ(messageOf([&] { d.importSealedBackup(path("piped.vembavault"), pass); }),
              BackupFormatException::notABackup());
}

// The attachments of a note share one blob, the bundle, and their sizes say where each part lies.
// Sizes that do not fit the bundle cost the note those attachments, not its text.
TEST_F(BackupTest, ImportOfANoteWhoseAttachmentSizesRunPastAnyBundleKeepsTheNoteWithoutThem)
{
    LocalDeskRepo& d = startBacked();
    QDir().mkpath(path("export/blobs"));
    const QString key = uuidV4(), first = uuidV4(), huge = uuidV4(), last = uuidV4(), uid = uuidV4();
    writeFile("export/blobs/" + key, "abcd");
    const qint64 most = std::numeric_limits<qint64>::max();
    Json note = textEntry(uid, QStringLiteral("a note with files"));
    note["blob_key"] = toStd(key);
    // The bundle holds 4 bytes. The first part takes byte 0 and the second starts at 1, but the
    // third would start at 1 + 9,223,372,036,854,775,807, which overflows a qint64. A wrapped sum
    // could look like a valid offset, so the small size of the last part must not bring it back.
    note["attachments"] = Json::array({Json{{"id", toStd(first)}, {"name", "one.txt"}, {"size", 1}},
                                       Json{{"id", toStd(huge)}, {"name", "huge.bin"}, {"size", most}},
                                       Json{{"id", toStd(last)}, {"name", "last.bin"}, {"size", 2}}});
    writeFile("export/vault.json", dumpJsonBytes(Json{{"version", 1}, {"items", Json::array({note})}}));

    const auto counts = d.importVault(path("export"));
    EXPECT_EQ(counts.imported, 1);
    EXPECT_EQ(row(uid).content, QStringLiteral("a note with files"));
    // The pattern finds the bundle and the part files together, since their names all begin with
    // the bundle's key.
    const QStringList copies = QDir(path("blobs")).entryList({key + QStringLiteral("*")}, QDir::Files);
    EXPECT_EQ(copies.size(), 2) << "the bundle and the one part that is in it: "
                                << copies.join(QLatin1Char(' ')).toStdString();
}
