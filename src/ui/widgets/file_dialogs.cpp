/*
 * Runs the modal pickers for files and folders. Each pick function builds a dialog on its stack
 * and hands it to run(), which blocks until the user is done and returns cleaned paths. Confirming
 * a choice lands in accept(), which lets the dialog close when problem() has nothing to report.
 * All the dialogs list folders with one shared icon provider that works from names and kinds.
 */
#include "ui/widgets/file_dialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeDatabase>

namespace vemba {

namespace {

// One provider for every dialog, for the whole run: a dialog's model hands it to the
// thread that lists folders, which may still use it while the dialog goes away.
NameOnlyIconProvider& sharedProvider()
{
    // Never deleted, so static destruction at exit cannot pull it away from a listing thread that
    // is still running.
    static auto* provider = new NameOnlyIconProvider;
    return *provider;
}

} // namespace

QIcon NameOnlyIconProvider::icon(const QFileInfo& info) const
{
    // Tested before isDir(), because a root is a directory too and would get the folder icon.
    if (info.isRoot())
        return icon(Drive);
    if (info.isDir())
        return icon(Folder);
    return icon(File);
}

QString NameOnlyIconProvider::type(const QFileInfo& info) const
{
    if (info.isRoot())
        return QStringLiteral("Drive");
    if (info.isDir())
        return QStringLiteral("Folder");
    // Neither a folder nor a regular file: a device, pipe or socket, or a link whose target is
    // gone.
    if (!info.isFile())
        return QStringLiteral("Special file");
    // The name only: this overload never opens the file.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    // The default type means that the name matched no known pattern.
    if (mime.isDefault())
        return QStringLiteral("File");
    return mime.comment().isEmpty() ? mime.name() : mime.comment();
}

PickerDialog::PickerDialog(QWidget* parent, const QString& title, const QString& startDir, Pick pick,
                           const QString& nameFilter)
    : QFileDialog(parent, title, startDir.isEmpty() ? QDir::homePath() : startDir), m_pick(pick)
{
    // Has to come before the provider: that one is applied to Qt's widget dialog, not to a native
    // one.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setIconProvider(&sharedProvider());
    switch (pick) {
    case Pick::folderToWrite:
    case Pick::folderToRead:
        setFileMode(QFileDialog::Directory);
        setOption(QFileDialog::ShowDirsOnly, true);
        break;
    case Pick::file:
        setFileMode(QFileDialog::ExistingFile);
        break;
    case Pick::files:
        setFileMode(QFileDialog::ExistingFiles);
        break;
    }
    if (!nameFilter.isEmpty())
        setNameFilter(nameFilter);
}

std::optional<QString> PickerDialog::problem() const
{
    const QStringList chosen = selectedFiles();
    // Stops at the first path with a problem, so of several bad files one is reported per attempt.
    // An empty selection gives no problem.
    for (const QString& path : chosen) {
        std::optional<QString> why;
        switch (m_pick) {
        case Pick::folderToWrite:
            why = folderProblem(path, FolderUse::write);
            break;
        case Pick::folderToRead:
            why = folderProblem(path, FolderUse::read);
            break;
        case Pick::file:
        case Pick::files:
            // A folder typed here is opened by the dialog, and a missing file is its own
            // message; the rest must be a file that can be read.
            why = readableFileProblem(path);
            break;
        }
        if (why)
            return why;
    }
    return std::nullopt;
}

void PickerDialog::accept()
{
    // Returning without the base accept() keeps the dialog open with its selection, so the user
    // can choose again.
    if (const std::optional<QString> why = problem()) {
        QMessageBox::warning(this, windowTitle(), *why);
        return;
    }
    QFileDialog::accept();
}

namespace {

QStringList run(PickerDialog& dialog)
{
    if (dialog.exec() != QDialog::Accepted)
        return {};
    QStringList paths;
    // Cleaning makes one spelling of a path: "/srv/a/../b/" becomes "/srv/b".
    for (const QString& path : dialog.selectedFiles())
        if (!path.isEmpty())
            paths << QDir::cleanPath(path);
    return paths;
}

} // namespace

std::optional<QString> pickFolder(QWidget* parent, const QString& title, const QString& startDir, FolderUse use)
{
    // The use decides which check problem() runs; both kinds show the same dialog of folders.
    PickerDialog dialog(parent, title, startDir,
                        use == FolderUse::write ? PickerDialog::Pick::folderToWrite : PickerDialog::Pick::folderToRead);
    const QStringList paths = run(dialog);
    return paths.isEmpty() ? std::nullopt : std::optional(paths.first());
}

std::optional<QString> pickFile(QWidget* parent, const QString& title, const QString& startDir,
                                const QString& nameFilter)
{
    PickerDialog dialog(parent, title, startDir, PickerDialog::Pick::file, nameFilter);
    const QStringList paths = run(dialog);
    return paths.isEmpty() ? std::nullopt : std::optional(paths.first());
}

QStringList pickFiles(QWidget* parent, const QString& title, const QString& startDir)
{
    PickerDialog dialog(parent, title, startDir, PickerDialog::Pick::files);
    return run(dialog);
}

} // namespace vemba
