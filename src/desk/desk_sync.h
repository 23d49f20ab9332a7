#pragma once

#include "model/vemba_repo.h"

#include <QByteArray>
#include <QDateTime>
#include <QPair>
#include <QSet>
#include <QString>
#include <chrono>
#include <optional>

namespace vemba {

class LocalDeskRepo;
class VembaDb;

// The controller's vault, sync and account members. Sync is on exactly while the
// vault's master key is held; until the sync work connects this part (resume, sign-in,
// pairing) the key is never set, so every member answers as sync-off: nothing queued,
// every item synced, blobs only from this device, no share links.
class DeskSync {
  public:
    explicit DeskSync(LocalDeskRepo& desk);

    bool syncEnabled() const { return m_masterKey.has_value(); }
    // Held by the connect operations, the sync resume and pairing; cleared by turning
    // sync off.
    void holdMasterKey(std::optional<QByteArray> key) { m_masterKey = std::move(key); }

    // Resumes sync from the stored connection; the shell calls it after load().
    // Filled in by the sync work: there is no stored connection to resume yet.
    void tryAutoConnect();
    // Reads this installation's device id from the keychain. Filled in by the sync work.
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
    ShareLink createShare(const Vemba& item, bool oneTime, std::chrono::seconds ttl);

  private:
    LocalDeskRepo& m_desk;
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
