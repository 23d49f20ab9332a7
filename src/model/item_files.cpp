#include "model/item_files.h"

#include "core/error.h"
#include "core/write_whole.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace vemba {
namespace {

// The view folder holds copies of the user's files in the shared temporary folder, so it
// is this user's alone (0700): another local user can neither read a copy nor plant the
// folder or a link in advance. Throws VembaError when it is not.
QString viewDir(const ItemFileEnv& env)
{
    const QString dir = QDir(env.tempDir).filePath(QStringLiteral("vemba_view"));
    QDir().mkpath(env.tempDir);
    const QByteArray native = QFile::encodeName(dir);
    struct stat st {};
    if ((::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) || ::lstat(native.constData(), &st) != 0 ||
        !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        ((st.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0))
        throw VembaError(QStringLiteral("the view folder %1 isn\u2019t private").arg(dir));
    return dir;
}

std::optional<QString> extFromSubtype(const QString& mime)
{
    const qsizetype slash = mime.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return std::nullopt;
    QString s = mime.mid(slash + 1).trimmed().toLower();
    if (const qsizetype semi = s.indexOf(QLatin1Char(';')); semi >= 0)
        s = s.left(semi).trimmed();
    if (s.startsWith(QLatin1String("x-")))
        s = s.mid(2);
    if (const qsizetype plus = s.indexOf(QLatin1Char('+'), 1); plus >= 1)
        s = s.left(plus);
    if (s.isEmpty() || s.size() > 8)
        return std::nullopt;
    for (const QChar ch : s)
        if (!((ch >= QLatin1Char('a') && ch <= QLatin1Char('z')) || (ch >= QLatin1Char('0') && ch <= QLatin1Char('9'))))
            return std::nullopt;
    return s;
}

void writeAll(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode)
{
    QFile file(path);
    // Small writes wait in the file's buffer: a full disk shows only when it is flushed.
    if (!file.open(mode) || !writeWhole(file, bytes) || !flushWhole(file)) {
        const QString why = file.errorString();
        file.close();
        throw VembaError(why);
    }
    file.close();
}

} // namespace

ItemFileEnv ItemFileEnv::system()
{
    ItemFileEnv e;
    e.downloadsDir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    e.tempDir = QDir::tempPath();
    return e;
}

QString safeFileName(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const bool keep = (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z')) ||
                          (ch >= QLatin1Char('a') && ch <= QLatin1Char('z')) ||
                          (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) || ch == QLatin1Char('.') ||
                          ch == QLatin1Char('_') || ch == QLatin1Char('-');
        out += keep ? ch : QLatin1Char('_');
    }
    out = out.trimmed();
    return out.isEmpty() ? QStringLiteral("vemba") : out;
}

QString blobBaseName(const Vemba& item)
{
    QString text;
    if (item.filename && !item.filename->isEmpty())
        text = *item.filename;
    else if (item.title)
        text = *item.title; // an empty one ends as "vemba"
    else
        text = QStringLiteral("vemba-") + item.uid;
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    if (dot >= 1)
        text = text.left(dot);
    return safeFileName(text);
}

QString extForMime(const std::optional<QString>& mime)
{
    static const QHash<QString, QString> table = {
        {"application/msword", "doc"},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
        {"application/vnd.ms-excel", "xls"},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
        {"application/vnd.ms-powerpoint", "ppt"},
        {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
        {"application/vnd.oasis.opendocument.text", "odt"},
        {"application/vnd.oasis.opendocument.spreadsheet", "ods"},
        {"application/vnd.oasis.opendocument.presentation", "odp"},
        {"text/plain", "txt"},
        {"text/markdown", "md"},
        {"text/html", "html"},
        {"text/x-python", "py"},
        {"application/javascript", "js"},
        {"application/x-yaml", "yaml"},
        {"application/gzip", "gz"},
        {"application/x-tar", "tar"},
        {"application/x-7z-compressed", "7z"},
        {"application/vnd.rar", "rar"},
        {"application/x-rar-compressed", "rar"},
        {"application/x-bzip2", "bz2"},
        {"application/octet-stream", "bin"},
        {"image/jpeg", "jpg"},
        {"image/jpg", "jpg"},
        {"image/svg+xml", "svg"},
        {"image/tiff", "tif"},
        {"image/x-icon", "ico"},
        {"image/vnd.adobe.photoshop", "psd"},
        {"video/quicktime", "mov"},
        {"video/x-msvideo", "avi"},
        {"video/x-matroska", "mkv"},
        {"video/mpeg", "mpg"},
        {"audio/mpeg", "mp3"},
        {"audio/x-wav", "wav"},
        {"audio/vnd.wave", "wav"},
        {"audio/mp4", "m4a"},
        {"audio/x-m4a", "m4a"},
        {"application/vnd.android.package-archive", "apk"},
        {"application/x-msdownload", "exe"},
    };
    const QString t = mime.value_or(QString()).trimmed().toLower();
    if (t.isEmpty())
        return QStringLiteral("bin");
    const QString base = t.section(QLatin1Char(';'), 0, 0).trimmed();
    if (const auto it = table.constFind(base); it != table.constEnd())
        return *it;
    return extFromSubtype(t).value_or(QStringLiteral("bin"));
}

std::pair<QString, QString> blobNameAndExt(const Vemba& item)
{
    if (item.filename && item.filename->contains(QLatin1Char('.'))) {
        const qsizetype dot = item.filename->lastIndexOf(QLatin1Char('.'));
        // The extension keeps its case, but a separator in it (a name from another
        // device) must not reach into another folder.
        QString ext = item.filename->mid(dot + 1);
        for (QChar& ch : ext)
            if (ch == QLatin1Char('/') || ch == QLatin1Char('\\') || ch.unicode() < 32)
                ch = QLatin1Char('_');
        return {safeFileName(item.filename->left(dot)), ext};
    }
    QString ext;
    if (item.kind == Kind::photo) {
        const QString m = item.mime.value_or(QString());
        if (m == QLatin1String("image/jpeg") || m == QLatin1String("image/jpg"))
            ext = QStringLiteral("jpg");
        else if (m == QLatin1String("image/webp") || m == QLatin1String("image/gif") ||
                 m == QLatin1String("image/heic"))
            ext = m.mid(6);
        else
            ext = QStringLiteral("png");
    }
    else {
        ext = extForMime(item.mime);
    }
    return {blobBaseName(item), ext};
}

QString desktopSaveDir(const VembaRepo& repo, const ItemFileEnv& env)
{
    if (const auto dir = repo.saveDir(); dir && !dir->trimmed().isEmpty())
        return dir->trimmed();
    QString path = env.downloadsDir;
    if (path.isEmpty()) {
        QString home = env.env.value(QStringLiteral("USERPROFILE"));
        if (home.isEmpty())
            home = env.env.value(QStringLiteral("HOME"));
        if (!home.isEmpty())
            path = home + QStringLiteral("/Downloads");
    }
    if (path.isEmpty())
        throw VembaError(QStringLiteral("couldn\u2019t find your Downloads folder"));
    QDir().mkpath(path);
    return path;
}

QString saveBlobToDisk(VembaRepo& repo, const Vemba& item, const ItemFileEnv& env)
{
    const std::optional<QByteArray> bytes = repo.blobBytes(item);
    if (!bytes)
        throw VembaError(QStringLiteral("the file\u2019s data isn\u2019t available"));
    const QString folder = desktopSaveDir(repo, env);
    const auto [base, ext] = blobNameAndExt(item);
    // The bytes go to a hidden temporary file first, so a failed write never leaves a
    // half file under the user's name; the rename never replaces an existing file
    // (QFile::rename refuses), so a file that appears meanwhile only moves the name on.
    QTemporaryFile temp(folder + QStringLiteral("/.vemba-save-XXXXXX"));
    if (!temp.open() || !writeWhole(temp, *bytes) || !flushWhole(temp))
        throw VembaError(temp.errorString());
    temp.close();
    QString path = folder + QLatin1Char('/') + base + QLatin1Char('.') + ext;
    for (int n = 1;; ++n) {
        if (!QFileInfo::exists(path)) {
            if (QFile::rename(temp.fileName(), path)) {
                temp.setAutoRemove(false);
                QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
                return path;
            }
            if (!QFileInfo::exists(path))
                throw VembaError(QStringLiteral("couldn\u2019t write %1").arg(path));
        }
        path = folder + QLatin1Char('/') + base + QStringLiteral(" (%1).").arg(n) + ext;
    }
}

std::optional<QString> materializeVembaFile(VembaRepo& repo, const Vemba& item, const ItemFileEnv& env)
{
    const std::optional<QByteArray> bytes = repo.blobBytes(item);
    if (!bytes)
        return std::nullopt;
    const auto [base, ext] = blobNameAndExt(item);
    const QString path = viewDir(env) + QLatin1Char('/') + base + QLatin1Char('.') + ext;
    writeAll(path, *bytes, QIODevice::WriteOnly | QIODevice::Truncate);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

bool openVembaExternally(VembaRepo& repo, const Vemba& item, const ItemFileEnv& env)
{
    // A failed write of the view folder's copy reaches the caller, which says so.
    const std::optional<QString> path = materializeVembaFile(repo, item, env);
    if (!path || !env.launch)
        return false;
    return env.launch(QStringLiteral("xdg-open"), {*path});
}

void pruneVembaViewCache(qint64 nowMs, const ItemFileEnv& env)
{
    const QDir dir(QDir(env.tempDir).filePath(QStringLiteral("vemba_view")));
    if (!dir.exists())
        return;
    const QDateTime limit = QDateTime::fromMSecsSinceEpoch(nowMs - 72LL * 3600 * 1000);
    for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
        if (f.lastModified() < limit)
            QFile::remove(f.absoluteFilePath());
    }
}

bool blobNotOnDevice(const VembaRepo& repo, const Vemba& item)
{
    return item.blobKey.has_value() && !repo.cachedBlobPath(item).has_value();
}

QString blobUnavailableMessage(const VembaRepo& repo, const Vemba& item)
{
    return blobNotOnDevice(repo, item)
               ? QStringLiteral("Not downloaded to this device yet \u2014 connect once to open it")
               : QStringLiteral("Couldn't open this file");
}

} // namespace vemba
