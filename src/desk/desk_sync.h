#pragma once

#include "model/vemba_repo.h"
#include "store/vemba_db.h"
#include "sync/blob_transfer.h"
#include "sync/item_envelope.h"
#include "sync/server_clock.h"
#include "sync/supabase_auth.h"

#include <QByteArray>
#include <QDateTime>
#include <QPair>
#include <QSet>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace vemba {

class HttpPipeline;
class LocalDeskRepo;
class SecureKeyStore;
class SyncSocket;
class VembaDb;
struct SyncConfig;

// The controller's vault, sync and account members. Sync is on exactly while the
// vault's master key is held: a connect (account session, recovery kit, paired key,
// self-hosted server) or the resume at start-up binds it, disconnect clears it. While it
// is on, local changes are queued and pushed sealed (desk_sync_push.cpp), other devices'
// changes are pulled and merged (desk_sync_pull.cpp), blobs travel on demand
// (desk_sync_blobs.cpp), and a periodic cycle with a nudge socket keeps it in step
// (desk_sync_loop.cpp).
//
// The connect operations are coroutines that throw VembaError with the text to show and
// change the controller only in their last step, so a failure leaves sync as it was.
class DeskSync {
  public:
    explicit DeskSync(LocalDeskRepo& desk);
    ~DeskSync();

    // --- where the hosted service lives (settings with built-in defaults) and the keychain ---
    void setHostedEndpoints(const QString& apiBase, const AccountServiceConfig& account);
    const QString& hostedApiBase() const { return m_hostedApiBase; }
    const AccountServiceConfig& accountConfig() const { return m_accountConfig; }
    // Tests hand in a store; the app uses the Secret Service.
    void setKeyStore(SecureKeyStore* store) { m_keys = store; }
    SecureKeyStore& keyStore();
    QNetworkAccessManager& network();
    // The kept, pipelined connections a flush's item writes go over.
    HttpPipeline& pipeline();
    // The sync server's time, measured from the answers it gives on network(): what this
    // device stamps its copies and edits with.
    const ServerClock& serverClock() const { return m_serverClock; }
    // No byte moving for this long ends a request of the connect and account calls.
    void setRequestTimeoutMs(int ms) { m_requestTimeoutMs = ms; }
    // The whole of one page of a pull, however the bytes trickle in.
    void setPageTimeLimitMs(qint64 ms) { m_pageTimeLimitMs = ms; }
    // The whole of one push request or blob transfer; 0 (the default) gives each the limit
    // that fits its size (transferTimeLimitMs; a download the largest blob's).
    void setTransferTimeLimitMs(qint64 ms) { m_transferTimeLimitMs = ms; }

    // --- connect ---
    QCoro::Task<> connectSupabaseSession(SupabaseSession session, QString passphrase, bool allowCreate);
    QCoro::Task<> connectSupabaseSessionWithKit(SupabaseSession session, QString kitText, QString newPassphrase);
    QCoro::Task<> connectSupabaseSessionWithMk(SupabaseSession session, QByteArray masterKey);
    // Signing in again to the account bound here with no passphrase asked: the account's key
    // record must name this device's key, and on an account found empty this device's copy
    // of the record goes back as it is. holdsVaultOf tells whether it can.
    bool holdsVaultOf(const QString& email);
    QCoro::Task<> connectSupabaseSessionKeepingVault(SupabaseSession session);
    QCoro::Task<> connectSelfHost(QString url, QString passphrase, std::optional<QString> enrollSecret);
    QCoro::Task<> connectSync(QString url, QString token, QString passphrase);
    // The resume at start-up; never throws, sync stays off on any failure.
    QCoro::Task<> resume();
    void disconnectSync();
    QCoro::Task<> changePassphrase(QString newPassphrase);
    QCoro::Task<> deleteAccount();
    QCoro::Task<> signOutEverywhere();
    QCoro::Task<> changeEmail(QString newEmail);
    // Completes when the passphrase unwraps the server's key record into the key held
    // now (this device's copy of the record, which follows the server's, only while the
    // server cannot tell); throws VembaError with the text to show otherwise (the
    // security screen asks for it before it shows the recovery kit).
    QCoro::Task<> checkPassphrase(QString passphrase);

    // --- the connection's state ---
    bool accountSession() const { return m_accountSession; }
    bool selfHost() const { return m_selfHost; }
    const std::optional<QString>& baseUrl() const { return m_serverBase; }
    const std::optional<QString>& accessToken() const { return m_accessToken; }
    const std::optional<QString>& refreshToken() const { return m_refreshToken; }
    qint64 accessExpiresAt() const { return m_accessExpiresAt; }
    const std::optional<QString>& email() const { return m_email; }
    const std::optional<QString>& userId() const { return m_userId; }
    const std::optional<QString>& credentialScope() const { return m_credentialScope; }
    const std::optional<QByteArray>& masterKey() const { return m_masterKey; }
    bool vaultJustCreated() const { return m_vaultJustCreated; }
    void clearVaultJustCreated() { m_vaultJustCreated = false; }

    bool syncEnabled() const { return m_masterKey.has_value(); }
    // Held by the connect operations, the sync resume and pairing; cleared by turning
    // sync off.
    void holdMasterKey(std::optional<QByteArray> key) { m_masterKey = std::move(key); }

    // Resumes sync from the stored connection without waiting; the shell calls it after load().
    void tryAutoConnect();
    // A resume that found the keyring locked is tried again after this long, then twice as
    // long each time up to the most.
    static constexpr qint64 kKeyringRetryMs = 30'000;
    static constexpr qint64 kKeyringRetryMaxMs = 900'000;
    // Reads this installation's device id from the keychain; a failure leaves it unknown.
    void ensureDeviceId();
    const std::optional<QString>& deviceId() const { return m_deviceId; }
    // When sync is on and the store is open: notify and work off the queue.
    void kickSync();

    // The server's stored base address (trailing "/" removed) followed by the path,
    // which begins with "/". Throws VembaError when no address is stored.
    QString url(const QString& path) const;
    // "Authorization", then "X-Vemba-Device" and "X-Vemba-App-Version" when known.
    QList<QPair<QString, QString>> headers() const;

    // At start: the offset from the configured server's clock measured in an earlier run.
    void resumeServerClock();
    // A connect to `base`: the time measured against another server is dropped.
    void bindServerClock(const QString& base);
    // Blob keys known to be on the sync server ("uploaded.json").
    void loadUploaded();
    bool saveUploaded() const;
    const QSet<QString>& uploadedBlobKeys() const { return m_uploadedBlobKeys; }
    // The connection's mark ("server_mark.json"): what tells this device, on its next
    // contact, whether the server went back since.
    void loadServerMark();
    bool saveServerMark() const;
    // Makes the blob be uploaded again at the next sync; true when it was known.
    bool forgetUploadedBlob(const QString& key);

    // --- account switch and merge offer (desk_sync_account.cpp) ---
    // The switch check of every connect: when another account than the one the local
    // items belong to is bound, they are held for that account (with its unsent
    // changes) and the sync state starts afresh; the rows held for the account being
    // bound come back. True when the account did not change.
    // Called only after stashQueueForSwitch, which keeps the unsent changes of the
    // account being left.
    bool prepareBind(const QString& accountKey);
    // The first, fallible half of a switch: the queue of the account being left is written
    // to the held-queue file. Throws VembaError ("Could not keep the unsent changes of the
    // previous account.") before anything changed; unstashQueue puts the file back when a
    // later step of the bind fails.
    struct HeldQueueStash {
        bool written = false;
        std::optional<QByteArray> before;
    };
    HeldQueueStash stashQueueForSwitch(const QString& accountKey);
    void unstashQueue(const HeldQueueStash& stash);
    // The bind's connection goes to "config.json" before the bind changes anything; when
    // the file cannot take it, the held-queue file is put back and VembaError is thrown.
    void writeBindConfig(const SyncConfig& config, const HeldQueueStash& stash);
    // The first sync after a bind: for the same (or the first) account every row that
    // is not held goes out again.
    void initialSync(bool same);
    // The merge offer: upload the held items into this account, delete them here (the
    // server is not told), or hide the offer.
    void acceptMergeOffer();
    int deleteMergeOffer();
    void dismissMergeOffer();

    // Turns a settings file's merge-offer count into held rows, once.
    void migrateLegacyHoldback(VembaDb& db);
    int refreshHeldCount();
    int heldCount() const { return m_heldCount; }

    SyncState state() const;
    VembaSync vembaSync(const Vemba& item) const;
    std::optional<double> uploadFraction(const Vemba& item) const;
    std::optional<double> uploadingFraction() const;
    // A "Sync now" runs, or the very first pull of this installation.
    bool busy() const { return m_busy || (m_pulling && m_cursors.lastPullAt == 0); }
    std::optional<QDateTime> lastSyncedAt() const;
    int mergeOfferCount() const;

    // Starts runSyncNow without waiting; a failure reaches the log.
    void syncNow();
    void retrySync(const Vemba& item);
    void retryAllBlocked();
    std::optional<ItemRejection> rejection(const Vemba& item) const;
    QList<BlockedItem> blockedItems() const;

    // True when the blob file is on this device afterwards (downloads need sync); a
    // missing blob is downloaded and awaited, one whose download runs already answers false.
    bool ensureBlob(const Vemba& item);
    // Starts the download of a missing blob without waiting: true only when it is here now.
    bool startBlobFetch(const Vemba& item);
    // ensureBlob that also waits for a download already running: for the clipboard, which
    // must get the bytes or fail.
    bool awaitBlob(const Vemba& item);
    std::optional<QByteArray> blobBytes(const Vemba& item);
    // The blob's download is on its way.
    bool blobDownloading(const QString& key) const { return m_downloading.contains(key); }
    // The sync server answered that it holds no such blob: no device gave it (back) to it.
    bool blobGone(const QString& key) const { return m_blobsGone.contains(key); }

    bool canShare() const;
    // Share links (desk_sync_share.cpp).
    QCoro::Task<ShareLink> createShare(Vemba item, bool oneTime, std::chrono::seconds ttl);

    // --- moving data (desk_sync_push.cpp, desk_sync_pull.cpp, desk_sync_blobs.cpp, desk_sync_loop.cpp) ---
    // One flush of the queue; a store error is passed on.
    QCoro::Task<> flushPending();
    // One pull of items, tombstones and analysis records; never throws.
    QCoro::Task<> pullRemote();
    // Refresh the session when due, flush, pull.
    QCoro::Task<> syncCycle();
    // The user's "Sync now": the cycle with the busy flag; rethrows its failure.
    QCoro::Task<> runSyncNow();
    // Downloads a missing blob and waits for it; true when the file is here afterwards.
    QCoro::Task<bool> fetchBlob(Vemba item);
    QCoro::Task<int> redownloadBlobs();
    qint64 clearLocalBlobCache();
    // Starts the socket and (re)starts the periodic cycle with the period for its state.
    void startSyncLoop();
    void stopSyncLoop();
    qint64 pollIntervalMs() const;
    // The first sync of a bind: pull, then (same account) queue every row that is not
    // held, then flush; a failure is logged and leaves the device offline.
    // `wentBack`: the server was found to have gone back (emptied or restored from an older
    // copy): the files this device holds go up again whatever the server's rows say, and
    // every deletion it knows of is sent again.
    QCoro::Task<> firstSyncAfterBind(bool same, bool wentBack = false);
    // Claims of analysis work; `done` gets the granted uids, or nothing when no claim
    // could be made (every candidate then counts as granted).
    void claimAiWork(const QList<Vemba>& candidates, int level, std::function<void(std::optional<QSet<QString>>)> done);
    void releaseAiWork(const QSet<QString>& uids);

    bool online() const { return m_online; }
    // Why sync does not go through, in the user's words ("Couldn't sync. Could not reach
    // 127.0.0.1: Connection refused."), while it keeps this device offline; nothing once
    // a sync went through again.
    std::optional<QString> failure() const
    {
        if (m_halted)
            return m_halted;
        return m_online ? std::nullopt : m_failure;
    }
    // Sync stopped for good on this connection, for this reason (the server holds another
    // vault's key record): nothing is sent or pulled until the server holds this vault's
    // record again.
    const std::optional<QString>& halted() const { return m_halted; }
    // That failure is that the server gave no answer at all (the popup's chip then reads
    // "Offline"); any other failure comes from an answer, a refusal or an error.
    bool failureUnanswered() const { return !m_halted && failure() && m_failureUnanswered; }
    // The account's session was refused (the sync server or the account service no longer
    // takes it): only signing in again brings sync back.
    bool signInExpired() const { return m_accountSession && failure() && m_signInExpired; }
    bool emailUnverified() const { return m_emailUnverified; }
    bool flushing() const { return m_flushing; }
    // The first sync after a bind has not finished yet.
    bool firstSyncRunning() const { return m_firstSyncs > 0; }
    bool pulling() const { return m_pulling; }
    // Whether the server may have gone back (after a drop, at start) and has not been
    // looked at since; and, found gone back, what this device holds has not gone up again.
    bool keyRecordCheckDue() const { return m_keyRecordCheckDue; }
    bool resendDue() const { return m_resendDue; }
    const SyncCursors& cursors() const { return m_cursors; }
    // Pulled envelopes that were malformed and passed over, since start.
    int skippedEnvelopes() const { return m_skippedEnvelopes; }
    void loadCursors();
    bool saveCursors() const;
    SyncSocket* socket() const { return m_socket.get(); }
    // Tests hand in a pause that does not sleep between tries of a blob part.
    void setRetryPause(RetryPause pause) { m_retryPause = std::move(pause); }

    // The outcome of one queued operation.
    enum class OutboundKind { sent, retry, skip, rejected };
    struct Outbound {
        OutboundKind kind = OutboundKind::sent;
        int status = 0;
    };

  private:
    // Push steps (desk_sync_push.cpp).
    // One batch of up to 100 operations: whether any was sent or refused, and whether the
    // batch was full and went through (more is probably waiting).
    struct BatchResult {
        bool moved = false;
        bool more = false;
    };
    // `width`: requests in flight, grown while everything goes through.
    QCoro::Task<BatchResult> flushBatch(qsizetype& width);
    QCoro::Task<Outbound> pushVemba(Vemba item);
    QCoro::Task<Outbound> deleteRemote(QString uid, qint64 queuedAt);
    // The blob step of a push: nothing to go on with the item, or the push's outcome.
    QCoro::Task<std::optional<Outbound>> uploadBlobOf(Vemba item);
    QCoro::Task<> pushAiRecords();
    void convergeAiRecords();
    void setUploadProgress(const QString& uid, std::optional<double> fraction);
    // Pull steps (desk_sync_pull.cpp).
    QCoro::Task<bool> pullItems();
    QCoro::Task<bool> pullTombstones();
    QCoro::Task<bool> pullAiRecords();
    // The pages each stream of a pull may read: all of PullPages' allowance, except after a
    // pull whose pages did not end, when it follows the backoff.
    int pullPageBudget() const;
    // Takes the next page's cursor of a stream that has read `read` pages; throws when the
    // cursor repeats or the budget is spent, the latter marking the pull as cut short.
    void nextPullPage(PullPages& pages, int& read, int budget, const QString& cursor);
    bool applyTombstone(const QString& uid);
    // One change the server held when this device last pushed or pulled: an item, or a
    // deletion.
    struct MarkItem {
        QString uid;
        QString nonce;        // the seal the server held
        qint64 updatedAt = 0; // that copy's time
        qint64 since = 0;     // the page query that brings it back
        bool deleted = false; // the server held the item's deletion
    };
    // Several marks: one deleted since by another device still leaves others to tell by.
    static constexpr qsizetype kMarkItems = 8;
    // `seal`: the nonce and plain fields of the copy the server holds.
    static MarkItem markItem(const QString& uid, const std::pair<QString, QString>& seal, qint64 since);
    // The newest of these and of the marks before them become the marks.
    void noteServerMarks(const QList<MarkItem>& seen);
    // Whether the server still holds what the marks say it held: gone when an item is
    // missing without a deletion or was sealed anew without being newer, or a deletion is
    // missing; held when an item is there under the same seal or a deletion is there, and
    // nothing is gone. When every item was deleted since, nothing tells, and that counts as
    // gone (the cost is a resend).
    enum class MarkCheck { held, gone, unknown };
    QCoro::Task<MarkCheck> markStillOnServer();
    // A page's request: the idle limit of every request and the overall one of a page.
    QCoro::Task<HttpAnswer> fetchPage(QUrl url);
    // A failed pull is tried again after 1, 2, 4, ... s, at most 30 s apart, as a failed
    // refresh is; a good one ends the wait. One that met an answer over its cap waits
    // longer (oversizedRetryDelay), complete or not.
    void notePullEnd(bool complete);
    // The pull of the cycle, a nudge or a reconnect: nothing while a failed one waits out
    // its backoff.
    QCoro::Task<> pullWhenDue();
    bool applyAiRecord(const AiRecord& record);
    bool applyPendingAiRecords();
    // Loop steps (desk_sync_loop.cpp).
    // One cycle now, without waiting; a failure reaches the log.
    void startCycle();
    QCoro::Task<> maybeRefresh();
    QCoro::Task<> refreshAccess();
    void ensureSocket();
    void restartPollTimer();
    void onWake();
    // The socket is back: pull, then flush what waited.
    QCoro::Task<> cycleOnReconnect();
    // One awaited cycle, then the loop; nothing when the resume left sync off.
    QCoro::Task<> firstCycleAfterResume();
    // Blob steps (desk_sync_blobs.cpp).
    void prefetchPhotos();
    std::optional<QString> blobFileOf(const Vemba& item) const;
    // The overall limit of a push or blob transfer of `bytes`, on the controller's timers.
    TotalLimit transferLimit(qint64 bytes) const;
    // A blob download that failed is started again by the prefetch and the analysis only
    // after 1, 2, 4, ... s, at most 30 s apart; a screen that needs the bytes asks at once.
    bool blobFetchDue(const QString& key) const;
    void noteBlobFetchEnd(const QString& key, bool landed);
    SyncFrame frame() const;
    // A step of sync failed and left this device offline, for the reason given.
    void noteFailure(QString why, bool unanswered = false);
    void noteSignInExpired();
    // Renewing the account's sign-in failed with this text.
    void noteRefreshFailure(const QString& failure);
    // A request of sync to the server went unanswered or was refused.
    void noteFailedRequest(const QUrl& url, const HttpAnswer& answer);
    // A push's answer ran past its cap: said, and no push goes before the wait is out.
    void notePushTooLarge(const QUrl& url, const HttpAnswer& answer);
    // Whether pushes may go: not while the wait after an answer over its cap runs.
    bool pushDue() const;
    // False while an account session waits for its first access token (the resume could
    // not reach the account service): requests would only be refused.
    bool haveSession() const { return !m_accountSession || (m_accessToken && !m_accessToken->isEmpty()); }
    // True while the owner lives and sync is on with the store open.
    bool stillOn(const std::weak_ptr<int>& alive) const;

    // Connect steps (desk_sync_connect.cpp).
    // The server's key record, looked at again when this device comes back to the server: a
    // server that answers it has none lost its data. This device's copy of the record goes
    // back (create-only, so a record another device put meanwhile stays), and whatever this
    // device holds goes out again. True when it found the server empty and sent everything
    // again; an answer that tells nothing leaves the check due for the next cycle.
    QCoro::Task<bool> keyRecordCheckWhenDue();
    // The server lost its data: this device starts over with it as after a first connect
    // (the pull from the beginning, every file here to upload again). The cursor's last pull
    // goes too, which makes the resume run the first sync again.
    void forgetServerProgress();
    // The server holds another vault's key record than this device's key opens.
    void haltSync(const QString& why);
    // haltSync when the answered key record is another vault's (by its fingerprint).
    bool haltOnAnotherVault(const HttpAnswer& got);
    // This device's vault key and its copy of the key record (when kept), for an account
    // that came back empty to get back.
    struct KeptVault {
        QByteArray masterKey;
        std::optional<Json> record;
    };
    // The vault bound here, for a sign-in again to the same account (the same e-mail on the
    // same service); none for another account, which never gets this vault's key.
    std::optional<KeptVault> keptVaultFor(const std::optional<QString>& email);
    // Whether this device's copy of the record is there and wraps the key it holds.
    static bool wholeVault(const std::optional<KeptVault>& kept);
    QCoro::Task<QByteArray> keyRecordStep(QString base, QString token, QString passphrase, bool allowCreate,
                                          bool account, std::optional<KeptVault> kept = std::nullopt);
    void bindSupabaseSession(const QString& base, const SupabaseSession& session, const QByteArray& masterKey);
    // Stores and reads the key back. A connect removes what it half wrote on failure; the
    // resume never deletes (a keychain that fails now must not cost the stored secrets).
    bool storeSyncSecrets(const QString& scope, const QString& token, const QByteArray& masterKey,
                          bool removeOnFailure = true);
    void deleteLegacyKeyFile();
    void setSyncedAccount(const QString& accountKey);
    QCoro::Task<> resumeAccount(SyncConfig config, QString scope);
    // The resume found the keyring locked or silent: the user is told, and it is tried again.
    void noteKeyringLocked();
    std::optional<QString> scopeFromConfig() const;
    // An answer on network(): one from the sync server is a sample of its time.
    void heardFromServer(const QUrl& url, const QByteArray& date, qint64 elapsedMs);
    // Queues again the operations kept for these accounts when their rows were held (all
    // accounts when none are named) and forgets them.
    void requeueHeld(const std::optional<QStringList>& accountKeys);
    // Pulled items are the bound account's: their rows come back from being held.
    void releasePulledHeld(const QList<Vemba>& pulled);
    // The pages of one pull are written as one transaction (VembaDb::BulkWrites), opened by
    // the first page written: a commit per page wrote the full-text tables' rows out as a
    // segment each and merged them again and again. Ended with the pull, committed when
    // every page went in whole; a store failure part way keeps none of them, and a pull cut
    // off before its end saved no cursor, so the next one fetches them again.
    class PullWrites {
      public:
        explicit PullWrites(DeskSync& sync) : m_sync(sync), m_alive(sync.m_alive) {}
        ~PullWrites();
        PullWrites(const PullWrites&) = delete;
        PullWrites& operator=(const PullWrites&) = delete;
        // Throws StoreError when the pages could not be kept.
        void commit();

      private:
        DeskSync& m_sync;
        std::weak_ptr<int> m_alive;
    };
    // A page's items merged into the store, inside the pull's PullWrites.
    RemoteMerge mergePulledPage(const QList<Vemba>& opened);
    std::unique_ptr<VembaDb::BulkWrites> m_pullWrites;

    LocalDeskRepo& m_desk;
    // Coroutines check it after every wait: the controller may be gone by then.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::unique_ptr<QNetworkAccessManager> m_nam;
    std::unique_ptr<HttpPipeline> m_pipeline;
    std::unique_ptr<SecureKeyStore> m_ownKeys;
    SecureKeyStore* m_keys = nullptr;
    QString m_hostedApiBase;
    AccountServiceConfig m_accountConfig;
    bool m_accountSession = false;
    bool m_selfHost = false;
    std::optional<QString> m_refreshToken;
    qint64 m_accessExpiresAt = 0;
    std::optional<QString> m_email;
    std::optional<QString> m_userId;
    std::optional<QString> m_credentialScope;
    bool m_vaultJustCreated = false;
    bool m_vaultCarried = false; // the connect took this device's vault back to its emptied account
    int m_requestTimeoutMs = 30'000;
    qint64 m_pageTimeLimitMs = 300'000;
    qint64 m_transferTimeLimitMs = 0;
    std::optional<QByteArray> m_masterKey;
    std::optional<QString> m_deviceId;
    std::optional<QString> m_serverBase;
    std::optional<QString> m_accessToken;
    QSet<QString> m_uploadedBlobKeys;
    QHash<QString, double> m_uploadProgress; // uid -> 0..1 for uploads in flight
    int m_heldCount = 0;
    bool m_busy = false;
    // The key record is to be looked at on the server (the resume, the socket back after a
    // drop, a check that got no telling answer).
    bool m_keyRecordCheckDue = false;
    bool m_resendDue = false; // the server came back empty: the first sync runs again
    struct ServerMark {
        QString scope;              // the connection it was taken on
        QList<MarkItem> items;      // newest last; none: no mark yet
        bool recordMissing = false; // the server's key record was found missing, and acted on
    };
    ServerMark m_mark;
    std::optional<QString> m_halted;
    QSet<QString> m_blobsGone;  // blob keys the server answered it does not hold
    bool m_socketWasUp = false; // the socket opened since the loop started
    // Moving data.
    bool m_online = false;
    std::optional<QString> m_failure; // the last failure of sync; cleared by a complete pull
    bool m_failureUnanswered = false;
    // The wait before the next resume after a locked keyring; 0 before the first.
    qint64 m_keyringRetryMs = 0;
    bool m_signInExpired = false; // the failure is a refused session
    bool m_emailUnverified = false;
    bool m_flushing = false;
    bool m_pulling = false;
    bool m_pullAgain = false;  // a nudge came during a pull
    bool m_flushAgain = false; // a change was queued during a flush
    bool m_pulledChanged = false;
    int m_firstSyncs = 0;                       // first syncs after a bind still running
    int m_pullRequeued = 0;                     // pushes queued again by this pull's merge
    std::optional<QSet<QString>> m_pullMatched; // while set, uids pulled as stored here
    int m_skippedEnvelopes = 0;
    // The seals of this device's item pushes that the store does not hold yet: uid ->
    // (nonce, plain fields). A pull checks what comes back against them as against the
    // seals it pulled before, so a server cannot change an item it was given without a
    // new seal, even before the push's verdict is written.
    QHash<QString, std::pair<QString, QString>> m_sentSeals;
    bool m_refreshing = false;
    qint64 m_refreshBackoffMs = 0; // delay after the last failed refresh; 0 after a good one
    qint64 m_refreshRetryAtMs = 0; // no refresh before this time
    qint64 m_pullBackoffMs = 0;    // delay after the last failed pull; 0 after a good one
    qint64 m_pullRetryAtMs = 0;    // no pull before this time
    bool m_pullTooLarge = false;   // an answer of this pull ran past its cap
    bool m_pullCutShort = false;   // this pull's pages did not end within its budget
    bool m_pullPagesEndless = false; // nor did those of the last pull that told
    SyncCursors m_cursors;
    QSet<QString> m_downloading;
    struct Backoff {
        qint64 delayMs = 0;
        qint64 retryAtMs = 0;
    };
    QHash<QString, Backoff> m_blobBackoff; // blob key -> the wait after its failed download
    Backoff m_pushTooLarge;                // the wait after a push answer over its cap
    qint64 m_lastProgressNoticeMs = 0;
    std::optional<quint64> m_pollTimer;
    std::unique_ptr<SyncSocket> m_socket;
    RetryPause m_retryPause;
    ServerClock m_serverClock;
};

} // namespace vemba
