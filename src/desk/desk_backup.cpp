// Sealed backups: a weekly and on-demand backup of every item and blob into a folder
// the user picked, sealed under a random backup key that lives in the keychain and is
// wrapped by the backup passphrase; the newest four files are kept; a restore merges a
// backup into the store, skipping the items it already has.
#include "backup/backup_file.h"
#include "core/error.h"
#include "core/uuid.h"
#include "desk/blob_folder.h"
#include "desk/capture_rules.h"
#include "desk/export_format.h"
#include "desk/local_desk_repo.h"
#include "desk/off_thread.h"
#include "platform/folder_check.h"
#include "store/vemba_db.h"
#include "vault/backup_crypto.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <cstdio>

namespace vemba {

namespace {

// Seven days of 86,400 seconds.
constexpr qint64 kWeekSecs = 604'800;
constexpr int kYieldEveryBlobs = 5;
constexpr int kBackupsKept = 4;
// A part file younger than a day may still be in the making, so only older ones count as left
// over.
constexpr qint64 kDeadPartSecs = 86'400;

const QString kFolderMissing = QStringLiteral("Backup folder is missing. Pick a new one in Settings.");
const QString kPaused = QStringLiteral("Backups are paused. Enter your backup passphrase to resume.");

// Clears the running flag on every way out.
struct RunningFlag {
    bool& flag;
    explicit RunningFlag(bool& f) : flag(f) { flag = true; }
    ~RunningFlag() { flag = false; }
};

} // namespace

// A store that was handed in wins. Otherwise the platform's own is made on first use and kept, so
// later calls return the same object.
SecureKeyStore& LocalDeskRepo::keyStore()
{
    if (m_keyStore)
        return *m_keyStore;
    if (!m_ownKeyStore)
        m_ownKeyStore = SecureKeyStore::forPlatform();
    return *m_ownKeyStore;
}

// Gathers the manifest and the list of blob files first, then writes both into one sealed file.
// Failures are thrown and leave no file under the final name; runBackup turns them into a message.
LocalDeskRepo::BackupWritten LocalDeskRepo::exportSealedBackup(const QString& folder, const QByteArray& backupKey)
{
    if (!m_prefs.backupWrap)
        throw VembaError(QStringLiteral("backups are not set up"));
    if (folder.trimmed().isEmpty())
        throw VembaError(QStringLiteral("no backup folder"));
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(nowMs());
    BackupWritten out;
    // The stamp goes down to the minute in local time, in the shape pruneBackups looks for. Two
    // backups within one minute share a name, and the later replaces the earlier.
    out.path = folder + QStringLiteral("/vemba-backup-") + export_format::stamp(at.toLocalTime()) +
               QStringLiteral(".vembavault");

    const QString device = deviceLabel(m_prefs.deviceName);
    const QString createdAt = export_format::utcText(at);
    export_format::ItemsDocument manifest(createdAt, device);
    QList<QPair<QString, QString>> blobs; // key, file
    {
        QSet<QString> seen;
        const QList<Vemba> items = all();
        for (const Vemba& item : items) {
            manifest.add(item.toJson());
            if (!item.blobKey)
                continue;
            if (const std::optional<QString> path = m_blobs.pathIfExists(item.blobKey)) {
                // Items that share a key get one blob in the file. Missing blobs are counted per
                // item instead: two items with the same absent key add 2 to skippedBlobs.
                if (!seen.contains(*item.blobKey)) {
                    seen.insert(*item.blobKey);
                    blobs.append({*item.blobKey, *path});
                }
            }
            else {
                ++out.skippedBlobs;
            }
        }
        out.items = manifest.count();
    }

    Json header = Json::object();
    header["v"] = 1;
    header["created_at"] = toStd(createdAt);
    header["device"] = toStd(device);
    // The wrapped key travels in the header, so a restore on another device needs only the file
    // and the passphrase.
    header["wrap"] = *m_prefs.backupWrap;

    // Written under a temporary name in the same folder and renamed over the final
    // name only when complete: a failed backup never destroys a good one, even one of
    // the same minute.
    const QString temp = folder + QStringLiteral("/.vemba-backup-") + uuidV4() + QStringLiteral(".part");
    std::unique_ptr<BackupFileWriter> writer;
    try {
        writer = BackupFileWriter::create(temp, backupKey, header);
        writer->writeManifestText(manifest.take());
        int written = 0;
        for (const auto& [key, path] : std::as_const(blobs)) {
            const std::optional<QByteArray> bytes = blob_folder::readFile(path);
            // The file was there when the list was built. If it cannot be read now the whole
            // backup fails, rather than ending up without a blob its manifest names.
            if (!bytes)
                throw VembaError(QStringLiteral("couldn\u2019t read %1").arg(path));
            writer->writeBlob(key, *bytes);
            // Events handled here may change the store. The item list and blob list were completed
            // before, so the backup still describes one moment.
            if (++written % kYieldEveryBlobs == 0)
                yieldToEventLoop();
        }
        writer->close();
        // Let go before the rename: should that fail, the handler below must not abandon a writer
        // that is already closed.
        writer.reset();
        // std::rename replaces an existing file on this platform, whereas QFile::rename would
        // refuse.
        if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(out.path).constData()) != 0)
            throw VembaError(QStringLiteral("couldn\u2019t move the backup into place"));
    }
    catch (...) {
        // The writer gives up the file first, then the part file is removed and the error passed
        // on unchanged.
        if (writer)
            writer->abandon();
        QFile::remove(temp);
        throw;
    }
    out.blobs = int(blobs.size());
    return out;
}

// Answers nothing when a backup was written, else the text to show. A manual run skips only the
// weekly switch; the passphrase, folder and keychain tests hold for both.
std::optional<QString> LocalDeskRepo::runBackup(bool manual)
{
    // Each early answer says that nothing was written, and why.
    if (m_backupRunning)
        return QStringLiteral("A backup is already running. Nothing new was written.");
    if (!manual && !m_prefs.autoBackup)
        return QStringLiteral("Weekly backups are off. Nothing was written.");
    if (!m_prefs.backupWrap)
        return QStringLiteral("Backups aren't set up yet. Set a backup passphrase in Settings.");
    if (!m_prefs.backupDir)
        return QStringLiteral("No backup folder is set. Pick one in Settings.");

    // Set only after the early answers: a call refused because a backup is running would otherwise
    // clear that backup's flag on its way out.
    const RunningFlag running(m_backupRunning);
    const QString folder = *m_prefs.backupDir;
    try {
        if (folder.isEmpty() || !QFileInfo::exists(folder)) {
            m_backupMessage = kFolderMissing;
            notify();
            return kFolderMissing;
        }
        // A folder that is there but cannot take the file (a file, a system folder such as
        // /proc, a read-only one) says so, not with the error of the write it would make.
        if (const std::optional<QString> why = folderProblem(folder, FolderUse::write)) {
            m_backupMessage = QStringLiteral("Backup failed: ") + *why;
            notify();
            return m_backupMessage;
        }
        const KeychainResult<QByteArray> key = keyStore().getBackupKey();
        // Without the key in the keychain nothing can be sealed, so backups stay paused until
        // setupBackup or reauthorizeBackup stores one.
        if (!key.value) {
            m_backupPaused = true;
            m_backupMessage = kPaused;
            notify();
            return kPaused;
        }
        removeDeadBackupParts(folder, expiryNow());
        const BackupWritten done = exportSealedBackup(folder, *key.value);
        // Moved on only after success, so a failed weekly run is still due at the next
        // maybeAutoBackup.
        m_prefs.lastBackupAt = now();
        QString summary = QStringLiteral("%1 items, %2 files").arg(done.items).arg(done.blobs);
        if (done.skippedBlobs > 0)
            summary += QStringLiteral(" \u00b7 %1 not on this device").arg(done.skippedBlobs);
        m_prefs.lastBackupSummary = summary;
        m_backupMessage.reset();
        savePrefs();
        // Old backups go only once the new one is in place, so a failed run never lowers the
        // number kept.
        pruneBackups(folder);
        notify();
        return std::nullopt;
    }
    catch (const std::exception& e) {
        // A VembaError carries its text as a QString; other exceptions offer only bytes, which are
        // read as UTF-8.
        const VembaError* typed = dynamic_cast<const VembaError*>(&e);
        m_backupMessage = QStringLiteral("Backup failed: ") + (typed ? typed->message() : QString::fromUtf8(e.what()));
        notify();
        return m_backupMessage;
    }
}

void LocalDeskRepo::maybeAutoBackup()
{
    // A full week counts as due: after a backup at second 1,000,000 the next may run from
    // 1,604,800. The answer is not needed, as runBackup stores its message itself.
    if (m_prefs.autoBackup && now() - m_prefs.lastBackupAt >= kWeekSecs)
        runBackup(false);
}

// Thins out the user's folder, touching only names that match a backup stamp exactly. Folders of
// the legacy shape are removed whatever their number; linked folders are left alone.
void LocalDeskRepo::pruneBackups(const QString& folder)
{
    static const QRegularExpression file(QStringLiteral("^vemba-backup-\\d{8}-\\d{4}\\.vembavault$"));
    static const QRegularExpression legacy(QStringLiteral("^vemba-backup-\\d{8}-\\d{4}$"));
    const QDir dir(folder);
    QStringList files;
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (entry.isDir() && !entry.isSymLink()) {
            if (legacy.match(entry.fileName()).hasMatch())
                QDir(entry.absoluteFilePath()).removeRecursively();
        }
        else if (entry.isFile() && file.match(entry.fileName()).hasMatch()) {
            files << entry.absoluteFilePath();
        }
    }
    // The stamps have a fixed width with the date in front, so descending name order puts the
    // newest first. Of six files, those at index 4 and 5 are deleted.
    std::sort(files.begin(), files.end(), std::greater<>());
    for (qsizetype i = kBackupsKept; i < files.size(); ++i)
        QFile::remove(files[i]);
}

// Removes part files left by a backup that was cut off before its own clean-up. The name must be
// exactly the one exportSealedBackup makes, with a UUID v4 in the middle, because the folder
// belongs to the user and may hold other files.
void LocalDeskRepo::removeDeadBackupParts(const QString& folder, qint64 nowSecs)
{
    const QString prefix = QStringLiteral(".vemba-backup-");
    const QString suffix = QStringLiteral(".part");
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString name = entry.fileName();
        if (entry.isSymLink() || !name.startsWith(prefix) || !name.endsWith(suffix) ||
            !isUuidV4(name.mid(prefix.size(), name.size() - prefix.size() - suffix.size())))
            continue;
        // Age is counted from the last change, so a long backup that keeps writing stays young.
        if (nowSecs - entry.lastModified().toSecsSinceEpoch() >= kDeadPartSecs)
            QFile::remove(entry.absoluteFilePath());
    }
}

std::optional<QString> LocalDeskRepo::setupBackup(const QString& folder, const QString& passphrase)
{
    return setupBackupWith(folder, BackupCrypto::createWrap(passphrase));
}

// The same setup with the slow key derivation moved off the UI thread. The parameters are taken by
// value because a reference could dangle once the coroutine is suspended.
QCoro::Task<std::optional<QString>> LocalDeskRepo::setupBackupAsync(QString folder, QString passphrase)
{
    const QPointer<LocalDeskRepo> self(this);
    const QFuture<OffThread<BackupCrypto::NewWrap>> derivation =
        offUiThread([passphrase] { return BackupCrypto::createWrap(passphrase); });
    OffThread<BackupCrypto::NewWrap> created = co_await derivation;
    // The repo may have been destroyed during the wait; no member may be used before this test.
    if (!self)
        co_return std::nullopt;
    co_return setupBackupWith(folder, created.take());
}

// The common end of both setups, resumed on the caller's side: settings first, then the keychain,
// the folder and a first backup. Its answer is that of the first backup, or the reason the
// settings were not kept.
std::optional<QString> LocalDeskRepo::setupBackupWith(const QString& folder, BackupCrypto::NewWrap created)
{
    // Backups that the settings file does not name would stop at the next start: a setup
    // it cannot keep fails here, where the user asked for it.
    const QString dir = folder.trimmed();
    if (!keepSetting([&](DeskPreferences& p) {
            p.backupWrap = created.wrap;
            p.backupDir = dir;
            p.autoBackup = true;
        })) {
        notify();
        return m_settingsNotSaved;
    }
    // Stored only after the new wrap was saved. After a failed setup the keychain still holds the
    // key that belongs to the old wrap.
    keyStore().putBackupKey(created.backupKey);
    // A folder made here holds the user's backups alone: owner-only, as exports are. A
    // folder that already exists keeps its modes.
    if (!m_prefs.backupDir->isEmpty() && !QFileInfo::exists(*m_prefs.backupDir) && QDir().mkpath(*m_prefs.backupDir))
        QFile::setPermissions(*m_prefs.backupDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_backupPaused = false;
    m_backupMessage.reset();
    notify();
    return runBackup(true);
}

// Resumes paused backups by recovering the key from the saved wrap. False when there is no wrap or
// the passphrase does not open it; nothing is changed then.
bool LocalDeskRepo::reauthorizeBackup(const QString& passphrase)
{
    if (!m_prefs.backupWrap)
        return false;
    return reauthorizeBackupWith(BackupCrypto::unwrapBk(*m_prefs.backupWrap, passphrase));
}

QCoro::Task<bool> LocalDeskRepo::reauthorizeBackupAsync(QString passphrase)
{
    if (!m_prefs.backupWrap)
        co_return false;
    const QPointer<LocalDeskRepo> self(this);
    // The wrap is copied into the job, so the other thread never reads m_prefs while the UI thread
    // may be changing it.
    const QFuture<OffThread<std::optional<QByteArray>>> derivation =
        offUiThread([wrap = *m_prefs.backupWrap, passphrase] { return BackupCrypto::unwrapBk(wrap, passphrase); });
    OffThread<std::optional<QByteArray>> key = co_await derivation;
    if (!self)
        co_return false;
    co_return reauthorizeBackupWith(key.take());
}

bool LocalDeskRepo::reauthorizeBackupWith(const std::optional<QByteArray>& key)
{
    if (!key)
        return false;
    keyStore().putBackupKey(*key);
    m_backupPaused = false;
    m_backupMessage.reset();
    notify();
    // Deferred to the event loop, so the caller has its answer before a backup that may take long
    // begins. It writes only if the weekly switch is on and a week has passed.
    later(0, [this] { maybeAutoBackup(); });
    return true;
}

void LocalDeskRepo::setBackupDir(const QString& folder)
{
    const QString trimmed = folder.trimmed();
    // A blank path is stored as no folder at all, for which runBackup asks the user to pick one.
    settingChanged(
        [&](DeskPreferences& p) { p.backupDir = trimmed.isEmpty() ? std::nullopt : std::optional(trimmed); });
}

void LocalDeskRepo::setAutoBackup(bool on)
{
    // Runs only if the setting was taken and is now on; an overdue backup then need not wait for
    // the next regular check.
    if (settingChanged([on](DeskPreferences& p) { p.autoBackup = on; }) && on)
        later(0, [this] { maybeAutoBackup(); });
}

LocalDeskRepo::ImportCounts LocalDeskRepo::importSealedBackup(const QString& path, const QString& passphrase,
                                                              const Progress& progress)
{
    if (!m_db)
        throw VembaError(QStringLiteral("Vault not loaded yet."));
    // The reader closes its file when it goes, on every way out.
    const std::unique_ptr<BackupFileReader> reader = BackupFileReader::open(path, passphrase);
    return restoreFrom(*reader, progress);
}

// Like importSealedBackup, with the opening done off the UI thread. The merge into the store still
// runs after the wait, on the side that owns the database.
QCoro::Task<LocalDeskRepo::ImportCounts> LocalDeskRepo::importSealedBackupAsync(QString path, QString passphrase,
                                                                                Progress progress)
{
    // Tested before the costly derivation, so a missing store is reported at once.
    if (!m_db)
        throw VembaError(QStringLiteral("Vault not loaded yet."));
    const QPointer<LocalDeskRepo> self(this);
    // The key derivation, the manifest's opening and its parse all happen in here.
    const QFuture<OffThread<std::shared_ptr<BackupFileReader>>> opening = offUiThread(
        [path, passphrase] { return std::shared_ptr<BackupFileReader>(BackupFileReader::open(path, passphrase)); });
    OffThread<std::shared_ptr<BackupFileReader>> opened = co_await opening;
    if (!self)
        co_return ImportCounts{};
    const std::shared_ptr<BackupFileReader> reader = opened.take();
    // Tested again, since the store may have been closed while the file was being opened.
    if (!m_db)
        throw VembaError(QStringLiteral("Vault not loaded yet."));
    co_return restoreFrom(*reader, progress);
}

// Shared by both imports. The manifest's shape is checked before the first item is merged, so a
// file of another version changes nothing in the store.
LocalDeskRepo::ImportCounts LocalDeskRepo::restoreFrom(BackupFileReader& reader, const Progress& progress)
{
    const Json& manifest = reader.manifest();
    const auto items = manifest.find("items");
    // The test for a missing list stands before is_array, because the end iterator must not be
    // dereferenced.
    if (jsonNumber(manifest, "version") != 1.0 || items == manifest.end() || !items->is_array())
        throw BackupFormatException(BackupFormatException::unreadableVault());

    const qint64 cap = maxItemBytes();
    // Blobs are fetched one at a time by key as the import asks for them, each under the item size
    // limit, so they are not all held in memory. The callback refers to the reader, which
    // therefore has to live until this call returns.
    return importEntries(
        *items, [&reader, cap](const QString& key) { return reader.blob(key, cap); }, progress);
}

} // namespace vemba
