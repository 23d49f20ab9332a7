/*
 * Runs three flows of the same form: a pick stores a path and opens a panel, a run closes the
 * panel, sets a busy flag and calls the repository, and the outcome lands in that flow's message
 * and failed flag. Import and restore lock each other out through their busy flags, while export
 * stands alone. Each picker answer, progress call and resumed coroutine tests the lifetime() token
 * before it touches a member, because the rows can go while a dialog or the work is under way.
 */
#include "ui/settings/logic/transfer_rows.h"

#include "backup/backup_file.h"

namespace vemba::settings {

namespace {

bool picked(const std::optional<QString>& path)
{
    return path && !path->isEmpty();
}

QString progressText(const QString& busy, int done, int total)
{
    // The arg() calls apply to the literal alone, so a percent sign in the busy text is not taken
    // for a placeholder. "Exporting…" with 3 and 12 gives "Exporting… 3 / 12".
    return busy + QStringLiteral(" %1 / %2").arg(done).arg(total);
}

} // namespace

// Writes "<busy> done / total" into `message` as the work goes, while the rows live.
LocalDeskRepo::Progress TransferRows::progressInto(QString& message, const QString& busy)
{
    // The closure refers to a message field of these rows, so the token must be tested before the
    // write. The busy text is copied, since the caller passes a temporary.
    return [this, alive = lifetime(), &message, busy](int done, int total) {
        if (alive.expired())
            return;
        message = progressText(busy, done, total);
        statusChanged();
    };
}

TransferRows::TransferRows(LocalDeskRepo& repo, FileChooser& chooser, Reveal reveal)
    : m_repo(repo), m_chooser(chooser), m_reveal(std::move(reveal))
{
}

QString TransferRows::resultText(const QString& verb, const LocalDeskRepo::ImportCounts& counts)
{
    // The two tails appear only for counts above zero: 5 imported with 2 blobs and nothing skipped
    // or failed gives just "Restored 5 items (2 files)".
    QString text = verb + QStringLiteral(" %1 items (%2 files)").arg(counts.imported).arg(counts.blobs);
    if (counts.skipped > 0)
        text += QStringLiteral(" \u00b7 %1 already present").arg(counts.skipped);
    if (counts.failed > 0)
        text += QStringLiteral(" \u00b7 %1 unreadable").arg(counts.failed);
    return text;
}

// ---- export ----

QString TransferRows::exportTarget() const
{
    return QStringLiteral("To: ") + m_exportDir.value_or(QString());
}

void TransferRows::pickExportDir()
{
    const std::weak_ptr<int> alive = lifetime();
    m_chooser.chooseFolder(QStringLiteral("Export to folder"), QString(), FolderUse::write,
                           [this, alive](const auto& path) {
                               // A cancelled pick changes nothing, so an earlier status line or an
                               // open panel stays as it was.
                               if (alive.expired() || !picked(path))
                                   return;
                               m_exportDir = *path;
                               m_exportPanelOpen = true;
                               m_exportMsg.clear();
                               m_exportFailed = false;
                               // Takes "Open folder" away until the next export succeeds; it would
                               // otherwise lead to the previous run's result.
                               m_lastExportPath.reset();
                               changed();
                           });
}

void TransferRows::cancelExport()
{
    // m_exportDir stays set; the flag alone hides the panel.
    m_exportPanelOpen = false;
    changed();
}

void TransferRows::toggleIncludeSecrets()
{
    m_includeSecrets = !m_includeSecrets;
    changed();
}

QCoro::Task<> TransferRows::runExport()
{
    if (!m_exportDir || m_exporting)
        co_return;
    const std::weak_ptr<int> alive = lifetime();
    // Copies: the window may close while the work lets the event loop run.
    const QString folder = *m_exportDir;
    const bool includeSecrets = m_includeSecrets;
    m_exportPanelOpen = false;
    m_exporting = true;
    m_exportFailed = false;
    m_exportMsg = QStringLiteral("Exporting\u2026");
    changed();
    // exportVault() hands back its result directly, not a task, so the busy line gets its chance
    // to be drawn here, before the work starts.
    QCoro::Task<> turn = paintTurn();
    co_await std::move(turn);
    if (alive.expired())
        co_return;
    try {
        const LocalDeskRepo::ExportWritten written =
            m_repo.exportVault(folder, includeSecrets, progressInto(m_exportMsg, QStringLiteral("Exporting\u2026")));
        if (alive.expired())
            co_return;
        m_exportMsg = QStringLiteral("Exported %1 items (%2 files)").arg(written.items).arg(written.blobs);
        m_lastExportPath = written.path;
    }
    catch (const std::exception& e) {
        if (alive.expired())
            co_return;
        m_exportMsg = QStringLiteral("Export failed: ") + failureText(e);
        m_exportFailed = true;
    }
    // Success and failure both arrive here; a flag left set would block later exports and keep the
    // button disabled. The early returns skip it because there is no object left to write to.
    m_exporting = false;
    changed();
}

void TransferRows::openExportFolder()
{
    // Shows the path that exportVault() reported, not the folder that was picked.
    if (m_lastExportPath && m_reveal)
        m_reveal(*m_lastExportPath);
}

// ---- restore ----

QString TransferRows::restoreSource() const
{
    return QStringLiteral("From: ") + m_restoreFile.value_or(QString());
}

void TransferRows::pickRestoreFile()
{
    const std::weak_ptr<int> alive = lifetime();
    m_chooser.chooseFile(QStringLiteral("Restore from backup file"), QString(), QStringLiteral("vembavault"),
                         [this, alive](const auto& path) {
                             if (alive.expired() || !picked(path))
                                 return;
                             m_restoreFile = *path;
                             m_restorePanelOpen = true;
                             m_restoreMsg.clear();
                             m_restoreFailed = false;
                             // A passphrase typed for an earlier file does not carry over to this
                             // one.
                             m_restorePass.clear();
                             forgetImportFailure();
                             changed();
                         });
}

void TransferRows::cancelRestore()
{
    m_restorePanelOpen = false;
    // A failure while the panel is open is about what was typed there ("Wrong backup
    // passphrase."); the user gave that up, so the line goes with the panel.
    if (m_restoreFailed) {
        m_restoreMsg.clear();
        m_restoreFailed = false;
    }
    changed();
}

QCoro::Task<> TransferRows::runRestore()
{
    // Restore and import exclude each other, whichever starts first, even if a call arrives while
    // the buttons are disabled.
    if (!m_restoreFile || m_restoring || m_importing)
        co_return;
    // Refused before the busy flag is set or the panel closed, so the user can type the passphrase
    // and run again.
    if (m_restorePass.isEmpty()) {
        m_restoreMsg = QStringLiteral("Enter the backup passphrase.");
        m_restoreFailed = true;
        changed();
        co_return;
    }
    const std::weak_ptr<int> alive = lifetime();
    // Local copies, since the members may go with the rows while the restore is suspended.
    const QString file = *m_restoreFile;
    const QString passphrase = m_restorePass;
    m_restorePanelOpen = false;
    m_restoring = true;
    m_restoreFailed = false;
    m_restoreMsg = QStringLiteral("Restoring\u2026");
    changed();
    try {
        // Each task is made before it is awaited: temporaries inside a co_await
        // expression are not safe with the compilers in use.
        const LocalDeskRepo::Progress progress = progressInto(m_restoreMsg, QStringLiteral("Restoring\u2026"));
        QCoro::Task<LocalDeskRepo::ImportCounts> restoring =
            m_repo.importSealedBackupAsync(file, passphrase, progress);
        const LocalDeskRepo::ImportCounts counts = co_await std::move(restoring);
        if (alive.expired())
            co_return;
        m_restoreMsg = resultText(QStringLiteral("Restored"), counts);
        // A successful restore drops the passphrase; a wrong one is kept, so that it can be
        // corrected in the reopened panel.
        m_restorePass.clear();
    }
    catch (const BackupWrongPassphrase&) {
        // Handlers are tried in order, so this one stands before the one for std::exception, which
        // would take any type derived from it.
        if (alive.expired())
            co_return;
        // The only failure that asks again: the panel comes back with what was typed.
        m_restorePanelOpen = true;
        m_restoreMsg = QStringLiteral("Wrong backup passphrase.");
        m_restoreFailed = true;
    }
    catch (const std::exception& e) {
        if (alive.expired())
            co_return;
        m_restoreMsg = QStringLiteral("Restore failed: ") + failureText(e);
        m_restoreFailed = true;
    }
    m_restoring = false;
    changed();
}

// ---- import ----

QString TransferRows::importSource() const
{
    return QStringLiteral("From: ") + m_importDir.value_or(QString());
}

void TransferRows::pickImportDir()
{
    const std::weak_ptr<int> alive = lifetime();
    m_chooser.chooseFolder(QStringLiteral("Import from export folder"), QString(), FolderUse::read,
                           [this, alive](const auto& path) {
                               if (alive.expired() || !picked(path))
                                   return;
                               m_importDir = *path;
                               m_importPanelOpen = true;
                               m_importMsg.clear();
                               m_importFailed = false;
                               forgetRestoreFailure();
                               changed();
                           });
}

// The import row shows one failure at a time: a new pick of either kind drops the
// failure the other one left, so two errors of different runs never stand together.
void TransferRows::forgetRestoreFailure()
{
    // Only a failure is dropped: the success line of an earlier restore stays, and a running
    // restore keeps its progress line.
    if (m_restoreFailed && !m_restoring) {
        m_restoreMsg.clear();
        m_restoreFailed = false;
    }
}

void TransferRows::forgetImportFailure()
{
    if (m_importFailed && !m_importing) {
        m_importMsg.clear();
        m_importFailed = false;
    }
}

void TransferRows::cancelImport()
{
    m_importPanelOpen = false;
    changed();
}

QCoro::Task<> TransferRows::runImport()
{
    if (!m_importDir || m_importing || m_restoring)
        co_return;
    const std::weak_ptr<int> alive = lifetime();
    const QString folder = *m_importDir;
    m_importPanelOpen = false;
    m_importing = true;
    m_importFailed = false;
    m_importMsg = QStringLiteral("Importing\u2026");
    changed();
    // importVault() does its work within the call, unlike the awaited restore, so the coroutine
    // gives way once before it.
    QCoro::Task<> turn = paintTurn();
    co_await std::move(turn);
    if (alive.expired())
        co_return;
    try {
        const LocalDeskRepo::ImportCounts counts =
            m_repo.importVault(folder, progressInto(m_importMsg, QStringLiteral("Importing\u2026")));
        if (alive.expired())
            co_return;
        m_importMsg = resultText(QStringLiteral("Imported"), counts);
    }
    catch (const std::exception& e) {
        if (alive.expired())
            co_return;
        m_importMsg = QStringLiteral("Import failed: ") + failureText(e);
        m_importFailed = true;
    }
    m_importing = false;
    changed();
}

} // namespace vemba::settings
