#pragma once

#include "model/vemba_repo.h"
#include "platform/desktop_tools.h"

#include <QProcessEnvironment>
#include <QString>
#include <optional>
#include <utility>

namespace vemba {

// Files made from an item's blob: a copy saved into the user's save folder, or a copy
// in the private view folder that another program opens. They work on any repository
// through blobBytes, saveDir and cachedBlobPath.

// Every character other than A-Z, a-z, 0-9, ".", "_" and "-" becomes "_"; "vemba" when empty.
QString safeFileName(const QString& text);
// The file name, else the title (an empty one gives "vemba"), else "vemba-" + uid, without
// its extension, made safe.
QString blobBaseName(const Vemba& item);
// The extension for a MIME type: the table, else a short subtype, else "bin".
QString extForMime(const std::optional<QString>& mime);
// The base name and extension for a file copy of the item.
std::pair<QString, QString> blobNameAndExt(const Vemba& item);

// Where file operations look for folders and how they open files; replaceable in tests.
struct ItemFileEnv {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The system's Downloads folder, or empty when unknown.
    QString downloadsDir;
    // The folder "vemba_view" lives in.
    QString tempDir;
    // Opens a file with the desktop's default program (xdg-open).
    ProcessLauncher launch = detachedLauncher();
    static ItemFileEnv system();
};

// The save folder: the repository's save folder, else Downloads, else "Downloads" in
// USERPROFILE or HOME; created when missing. Throws VembaError when there is none.
QString desktopSaveDir(const VembaRepo& repo, const ItemFileEnv& env = ItemFileEnv::system());
// Writes the blob into the save folder without replacing a file ("name (1).ext" and so
// on) and answers its path. Throws VembaError when the bytes are not available or the
// write fails.
QString saveBlobToDisk(VembaRepo& repo, const Vemba& item, const ItemFileEnv& env = ItemFileEnv::system());
// Writes the blob into the view folder (replacing a file of that name) and answers its
// path, or nothing without bytes.
std::optional<QString> materializeVembaFile(VembaRepo& repo, const Vemba& item,
                                            const ItemFileEnv& env = ItemFileEnv::system());
// Opens the view-folder copy with the default program; false without bytes or when the
// opener does not start. Throws VembaError when the copy cannot be written.
bool openVembaExternally(VembaRepo& repo, const Vemba& item, const ItemFileEnv& env = ItemFileEnv::system());
// Deletes files of the view folder last changed more than 72 hours before `nowMs`.
void pruneVembaViewCache(qint64 nowMs, const ItemFileEnv& env = ItemFileEnv::system());
// The item has a blob that is not on this device.
bool blobNotOnDevice(const VembaRepo& repo, const Vemba& item);
// What to say when opening the item's file failed.
QString blobUnavailableMessage(const VembaRepo& repo, const Vemba& item);

} // namespace vemba
