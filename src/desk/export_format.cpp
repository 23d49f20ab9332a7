/*
 * Writes the file forms of exports and backups: time texts, the JSON document that lists items,
 * and owner-only folders and files. ItemsDocument keeps one growing text: the constructor opens
 * it, each add() appends an item, and take() closes it and hands it over. The file functions
 * report a failure by throwing, while insideFolder answers false for a path it cannot resolve.
 */
#include "desk/export_format.h"

#include "core/error.h"
#include "core/write_whole.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vemba::export_format {

namespace {

constexpr QFile::Permissions kOwnerFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions kOwnerDir = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr qint64 kCopyChunk = 1 << 20;

// Pads to two digits, so 7 becomes "07" and the parts of a stamp keep fixed places.
QString two(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

QString stamp(const QDateTime& local)
{
    const QDate d = local.date();
    const QTime t = local.time();
    return QString::number(d.year()) + two(d.month()) + two(d.day()) + QLatin1Char('-') + two(t.hour()) +
           two(t.minute());
}

QString utcText(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

ItemsDocument::ItemsDocument(const QString& exportedAt, const QString& device)
{
    Json head = Json::object();
    head["version"] = 1;
    head["exported_at"] = toStd(exportedAt);
    head["device"] = toStd(device);
    head["items"] = Json::array();
    m_text = dumpJsonBytes(head);
    // This works only while "items" is the last key and its list is empty.
    m_text.chop(2); // the empty list's "]}" comes back in take()
}

void ItemsDocument::add(const Json& item)
{
    // The count also decides the comma and is not reset by take(), so a second document needs a
    // new builder.
    if (m_count++ > 0)
        m_text += ',';
    m_text += dumpJsonBytes(item);
}

QByteArray ItemsDocument::take()
{
    m_text += "]}";
    return std::exchange(m_text, QByteArray());
}

void makeOwnerOnlyDir(const QString& path)
{
    if (!QDir().mkpath(path))
        throw VembaError(QStringLiteral("couldn\u2019t create the folder %1").arg(path));
    // mkpath also succeeds for a folder that already exists, so the permissions are set in either
    // case.
    if (!QFile::setPermissions(path, kOwnerDir))
        throw VembaError(QStringLiteral("couldn\u2019t restrict the folder %1").arg(path));
}

void writeOwnerOnlyFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // The mode given to open() counts only for a file it creates; setPermissions narrows one that
    // was already there.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, kOwnerFile) || !file.setPermissions(kOwnerFile) ||
        !writeWhole(file, bytes) || !flushWhole(file))
        throw VembaError(file.errorString());
    file.close();
}

void copyOwnerOnlyFile(const QString& from, const QString& to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        throw VembaError(in.errorString());
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate, kOwnerFile) || !out.setPermissions(kOwnerFile))
        throw VembaError(out.errorString());
    // Copies at most 1 MiB at a time, so a large blob is not held in memory whole: 2.5 MiB takes
    // two full chunks and a half one.
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(kCopyChunk);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
            throw VembaError(in.errorString());
        if (!writeWhole(out, chunk))
            throw VembaError(out.errorString());
    }
    if (!flushWhole(out))
        throw VembaError(out.errorString());
}

bool insideFolder(const QString& canonicalFolder, const QString& path)
{
    // With an empty folder the prefix below would be "/", which every absolute path starts with.
    if (canonicalFolder.isEmpty())
        return false;
    // canonicalFilePath is empty for a path that does not exist. The added slash keeps "/a/bc/x"
    // from counting as inside "/a/b".
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return !resolved.isEmpty() && resolved.startsWith(canonicalFolder + QLatin1Char('/'));
}

} // namespace vemba::export_format
