/*
 * Turns a recovery kit into bytes and stores them under the first free name in a folder.
 * saveKitFile checks or makes the folder, then offers one name after another to writeNew, which
 * tells a taken name apart from a real failure. A taken name moves the loop on; a failure ends it
 * with reasonOf's wording.
 */
#include "ui/onboarding/logic/kit_file.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vemba::onboarding {

namespace {

// Creates the file only when no file (or link) of that name exists. On failure `error` is
// the system's errno.
bool writeNew(const QString& path, const QByteArray& bytes, bool* exists, int* error)
{
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes the check and the creation one step, so a file appearing in between is not
    // overwritten. The mode is set at creation, leaving no moment when others can read the key.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error = errno;
        *exists = errno == EEXIST;
        return false;
    }
    qsizetype done = 0;
    bool ok = true;
    // One write may take fewer bytes than asked, so each round resumes at `done`; an interrupted
    // call is simply repeated.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            ok = false;
            break;
        }
        done += n;
    }
    // Brings out write errors the system reports late, while the save can still be called failed.
    if (ok && ::fsync(fd) != 0) {
        *error = errno;
        ok = false;
    }
    // Closes after a failure too, but then the earlier errno is kept.
    if (::close(fd) != 0 && ok) {
        *error = errno;
        ok = false;
    }
    // Removes a part-written kit; `exists` then stays false, so the caller stops instead of trying
    // the next name.
    if (!ok)
        ::unlink(name.constData());
    *exists = false;
    return ok;
}

// The system's reason, as a sentence's end.
QString reasonOf(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("permission denied");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("the disk is full");
    case EROFS:
        return QStringLiteral("the folder is read-only");
    default:
        return QString::fromLocal8Bit(::strerror(error));
    }
}

} // namespace

QByteArray kitFileBytes(const QString& kitText)
{
    return (QStringLiteral("This code IS your vault key. Anyone with it can read your vault. Store it offline.") +
            QStringLiteral("\n\n") + kitText)
        .toUtf8();
}

std::optional<QString> saveKitFile(const QString& folder, const QByteArray& bytes, QString* why)
{
    const auto fail = [why](const QString& text) -> std::optional<QString> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    if (folder.isEmpty())
        return fail(QStringLiteral("this computer names no downloads folder."));
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        return fail(folder + QStringLiteral(" is a file, not a folder."));
    if (!info.exists() && !QDir().mkpath(folder))
        return fail(QStringLiteral("the folder ") + folder + QStringLiteral(" could not be created."));
    const QDir dir(folder);
    for (int n = 1; n <= 100; ++n) {
        const QString name = n == 1 ? QStringLiteral("vemba-recovery-kit.txt")
                                    : QStringLiteral("vemba-recovery-kit (%1).txt").arg(n);
        const QString path = dir.filePath(name);
        bool exists = false;
        int error = 0;
        if (writeNew(path, bytes, &exists, &error))
            return path;
        if (!exists)
            return fail(path + QStringLiteral(" could not be written: ") + reasonOf(error) + QLatin1Char('.'));
    }
    return fail(QStringLiteral("there are already 100 kit files in ") + folder + QLatin1Char('.'));
}

} // namespace vemba::onboarding
