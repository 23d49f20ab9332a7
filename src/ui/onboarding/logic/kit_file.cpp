#include "ui/onboarding/logic/kit_file.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vemba::onboarding {

namespace {

// Creates the file only when no file (or link) of that name exists.
bool writeNew(const QString& path, const QByteArray& bytes, bool* exists)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *exists = errno == EEXIST;
        return false;
    }
    qsizetype done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        done += n;
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        ::unlink(name.constData());
    *exists = false;
    return ok;
}

} // namespace

QByteArray kitFileBytes(const QString& kitText)
{
    return (QStringLiteral("This code IS your vault key. Anyone with it can read your vault. Store it offline.") +
            QStringLiteral("\n\n") + kitText)
        .toUtf8();
}

std::optional<QString> saveKitFile(const QString& folder, const QByteArray& bytes)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return std::nullopt;
    const QDir dir(folder);
    for (int n = 1; n <= 100; ++n) {
        const QString name = n == 1 ? QStringLiteral("vemba-recovery-kit.txt")
                                    : QStringLiteral("vemba-recovery-kit (%1).txt").arg(n);
        const QString path = dir.filePath(name);
        bool exists = false;
        if (writeNew(path, bytes, &exists))
            return path;
        if (!exists)
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace vemba::onboarding
