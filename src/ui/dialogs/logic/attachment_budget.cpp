#include "ui/dialogs/logic/attachment_budget.h"

#include "core/ecma_regex.h"
#include "core/error.h"
#include "core/write_whole.h"
#include "model/display.h"
#include "model/item_files.h"
#include "platform/bounded_read.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace vemba {

QString normalizeTag(const QString& text)
{
    static const EcmaRegex blanks(QStringLiteral("\\s+"));
    return blanks.replaceAll(text.trimmed().toLower(), QStringLiteral("-"));
}

QList<PickedFile> pickedFromPaths(const QStringList& paths)
{
    QList<PickedFile> out;
    for (const QString& path : paths)
        out << PickedFile{QFileInfo(path).fileName(), std::nullopt, path};
    return out;
}

bool needsReading(const QList<PickedFile>& picked)
{
    return std::any_of(picked.begin(), picked.end(), [](const PickedFile& f) { return !f.bytes && f.path; });
}

PickOutcome acceptWithinBudget(const QList<PickedFile>& picked, qint64 used, qint64 limit)
{
    PickOutcome out;
    int skipped = 0;
    for (const PickedFile& f : picked) {
        std::optional<QByteArray> bytes = f.bytes;
        if (!bytes && f.path && used <= limit) {
            // The size is looked at before a byte is read: a file past what is left of the
            // budget is skipped unread.
            BoundedRead read = readFileBounded(*f.path, limit - used);
            if (read.result == BoundedRead::Result::ok)
                bytes = std::move(read.bytes);
        }
        if (!bytes || used + bytes->size() > limit) {
            ++skipped;
            continue;
        }
        used += bytes->size();
        out.accepted << FileToAttach{f.name, std::nullopt, std::move(*bytes)};
    }
    if (skipped > 0)
        out.notice = QStringLiteral("%1 file%2 skipped, over the %3 limit")
                         .arg(skipped)
                         .arg(skipped == 1 ? QString() : QStringLiteral("s"))
                         .arg(humanBytes(limit));
    return out;
}

qint64 bytesOf(const QList<FileToAttach>& files)
{
    qint64 n = 0;
    for (const FileToAttach& f : files)
        n += f.bytes.size();
    return n;
}

QString usageText(qint64 used, qint64 limit)
{
    return humanBytes(used) + QStringLiteral(" / ") + humanBytes(limit);
}

std::pair<QString, QString> attachmentSaveName(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString base = name;
    QString ext = QStringLiteral("bin");
    if (dot > 0) {
        base = name.left(dot);
        ext = name.mid(dot + 1);
    }
    // The extension holds no dot (the name splits at its last one); an empty one, as in
    // "notes.", takes "bin" too.
    const QString cleanExt = ext.isEmpty() ? QStringLiteral("bin") : safeFileName(ext);
    QString cleanBase = safeFileName(base);
    // A base of dots alone would name the folder itself or its parent.
    if (cleanBase.startsWith(QLatin1Char('.')))
        cleanBase.replace(0, 1, QLatin1Char('_'));
    return {cleanBase, cleanExt};
}

QString writeWithoutReplacing(const QString& folder, const QString& base, const QString& ext, const QByteArray& bytes)
{
    for (int n = 0;; ++n) {
        const QString path = n == 0 ? QStringLiteral("%1/%2.%3").arg(folder, base, ext)
                                    : QStringLiteral("%1/%2 (%3).%4").arg(folder, base).arg(n).arg(ext);
        QFile file(path);
        // NewOnly fails when the name is taken, also when another program takes it
        // between our look and our write.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (!writeWhole(file, bytes) || !flushWhole(file)) {
                const QString why = file.errorString();
                file.close();
                file.remove();
                throw VembaError(why);
            }
            return path;
        }
        if (!QFileInfo::exists(path))
            throw VembaError(file.errorString());
    }
}

} // namespace vemba
