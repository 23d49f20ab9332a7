/*
 * Reads, writes, compares and deletes blobs and the attachment copies unpacked beside them.
 * unpackBundle finds a note's bundle through BlobFiles, cuts out the parts and writes them under
 * the names attachmentCachePath later looks up, so a fresh note has to be unpacked first. Both
 * deletions rely on a derived name being the key, a dot and more.
 */
#include "desk/blob_folder.h"

#include "core/uuid.h"
#include "core/write_whole.h"
#include "model/bundle.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace vemba::blob_folder {

namespace {

QString copyPath(const BlobFiles& blobs, const QString& key, const QString& id)
{
    return blobs.filePath(key) + QLatin1Char('.') + id;
}

} // namespace

bool writeFile(const QString& path, const QByteArray& bytes, QString* why)
{
    return saveWhole(path, bytes, why);
}

std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // readAll hands back whatever it got before an error, so a cut-off read has to be turned into
    // nothing here.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

bool fileEquals(const QString& path, const QByteArray& bytes)
{
    constexpr qint64 kPiece = 1 << 20;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != bytes.size())
        return false;
    QByteArray piece;
    // The offset moves by what was really read, so a short read only makes the next piece start
    // earlier. 2.5 MiB takes pieces of 1, 1 and 0.5 MiB.
    for (qint64 offset = 0; offset < bytes.size(); offset += piece.size()) {
        piece = file.read(qMin(kPiece, bytes.size() - offset));
        // An empty piece before the end means a read error or a file that has shrunk; without this
        // test the loop would never advance.
        if (piece.isEmpty() || memcmp(piece.constData(), bytes.constData() + offset, size_t(piece.size())) != 0)
            return false;
    }
    // Catches a file that grew after its size was compared.
    return file.read(1).isEmpty();
}

bool writeBlob(const BlobFiles& blobs, const QString& key, const QByteArray& bytes, QString* why)
{
    return isUuidV4(key) && writeFile(blobs.filePath(key), bytes, why);
}

std::optional<QString> attachmentCachePath(const BlobFiles& blobs, const OptString& key, const QString& id)
{
    if (!key || !isUuidV4(*key) || !isUuidV4(id))
        return std::nullopt;
    const QString path = copyPath(blobs, *key, id);
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

void unpackBundle(const BlobFiles& blobs, const Vemba& item)
{
    if (item.attachments.isEmpty() || !item.blobKey)
        return;
    const std::optional<QString> bundlePath = blobs.pathIfExists(item.blobKey);
    if (!bundlePath)
        return;
    // These point into item.attachments, which must not change until the copies are written.
    QList<const Attachment*> missing;
    for (const Attachment& a : item.attachments) {
        if (isUuidV4(a.id) && !QFileInfo::exists(copyPath(blobs, *item.blobKey, a.id)))
            missing << &a;
    }
    if (missing.isEmpty())
        return;
    const std::optional<QByteArray> bundle = readFile(*bundlePath);
    if (!bundle)
        return;
    for (const Attachment* a : missing) {
        // A part that cannot be cut out or written is passed over; its copy stays missing, so the
        // next call tries it again.
        if (const auto part = sliceAttachment(*bundle, item.attachments, a->id))
            writeFile(copyPath(blobs, *item.blobKey, a->id), part->toByteArray());
    }
}

void deleteFiles(const BlobFiles& blobs, const OptString& key)
{
    if (!key || !isUuidV4(*key))
        return;
    QDir dir(blobs.dir());
    dir.remove(*key);
    // A UUID holds no glob characters, so the pattern matches exactly the derived names.
    const QStringList derived = dir.entryList({*key + QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : derived)
        dir.remove(name);
}

void deleteFilesBulk(const BlobFiles& blobs, const QSet<QString>& keys)
{
    if (keys.isEmpty())
        return;
    // Paths are collected first and deleted after the walk, so the folder does not change under
    // the iterator.
    QStringList doomed;
    QDirIterator it(blobs.dir(), QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        // A key holds no dot, so "K", "K.png" and "K.<id>" all give K.
        const qsizetype dot = name.indexOf(QLatin1Char('.'));
        const QString key = dot < 0 ? name : name.left(dot);
        if (keys.contains(key) && isUuidV4(key))
            doomed << it.filePath();
    }
    for (const QString& path : doomed)
        QFile::remove(path);
}

} // namespace vemba::blob_folder
