#include "analysis/models_folder.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <functional>

namespace vemba::models_folder {

namespace fs = std::filesystem;

namespace {

fs::path pathOf(const QString& dir)
{
    return fs::path(QFile::encodeName(dir).toStdString());
}

// The regular files under `root` (links neither followed nor counted); a listing error
// stops the walk with what was summed so far.
qint64 sumFiles(const fs::path& root)
{
    qint64 total = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code sizeError;
        if (!it->is_regular_file(sizeError) || it->is_symlink(sizeError))
            continue;
        const auto size = it->file_size(sizeError);
        if (!sizeError)
            total += qint64(size);
    }
    return total;
}

bool isRealFolder(const fs::path& p)
{
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(p, ec));
}

// The user's own rule files live beside the models and stay.
bool keptName(const std::string& name)
{
    return name == "user-rules.json" || name == "taxonomy.json";
}

// Calls `each` with every entry directly in the folder that a removal deletes (a regular
// file or a folder, never a link) and the bytes deleting it frees.
void forEachModel(const QString& dir, const std::function<void(const fs::path&, bool folder, qint64 bytes)>& each)
{
    std::error_code ec;
    for (fs::directory_iterator it(pathOf(dir), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path entry = it->path();
        if (keptName(entry.filename().string()))
            continue;
        std::error_code entryError;
        const fs::file_status status = fs::symlink_status(entry, entryError);
        if (entryError)
            continue;
        if (fs::is_regular_file(status)) {
            const auto size = fs::file_size(entry, entryError);
            if (!entryError)
                each(entry, false, qint64(size));
        }
        else if (fs::is_directory(status)) {
            each(entry, true, sumFiles(entry));
        }
    }
}

} // namespace

qint64 modelBytes(const QString& dir)
{
    if (dir.isEmpty() || !isRealFolder(pathOf(dir)))
        return 0;
    qint64 total = 0;
    forEachModel(dir, [&total](const fs::path&, bool, qint64 bytes) { total += bytes; });
    return total;
}

bool removable(const QString& dir, bool homeOverride)
{
    if (dir.isEmpty() || !QFileInfo(dir).isAbsolute() || !isRealFolder(pathOf(dir)))
        return false;
    const QStringList segments = dir.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.isEmpty() || segments.last() != QLatin1String("models"))
        return false;
    if (homeOverride)
        return true;
    return segments.size() >= 2 && segments[segments.size() - 2] == QLatin1String("vemba-mull");
}

qint64 removeContents(const QString& dir)
{
    qint64 freed = 0;
    forEachModel(dir, [&freed](const fs::path& entry, bool folder, qint64 bytes) {
        std::error_code error;
        // Only what was really deleted counts as freed; remove_all unlinks links without
        // following them.
        if (folder) {
            fs::remove_all(entry, error);
            if (!error)
                freed += bytes;
        }
        else if (fs::remove(entry, error)) {
            freed += bytes;
        }
    });
    return freed;
}

} // namespace vemba::models_folder
