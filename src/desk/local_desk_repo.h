#pragma once

#include "analysis/huge_text.h"
#include "analysis/mull_result.h"
#include "analysis/vector_store.h"
#include "core/clock.h"
#include "core/scheduler.h"
#include "desk/blob_files.h"
#include "desk/capture_rules.h"
#include "desk/clipboard_copies.h"
#include "desk/desk_sync.h"
#include "desk/preferences.h"
#include "desk/setting_ranges.h"
#include "desk/store_reader.h"
#include "desk/store_worker.h"
#include "model/vemba_repo.h"
#include "vault/backup_crypto.h"
#include "vault/secure_key_store.h"

#include <QHash>
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace vemba {

class AnalysisJobs;
class DeskAnalysisHost;
class PlatformBridge;
class VembaDb;
class BackupFileReader;
struct BlobbedItem;

// The desktop app's one controller: it owns the open store, the settings, the popup's
// query window, the in-memory embedding vectors and the timers of periodic work, and
// answers the screens through the repository contract. Every change ends with the
// changed() signal, on which the screens rebuild.
//
// The work is split by concern over several files: loading (desk_loading.cpp), the
// query window (desk_query.cpp), tags and reminders (desk_tags.cpp,
// desk_reminders.cpp), the sync seams (desk_sync.*), capture (desk_capture.cpp),
// clipboard writes (desk_clipboard.cpp), item edits and blob files (desk_items.cpp),
// settings (desk_settings.cpp), storage and demo data (desk_storage.cpp), sealed
// backups (desk_backup.cpp), folder export and import (desk_export.cpp), and the
// parts later work fills in (desk_analysis.cpp).
//
// Everything runs on the thread that owns the object; time and timers come from the
// injected Clock and Scheduler, so tests run the periodic work on virtual time.
class LocalDeskRepo : public QObject, public VembaRepo {
    Q_OBJECT

  public:
    static constexpr int pageSize = 50;
    static constexpr qint64 reminderSweepMs = 45'000;

    // dataDir empty: the app's data folder ($VEMBA_DATA_DIR when set).
    // scheduler null: Qt timers on this thread.
    explicit LocalDeskRepo(PlatformBridge& platform, const QString& dataDir = {},
                           Clock& clock = SystemClock::instance(), Scheduler* scheduler = nullptr,
                           QObject* parent = nullptr);
    ~LocalDeskRepo() override;

    // Reads the settings, reconciles the login item, opens the store, imports the
    // legacy list once, loads the vectors, builds the first window and schedules the
    // periodic work. Throws VembaError when the store cannot be opened.
    void load() override;
    // Long store reads (the window's query, the tag counts) run on a thread of their own
    // with a read-only connection, and their answers are applied on this thread; the
    // whole-file check after start-up runs on another. Off (as tests have it), each runs
    // here when asked. Set before load().
    void setBackgroundReads(bool on) { m_backgroundReads = on; }
    // The analysis engine's processes (its warm-up, the tag vectors, the pruning of
    // retired models), and the background reader's readying for a first search, start
    // this long after load() instead of inside it, so that they do not compete with the
    // app's own start; the worker's timer starts in load() either way. Zero (as tests
    // have it): inside load().
    // Set before load().
    void setEngineStartDelay(qint64 ms) { m_engineStartDelayMs = ms; }

    // --- callbacks the shell installs (absent until then); never waited for ---
    std::function<void()> onHotkeysChanged;
    std::function<void()> onTrayVisibilityChanged;
    std::function<void()> onAppearanceChanged;
    std::function<void(int megabytes)> onTooLarge;
    std::function<void(const QList<Reminder>& due)> onRemindersDue;
    // A capture that finished away from its caller (see captureText) failed, with the
    // error; so did one that waited for it.
    std::function<void(const QString& error)> onCaptureFailed;
    // The whole-file check after start-up found the store damaged: nothing more is
    // written to it. The message is the one that opening a damaged file gives.
    std::function<void(const QString& message)> onStoreDamaged;
    // The app in front, written by the shell each time it shows the popup.
    std::optional<QString> frontmostAppKey;

    const std::optional<QString>& appVersion() const { return m_appVersion; }
    const QString& dataDir() const { return m_dataDir; }
    const DeskPreferences& prefs() const { return m_prefs; }
    // Why the last write of the settings file failed, in the user's words; absent once a
    // write succeeds. A setter whose change could not be written keeps the settings as the
    // file holds them, so the screens show what a restart will find.
    const std::optional<QString>& settingsNotSaved() const { return m_settingsNotSaved; }
    bool storeOpen() const { return m_db != nullptr; }
    // The whole store file has been read, at opening or after start-up.
    bool storeChecked() const;
    // Every stored embedding vector per item uid, in chunk order.
    const VectorStore& vectors() const { return m_vectors; }
    DeskSync& syncPart() { return m_sync; }

    // --- what the desktop shell reads and writes (desk_shell.cpp) ---
    // Saved at once; does not notify.
    void markTrayHintShown();
    // The registration names of the hotkeys that could not be registered (settings
    // shows them); notifies only when the set changed.
    void setFailedHotkeys(const QSet<QString>& names);
    const QSet<QString>& failedHotkeys() const { return m_failedHotkeys; }
    // No store, or no items other than those held back from a previous account.
    bool isEmpty() const;
    // Held items included; nothing before the store is open.
    std::optional<Vemba> getByUid(const QString& uid) const;

    // --- query window ---
    QList<Vemba> visible() const override { return m_visible; }
    int matchCount() const override { return m_matchCount; }
    bool hasMore() const override { return m_visible.size() < m_matchCount; }
    void setQuery(const QString& query, Scope scope, std::optional<qint64> from, std::optional<qint64> to,
                  SortMode sort) override;
    void loadMore() override;
    void settleWindow(std::function<void()> settled) override;
    void settleShown(std::function<void()> settled) override;
    void queryAhead(const QString& query, Scope scope, std::optional<qint64> from, std::optional<qint64> to,
                    SortMode sort) override;
    // Reads the current page again; every operation that changes items ends with it.
    void refreshWindow();

    // --- capture (desk_capture.cpp) ---
    // Each answers true when a new item was made. Once a store worker is in use, a text
    // of at least backgroundTextChars is tagged, indexed and stored there: the answer is
    // then false and the item comes with a later change. Captures that arrive meanwhile
    // do not wait for it; only one whose write met a lock held elsewhere keeps those
    // after it waiting, in order.
    static constexpr qsizetype backgroundTextChars = kStoreWorkerTextChars;
    bool captureText(const QString& text, Source source = Source::clipboard,
                     const std::optional<QString>& sourceApp = std::nullopt);
    bool captureImage(const QByteArray& bytes, const std::optional<QString>& app = std::nullopt);
    bool captureFile(const QString& path, const QByteArray& bytes);
    // The item that save-and-annotate opens in the editor, moved into the Vault.
    struct AnnotateTarget {
        Vemba item;
        bool promoted = false;
        // This press put the item into the Vault (a new capture, or a history item moved
        // in): what Cancel in its editor takes back.
        bool movedIn = false;
    };
    std::optional<AnnotateTarget> captureForAnnotate(const std::optional<QByteArray>& image,
                                                     const std::optional<QString>& app,
                                                     const std::optional<QString>& text);
    // Very large texts go to a worker thread with a connection of its own to the store
    // file (call after load()); tests hand in their own worker.
    void useStoreWorker();
    void setStoreWorker(std::unique_ptr<StoreWorker> worker) { m_storeWorker = std::move(worker); }
    bool captureUnderWay() const { return m_capturesAway > 0; }
    // App keys whose clipboard changes the shell does not capture, in insertion order.
    const QStringList& captureBlocklist() const { return m_prefs.captureBlocklist; }
    void addCaptureBlock(const QString& key);
    void removeCaptureBlock(const QString& key);

    // --- clipboard writes (desk_clipboard.cpp) ---
    // Throws VembaError when a picture on this device cannot be read or written to the
    // clipboard; nothing else fails.
    void putOnClipboard(const Vemba& item) override;
    void putTextOnClipboard(const QString& text, bool sensitive = false) override;
    // 1 = the newest item.
    std::optional<Vemba> nthMostRecent(int n);
    bool promoteLast();
    // Where file items are copied for the clipboard (a private per-user folder).
    void setClipboardCopyFolder(const QString& path) { m_clipboardCopies = ClipboardCopies(path); }

    // --- items (desk_items.cpp) ---
    void promote(const Vemba& item, bool promoted) override;
    void deleteItem(const Vemba& item) override;
    std::optional<QByteArray> snapshotBlob(const Vemba& item) override;
    void restore(const Vemba& item, const std::optional<QByteArray>& blob) override;
    void updateMeta(const Vemba& item, const QStringList& userTags, const std::optional<QString>& title,
                    const std::optional<QString>& note, const std::optional<QStringList>& tags,
                    const std::optional<QString>& content) override;
    AttachmentEditResult updateAttachments(const Vemba& item, const QList<FileToAttach>& added,
                                           const QSet<QString>& removedIds) override;
    bool supportsAttachmentEdits() const override { return true; }
    std::optional<QString> extractedTextOf(const Vemba& item) const override;
    bool createNote(const QString& content, const QList<FileToAttach>& files, bool toVault,
                    const std::optional<QString>& title, const QStringList& userTags) override;
    std::optional<QString> localImagePath(const Vemba& item) override;

    // --- blobs ---
    bool ensureBlob(const Vemba& item) override { return m_sync.ensureBlob(item); }
    std::optional<QByteArray> blobBytes(const Vemba& item) override { return m_sync.blobBytes(item); }
    std::optional<QString> cachedBlobPath(const Vemba& item) const override;
    std::optional<QString> attachmentPath(const Vemba& item, const QString& id) const override;
    std::optional<QString> saveDir() const override { return m_prefs.saveDir; }
    qint64 maxItemBytes() const override { return qint64(m_prefs.maxItemMb) * 1'048'576; }

    // --- tags ---
    void addCustomTag(const QString& name) override;
    TagFrequencies tagFrequencies(bool vaultOnly = false) const override;
    TagFrequencies followTagFrequencies(bool vaultOnly) const override;
    QMap<QString, int> tagCounts(const QStringList& tags, bool vaultOnly) const override;
    bool tagCountsPending() const override;
    bool tagCountsStale() const override { return m_tagCounts && m_tagCounts->stale; }
    int renameTag(const QString& from, const QString& to, bool user) override;
    int deleteTag(const QString& tag, bool user) override;
    const QStringList& customTags() const { return m_prefs.customTags; }

    // --- reminders ---
    bool reminders() const override { return m_prefs.reminders; }
    void setReminders(bool on);
    std::optional<qint64> addReminder(const QString& uid, qint64 at) override;
    QList<Reminder> remindersFor(const QString& uid) const override;
    void clearReminder(qint64 id) override;
    bool reminderSweepRunning() const;

    // --- sync (answers as sync-off until the sync part is connected) ---
    SyncState sync() const override { return m_sync.state(); }
    VembaSync vembaSync(const Vemba& item) const override { return m_sync.vembaSync(item); }
    bool syncEnabled() const override { return m_sync.syncEnabled(); }
    bool syncBusy() const override { return m_sync.busy(); }
    std::optional<QDateTime> lastSyncedAt() const override { return m_sync.lastSyncedAt(); }
    std::optional<QString> syncFailure() const override { return m_sync.failure(); }
    bool syncUnreachable() const override { return m_sync.failureUnanswered(); }
    int mergeOfferCount() const override { return m_sync.mergeOfferCount(); }
    std::optional<double> uploadFraction(const Vemba& item) const override { return m_sync.uploadFraction(item); }
    std::optional<double> uploadingFraction() const override { return m_sync.uploadingFraction(); }
    void syncNow() override { m_sync.syncNow(); }
    void retrySync(const Vemba& item) override { m_sync.retrySync(item); }
    void retryAllBlocked() override { m_sync.retryAllBlocked(); }
    std::optional<ItemRejection> syncRejection(const Vemba& item) const override { return m_sync.rejection(item); }
    QList<BlockedItem> blockedItems() const override { return m_sync.blockedItems(); }
    bool canShare() const override { return m_sync.canShare(); }
    QCoro::Task<ShareLink> createShare(Vemba item, bool oneTime, std::chrono::seconds ttl) override
    {
        return m_sync.createShare(std::move(item), oneTime, ttl);
    }

    // --- local analysis (desk_analysis.cpp) ---
    QSet<QString> provisionalTags() const override;
    QSet<QString> analyzingUids() const override;
    // The worker, the engine client, tag vectors and document text; null before load().
    AnalysisJobs* analysis() const { return m_analysis.get(); }
    // The engine's state as the settings window shows it.
    MullStatus mullStatus() const;
    // The size of the engine's models on disk; `done` runs later with the bytes.
    void modelsBytes(std::function<void(qint64)> done);
    // Deletes the engine's downloaded models while analysis is off; `done` gets the
    // bytes freed (0 when refused).
    void removeModels(std::function<void(qint64)> done);
    bool removingModels() const { return m_removingModels; }
    // Forgets what the personal ranking learnt.
    void clearPersonalMemory();

    // --- interface flags ---
    bool coachMarksSeen() const override { return m_prefs.coachMarksSeen; }
    bool promotionSound() const override { return m_prefs.promotionSound; }
    bool multiCombine() const override { return m_prefs.multiCombine; }

    // --- settings (desk_settings.cpp): store, save, effect, notify ---
    void setPopupSize(PopupSize size);
    void setAppearance(Appearance appearance);
    // The host follows; when it refuses, the setting turns back to what the system does.
    void setLaunchAtLogin(bool enable);
    void setShowTrayIcon(bool on);
    void setPasteOnSelect(bool on);
    void setPasteAtCaret(bool on);
    void setPromotionSound(bool on);
    void setVaultAnimation(bool on);
    void setMultiCombine(bool on);
    void setCaptureText(bool on);
    void setCaptureImages(bool on);
    void setCaptureFiles(bool on);
    void setMaskSecrets(bool on);
    void setClearSecretClipboard(bool on);
    void setMaxItemMb(int megabytes);
    // Turning it on moves every history item into the Vault.
    void setAutoVault(bool on);
    void setDeviceName(const QString& name);
    // This device was registered in the account's device list under `label`: a label given
    // on the list becomes its name, and the label is the one agreed on.
    void deviceListed(const QString& label);
    void setHistoryHotkey(const HotkeyBinding& binding);
    void setMiniHotkey(const HotkeyBinding& binding);
    void setCaptureHotkey(const HotkeyBinding& binding);
    void setPromoteHotkey(const HotkeyBinding& binding);
    // A slot outside 0..4 is ignored.
    void setQuickPasteHotkey(int slot, const HotkeyBinding& binding);
    const std::array<HotkeyBinding, 5>& quickPasteHotkeys() const { return m_prefs.quickPasteHotkeys; }
    void markCoachMarksSeen() override;
    // The analysis switches; the analysis work reads them.
    void setMlEnrich(bool on);
    void setAnalysisSpeed(AnalysisSpeed speed);
    void setPersonalRank(bool on);
    void setDescribeEverything(bool on);
    void setDescribeItems(bool on);
    void setAiEmbeddings(bool on);
    void setAiImageTags(bool on);
    void setAiOcr(bool on);

    // --- storage, history and demo data (desk_storage.cpp) ---
    qint64 dbBytes() const;
    qint64 localBlobBytes() const;
    QString dataDirPath() const;
    int historyCount() const;
    // Removes every history item (the Vault and held items stay); answers how many.
    int clearHistory();
    void setRetainDays(std::optional<qint64> days);
    void setRetainCount(std::optional<qint64> count);
    void setSaveDir(const std::optional<QString>& dir);
    // Every item not held back, newest first.
    QList<Vemba> all() const;
    void seedDemoIfEmpty();
    // Deletes the demo items; called when an account session is bound.
    void purgeDemoSeed();
    // The user left the demo for a vault of their own: the sample items go at once, so
    // that they never mix with what the user copies from now on.
    void leaveDemo();
    // At start: a demo the app ended in goes on with the samples still in the store, so
    // they stay apart from the user's own copies until the demo is left.
    void resumeDemo();
    // The ids of the demo that still name a sample as it was seeded, in seeding order.
    QStringList storedDemoSamples() const;
    void setAccountSessionBound(bool bound) { m_accountSession = bound; }
    bool isDemo() const { return !m_prefs.demoUids.isEmpty() && !m_accountSession; }
    const QStringList& demoUids() const { return m_prefs.demoUids; }
    void dismissDemoNudge();

    // --- sealed backups (desk_backup.cpp) and folder export (desk_export.cpp) ---
    using Progress = std::function<void(int done, int total)>;
    struct BackupWritten {
        int blobs = 0;
        int items = 0;
        QString path;
        int skippedBlobs = 0;
    };
    struct ImportCounts {
        int blobs = 0;
        int failed = 0;
        int imported = 0;
        int skipped = 0;
    };
    struct ExportWritten {
        int blobs = 0;
        int items = 0;
        QString path;
    };
    // The keychain that holds the backup key; the Secret Service unless one is set.
    void setKeyStore(SecureKeyStore* store) { m_keyStore = store; }
    // Writes one backup file into the folder; throws VembaError on failure and leaves
    // any earlier file of the same name as it was.
    BackupWritten exportSealedBackup(const QString& folder, const QByteArray& backupKey);
    // Each answers an error text, or nothing when a backup was written.
    std::optional<QString> setupBackup(const QString& folder, const QString& passphrase);
    std::optional<QString> runBackupNow() { return runBackup(true); }
    bool reauthorizeBackup(const QString& passphrase);
    void setBackupDir(const QString& folder);
    void setAutoBackup(bool on);
    bool backupPaused() const { return m_backupPaused; }
    const std::optional<QString>& backupMessage() const { return m_backupMessage; }
    bool backupRunning() const { return m_backupRunning; }
    // Throws BackupWrongPassphrase, BackupFormatException or VembaError.
    ImportCounts importSealedBackup(const QString& path, const QString& passphrase, const Progress& progress = {});
    // The same three for the settings window: the passphrase's key derivation (Argon2id
    // over 64 MiB) and, for a restore, the opening of the file run on a worker thread, so
    // the window keeps painting its busy texts and answering meanwhile. When the
    // controller is gone by the time that work ends, they answer as if nothing was done.
    QCoro::Task<std::optional<QString>> setupBackupAsync(QString folder, QString passphrase);
    QCoro::Task<bool> reauthorizeBackupAsync(QString passphrase);
    QCoro::Task<ImportCounts> importSealedBackupAsync(QString path, QString passphrase, Progress progress = {});
    // Throws VembaError; files already written stay.
    ExportWritten exportVault(const QString& folder, bool includeSecrets, const Progress& progress = {});
    // Throws VembaError with the text to show.
    ImportCounts importVault(const QString& folder, const Progress& progress = {});
    // Imports and restores read this many entries at a time, write them into the import's
    // one transaction and let the event loop run between batches.
    static constexpr int defaultImportBatch = 2000;
    void setImportBatch(int entries) { m_importBatch = entries; }
    // The backup files of a folder beyond the newest four, and legacy backup folders, go.
    static void pruneBackups(const QString& folder);
    // The partial files of backups that never finished (the app was killed while writing
    // one) go once they have not been written to for a day: one still being written, by
    // another device sharing the folder, keeps changing.
    static void removeDeadBackupParts(const QString& folder, qint64 nowSecs);

    // The legacy item list of an earlier version, imported once at load.
    static QString legacyListName() { return QStringLiteral("vembas.json"); }

  signals:
    void changed();

  protected:
    // The ranked uid list of the hybrid re-rank for a plain text query within `scope` and
    // the dates `from` to `to`, or nothing; `done` may run later. Its reads go to the
    // background reader's `lane` when there is a reader.
    struct RerankOf {
        Scope scope = Scope::all;
        std::optional<qint64> from;
        std::optional<qint64> to;
        StoreReader::Lane lane = StoreReader::Lane::rerank;
        // Asked before the reads go to the reader (after the query's vector came): a
        // re-rank no longer wanted reads nothing.
        std::function<bool()> wanted;
    };
    virtual void hybridRanked(const QString& text, const RerankOf& of,
                              std::function<void(std::optional<QStringList>)> done);
    // The window's query as the store answers it; `done` runs on this thread, at once or
    // later. The default runs it on the background reader when there is one.
    struct WindowQuery {
        QString text;
        Scope scope = Scope::all;
        int limit = 0;
        bool byRelevance = false;
        std::optional<qint64> from;
        std::optional<qint64> to;
        bool oldestFirst = false;
        bool operator==(const WindowQuery&) const = default;
        static WindowQuery of(const QString& text, Scope scope, int limit, SortMode sort, std::optional<qint64> from,
                              std::optional<qint64> to)
        {
            return {text, scope, limit, sort == SortMode::relevance, from, to, sort == SortMode::oldest};
        }
    };
    struct WindowAnswer {
        QList<Vemba> items;
        int count = 0;
    };
    virtual void queryWindow(const WindowQuery& query, std::function<void(WindowAnswer)> done);
    PlatformBridge* clipboardBridge() const override { return &m_platform; }
    std::optional<Vemba> storedItem(const QString& uid) const override;

  private:
    friend class DeskSync;
    friend class DeskAnalysisHost;

    QString p(const QString& name) const { return m_dataDir + QLatin1Char('/') + name; }
    // What deletions and records are stamped with: the sync server's time once an answer
    // of it was measured, the device's own clock before.
    qint64 now() const { return m_sync.serverClock().nowSecs(); }
    // What this device's copies and edits are stamped with: now, but never before the
    // last one this device gave on the server's time (within a day of now), in this run or
    // an earlier one.
    qint64 ownStamp() const;
    std::optional<qint64> keptServerStamp() const;
    void keepServerStamp(qint64 stamp) const;
    // The stamp of a local edit of the item: ownStamp, or just after its current stamp.
    qint64 editStamp(const QString& uid) const;
    std::optional<qint64> tagPushTime() const;
    qint64 nowMs() const { return m_sync.serverClock().nowMs(); }
    // What deletes or expires local things (retention, due reminders, leftover files) goes
    // by: never ahead of the device's own clock, whatever the server said.
    qint64 expiryNow() const { return m_sync.serverClock().expirySecs(); }
    qint64 expiryNowMs() const { return m_sync.serverClock().expiryMs(); }
    void notify() { emit changed(); }
    // Writes the settings as they are in memory; false when the file could not take them.
    bool savePrefs();
    // Writes the settings with `change` made, and takes the change only once it is written.
    bool keepSetting(const std::function<void(DeskPreferences&)>& change);

    // Loading steps.
    void reconcileLoginItem();
    // Runs a read of the store. When it meets damage that lies in the full-text tables
    // alone, they are rebuilt from the items and the read runs again; other damage
    // raises the damaged-store error naming the file (desk_store_health.cpp).
    void withFullTextRepair(const std::function<void()>& read) const;
    // After a background read failed on damage: checks the full-text tables on this
    // connection (at most once a minute) and makes them again when they fail the check.
    void repairFullTextAfterBackgroundFailure();
    // After start-up's check found the full-text tables unreadable: checks them in full and
    // makes them again when they fail.
    void repairFullText();
    void migrateLegacyJson();
    void loadVectors();
    void schedulePeriodicWork();
    Scheduler::TimerId later(qint64 delayMs, std::function<void()> fn);
    Scheduler::TimerId every(qint64 intervalMs, std::function<void()> fn);

    // Runs a read on the background reader in `lane`, or here and now without one; its
    // continuation runs on this thread.
    void readStore(StoreReader::Lane lane, StoreReader::Job job);
    // The page of a window query, read on whichever connection runs it.
    static StoreReader::Job windowRead(const WindowQuery& query, std::function<void(WindowAnswer)> done);
    // The read of the re-ranked order's page for the window query numbered `generation`.
    StoreReader::Job pinnedPage(quint64 generation);
    // Whether a query is re-ranked: the query's own re-rank and the one read ahead ask alike.
    static bool rerankAllowed(bool byRelevance, const QString& trimmed, int matchCount);
    void applyWindow(WindowAnswer answer);
    // The reader readies its connections for a first search, in the background.
    void prepareReaderForSearch();
    // The newest window read has been applied: whoever waits for it goes on.
    void windowSettled();
    void maybeRerank();
    struct AheadRead;
    // Starts the re-rank of the query read ahead when its page says it will be wanted.
    void rerankAhead(const std::shared_ptr<AheadRead>& ahead, const WindowAnswer& answer);
    // Drops the re-rank read ahead, and stops it on the reader.
    void dropRerankAhead();
    void stopRerankAhead();
    // The tag counts, from the background reader where there is one.
    QMap<QString, int> countTags(const QStringList& tags, bool vaultOnly) const;
    // The counts as last read, kept beside the store at quit with its mark then: a start
    // whose store still has that mark shows them in its first frame, where at a million
    // items the strip would otherwise fill in after the list. The read at start still
    // follows.
    void loadKeptTagCounts();
    void keepTagCounts() const;
    TagFrequencies withCustomTags(TagFrequencies read) const;
    // The whole-file check that opening left for after start-up.
    void startPageCheck();
    struct PageCheck {
        std::optional<QString> damage;
        bool indexRowsAgree = true;
        // Every word list of the full-text tables read (VembaDb::fullTextReadable).
        bool fullTextReadable = true;
    };
    void pageChecked(const PageCheck& result);

    bool guardSecretTagOp(const QString& tag, bool user) const;
    // A tag's rename or deletion over the store: `rewrite` runs now or on the store's
    // worker, and `editCustomTags` with the refresh once it is written. The items changed,
    // or, when the worker has it, the items carrying the tag.
    int rewriteTag(const QString& tag, std::function<int(VembaDb&)> rewrite, std::function<void()> editCustomTags);
    void startReminderSweep();
    void sweepReminders();

    // Capture (desk_capture.cpp).
    QStringList tagsFor(const QString& text) const;
    // One text capture's store work: the same on this thread's connection or the worker's.
    struct TextCapture;
    struct TextCaptured {
        bool tooLarge = false;
        bool vaultKey = false; // the text holds a recovery kit's key: never kept
        bool made = false;
        bool stillThere = false;
        QString uid; // the item made or brought to the top
    };
    void finishTextCapture(const TextCaptured& done);
    // `forLock`: sent because the store's write lock was held, so later captures wait
    // for it (they would meet the lock too).
    void captureTextInBackground(TextCapture capture, const TextMark& mark, bool forLock);
    // Runs `job` on the store worker, which opens the file afresh for each job.
    void postStoreWork(std::function<void(VembaDb&)> job, StoreWorker::Done done);
    // A write of the user's (an edit, a pick, a move into the Vault, a deletion) made at
    // once when the store takes it without waiting; while another process holds the write
    // lock, and behind such a write still on its way, the worker makes it once the lock is
    // free. `then` follows the write on this thread, at once or when the worker is done;
    // when the worker's write fails, `failed` gets the error instead (without it, the
    // error is logged).
    void writeSoonOrLater(std::function<void(VembaDb&)> write, std::function<void()> then = {}, bool toWorker = false,
                          std::function<void(const QString& error)> failed = {});
    // After a write on this thread: a log it left past the size the store keeps (a very
    // large item rewritten) is folded back by the worker, away from this thread.
    void foldLargeLog();
    // True when a capture is waiting on the worker for a lock held elsewhere: `capture`
    // then runs after it.
    bool waitForCaptureUnderWay(std::function<void()> capture);
    void runWaitingCaptures();
    void storeWaitingCapturesAtQuit();
    // Copies stored while others are on the worker may be stored before copies made
    // earlier: each is noted in the order it was made (a stored one with its item, one
    // handed to the worker with a slot its answer fills), and once the worker has none
    // left, those of one second are put back in that order (within a second the one
    // stored last counts as the newest).
    void noteCopyStored(qint64 time, const QString& uid);
    std::shared_ptr<QString> noteCopyAway(qint64 time);
    void keepCopyOrder();
    void keepCopyOrderAtQuit();
    struct CopyMade {
        qint64 time = 0;
        std::shared_ptr<QString> uid; // empty until stored
    };
    // The uids of each second with more than one copy, in the order they were made.
    static QList<QStringList> copiesToReorder(const QList<CopyMade>& copies);
    // Runs a capture step that has no caller to raise to; its failure goes to onCaptureFailed.
    void reportingFailure(const std::function<void()>& step);
    // The dedupe memory and the size cap of image and file bytes; true to go on.
    bool admitBinary(const QByteArray& bytes);
    bool sameAsLastBinary(const QByteArray& bytes);
    // A new blob key with the bytes written under it; nothing when the write failed.
    // A new blob file under a fresh key; nothing when it could not be written, the cause in `why`.
    std::optional<QString> writeNewBlob(const QByteArray& bytes, QString* why = nullptr);
    // writeNewBlob for a copy: throws VembaError with the cause when the file cannot be written.
    QString writeCapturedBlob(const QByteArray& bytes);
    // A picture or file item of the clipboard, made on this device now.
    Vemba newBlobItem(Kind kind, const QString& blobKey, qint64 byteSize) const;
    // Stores it and answers true; when the store refuses, removes its blob file and
    // rethrows. False when another process holds the write lock: the store's worker writes
    // it once the lock is released and runs `then` after it.
    bool upsertNewBlobItem(const Vemba& item, std::function<void()> then);
    // At quit: the item's file and row are written by the worker, behind what it has.
    void storeBlobItemAtQuit(const Vemba& item, const QByteArray& bytes);
    void enforceRetention();

    // Clipboard writes (desk_clipboard.cpp).
    void putOnClipboardInner(const Vemba& item);
    void armSecretScrub();
    void cancelSecretScrub();

    // Item edits and blob files (desk_items.cpp).
    // Refresh, notify, kick: the close of every change of items.
    void itemsChanged();
    // History removal in one transaction; blob files go only when no row uses them.
    void removeItems(const QStringList& uids);
    // Its store work, on any connection: the rows, then the blob files no row uses any more.
    static void removeRowsAndFiles(VembaDb& db, const BlobFiles& blobs, const QStringList& uids, qint64 at);
    // A key's files, unless another row still uses them.
    static void deleteBlobFilesIfUnused(VembaDb& db, const BlobFiles& blobs, const std::optional<QString>& key);

    // Settings: keep the change, call the shell when it must follow, notify: the close of a
    // setter. False when the change could not be written: nothing follows it then.
    bool settingChanged(const std::function<void(DeskPreferences&)>& change,
                        const std::function<void()>& shellCallback = {});
    void promoteAllExisting();

    // Backups and imports.
    SecureKeyStore& keyStore();
    std::optional<QString> runBackup(bool manual);
    // The steps after the passphrase's key derivation.
    std::optional<QString> setupBackupWith(const QString& folder, BackupCrypto::NewWrap created);
    bool reauthorizeBackupWith(const std::optional<QByteArray>& key);
    ImportCounts restoreFrom(BackupFileReader& reader, const Progress& progress);
    // The bytes of a blob that is not on this device, or nothing; may throw.
    using BlobFetch = std::function<std::optional<QByteArray>(const QString& key)>;
    // The entries of an export or a backup into the store, with progress every 25th
    // entry; closes with refresh, notify, kick and the text backlog pass.
    ImportCounts importEntries(const Json& items, const BlobFetch& fetchBlob, const Progress& progress);
    // One entry read, ready to be written; false when it is skipped (its uid is in the
    // store or among `unwritten`) or failed (malformed, or its blob unreadable or over
    // the size limit). A blob that is neither on this device nor in `placing` comes with
    // its bytes in `blob`: the caller writes its file before the row.
    bool readEntry(const Json& entry, const BlobFetch& fetchBlob, ImportCounts& counts, const QSet<QString>& unwritten,
                   const QSet<QString>& placing, BlobbedItem& read, std::optional<QByteArray>& blob);
    // After the store took it: a note's attachments unpacked, one imported.
    void entryWritten(const BlobbedItem& written, ImportCounts& counts);
    // One entry, written inside the import's transaction.
    void importEntry(const Json& entry, const BlobFetch& fetchBlob, ImportCounts& counts);
    // The from..to-1-th entries counted from the last, written in that order into the
    // import's one transaction; `skip` holds those counted as skipped without being read.
    // The keys of the blob files it placed are added to `placed`.
    void importBatch(const Json& items, const QSet<int>& skip, int from, int to, const BlobFetch& fetchBlob,
                     const Progress& progress, ImportCounts& counts, QSet<QString>& placed);
    void yieldToEventLoop();

    void startEngine();
    // Later work fills these in; each is a no-op until then.
    void locateEngine();
    void pruneRetiredModels();
    void startEnrichWorker();
    void warmUpEngine();
    void loadTagVectors();
    void backlogExtractPass();
    void maybeAutoBackup();
    void extractDocText(const Vemba& item);
    void extractAttachmentText(const Vemba& item);
    void queueCaptionIfNeeded(const Vemba& item, bool bulk = false);
    // The engine follows the describe-items and speed settings; `restart` stops its
    // classify server so the next request starts one with them.
    void engineFollowsSettings(bool restart);
    void modelsDir(std::function<void(std::optional<QString>)> done);

    PlatformBridge& m_platform;
    QString m_dataDir;
    Clock& m_clock;
    std::unique_ptr<Scheduler> m_ownScheduler;
    Scheduler& m_scheduler;
    QList<Scheduler::TimerId> m_timers;

    DeskPreferences m_prefs;
    std::optional<QString> m_settingsNotSaved;
    BlobFiles m_blobs;
    std::unique_ptr<VembaDb> m_db;
    // The last stamp of a copy or edit made here on the server's time, and whether the
    // one kept by earlier runs was read.
    mutable std::optional<qint64> m_lastServerStamp;
    mutable bool m_serverStampRead = false;
    std::optional<QString> m_appVersion;
    bool m_engineFound = false;
    bool m_removingModels = false;
    std::optional<QString> m_modelsDirCache;
    VectorStore m_vectors;

    QList<Vemba> m_visible;
    QString m_query;
    Scope m_scope = Scope::all;
    SortMode m_sort = SortMode::relevance;
    std::optional<qint64> m_from;
    std::optional<qint64> m_to;
    int m_limit = pageSize;
    int m_matchCount = 0;
    std::optional<QStringList> m_pinned;
    // The re-rank's answer as it came, before deletions dropped uids from m_pinned.
    QStringList m_rankedOrder;
    quint64 m_queryGen = 0;
    // Keys read ahead so far: a re-rank started before the latest one is not wanted.
    quint64 m_keysAhead = 0;
    // Every window query has a number; only the newest one's answer is applied.
    quint64 m_windowGen = 0;
    // Inside refreshWindow: an answer given at once is notified by the caller.
    bool m_refreshing = false;
    // The newest window query has not answered yet.
    bool m_windowPending = false;
    // What that query reads, when it reads a query's page (not the pinned order's).
    std::optional<WindowQuery> m_windowReading;
    // setQuery's re-rank waits for the window's count.
    bool m_rerankDue = false;
    // The page of the query the popup's typing pause will send, read while the pause
    // runs. It stands for that query's page only while no window query came after it.
    struct AheadRead {
        WindowQuery query;
        quint64 windowGen = 0;
        std::optional<WindowAnswer> answer;
        std::function<void(WindowAnswer)> waiting;
        bool answered = false;
    };
    std::shared_ptr<AheadRead> m_ahead;
    // The read ahead whose answer the window query takes, while that one is the newest.
    std::shared_ptr<AheadRead> m_windowAhead;
    // A re-ranked order's page: its first items, and the order less the uids that came
    // back as no item (deleted or held since the re-rank).
    struct PinnedPage {
        QList<Vemba> items;
        QStringList kept;
    };
    static PinnedPage readPinned(VembaDb& db, const QStringList& pinned, int limit);
    // Shows a page read in the re-ranked order; the screens are told unless a refresh
    // that tells them is running. Telling them may destroy this repository.
    void showPinned(PinnedPage page);
    // The re-rank of the query read ahead, started once its page showed that the query
    // will be re-ranked (a narrow relevance search), so that the order is mostly there
    // when the pause runs out. It stands for the query's re-rank only when the window
    // takes the page read ahead with it: nothing shown changed since either was read.
    struct AheadRerank {
        WindowQuery query;
        quint64 windowGen = 0;
        std::optional<QStringList> ranked;
        // The order's first page, read right after it on the same lane.
        std::optional<PinnedPage> page;
        std::function<void()> waiting;
        bool answered = false;
    };
    std::shared_ptr<AheadRerank> m_aheadRerank;
    // The re-rank read ahead that goes with the window's page, until maybeRerank takes it.
    std::shared_ptr<AheadRerank> m_windowRerank;
    // The re-rank read ahead that may still read on the reader.
    const AheadRerank* m_rerankAheadLive = nullptr;
    // What waits for the newest window read (settleWindow), in the order asked.
    QList<std::function<void()>> m_settling;
    // What waits for the tag counts being read (settleShown).
    QList<std::function<void()>> m_countsSettling;

    bool m_backgroundReads = false;
    qint64 m_engineStartDelayMs = 0;
    int m_importBatch = defaultImportBatch;
    std::unique_ptr<StoreReader> m_reader;
    std::thread m_pageCheck;
    std::atomic<bool> m_stopPageCheck{false};
    struct TagCounts {
        QStringList tags;
        bool vaultOnly = false;
        QMap<QString, int> counts;
        bool stale = false;
        bool pending = false; // a count for these tags is on the reader
        QByteArray mark;      // of the store they were read from, where known
        bool kept = false;    // from the last run, not yet read again
    };
    mutable std::optional<TagCounts> m_tagCounts;
    bool m_tagCountsUnkept = false; // read since they were last kept
    mutable bool m_tagCountsAsked = false;
    // The store's tag frequencies as last read (custom tags aside), for the tag manager.
    struct ReadFrequencies {
        bool vaultOnly = false;
        TagFrequencies read;
        bool stale = false;
    };
    mutable std::optional<ReadFrequencies> m_frequencies;

    std::optional<Scheduler::TimerId> m_reminderTimer;
    // The due reminders are being marked on the store's worker: a sweep meanwhile would
    // deliver them again.
    bool m_markingReminders = false;
    QSet<QString> m_failedHotkeys;

    // What the app last saw or wrote on the clipboard, so its own writes and repeated
    // copies are not captured again.
    std::optional<TextMark> m_lastText;
    std::optional<qint64> m_lastBinaryHash;
    std::optional<QString> m_lastBinaryUid;
    std::optional<Scheduler::TimerId> m_scrubTimer;
    ClipboardCopies m_clipboardCopies;

    DeskSync m_sync;

    bool m_accountSession = false;

    SecureKeyStore* m_keyStore = nullptr;
    std::unique_ptr<SecureKeyStore> m_ownKeyStore;
    bool m_backupPaused = false;
    std::optional<QString> m_backupMessage;
    bool m_backupRunning = false;

    // Declared late: the jobs stop their timers and drop their callbacks before the rest goes.
    std::unique_ptr<DeskAnalysisHost> m_analysisHost;
    std::unique_ptr<AnalysisJobs> m_analysis;

    // Captures on the worker whose answer has not come back, and those of them that went
    // there because the write lock was held.
    int m_capturesAway = 0;
    int m_capturesAwayForLock = 0;
    QList<CopyMade> m_copiesWhileAway;
    QList<std::function<void()>> m_waitingCaptures;
    // Set while the controller goes: what is stored then is stored, but no window read
    // or sync round starts for it.
    bool m_closing = false;
    // The user's writes handed to the worker and not done yet: later ones follow them there.
    int m_userWritesAway = 0;
    // Last, so it goes first: its thread ends before anything its answers touch.
    std::unique_ptr<StoreWorker> m_storeWorker;
    // What the whole-file check after start-up found, or a worker's job that read every
    // page before it answered, for the worker's later jobs.
    std::shared_ptr<PageVerdict> m_pageVerdict = std::make_shared<PageVerdict>();
    std::optional<qint64> m_fullTextCheckedAtMs;
};

} // namespace vemba
