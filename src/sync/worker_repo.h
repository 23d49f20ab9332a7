#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "core/scheduler.h"
#include "model/ai_record.h"
#include "model/query_window.h"
#include "model/vemba_repo.h"
#include "sync/sync_http.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vemba {

class SyncSocket;
class VembaDb;

// How a WorkerRepo finds its folder, clock, timers and clipboard.
struct WorkerRepoOptions {
    // The folder that holds "vemba_cache.json" and "vemba_blobs"; the app's
    // per-user data location when empty.
    QString supportDir;
    const Clock* clock = nullptr;        // the system clock when absent
    Scheduler* scheduler = nullptr;      // Qt timers when absent
    PlatformBridge* clipboard = nullptr; // where putOnClipboard writes; none writes nothing
    int requestTimeoutMs = kControlCallMs;
};

// The repository that keeps the vault on the sync server instead of a database file.
// It is given the server address, a device token and the vault passphrase; it keeps
// one cache file of sealed envelopes and queued changes in the support folder, opens
// the items into memory, answers queries from an in-memory index built in the
// background, and sends every local change at once through an outbox of its own.
//
// It sends no change notifications: its users read the getters again after their own
// calls. Network work happens in coroutines (the *Async members, syncDelta and
// createShare); the synchronous members of the repository contract that need the server
// (load, ensureBlob, blobBytes) wait for them in a local event loop, and the item
// operations start theirs and answer at once.
class WorkerRepo : public VembaRepo {
  public:
    using Options = WorkerRepoOptions;

    WorkerRepo(QString baseUrl, QString token, QString passphrase, Options options = {});
    ~WorkerRepo() override;
    WorkerRepo(const WorkerRepo&) = delete;
    WorkerRepo& operator=(const WorkerRepo&) = delete;

    static constexpr int kIndexChunk = 150;
    static constexpr int kHybridMaxMatches = 150;
    static constexpr int kPullLimit = kPageRecords;
    static constexpr qint64 kMaxNoteBytes = 104'857'600;

    // ---- Loading and unlock (worker_repo.cpp) ----

    // The cache, the unlock, the items, then one sync. Fails with the unlock's text.
    QCoro::Task<> loadAsync();
    QCoro::Task<> loadLocal();
    // Unlocks the master key from the server's key record, or from the cached one
    // when the server does not answer.
    QCoro::Task<> ensureKey();
    // The cache file's account key: a digest of the address as entered and the token.
    QString personalAccount() const;
    QString cacheFile() const;
    // Waits for loadAsync.
    void load() override;

    // ---- Delta sync and outbox (worker_repo_sync.cpp) ----

    // Starts the nudge socket first, even when the sync itself then fails.
    QCoro::Task<> syncDelta();
    QCoro::Task<> flushOutbox();
    QCoro::Task<> flushBlobOutbox();
    QCoro::Task<> pushAsync(Vemba item);
    SyncState sync() const override { return m_sync; }
    VembaSync vembaSync(const Vemba& item) const override;
    bool syncEnabled() const override { return true; }

    // ---- Index and query (worker_repo_index.cpp) ----

    QList<Vemba> visible() const override;
    int matchCount() const override;
    bool hasMore() const override;
    void setQuery(const QString& query, Scope scope, std::optional<qint64> from, std::optional<qint64> to,
                  SortMode sort) override;
    void loadMore() override;
    // The chunked background build; the schedule 200 ms after the items are opened
    // starts it, tests may run it themselves.
    QCoro::Task<> buildIndexChunked();
    bool indexReady() const { return m_index && !m_indexWanted; }
    bool indexBuilding() const { return m_indexBuilding; }
    // A hook between two chunks of the build, so tests can change items mid-build.
    std::function<void(int loaded)> betweenChunks;

    // ---- Items, notes and tags (worker_repo_items.cpp) ----

    void promote(const Vemba& item, bool promoted) override;
    void deleteItem(const Vemba& item) override;
    void restore(const Vemba& item, const std::optional<QByteArray>& blob) override;
    void updateMeta(const Vemba& item, const QStringList& userTags, const std::optional<QString>& title,
                    const std::optional<QString>& note, const std::optional<QStringList>& tags,
                    const std::optional<QString>& content) override;
    QCoro::Task<> promoteAsync(Vemba item, bool promoted);
    QCoro::Task<> deleteAsync(Vemba item);
    QCoro::Task<> restoreAsync(Vemba item, std::optional<QByteArray> blob);
    QCoro::Task<> updateMetaAsync(Vemba item, QStringList userTags, std::optional<QString> title,
                                  std::optional<QString> note, std::optional<QStringList> tags,
                                  std::optional<QString> content);
    bool createNote(const QString& content, const QList<FileToAttach>& files, bool toVault,
                    const std::optional<QString>& title, const QStringList& userTags) override;
    // Notes whose bundle upload and first push still run.
    int notesFinishing() const { return m_notesFinishing; }
    void putOnClipboard(const Vemba& item) override;

    TagFrequencies tagFrequencies(bool vaultOnly = false) const override;
    QMap<QString, int> tagCounts(const QStringList& tags, bool vaultOnly) const override;
    int renameTag(const QString& from, const QString& to, bool user) override;
    int deleteTag(const QString& tag, bool user) override;
    void addCustomTag(const QString& name) override;

    // ---- Blob cache and share links (worker_repo_blobs.cpp) ----

    QCoro::Task<bool> ensureBlobAsync(Vemba item);
    QCoro::Task<std::optional<QByteArray>> blobBytesAsync(Vemba item);
    bool ensureBlob(const Vemba& item) override;
    std::optional<QByteArray> blobBytes(const Vemba& item) override;
    std::optional<QByteArray> snapshotBlob(const Vemba& item) override;
    std::optional<QString> localImagePath(const Vemba& item) override;
    std::optional<QString> cachedBlobPath(const Vemba& item) const override;
    std::optional<QString> attachmentPath(const Vemba& item, const QString& id) const override;
    qint64 maxItemBytes() const override { return kMaxNoteBytes; }
    bool canShare() const override { return !m_token.isEmpty(); }
    QCoro::Task<ShareLink> createShare(Vemba item, bool oneTime, std::chrono::seconds ttl) override;

    // ---- State, for the screens and the tests ----

    const QList<Vemba>& items() const { return m_items; }
    const QList<Json>& outbox() const { return m_outbox; }
    const QStringList& blobOutbox() const { return m_blobOutbox; }
    bool unlocked() const { return m_masterKey.has_value(); }
    bool passphraseHeld() const { return !m_passphrase.isEmpty(); }
    qint64 itemsCursor() const { return m_itemsCursor; }
    qint64 tombstonesCursor() const { return m_tombstonesCursor; }
    qint64 aiCursor() const { return m_aiCursor; }
    const QSet<QString>& customTags() const { return m_customTags; }
    QString deviceLabel = QStringLiteral("Phone");
    // The nudge socket, made by the first sync and kept for the repository's life.
    const SyncSocket* syncSocket() const { return m_socket.get(); }

  protected:
    PlatformBridge* clipboardBridge() const override { return m_opt.clipboard; }

  private:
    // worker_repo.cpp
    void loadCache();
    void saveCache();
    void decryptCache();
    std::optional<Vemba> decrypt(const Json& envelope) const;
    QString supportDir() const;
    QUrl url(const QString& path, const QUrlQuery& query = {}) const;
    HttpHeaders headers(bool jsonBody = false) const;
    qint64 now() const { return m_clock->nowSecs(); }
    void sortItems();
    // Starts a task that nobody waits for; its failure is logged, never thrown.
    void detach(QCoro::Task<> task, const char* what);

    // worker_repo_sync.cpp
    void queueEntry(Json entry);
    void queueBlob(const QString& blobKey);
    bool upsertEnv(const Json& envelope);
    bool absorbAiEnv(const Json& envelope);
    bool applyAiRecord(const QString& uid);
    QCoro::Task<bool> pullAiRecords();
    QCoro::Task<bool> pullTombstones();
    QCoro::Task<> uploadBlob(QString blobKey, QByteArray bytes);
    void recomputeSync();
    void ensureSocket();

    // worker_repo_index.cpp
    QueryWindow& window() const;
    void indexUpsert(const Vemba& item);
    void indexDelete(const QString& uid);
    void scheduleIndexBuild();
    void rebuildIndex();
    void runQuery();
    void refreshWindow();
    bool photoCached(const Vemba& item) const;

    // worker_repo_items.cpp
    void replace(const Vemba& item);
    void deleteLocal(const Vemba& item);
    static QString previewLine(const QString& text);
    QCoro::Task<> finishNote(Vemba item, std::optional<QString> blobKey, QByteArray bundle);

    // worker_repo_blobs.cpp
    QString ensureBlobDir();
    std::optional<QString> blobFile(const QString& blobKey) const;
    std::optional<QString> attFile(const QString& blobKey, const QString& id) const;
    void unpackBundle(const Vemba& item);
    // Writes the blob, unpacks it and uploads it; failures queue the key for a retry.
    QCoro::Task<> storeAndUpload(Vemba item, QByteArray bytes);

    QString m_baseUrl;
    QString m_token;
    QString m_passphrase;
    Options m_opt;
    const Clock* m_clock;
    std::unique_ptr<Scheduler> m_ownScheduler;
    Scheduler* m_scheduler;
    QNetworkAccessManager m_nam;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    std::optional<QByteArray> m_masterKey;
    QList<Vemba> m_items;
    QMap<QString, Json> m_envelopes;
    QList<Json> m_outbox;
    QStringList m_blobOutbox;
    QSet<QString> m_customTags;

    std::unique_ptr<VembaDb> m_index;
    mutable std::unique_ptr<QueryWindow> m_qw;
    QString m_query;
    Scope m_scope = Scope::all;
    SortMode m_sort = SortMode::relevance;
    std::optional<qint64> m_from;
    std::optional<qint64> m_to;
    int m_limit = QueryWindow::pageSize;
    std::optional<QStringList> m_rankedUids;
    QList<Vemba> m_page;
    int m_matchTotal = 0;

    SyncState m_sync = SyncState::offline();
    qint64 m_itemsCursor = 0;
    qint64 m_tombstonesCursor = 0;
    qint64 m_aiCursor = 0;
    QMap<QString, Json> m_aiEnvelopes;
    QHash<QString, AiRecord> m_aiRecords;
    std::optional<Json> m_keyParams;
    bool m_cacheLoaded = false;
    mutable std::optional<QString> m_supportDir;
    bool m_indexWanted = false;
    bool m_indexBuilding = false;
    QSet<QString> m_indexDirty;
    std::optional<QString> m_blobDir;
    QSet<QString> m_downloadingBlobKeys;
    int m_notesFinishing = 0;
    // Last, so that it goes first: no nudge reaches a repository being torn down.
    std::unique_ptr<SyncSocket> m_socket;
};

} // namespace vemba
