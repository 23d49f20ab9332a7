#pragma once

#include "desk/local_desk_repo.h"
#include "ui/settings/logic/file_chooser.h"
#include "ui/settings/logic/pane_model.h"

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vemba::settings {

// The automatic-backup rows of the Vault & storage pane: weekly sealed backups turned on
// and off, set up with a folder and a backup passphrase, the last backup or the problem
// that stopped it, a backup on demand, the resume after the backup key went missing
// from the keychain, and a new passphrase. What the controller stores is read afresh at
// every build; the panels, fields and the result line live with the settings window.
class BackupRows : public PaneModel {
  public:
    BackupRows(LocalDeskRepo& repo, FileChooser& chooser);

    // What the rows read from the controller.
    struct Readings {
        bool autoBackup = false;
        std::optional<QString> backupDir;
        bool setUp = false; // a key wrap is stored
        qint64 lastBackupAt = 0;
        QString lastBackupSummary;
        bool paused = false;
        std::optional<QString> problem;
        static Readings of(const LocalDeskRepo& repo);
    };

    // The last-backup line: the problem in the danger colour, else when it was written.
    struct LastLine {
        QString text;
        bool problem = false;
    };

    // ---- what the rows show ----
    static bool backupsOn(const Readings& r) { return r.autoBackup && r.setUp; }
    // The folder line, the last-backup line and the link (and, while paused, the resume
    // panel) stand only while backups are on and the setup panel is closed.
    bool detailsShown(const Readings& r) const { return backupsOn(r) && !m_setupOpen; }
    static QString folderText(const std::optional<QString>& dir);
    static LastLine lastLine(const Readings& r);
    bool reauthShown(const Readings& r) const { return detailsShown(r) && r.paused; }
    QString backupNowLabel() const;
    bool backupNowEnabled() const { return !m_backingUp; }
    const QString& backupMsg() const { return m_backupMsg; }
    // The line tells of a failure (a backup that failed, a wrong passphrase).
    bool backupMsgFailed() const { return m_backupMsgFailed; }

    bool setupOpen() const { return m_setupOpen; }
    QString setupTarget() const; // "To: " + the folder, or "To: No folder chosen"
    static QString passphraseHint(const Readings& r);
    QString confirmLabel(const Readings& r) const;
    bool setupBusy() const { return m_setupBusy; }
    const QString& setupError() const { return m_setupError; }
    const std::optional<QString>& setupDir() const { return m_setupDir; }
    // The two fields of the setup panel and the resume field, as typed.
    const QString& passphrase() const { return m_pass; }
    const QString& repeat() const { return m_repeat; }
    const QString& reauthPassphrase() const { return m_reauthPass; }
    void setPassphrase(const QString& text) { m_pass = text; }
    void setRepeat(const QString& text) { m_repeat = text; }
    void setReauthPassphrase(const QString& text) { m_reauthPass = text; }
    QString resumeLabel() const;
    bool resumeEnabled() const { return !m_reauthBusy; }

    // ---- actions ----
    void toggle();
    void openSetup();
    void cancelSetup();
    void changeSetupDir();
    void changeBackupDir();
    QCoro::Task<> confirmSetup();
    QCoro::Task<> runBackupNow();
    QCoro::Task<> resume();

    // Where a first setup proposes to write: "Vemba Backups" in the documents folder.
    static std::optional<QString> defaultFolder();

  private:
    LocalDeskRepo& m_repo;
    FileChooser& m_chooser;

    bool m_backingUp = false;
    QString m_backupMsg;
    bool m_backupMsgFailed = false;
    bool m_setupOpen = false;
    bool m_setupBusy = false;
    QString m_setupError;
    std::optional<QString> m_setupDir;
    QString m_pass;
    QString m_repeat;
    QString m_reauthPass;
    bool m_reauthBusy = false;
};

} // namespace vemba::settings
