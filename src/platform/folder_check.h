#pragma once

#include <QString>
#include <optional>

namespace vemba {

// Whether a path the user chose can hold or give the app's files, told without opening
// any file: only the path's own metadata and its file system are looked at, so a system
// folder such as /proc never holds the thread up.

// What the app does there: read files (an import) or write them (backups, exports,
// saved files).
enum class FolderUse { read, write };

// Nothing when `path` is a normal folder the app can use that way; else the reason,
// as a sentence the user sees ("/proc/1 is not a normal folder.").
std::optional<QString> folderProblem(const QString& path, FolderUse use);

// The same for one file to be read: a regular file on a normal file system that this
// process may read. A missing file or a folder is not judged here (nothing).
std::optional<QString> readableFileProblem(const QString& path);

} // namespace vemba
