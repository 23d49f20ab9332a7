#include "backup/backup_file.h"

#include "core/strict_utf8.h"
#include "core/write_whole.h"
#include "vault/backup_crypto.h"

#include <QFileInfo>
#include <QStringDecoder>
#include <QtEndian>
#include <limits>
#include <utility>

namespace vemba {

namespace {

QByteArray u32(quint32 n)
{
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian(n, out.data());
    return out;
}

QByteArray u16(quint16 n)
{
    QByteArray out(2, Qt::Uninitialized);
    qToBigEndian(n, out.data());
    return out;
}

[[noreturn]] void damaged()
{
    throw BackupFormatException(BackupFormatException::damaged());
}

// The clear header holds a few key-wrapping parameters; the manifest the whole item list.
// A length beyond these is a damaged (or hostile, sparse) file, not one this app wrote.
constexpr qint64 kMaxHeaderBytes = 1 << 20;
constexpr qint64 kMaxManifestBytes = qint64(1) << 30;
// Sealing adds a nonce and a tag to a blob.
constexpr qint64 kSealOverhead = 64;
constexpr qint64 kReadPiece = qint64(16) << 20;

// Reads exactly n bytes, or throws the damaged message. The caller checks n against the
// bytes left first, so a lying length never becomes a huge allocation, and the bytes are
// read in pieces, so the buffer grows only as far as the file really delivers.
QByteArray exactly(QFile& file, qint64 n, qint64 total)
{
    if (n < 0 || n > total - file.pos())
        damaged();
    QByteArray out;
    try {
        // Straight into the buffer: a piece read apart and then appended was copied twice.
        while (out.size() < n) {
            const qint64 had = out.size();
            const qint64 want = qMin(kReadPiece, n - had);
            out.resize(had + want);
            const qint64 got = file.read(out.data() + had, want);
            if (got <= 0)
                damaged();
            out.resize(had + got);
        }
    }
    catch (const std::bad_alloc&) {
        damaged();
    }
    return out;
}

QByteArray exactlyAtMost(QFile& file, qint64 n, qint64 total, qint64 cap)
{
    if (n > cap)
        damaged();
    return exactly(file, n, total);
}

quint32 readU32(QFile& file, qint64 total)
{
    return qFromBigEndian<quint32>(exactly(file, 4, total).constData());
}

quint16 readU16(QFile& file, qint64 total)
{
    return qFromBigEndian<quint16>(exactly(file, 2, total).constData());
}

} // namespace

QString backup_file::manifestEntry()
{
    return QStringLiteral("manifest");
}

QString backup_file::blobEntry(const QString& name)
{
    return QStringLiteral("blob:") + name;
}

// --- writer ---

BackupFileWriter::BackupFileWriter(const QString& path, QByteArray key) : m_file(path), m_key(std::move(key)) {}

std::unique_ptr<BackupFileWriter> BackupFileWriter::create(const QString& path, const QByteArray& backupKey,
                                                           const Json& header)
{
    std::unique_ptr<BackupFileWriter> w(new BackupFileWriter(path, backupKey));
    // The file holds the user's history, sealed: owner-only all the same, as exports are.
    if (!w->m_file.open(QIODevice::WriteOnly | QIODevice::Truncate, QFile::ReadOwner | QFile::WriteOwner) ||
        !w->m_file.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
        throw VembaError(w->m_file.errorString());
    const QByteArray text = dumpJsonBytes(header);
    w->put(QByteArray(backup_file::kMagic, backup_file::kMagicSize));
    w->put(u32(quint32(text.size())));
    w->put(text);
    return w;
}

void BackupFileWriter::put(const QByteArray& bytes)
{
    if (!writeWhole(m_file, bytes))
        throw VembaError(m_file.errorString());
}

void BackupFileWriter::writeManifest(const Json& manifest)
{
    writeManifestText(dumpJsonBytes(manifest));
}

void BackupFileWriter::writeManifestText(const QByteArray& json)
{
    const QByteArray sealed = BackupCrypto::seal(m_key, backup_file::manifestEntry(), json);
    put(u32(quint32(sealed.size())));
    put(sealed);
}

void BackupFileWriter::writeBlob(const QString& name, const QByteArray& bytes)
{
    const QByteArray utf8 = name.toUtf8();
    if (utf8.size() > 0xFFFF)
        throw VembaError(QStringLiteral("record name too long"));
    // Sealed data longer than a u32 cannot be framed; the item size cap keeps blobs far below.
    if (bytes.size() > qsizetype(0xFFFFFFFFu) - 40)
        throw VembaError(QStringLiteral("file too large for a backup record"));
    const QByteArray sealed = BackupCrypto::seal(m_key, backup_file::blobEntry(name), bytes);
    put(u16(quint16(utf8.size())));
    put(utf8);
    put(u32(quint32(sealed.size())));
    put(sealed);
}

void BackupFileWriter::close()
{
    const bool flushed = flushWhole(m_file);
    const QString why = m_file.errorString();
    m_file.close();
    if (!flushed || m_file.error() != QFileDevice::NoError)
        throw VembaError(why);
}

void BackupFileWriter::abandon()
{
    m_file.close();
}

// --- reader ---

BackupFileReader::BackupFileReader(const QString& path) : m_file(path) {}

std::unique_ptr<BackupFileReader> BackupFileReader::open(const QString& path, const QString& passphrase)
{
    // Only a regular file: opening a pipe in its place would wait for a writer for ever.
    if (const QFileInfo info(path); info.exists() && !info.isFile())
        throw BackupFormatException(BackupFormatException::notABackup());
    std::unique_ptr<BackupFileReader> r(new BackupFileReader(path));
    QFile& f = r->m_file;
    if (!f.open(QIODevice::ReadOnly))
        throw VembaError(f.errorString());
    // The unique_ptr closes the file on every way out by exception.
    const QByteArray magic = f.read(backup_file::kMagicSize);
    if (magic != QByteArray(backup_file::kMagic, backup_file::kMagicSize))
        throw BackupFormatException(BackupFormatException::notABackup());
    const qint64 total = f.size();

    const QByteArray headerBytes = exactlyAtMost(f, readU32(f, total), total, kMaxHeaderBytes);
    std::optional<Json> header = parseJson(headerBytes);
    if (!header || !header->is_object() || !strictUtf8(headerBytes))
        damaged();
    r->m_header = std::move(*header);

    qint64 version = 0;
    if (const auto it = r->m_header.find("v"); it != r->m_header.end() && !it->is_null()) {
        if (!it->is_number())
            damaged();
        version = jsonInt(r->m_header, "v").value_or(std::numeric_limits<qint64>::max());
    }
    if (version > 1)
        throw BackupFormatException(BackupFormatException::newerVersion());

    const auto wrap = r->m_header.find("wrap");
    if (wrap == r->m_header.end() || !wrap->is_object())
        damaged();
    std::optional<QByteArray> key = BackupCrypto::unwrapBk(*wrap, passphrase);
    if (!key)
        throw BackupWrongPassphrase();
    r->m_key = std::move(*key);

    // The sealed and the plain manifest are let go as soon as they are used: a large
    // store's manifest is tens of megabytes, and its parsed form comes on top.
    std::optional<QByteArray> plain = BackupCrypto::open(r->m_key, backup_file::manifestEntry(),
                                                         exactlyAtMost(f, readU32(f, total), total, kMaxManifestBytes));
    if (!plain)
        damaged();
    std::optional<Json> manifest = parseJson(*plain);
    plain.reset();
    if (!manifest || !manifest->is_object())
        throw BackupFormatException(BackupFormatException::unreadableVault());
    r->m_manifest = std::move(*manifest);

    while (f.pos() < total) {
        const QByteArray nameBytes = exactly(f, readU16(f, total), total);
        const std::optional<QString> name = strictUtf8(nameBytes);
        if (!name)
            damaged();
        const qint64 length = readU32(f, total);
        const qint64 offset = f.pos();
        if (offset + length > total)
            damaged();
        if (!r->m_index.contains(*name))
            r->m_order << *name;
        r->m_index.insert(*name, Record{length, offset});
        if (!f.seek(offset + length))
            damaged();
    }
    return r;
}

QStringList BackupFileReader::names() const
{
    return m_order;
}

std::optional<QByteArray> BackupFileReader::blob(const QString& name, qint64 maxBytes)
{
    const auto it = m_index.constFind(name);
    if (it == m_index.constEnd())
        return std::nullopt;
    if (maxBytes >= 0 && it->length > maxBytes + kSealOverhead)
        throw VembaError(QStringLiteral("file over the item size limit"));
    if (!m_file.isOpen() || !m_file.seek(it->offset))
        damaged();
    const QByteArray sealed = exactly(m_file, it->length, m_file.size());
    std::optional<QByteArray> plain = BackupCrypto::open(m_key, backup_file::blobEntry(name), sealed);
    if (!plain)
        throw BackupFormatException(BackupFormatException::tampered());
    return plain;
}

} // namespace vemba
