#pragma once

#include "platform/folder_check.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QStringList>
#include <optional>

namespace vemba {

// Icons and type names from the entry's name and kind alone. Qt's own provider opens a
// file whose name does not tell its type and reads its start, on the thread that lists
// the folder; in a folder such as /proc that read (of /proc/kmsg) never returns.
class NameOnlyIconProvider final : public QFileIconProvider {
  public:
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;
};

// Every file and folder picker of the app: Qt's own dialog (the platform's would read
// files its own way), listing with the provider above, and refusing at the choice what
// the app cannot use, with the reason in a message over the dialog, which stays open.
class PickerDialog final : public QFileDialog {
    Q_OBJECT
  public:
    enum class Pick {
        folderToWrite, // backups, exports, saved files
        folderToRead,  // an export folder to import
        file,          // one existing file
        files,         // one or more existing files
    };
    PickerDialog(QWidget* parent, const QString& title, const QString& startDir, Pick pick,
                 const QString& nameFilter = {});

    // Why the paths chosen now cannot be used, or nothing.
    std::optional<QString> problem() const;

  public slots:
    void accept() override;

  private:
    Pick m_pick;
};

// Modal picks over `parent`; each answers nothing (or no paths) when the user cancelled.
std::optional<QString> pickFolder(QWidget* parent, const QString& title, const QString& startDir, FolderUse use);
std::optional<QString> pickFile(QWidget* parent, const QString& title, const QString& startDir,
                                const QString& nameFilter);
QStringList pickFiles(QWidget* parent, const QString& title, const QString& startDir = {});

} // namespace vemba
