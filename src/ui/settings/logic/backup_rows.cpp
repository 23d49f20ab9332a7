/*
 * Holds the state and the actions behind the backup settings: the texts to show, the choice of
 * folder, the setup panel, a backup on demand and resuming with a passphrase. Texts come from a
 * Readings snapshot of the repo combined with the busy flags here. Actions change the members or
 * the repo, and changed() announces a change of the members. The longer actions are coroutines
 * that set a busy flag before they wait, which turns away a second start. After a wait they check
 * the lifetime token before touching a member, as the object may be gone by then.
 */
#include "ui/settings/logic/backup_rows.h"

#include "model/display.h"

#include <QStandardPaths>

namespace vemba::settings {

namespace {

const QString kBackedUp = QStringLiteral("Backed up.");
const QString kNoFolder = QStringLiteral("No folder chosen");

} // namespace

BackupRows::BackupRows(LocalDeskRepo& repo, FileChooser& chooser) : m_repo(repo), m_chooser(chooser) {}

BackupRows::Readings BackupRows::Readings::of(const LocalDeskRepo& repo)
{
    // Copied out in one go, so the texts made from it agree with each other. Being set up means
    // that a key wrap is stored, whether or not automatic backups are on.
    const DeskPreferences& p = repo.prefs();
    Readings r;
    r.autoBackup = p.autoBackup;
    r.backupDir = p.backupDir;
    r.setUp = p.backupWrap.has_value();
    r.lastBackupAt = p.lastBackupAt;
    r.lastBackupSummary = p.lastBackupSummary;
    r.paused = repo.backupPaused();
    r.problem = repo.backupMessage();
    return r;
}

QString BackupRows::folderText(const std::optional<QString>& dir)
{
    // A folder that was not set and an empty one read the same.
    return dir && !dir->isEmpty() ? *dir : kNoFolder;
}

BackupRows::LastLine BackupRows::lastLine(const Readings& r)
{
    // A standing problem hides the date, even if earlier backups succeeded. A time of 0 means
    // there was none; otherwise the date follows, and a summary such as "12 items" is added after
    // a dot.
    if (r.problem)
        return {*r.problem, true};
    if (r.lastBackupAt == 0)
        return {QStringLiteral("Last backed up: never"), false};
    QString text = QStringLiteral("Last backed up ") + formatCaptureDate(r.lastBackupAt);
    if (!r.lastBackupSummary.isEmpty())
        text += QStringLiteral(" \u00b7 ") + r.lastBackupSummary;
    return {text, false};
}

QString BackupRows::backupNowLabel() const
{
    return m_backingUp ? QStringLiteral("Backing up\u2026") : QStringLiteral("Back up now");
}

QString BackupRows::setupTarget() const
{
    return QStringLiteral("To: ") + folderText(m_setupDir);
}

QString BackupRows::passphraseHint(const Readings& r)
{
    return r.setUp ? QStringLiteral("New backup passphrase") : QStringLiteral("Backup passphrase");
}

QString BackupRows::confirmLabel(const Readings& r) const
{
    // The busy text comes first, so it shows for a first setup and for a change of passphrase
    // alike.
    if (m_setupBusy)
        return QStringLiteral("Backing up\u2026");
    return r.setUp ? QStringLiteral("Change passphrase") : QStringLiteral("Turn on");
}

QString BackupRows::resumeLabel() const
{
    return m_reauthBusy ? QStringLiteral("Checking\u2026") : QStringLiteral("Resume");
}

std::optional<QString> BackupRows::defaultFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Qt returns an empty string when it cannot determine the folder. Without this check the
    // result would be "/Vemba Backups", at the root of the file system.
    if (documents.isEmpty())
        return std::nullopt;
    return documents + QStringLiteral("/Vemba Backups");
}

void BackupRows::toggle()
{
    // Three cases: backups that are on are turned off; backups that are off but set up are turned
    // on without asking; without a stored wrap the setup panel opens, and nothing is turned on
    // until it is confirmed.
    const Readings r = Readings::of(m_repo);
    if (backupsOn(r))
        m_repo.setAutoBackup(false); // the key and its wrap stay
    else if (r.setUp)
        m_repo.setAutoBackup(true);
    else
        openSetup();
}

void BackupRows::openSetup()
{
    const std::optional<QString>& stored = m_repo.prefs().backupDir;
    // Offers the stored folder first and the default otherwise. If neither exists it stays unset,
    // and confirmSetup() asks for one.
    m_setupDir = stored && !stored->isEmpty() ? stored : defaultFolder();
    m_setupOpen = true;
    m_setupError.clear();
    m_pass.clear();
    m_repeat.clear();
    changed();
}

void BackupRows::cancelSetup()
{
    // A running setup cannot be called back from here, and its result still has to appear in the
    // panel.
    if (m_setupBusy)
        return;
    m_setupOpen = false;
    changed();
}

void BackupRows::changeSetupDir()
{
    // The answer may come after this object is gone, so the callback tests the token before it
    // uses any member. No path or an empty one leaves the folder as it was.
    const std::weak_ptr<int> alive = lifetime();
    m_chooser.chooseFolder(QStringLiteral("Backup folder"), m_setupDir.value_or(QString()), FolderUse::write,
                           [this, alive](const auto& path) {
                               if (alive.expired() || !path || path->isEmpty())
                                   return;
                               // Kept in the panel for now; the repo learns of it when the setup
                               // is confirmed.
                               m_setupDir = *path;
                               changed();
                           });
}

void BackupRows::changeBackupDir()
{
    const std::weak_ptr<int> alive = lifetime();
    m_chooser.chooseFolder(QStringLiteral("Backup folder"), m_repo.prefs().backupDir.value_or(QString()),
                           FolderUse::write, [this, alive](const auto& path) {
                               if (alive.expired() || !path || path->isEmpty())
                                   return;
                               m_repo.setBackupDir(*path); // notifies; the rows follow
                           });
}

QCoro::Task<> BackupRows::confirmSetup()
{
    if (m_setupBusy)
        co_return;
    // The first problem found is the one shown. A folder of nothing but spaces is refused, but the
    // passphrase is not trimmed, so spaces count in it.
    if (!m_setupDir || m_setupDir->trimmed().isEmpty())
        m_setupError = QStringLiteral("Choose a folder for your backups.");
    else if (m_pass.isEmpty())
        m_setupError = QStringLiteral("Choose a backup passphrase.");
    else if (m_repeat != m_pass)
        m_setupError = QStringLiteral("Passphrases don't match.");
    else
        m_setupError.clear();
    if (!m_setupError.isEmpty()) {
        changed();
        co_return;
    }
    const std::weak_ptr<int> alive = lifetime();
    // Copied before the wait, so edits to the fields in the meantime do not affect the running
    // setup.
    const QString folder = *m_setupDir;
    const QString passphrase = m_pass;
    m_setupBusy = true;
    changed();
    // Made before it is awaited: temporaries inside a co_await expression are not safe
    // with the compilers in use.
    QCoro::Task<std::optional<QString>> setup = m_repo.setupBackupAsync(folder, passphrase);
    const std::optional<QString> problem = co_await std::move(setup);
    if (alive.expired())
        co_return;
    m_setupBusy = false;
    if (problem) {
        m_setupError = *problem; // set up all the same; the panel stays with the problem
    }
    else {
        m_setupOpen = false;
        m_backupMsg = kBackedUp;
        m_backupMsgFailed = false;
        m_pass.clear();
        m_repeat.clear();
    }
    changed();
}

QCoro::Task<> BackupRows::runBackupNow()
{
    if (m_backingUp)
        co_return;
    const std::weak_ptr<int> alive = lifetime();
    m_backingUp = true;
    m_backupMsg.clear();
    m_backupMsgFailed = false;
    changed();
    // runBackupNow() is called without being awaited and holds this thread until it returns.
    // Waiting a turn first lets the "Backing up…" label appear.
    QCoro::Task<> turn = paintTurn();
    co_await std::move(turn);
    if (alive.expired())
        co_return;
    const std::optional<QString> problem = m_repo.runBackupNow();
    if (alive.expired())
        co_return;
    m_backingUp = false;
    // A problem the controller keeps stands in the last-backup line already; this line
    // only tells what that one does not (done, or why nothing was written).
    if (problem && problem == m_repo.backupMessage()) {
        m_backupMsg.clear();
        m_backupMsgFailed = false;
    }
    else {
        // No problem gives "Backed up."; a problem the repo does not keep is shown here and marked
        // as failed.
        m_backupMsg = problem.value_or(kBackedUp);
        m_backupMsgFailed = problem.has_value();
    }
    changed();
}

QCoro::Task<> BackupRows::resume()
{
    if (m_reauthBusy)
        co_return;
    const std::weak_ptr<int> alive = lifetime();
    const QString passphrase = m_reauthPass; // as typed: an empty one is tried too
    m_reauthBusy = true;
    changed();
    QCoro::Task<bool> check = m_repo.reauthorizeBackupAsync(passphrase);
    const bool ok = co_await std::move(check);
    if (alive.expired())
        co_return;
    m_reauthBusy = false;
    if (ok) {
        // Cleared after success; after a wrong passphrase the typed text stays, so it can be
        // corrected.
        m_reauthPass.clear();
        m_backupMsg = QStringLiteral("Backups resumed.");
        m_backupMsgFailed = false;
    }
    else {
        m_backupMsg = QStringLiteral("Wrong backup passphrase.");
        m_backupMsgFailed = true;
    }
    changed();
}

} // namespace vemba::settings
