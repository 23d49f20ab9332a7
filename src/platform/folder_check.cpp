/*
 * Judges a path with stat, statfs, statvfs and access, and turns the first test that fails into a
 * sentence for the user. The tests go from the basic to the particular (existence, kind, file
 * system, permissions), so their order decides which cause is named when several apply.
 */
#include "platform/folder_check.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vemba {

namespace {

// The kernel's own file systems: their entries are views of the running system (a read
// may wait for ever, as /proc/kmsg does, and most refuse new files), never a place for
// the user's files.
bool onSystemFileSystem(const QByteArray& native)
{
    struct statfs fs {};
    // A failed query counts as a normal file system; the callers' access() tests still follow.
    if (::statfs(native.constData(), &fs) != 0)
        return false;
    // f_type is signed on common platforms. The cast lets magic numbers with the top bit set, such
    // as BPF_FS_MAGIC, match where long has 32 bits.
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case NSFS_MAGIC:
    case BINFMTFS_MAGIC:
    case 0x62656570UL: // configfs
    case 0x65735543UL: // fusectl
    case 0x19800202UL: // mqueue
        return true;
    default:
        return false;
    }
}

bool onReadOnlyMount(const QByteArray& native)
{
    struct statvfs vfs {};
    return ::statvfs(native.constData(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY);
}

// "<path> <what is wrong>.": the path first, so the line says which folder it means.
QString refusal(const QString& path, const QString& what)
{
    return path + QLatin1Char(' ') + what + QLatin1Char('.');
}

} // namespace

std::optional<QString> folderProblem(const QString& path, FolderUse use)
{
    // Blanks around the path are dropped for the tests and the message alike: " /tmp " is judged
    // and shown as "/tmp".
    const QString shown = path.trimmed();
    if (shown.isEmpty())
        return QStringLiteral("No folder chosen.");
    const QByteArray native = QFile::encodeName(shown);
    struct stat st {};
    // ENOTDIR means that an earlier part of the path is a file, as in "/etc/passwd/x", so the
    // target can't exist. Other errors, such as a parent folder that may not be entered, leave its
    // existence open.
    if (::stat(native.constData(), &st) != 0)
        return refusal(shown, errno == ENOENT || errno == ENOTDIR ? QStringLiteral("doesn\u2019t exist")
                                                                  : QStringLiteral("can\u2019t be opened"));
    if (!S_ISDIR(st.st_mode))
        return refusal(shown, S_ISREG(st.st_mode) ? QStringLiteral("is a file, not a folder")
                                                  : QStringLiteral("is not a folder"));
    if (onSystemFileSystem(native))
        return refusal(shown, QStringLiteral("is not a normal folder"));
    // Listing a folder needs read permission, reaching the entries inside it needs execute
    // permission.
    if (::access(native.constData(), R_OK | X_OK) != 0)
        return refusal(shown, QStringLiteral("can\u2019t be opened"));
    if (use == FolderUse::write && (onReadOnlyMount(native) || ::access(native.constData(), W_OK) != 0))
        return refusal(shown, QStringLiteral("is read-only"));
    return std::nullopt;
}

std::optional<QString> readableFileProblem(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // Any failure of stat ends here, so a file inside a folder that can't be entered is left
    // unjudged too.
    if (::stat(native.constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return std::nullopt;
    // Devices, pipes and sockets fail the first test. Files under /proc can report themselves as
    // regular, so the file system is asked as well.
    if (!S_ISREG(st.st_mode) || onSystemFileSystem(native))
        return refusal(path, QStringLiteral("is not a normal file"));
    if (::access(native.constData(), R_OK) != 0)
        return refusal(path, QStringLiteral("can\u2019t be read"));
    return std::nullopt;
}

} // namespace vemba
