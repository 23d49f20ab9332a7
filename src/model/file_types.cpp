#include "model/file_types.h"

#include "model/file_types_data.h"

#include <QHash>

namespace vemba {

namespace {

struct Table {
    QHash<QString, FileType> byExtension;
    QStringList extensions;
};

const Table& table()
{
    static const Table t = [] {
        Table out;
        const auto rows = filetypes::fileTypeRows();
        out.byExtension.reserve(qsizetype(rows.size()));
        out.extensions.reserve(qsizetype(rows.size()));
        for (const filetypes::FileTypeRow& row : rows) {
            FileType type;
            type.category = QString::fromUtf8(row.category);
            type.label = QString::fromUtf8(row.label);
            for (const char* alias : row.aliases) {
                if (alias)
                    type.aliases << QString::fromUtf8(alias);
            }
            const QString ext = QString::fromUtf8(row.extension);
            out.byExtension.insert(ext, type);
            out.extensions << ext;
        }
        return out;
    }();
    return t;
}

} // namespace

std::optional<QString> extOf(const std::optional<QString>& name)
{
    if (!name)
        return std::nullopt;
    const QString lower = name->toLower();
    const qsizetype dot = lower.lastIndexOf(u'.');
    if (dot < 0 || dot == lower.size() - 1)
        return std::nullopt;
    return lower.mid(dot + 1);
}

std::optional<FileType> fileTypeFor(const std::optional<QString>& name)
{
    const std::optional<QString> ext = extOf(name);
    if (!ext)
        return std::nullopt;
    const auto& rows = table().byExtension;
    const auto it = rows.constFind(*ext);
    if (it == rows.constEnd())
        return std::nullopt;
    return *it;
}

QStringList fileTypeSearchTerms(const std::optional<QString>& name)
{
    const std::optional<FileType> type = fileTypeFor(name);
    if (!type)
        return {};
    return QStringList{type->category.toLower(), type->label.toLower()} + type->aliases;
}

QStringList fileTypeChips(const std::optional<QString>& name)
{
    const std::optional<FileType> type = fileTypeFor(name);
    if (!type)
        return {};
    if (type->label.toLower() == type->category.toLower())
        return {type->category};
    return {type->category, type->label};
}

bool isDisplayableImageFile(const std::optional<QString>& name, const std::optional<QString>& mime)
{
    static const QStringList kImageMimes = {
        QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/jpg"),
        QStringLiteral("image/gif"), QStringLiteral("image/webp"), QStringLiteral("image/bmp"),
    };
    static const QStringList kImageExtensions = {
        QStringLiteral("png"), QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("jfif"),
        QStringLiteral("jpe"), QStringLiteral("gif"),  QStringLiteral("webp"), QStringLiteral("bmp"),
        QStringLiteral("dib"), QStringLiteral("wbmp"),
    };
    if (kImageMimes.contains(mime.value_or(QString()).toLower()))
        return true;
    const std::optional<QString> ext = extOf(name);
    return ext && kImageExtensions.contains(*ext);
}

const QStringList& fileTypeExtensions()
{
    return table().extensions;
}

} // namespace vemba
