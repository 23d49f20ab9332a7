#pragma once

#include "desk/local_desk_repo.h"
#include "ui/settings/logic/file_chooser.h"
#include "ui/settings/logic/pane_model.h"

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vemba::settings {

// The export and import rows of the Vault & storage pane: a plain export folder written
// from every item, and items brought back from a sealed backup file (with its
// passphrase) or from an export folder. Each flow opens a small panel after its pick,
// runs with a busy flag and ends in a status line. The choices, picks and status lines
// live as long as the settings window.
class TransferRows : public PaneModel {
  public:
    // `reveal` shows a folder in the file manager.
    using Reveal = std::function<void(const QString& folder)>;
    TransferRows(LocalDeskRepo& repo, FileChooser& chooser, Reveal reveal);

    // A status line under a row: its text, whether its action still runs, and whether
    // it tells of a failure (drawn with the error mark, not the success check).
    struct Status {
        QString text;
        bool busy = false;
        bool failed = false;
        bool shown() const { return !text.isEmpty(); }
    };

    // ---- export ----
    bool exportEnabled() const { return !m_exporting; }
    // The panel with the folder, the include-secrets switch, Cancel and Export.
    bool exportPanelShown() const { return m_exportPanelOpen && m_exportDir.has_value(); }
    QString exportTarget() const; // "To: " + the folder
    bool includeSecrets() const { return m_includeSecrets; }
    Status exportStatus() const { return {m_exportMsg, m_exporting, m_exportFailed}; }
    // "Open folder" after a finished export, until the next pick.
    bool openFolderShown() const { return !m_exporting && m_lastExportPath.has_value(); }
    const std::optional<QString>& lastExportPath() const { return m_lastExportPath; }

    void pickExportDir();
    void cancelExport();
    void toggleIncludeSecrets();
    QCoro::Task<> runExport();
    void openExportFolder();

    // ---- restore from a backup file ----
    // Both import buttons wait while either an import or a restore runs.
    bool importButtonsEnabled() const { return !m_importing && !m_restoring; }
    bool restorePanelShown() const { return m_restorePanelOpen && m_restoreFile.has_value(); }
    QString restoreSource() const; // "From: " + the file
    // The passphrase as typed (never trimmed); the field shows and edits it.
    const QString& restorePassphrase() const { return m_restorePass; }
    void setRestorePassphrase(const QString& text) { m_restorePass = text; }
    Status restoreStatus() const { return {m_restoreMsg, m_restoring, m_restoreFailed}; }

    void pickRestoreFile();
    void cancelRestore();
    QCoro::Task<> runRestore();

    // ---- import from an export folder ----
    bool importPanelShown() const { return m_importPanelOpen && m_importDir.has_value(); }
    QString importSource() const; // "From: " + the folder
    Status importStatus() const { return {m_importMsg, m_importing, m_importFailed}; }

    void pickImportDir();
    void cancelImport();
    QCoro::Task<> runImport();

    // "Restored 3 items (1 files) · 2 already present · 1 unreadable".
    static QString resultText(const QString& verb, const LocalDeskRepo::ImportCounts& counts);

  private:
    LocalDeskRepo::Progress progressInto(QString& message, const QString& busy);
    void forgetRestoreFailure();
    void forgetImportFailure();

    LocalDeskRepo& m_repo;
    FileChooser& m_chooser;
    Reveal m_reveal;

    std::optional<QString> m_exportDir;
    bool m_exportPanelOpen = false;
    bool m_includeSecrets = false;
    bool m_exporting = false;
    QString m_exportMsg;
    bool m_exportFailed = false;
    std::optional<QString> m_lastExportPath;

    std::optional<QString> m_restoreFile;
    bool m_restorePanelOpen = false;
    QString m_restorePass;
    bool m_restoring = false;
    QString m_restoreMsg;
    bool m_restoreFailed = false;

    std::optional<QString> m_importDir;
    bool m_importPanelOpen = false;
    bool m_importing = false;
    QString m_importMsg;
    bool m_importFailed = false;
};

} // namespace vemba::settings
