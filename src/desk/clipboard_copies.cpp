/*
 * Writes bytes into a private folder under a cleaned file name and answers the path. The folder is
 * opened and checked once, and creating, renaming and removing the file then work relative to that
 * descriptor, so exchanging the path meanwhile does not move the write elsewhere. The final name
 * appears only after all bytes are written.
 */
#include "desk/clipboard_copies.h"

#include "core/uuid.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vemba {

namespace {

// Most file systems allow 255 bytes per name; leave room for the temporary suffix.
constexpr qsizetype kMaxNameBytes = 200;

// Owns one descriptor and closes it at the end of the scope; a negative one stands for a failed
// open and is left alone. Copies are forbidden because two owners would close the same number
// twice.
class Fd {
  public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool ok() const { return m_fd >= 0; }

  private:
    int m_fd;
};

// Opens the folder, creating it private when missing. An existing folder must be a
// real directory owned by this user; its mode is narrowed to 0700 when wider.
int openPrivateDir(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return -1;
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    // The checks read the open descriptor, not the path, so they judge the very folder that is
    // used afterwards. Mode 0755 & 0077 leaves 0055 and is narrowed; 0700 leaves 0 and is not
    // touched.
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        ((st.st_mode & 0077) != 0 && ::fchmod(fd, 0700) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        // An interrupted call wrote nothing and is repeated; a partial write just moves the
        // pointer on.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

} // namespace

QString safeBaseName(const std::optional<QString>& name)
{
    QString base = name.value_or(QString());
    // Both separators count, so "docs\a/b.txt" gives "b.txt". With neither, cut is -1 and the
    // whole name stays.
    const qsizetype cut = qMax(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
    base = base.mid(cut + 1);
    base.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
    base = base.trimmed();
    if (base.isEmpty() || base == QStringLiteral(".") || base == QStringLiteral(".."))
        return QStringLiteral("file");
    if (base.toUtf8().size() <= kMaxNameBytes)
        return base;
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    // A dot in first place starts a hidden name, not an extension.
    QString ext = dot > 0 ? base.mid(dot) : QString();
    // An extension over 100 bytes would crowd out the stem, so it is treated as part of the stem
    // and cut with it.
    if (ext.toUtf8().size() > kMaxNameBytes / 2)
        ext.clear();
    QString stem = dot > 0 && !ext.isEmpty() ? base.left(dot) : base;
    while (!stem.isEmpty() && (stem + ext).toUtf8().size() > kMaxNameBytes) {
        stem.chop(1);
        // Dropping a low surrogate leaves its high half behind, which is no character alone and
        // goes too.
        if (!stem.isEmpty() && stem.back().isHighSurrogate())
            stem.chop(1);
    }
    return stem.isEmpty() ? QStringLiteral("file") + ext : stem + ext;
}

ClipboardCopies::ClipboardCopies(QString path) : m_path(std::move(path))
{
    if (m_path.isEmpty())
        m_path = QDir::tempPath() + QStringLiteral("/vemba-") + QString::number(::geteuid());
}

std::optional<QString> ClipboardCopies::write(const std::optional<QString>& name, const QByteArray& bytes) const
{
    const Fd dir(openPrivateDir(m_path));
    if (!dir.ok())
        return std::nullopt;
    const QString base = safeBaseName(name);
    const QByteArray target = QFile::encodeName(base);
    // Written under a fresh name and renamed over the target: a rename replaces a
    // symbolic link planted under the target name instead of following it.
    const QByteArray temp = QFile::encodeName(QStringLiteral(".tmp-") + uuidV4());
    {
        const Fd file(
            ::openat(dir.get(), temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.ok())
            return std::nullopt;
        if (!writeAll(file.get(), bytes)) {
            ::unlinkat(dir.get(), temp.constData(), 0);
            return std::nullopt;
        }
    }
    if (::renameat(dir.get(), temp.constData(), dir.get(), target.constData()) != 0) {
        ::unlinkat(dir.get(), temp.constData(), 0);
        return std::nullopt;
    }
    return m_path + QLatin1Char('/') + base;
}

} // namespace vemba
