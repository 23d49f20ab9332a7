#pragma once

#include "model/vemba_repo.h"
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

class LocalDeskRepo;
class SecureKeyStore;
class VembaDb;
struct SyncConfig;

// The controller's vault, sync and account members. Sync is on exactly while the
// vault's master key is held: a connect (account session, recovery kit, paired key,
// self-hosted server) or the resume at start-up binds it, disconnect clears it. Moving
// data (push, pull, blobs, the loop) is not wired yet, so a connected controller binds,
// keeps its secrets in the keychain and answers its state.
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
    // No byte moving for this long ends a request of the connect and account calls.
    void setRequestTimeoutMs(int ms) { m_requestTimeoutMs = ms; }

    // --- connect ---
    QCoro::Task<> connectSupabaseSession(SupabaseSession session, QString passphrase, bool allowCreate);
    QCoro::Task<> connectSupabaseSessionWithKit(SupabaseSession session, QString kitText, QString newPassphrase);
    QCoro::Task<> connectSupabaseSessionWithMk(SupabaseSession session, QByteArray masterKey);
    QCoro::Task<> connectSelfHost(QString url, QString passphrase, std::optional<QString> enrollSecret);
    QCoro::Task<> connectSync(QString url, QString token, QString passphrase);
    // The resume at start-up; never throws, sync stays off on any failure.
    QCoro::Task<> resume();
    void disconnectSync();
    QCoro::Task<> changePassphrase(QString newPassphrase);
    QCoro::Task<> deleteAccount();
    QCoro::Task<> signOutEverywhere();
    QCoro::Task<> changeEmail(QString newEmail);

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

    // Blob keys known to be on the sync server ("uploaded.json").
    void loadUploaded();
    void saveUploaded() const;
    const QSet<QString>& uploadedBlobKeys() const { return m_uploadedBlobKeys; }
    // Makes the blob be uploaded again at the next sync; true when it was known.
    bool forgetUploadedBlob(const QString& key) { return m_uploadedBlobKeys.remove(key); }

    // Turns a settings file's merge-offer count into held rows, once.
    void migrateLegacyHoldback(VembaDb& db);
    int refreshHeldCount();
    int heldCount() const { return m_heldCount; }

    SyncState state() const;
    VembaSync vembaSync(const Vemba& item) const;
    std::optional<double> uploadFraction(const Vemba& item) const;
    std::optional<double> uploadingFraction() const;
    bool busy() const { return m_busy; }
    std::optional<QDateTime> lastSyncedAt() const { return m_lastSyncedAt; }
    int mergeOfferCount() const;

    void syncNow();
    void retrySync(const Vemba& item);
    void retryAllBlocked();
    std::optional<ItemRejection> rejection(const Vemba& item) const;
    QList<BlockedItem> blockedItems() const;

    // True when the blob file is on this device afterwards (downloads need sync).
    bool ensureBlob(const Vemba& item);
    std::optional<QByteArray> blobBytes(const Vemba& item);

    bool canShare() const;
    // Share links (desk_sync_share.cpp).
    QCoro::Task<ShareLink> createShare(Vemba item, bool oneTime, std::chrono::seconds ttl);

  private:
    // Connect steps (desk_sync_connect.cpp).
    QCoro::Task<QByteArray> keyRecordStep(QString base, QString token, QString passphrase, bool allowCreate,
                                          bool account);
    void bindSupabaseSession(const QString& base, const SupabaseSession& session, const QByteArray& masterKey);
    // Stores and reads the key back. A connect removes what it half wrote on failure; the
    // resume never deletes (a keychain that fails now must not cost the stored secrets).
    bool storeSyncSecrets(const QString& scope, const QString& token, const QByteArray& masterKey,
                          bool removeOnFailure = true);
    void deleteLegacyKeyFile();
    void setSyncedAccount(const QString& accountKey);
    QCoro::Task<> resumeAccount(SyncConfig config, QString scope);
    std::optional<QString> scopeFromConfig() const;

    LocalDeskRepo& m_desk;
    // Coroutines check it after every wait: the controller may be gone by then.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::unique_ptr<QNetworkAccessManager> m_nam;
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
    int m_requestTimeoutMs = 30'000;
    std::optional<QByteArray> m_masterKey;
    std::optional<QString> m_deviceId;
    std::optional<QString> m_serverBase;
    std::optional<QString> m_accessToken;
    QSet<QString> m_uploadedBlobKeys;
    QHash<QString, double> m_uploadProgress; // uid -> 0..1 for uploads in flight
    int m_heldCount = 0;
    bool m_busy = false;
    std::optional<QDateTime> m_lastSyncedAt;
};

} // namespace vemba
