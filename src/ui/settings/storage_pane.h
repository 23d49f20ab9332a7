#pragma once

#include "ui/settings/logic/backup_rows.h"
#include "ui/settings/logic/storage_rows.h"
#include "ui/settings/logic/transfer_rows.h"
#include "ui/settings/settings_pane.h"

#include <QPointer>
#include <memory>

class QLineEdit;
class QVBoxLayout;

namespace vemba {
class MarkedLine;
class VaultPassphraseField;
} // namespace vemba

namespace vemba::settings {

// Vault & storage: how much history is kept, clearing it, the image cache, the save and
// data folders, then the export and import rows and the automatic backups, and a status
// line for the storage actions at its foot. The rows' states and texts come from the
// three row models; this class only lays them out. The pickers are the chooser's (Qt's
// dialogs unless the window was given another).
class StoragePane final : public SettingsPane {
    Q_OBJECT
  public:
    explicit StoragePane(SettingsView& view);
    ~StoragePane() override;

    StorageRows& storageRows() { return *m_storage; }
    TransferRows& transferRows() { return *m_transfer; }
    BackupRows& backupRows() { return *m_backup; }

    // Asks before the history is cleared; `yes` runs only on the danger button. A modal
    // dialog unless replaced (tests answer it).
    std::function<void(const StorageRows::Question& question, std::function<void()> yes)> confirm;

  protected:
    QString shape() const override;
    void build(QVBoxLayout* column) override;

  private:
    void buildStorageRows(QVBoxLayout* column);
    void buildExportRow(QVBoxLayout* column);
    void buildImportRow(QVBoxLayout* column);
    void buildBackupRows(QVBoxLayout* column, bool last);
    // Only the status texts changed (the progress of a long run).
    void showStatuses();
    void askToClearHistory();

    std::unique_ptr<FileChooser> m_ownChooser;
    std::unique_ptr<StorageRows> m_storage;
    std::unique_ptr<TransferRows> m_transfer;
    std::unique_ptr<BackupRows> m_backup;

    QPointer<MarkedLine> m_exportStatus;
    QPointer<MarkedLine> m_restoreStatus;
    QPointer<MarkedLine> m_importStatus;
    QPointer<MarkedLine> m_storageStatus;
    // The setup panel's passphrase field hands its line edit back when it goes.
    QPointer<VaultPassphraseField> m_passField;
    QList<QPointer<QLineEdit>> m_passEdits;
    // What the last build showed, so that a panel that asks for typing takes the keyboard
    // when it opens, not at every build.
    bool m_restorePanelWasShown = false;
    bool m_setupWasOpen = false;
    bool m_setupWasBusy = false;
};

} // namespace vemba::settings
