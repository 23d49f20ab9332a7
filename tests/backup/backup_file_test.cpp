/*
 * Exercises the backup container from both ends: a writer lays down magic, clear header, sealed
 * manifest and sealed blob records, and a reader opens the result with nothing but a passphrase.
 * The fixture holds a wrap and the key that belongs to it; the wrap travels in the clear header,
 * the key seals the entries. One test pins the bytes against a frozen file, the others cut, patch
 * or flip bytes of a good file at computed offsets. They check which faults stop the opening and
 * which show only when a single blob is read.
 */
#include "backup/backup_file.h"
#include "vault/backup_crypto.h"
#include "vault_test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

const QString kPass = QStringLiteral("correct horse battery");
// Both names are 36 ASCII characters, so size() equals their UTF-8 length in a record; the offset
// sums below depend on that. As text A sorts after B, which lets a test tell file order from
// sorted order.
const QString kKeyA = QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-1c2d3e4f5a6b");
const QString kKeyB = QStringLiteral("0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3");

// A file that cannot be opened reads as empty bytes, which is how the golden test notices a
// missing file.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE can only be used in a void function; a failure here ends this
// helper, not the calling test. Truncating matters where a path is rewritten, so that no tail of
// longer old contents remains.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Encodes a length field as the file stores it, high byte first: u32(3) gives 00 00 00 03.
QByteArray u32(quint32 n)
{
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian(n, out.data());
    return out;
}

// Items count up from u0 with created_at 1000, so two items are u0/1000 and u1/1001. These uids
// are not the blob names, and the tests open files whose manifest lists one item beside two blobs:
// the reader does not need them to agree.
Json manifestOf(int items)
{
    Json m = Json::object();
    m["version"] = 1;
    m["exported_at"] = "2025-03-03T06:05:00.000Z";
    m["device"] = "golden-host";
    m["items"] = Json::array();
    for (int i = 0; i < items; ++i)
        m["items"].push_back(Json{{"uid", toStd(QStringLiteral("u%1").arg(i))}, {"created_at", 1000 + i}});
    return m;
}

// What a test expects of opening a file: the message of the format error, the wrong
// passphrase, or success.
struct Outcome {
    // The io kind stands for any VembaError that is neither a wrong passphrase nor a format error.
    // The message stays empty for opened and wrongPassphrase.
    enum Kind { opened, wrongPassphrase, format, io } kind;
    QString message;
};

// Handlers are tried in order, so the general VembaError has to come last or it could swallow the
// two specific kinds. The reader is dropped at once; only the opening itself is judged.
Outcome tryOpen(const QString& path, const QString& pass)
{
    try {
        BackupFileReader::open(path, pass);
        return {Outcome::opened, {}};
    }
    catch (const BackupWrongPassphrase&) {
        return {Outcome::wrongPassphrase, {}};
    }
    catch (const BackupFormatException& e) {
        return {Outcome::format, e.message()};
    }
    catch (const VembaError& e) {
        return {Outcome::io, e.message()};
    }
}

// m_wrap and m_key must come from the same createWrap call: files are sealed with the key, while
// the reader is given just the passphrase and gets to the key through the wrap in the header. Each
// test has its own fixture and directory, so file names may repeat between tests.
class BackupFileTest : public CheapKdfTest {
  protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // A backup with a fixed wrap: header, manifest of two items and the two blobs.
    QString writeSample(const QString& name, const Json& header, const Json& manifest)
    {
        const QString p = path(name);
        auto w = BackupFileWriter::create(p, m_key, header);
        w->writeManifest(manifest);
        w->writeBlob(kKeyA, QByteArray("first blob bytes"));
        // Sealed, this is 340 bytes (0x154), so its length field has two non-zero bytes and a
        // wrong byte order would show.
        w->writeBlob(kKeyB, QByteArray(300, 'b'));
        w->close();
        return p;
    }

    // Passing std::nullopt leaves "v" out altogether. The wrap is copied from m_wrap at the time
    // of the call, so a test that replaces the wrap must do so before calling this.
    Json header(std::optional<int> v = 1) const
    {
        Json h = Json::object();
        if (v)
            h["v"] = *v;
        h["created_at"] = "2025-03-03T06:05:00.000Z";
        h["device"] = "golden-host";
        h["wrap"] = m_wrap;
        return h;
    }

    void SetUp() override
    {
        const auto created = BackupCrypto::createWrap(kPass);
        m_wrap = created.wrap;
        m_key = created.backupKey;
    }

    QTemporaryDir m_dir;
    Json m_wrap;
    QByteArray m_key;
};

} // namespace

TEST_F(BackupFileTest, WritesTheFrozenGoldenLayout)
{
    // Fixed randomness: key, salt, wrap nonce, then one nonce per sealed entry.
    CountingRandom random(0x20);
    // SetUp drew its wrap before this environment was in place, so wrap and key are made again
    // here, ahead of header() and writeSample. The generator is declared first and therefore
    // outlives the environment that points to it.
    ScopedCryptoEnv env(&random, nullptr);
    const auto created = BackupCrypto::createWrap(kPass);
    m_wrap = created.wrap;
    m_key = created.backupKey;
    const QString written = writeSample(QStringLiteral("golden.vembavault"), header(), manifestOf(2));
    const QByteArray bytes = readAll(written);
    // The frozen file was written once by this test (VEMBA_WRITE_GOLDEN=1); a change of
    // the format must never pass silently.
    if (qEnvironmentVariableIsSet("VEMBA_WRITE_GOLDEN"))
        writeAll(QStringLiteral(VEMBA_BACKUP_GOLDEN), bytes);
    // Read from disk even when the variable has just caused it to be written; the comparison can
    // reveal a format change only in a run without the variable.
    const QByteArray golden = readAll(QStringLiteral(VEMBA_BACKUP_GOLDEN));
    ASSERT_FALSE(golden.isEmpty()) << "golden file missing";
    EXPECT_EQ(bytes.toHex(), golden.toHex());

    // Walk the layout by hand: magic, clear header, sealed manifest, two records.
    qint64 at = 0;
    // mid() returns fewer bytes near the end, but the position still advances by n, so the final
    // check against the file size catches an overrun as well as leftover bytes.
    auto take = [&](qint64 n) {
        const QByteArray out = golden.mid(at, n);
        at += n;
        return out;
    };
    EXPECT_EQ(take(12), QByteArray("VEMBAVAULT1\n"));
    const quint32 h = qFromBigEndian<quint32>(take(4).constData());
    EXPECT_EQ(take(h), dumpJsonBytes(header()));
    const quint32 m = qFromBigEndian<quint32>(take(4).constData());
    // Sealing adds 40 bytes to the plain text, for the manifest and the blobs alike.
    EXPECT_EQ(qsizetype(m), dumpJsonBytes(manifestOf(2)).size() + 40);
    EXPECT_EQ(BackupCrypto::open(m_key, QStringLiteral("manifest"), take(m)), dumpJsonBytes(manifestOf(2)));
    for (const auto& [name, plain] :
         {std::pair{kKeyA, QByteArray("first blob bytes")}, std::pair{kKeyB, QByteArray(300, 'b')}}) {
        const quint16 n = qFromBigEndian<quint16>(take(2).constData());
        EXPECT_EQ(take(n), name.toUtf8());
        const quint32 d = qFromBigEndian<quint32>(take(4).constData());
        EXPECT_EQ(qsizetype(d), plain.size() + 40);
        // Each entry opens under its own label: "manifest" above, here "blob:" followed by the
        // record's name.
        EXPECT_EQ(BackupCrypto::open(m_key, QStringLiteral("blob:") + name, take(d)), plain);
    }
    EXPECT_EQ(at, golden.size());

    // And the reader finds the same in the frozen file.
    auto r = BackupFileReader::open(QStringLiteral(VEMBA_BACKUP_GOLDEN), kPass);
    EXPECT_EQ(r->manifest(), manifestOf(2));
    EXPECT_EQ(r->names(), (QStringList{kKeyA, kKeyB}));
    // Asked for in the reverse of file order, so blobs must be found by name, not by reading
    // onward. An unknown name gives an empty result instead of an exception.
    EXPECT_EQ(r->blob(kKeyB), QByteArray(300, 'b'));
    EXPECT_EQ(r->blob(kKeyA), QByteArray("first blob bytes"));
    EXPECT_FALSE(r->blob(QStringLiteral("absent")));
}

TEST_F(BackupFileTest, EveryOpeningFaultHasItsMessage)
{
    const QString good = writeSample(QStringLiteral("good"), header(), manifestOf(1));
    const QByteArray bytes = readAll(good);
    // Offsets are worked out from the file's own length fields: the header length sits at 12 and
    // the header starts at 16. manifestAt is the position of the manifest's length field, not of
    // its sealed bytes, which begin 4 later.
    const qint64 headerLen = qFromBigEndian<quint32>(bytes.constData() + 12);
    const qint64 manifestAt = 16 + headerLen;
    const qint64 manifestLen = qFromBigEndian<quint32>(bytes.constData() + manifestAt);
    const qint64 firstRecord = manifestAt + 4 + manifestLen;

    // The static counter gives each variant a new file: v1, v2 and so on.
    auto variant = [&](const QByteArray& b) {
        static int n = 0;
        const QString p = path(QStringLiteral("v%1").arg(++n));
        writeAll(p, b);
        return p;
    };
    // Swaps the clear header, with a length that fits it, and keeps everything from the manifest
    // length on unchanged.
    auto withHeader = [&](const Json& h) {
        const QByteArray text = dumpJsonBytes(h);
        return bytes.left(12) + u32(quint32(text.size())) + text + bytes.mid(manifestAt);
    };
    QByteArray flippedManifest = bytes;
    flippedManifest[manifestAt + 4 + 30] = char(flippedManifest[manifestAt + 4 + 30] ^ 0x01);
    QByteArray pastEnd = bytes;
    // The first record takes 2 + 36 + 4 + 16 + 40 = 98 bytes, then come the second's name length
    // and name, 38 more, so its data length lies 136 bytes after firstRecord. The true value there
    // is 340.
    const qint64 secondLenAt = firstRecord + 2 + kKeyA.size() + 4 + 16 + 40 + 2 + kKeyB.size();
    qToBigEndian(quint32(341), pastEnd.data() + secondLenAt); // one byte more than there is
    Json noWrap = header();
    noWrap.erase("wrap");

    const QString notBackup = BackupFormatException::notABackup();
    const QString damaged = BackupFormatException::damaged();
    // Rows pair a file with the exact outcome. Up to a full, correct magic the answer is "not a
    // backup"; past it, a broken structure is "damaged". The newer-version row also has a wrong
    // passphrase, which proves the version is judged first. A file that stops right after the
    // manifest is complete, whereas a single stray byte is too short to be a record.
    struct Case {
        const char* what;
        QByteArray file;
        QString pass;
        Outcome::Kind kind;
        QString message;
    } cases[] = {
        {"empty file", QByteArray(), kPass, Outcome::format, notBackup},
        {"11 bytes", bytes.left(11), kPass, Outcome::format, notBackup},
        {"other magic", QByteArray("VEMBAVAULT2\n") + bytes.mid(12), kPass, Outcome::format, notBackup},
        {"magic only", bytes.left(12), kPass, Outcome::format, damaged},
        {"header cut short", bytes.left(40), kPass, Outcome::format, damaged},
        {"header length lies (4 GiB)", bytes.left(12) + u32(0xFFFFFFFFu) + bytes.mid(16), kPass, Outcome::format,
         damaged},
        {"header not JSON", bytes.left(12) + u32(3) + "{x]" + bytes.mid(manifestAt), kPass, Outcome::format, damaged},
        {"header an array", withHeader(Json::array()), kPass, Outcome::format, damaged},
        {"no wrap", withHeader(noWrap), kPass, Outcome::format, damaged},
        {"newer version, wrong passphrase", withHeader(header(2)), QStringLiteral("nope"), Outcome::format,
         BackupFormatException::newerVersion()},
        {"no version opens", withHeader(header(std::nullopt)), kPass, Outcome::opened, {}},
        {"wrong passphrase", bytes, QStringLiteral("wrong"), Outcome::wrongPassphrase, {}},
        {"manifest length lies", bytes.left(manifestAt) + u32(0xFFFFFF00u) + bytes.mid(manifestAt + 4), kPass,
         Outcome::format, damaged},
        {"flipped manifest byte", flippedManifest, kPass, Outcome::format, damaged},
        {"ends after the manifest", bytes.left(firstRecord), kPass, Outcome::opened, {}},
        {"one extra byte", bytes + QByteArray(1, '\0'), kPass, Outcome::format, damaged},
        {"record past the end", pastEnd, kPass, Outcome::format, damaged},
        {"last record cut", bytes.left(bytes.size() - 1), kPass, Outcome::format, damaged},
    };
    for (const Case& c : cases) {
        const Outcome got = tryOpen(variant(c.file), c.pass);
        EXPECT_EQ(got.kind, c.kind) << c.what << ": " << got.message.toStdString();
        EXPECT_EQ(got.message, c.message) << c.what;
    }

    const QString missing = path(QStringLiteral("missing"));
    // A missing file is an io error, unlike an empty one, which is a format error.
    EXPECT_EQ(tryOpen(missing, kPass).kind, Outcome::io);

    auto emptyIndex = BackupFileReader::open(variant(bytes.left(firstRecord)), kPass);
    EXPECT_TRUE(emptyIndex->names().isEmpty());
    EXPECT_FALSE(emptyIndex->blob(kKeyA));
}

TEST_F(BackupFileTest, AFlippedRecordFailsAloneAndALaterDuplicateWins)
{
    const QString p = path(QStringLiteral("dup"));
    {
        auto w = BackupFileWriter::create(p, m_key, header());
        w->writeManifest(manifestOf(1));
        w->writeBlob(kKeyA, "old");
        w->writeBlob(kKeyB, "bee");
        w->writeBlob(kKeyA, "new");
        w->close();
    }
    auto r = BackupFileReader::open(p, kPass);
    // The repeated A adds no second name and keeps its first place, and the order is the file's,
    // since sorting would put B first.
    EXPECT_EQ(r->names(), (QStringList{kKeyA, kKeyB}));
    EXPECT_EQ(r->blob(kKeyA), QByteArray("new"));
    // Closed before the same path is overwritten below.
    r->close();

    QByteArray bytes = readAll(p);
    // The last record, "new", takes 2 + 36 + 4 + 43 = 85 bytes. Ten bytes before it is offset 33
    // of B's 43 sealed bytes.
    const qsizetype bee = bytes.size() - (2 + kKeyA.size() + 4 + 43) - 10; // inside B's sealed data
    bytes[bee] = char(bytes[bee] ^ 0x80);
    writeAll(p, bytes);
    // Opening succeeds despite the flip: a record's sealed data is verified when its blob is asked
    // for, so the damage stays with B.
    auto flipped = BackupFileReader::open(p, kPass);
    try {
        flipped->blob(kKeyB);
        ADD_FAILURE() << "a flipped record read";
    }
    catch (const BackupFormatException& e) {
        EXPECT_EQ(e.message(), BackupFormatException::tampered());
    }
    EXPECT_EQ(flipped->blob(kKeyA), QByteArray("new"));
}

TEST_F(BackupFileTest, TamperingWithAnyByteIsRefused)
{
    const QString good = writeSample(QStringLiteral("good"), header(), manifestOf(1));
    const QByteArray bytes = readAll(good);
    const qint64 manifestAt = 16 + qFromBigEndian<quint32>(bytes.constData() + 12);
    const QMap<QString, QByteArray> original = {{kKeyA, "first blob bytes"}, {kKeyB, QByteArray(300, 'b')}};
    const QString p = path(QStringLiteral("t"));
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        QByteArray t = bytes;
        // One bit changes per round, and the text may stay well-formed: the digit 1 becomes 5, for
        // example.
        t[i] = char(t[i] ^ 0x04);
        writeAll(p, t);
        // Declared inside the loop so that the reader is gone before the next round rewrites the
        // file.
        std::unique_ptr<BackupFileReader> r;
        try {
            r = BackupFileReader::open(p, kPass);
        }
        catch (const VembaError&) {
            continue; // refused at open
        }
        // Opened: the manifest must be the one written, and no record may read as
        // anything but its own bytes.
        EXPECT_EQ(r->manifest(), manifestOf(1)) << "byte " << i;
        bool refusedSomething = false;
        for (auto it = original.cbegin(); it != original.cend(); ++it) {
            try {
                const auto got = r->blob(it.key());
                if (got) {
                    EXPECT_EQ(*got, it.value()) << "byte " << i;
                }
                else {
                    // A flip in a record's name lands here: the original name is no longer in the
                    // index, which counts as noticed.
                    refusedSomething = true;
                }
            }
            catch (const BackupFormatException&) {
                refusedSomething = true;
            }
        }
        // Only the clear header's informative values may change without a refusal.
        EXPECT_TRUE(refusedSomething || i < manifestAt) << "byte " << i << " went unnoticed";
    }
}
