#pragma once

#include "core/error.h"
#include "model/query_types.h"
#include "model/reminder.h"
#include "model/tag_frequencies.h"
#include "model/vemba.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vemba {

class PlatformBridge;

// One item's sync state: nothing pending, an operation queued, refused by the server.
enum class VembaSync { synced, syncing, blocked };
// The repository's overall sync state; quotaFull means the server refused some items.
enum class SyncKind { synced, pending, offline, quotaFull };
enum class AttachmentEditResult { ok, tooLarge, bundleUnavailable, unsupported };

struct SyncState {
    SyncKind kind = SyncKind::synced;
    // Items waiting to be sent (pending) or refused (quotaFull); 0 otherwise.
    int count = 0;

    static const SyncState& synced();
    static const SyncState& offline();
    bool operator==(const SyncState&) const = default;
};

struct ShareLink {
    QString url; // the server's link, "#" and the key fragment
    qint64 expiresAt = 0;
    bool oneTime = false;
};

// A share failure; the message is shown to the user unchanged.
class ShareException : public VembaError {
  public:
    using VembaError::VembaError;
};

// The newest refusal of one item's sync operation.
struct ItemRejection {
    qint64 rejectedAt = 0;
    int status = 0;
};

struct BlockedItem {
    qint64 rejectedAt = 0;
    Vemba vemba;
    int status = 0;
};

// A file the user attaches to a note.
struct FileToAttach {
    QString name;
    std::optional<QString> mime;
    QByteArray bytes;
};

// The contract between the screens that show and edit items and a data source (the
// desk controller, the in-memory demo repository, the server-backed one). The screens
// hold a VembaRepo and never know which implementation answers. Change notification
// is the implementation's: the desk controller is a QObject with a changed() signal.
//
// Operations that are asynchronous in nature but quick and local answer at once;
// setQuery is the one whose effect may complete later (a re-rank), observers hear of it.
class VembaRepo {
  public:
    virtual ~VembaRepo() = default;

    // --- query ---
    // Prepares the repository before first use; throws when the store cannot be opened.
    virtual void load() = 0;
    // The current page of the current query, in result order (a copy).
    virtual QList<Vemba> visible() const = 0;
    virtual int matchCount() const = 0;
    virtual bool hasMore() const = 0;
    // Makes this the current query and resets the page to 50 matches. from/to are epoch
    // seconds, from inclusive, to exclusive.
    virtual void setQuery(const QString& query, Scope scope, std::optional<qint64> from, std::optional<qint64> to,
                          SortMode sort) = 0;
    // The query that setQuery will most likely get next (the popup's typing pause is
    // running): a repository whose reads take time may start on its page now. Changes
    // nothing that is shown.
    virtual void queryAhead(const QString& /*query*/, Scope, std::optional<qint64> /*from*/,
                            std::optional<qint64> /*to*/, SortMode)
    {
    }
    // Grows the page by 50 matches when more exist.
    virtual void loadMore() = 0;
    // Runs `settled` once visible() answers the current query: at once when it already
    // does, else when the page still being read elsewhere has arrived, without waiting
    // for it here. A pick must come from the query the user typed. Never runs once the
    // repository is gone.
    virtual void settleWindow(std::function<void()> settled) { settled(); }
    // As settleWindow, and once the counts the window shows beside the list (those still
    // being read elsewhere) have arrived too: a window brought up then draws them in its
    // first frame. Never runs once the repository is gone.
    virtual void settleShown(std::function<void()> settled) { settleWindow(std::move(settled)); }

    // --- items ---
    virtual void promote(const Vemba& item, bool promoted) = 0;
    virtual void deleteItem(const Vemba& item) = 0;
    // The blob bytes, read just before an undoable delete.
    virtual std::optional<QByteArray> snapshotBlob(const Vemba& item);
    virtual void restore(const Vemba& item, const std::optional<QByteArray>& blob) = 0;
    // An absent named value keeps the stored one.
    virtual void updateMeta(const Vemba& item, const QStringList& userTags, const std::optional<QString>& title,
                            const std::optional<QString>& note, const std::optional<QStringList>& tags,
                            const std::optional<QString>& content) = 0;
    virtual AttachmentEditResult updateAttachments(const Vemba& item, const QList<FileToAttach>& added,
                                                   const QSet<QString>& removedIds);
    virtual bool supportsAttachmentEdits() const { return false; }
    // False when nothing was saved.
    virtual bool createNote(const QString& content, const QList<FileToAttach>& files, bool toVault,
                            const std::optional<QString>& title, const QStringList& userTags);
    // The text that stands for the item: its whole content, else its file name. Not
    // overridable.
    std::optional<QString> textOf(const Vemba& item) const;
    // The item with its whole text: a list row cut short (contentCut) is read again; any
    // other record is answered as it is.
    Vemba whole(const Vemba& item) const;
    // The text local analysis took out of the item (recognised in a photo, read from a
    // document), when a result is kept for it.
    virtual std::optional<QString> extractedTextOf(const Vemba& item) const;
    // The paste road.
    virtual void putOnClipboard(const Vemba& item) = 0;
    // Writes through the sensitive clipboard write and falls back to the ordinary one.
    // `sensitive`: the text is a secret item's, which the desk controller clears from the
    // clipboard a while later when the user asks for that.
    virtual void putTextOnClipboard(const QString& text, bool sensitive);

    // --- blobs ---
    virtual bool ensureBlob(const Vemba& item) = 0;
    virtual std::optional<QByteArray> blobBytes(const Vemba& item) = 0;
    virtual std::optional<QString> localImagePath(const Vemba& item) = 0;
    // Never fetches.
    virtual std::optional<QString> cachedBlobPath(const Vemba& item) const;
    virtual std::optional<QString> attachmentPath(const Vemba& item, const QString& id) const;
    virtual std::optional<QString> saveDir() const { return std::nullopt; }
    virtual qint64 maxItemBytes() const { return 104'857'600; }

    // --- tags ---
    virtual TagFrequencies tagFrequencies(bool vaultOnly = false) const = 0;
    // The counts as last read, for a screen that follows them while it is open: where the
    // store changed since, they are read again in the background, and their arrival is
    // announced as a change. Read at once the first time, and where nothing reads in the
    // background.
    virtual TagFrequencies followTagFrequencies(bool vaultOnly) const { return tagFrequencies(vaultOnly); }
    // Tags with no item are left out.
    virtual QMap<QString, int> tagCounts(const QStringList& tags, bool vaultOnly) const = 0;
    // True while the last tagCounts answered counts that still stand in for ones being
    // worked out; their arrival is announced as a change.
    virtual bool tagCountsPending() const { return false; }
    // True once the store changed since the last tagCounts answered: asked again, they are
    // read again.
    virtual bool tagCountsStale() const { return false; }
    virtual int renameTag(const QString& from, const QString& to, bool user) = 0;
    virtual int deleteTag(const QString& tag, bool user) = 0;
    virtual void addCustomTag(const QString& name) = 0;
    virtual QSet<QString> provisionalTags() const { return {}; }
    virtual QSet<QString> analyzingUids() const { return {}; }

    // --- sync ---
    virtual SyncState sync() const = 0;
    virtual VembaSync vembaSync(const Vemba& item) const = 0;
    virtual std::optional<double> uploadFraction(const Vemba& item) const;
    virtual std::optional<double> uploadingFraction() const { return std::nullopt; }
    virtual bool syncEnabled() const { return false; }
    virtual bool syncBusy() const { return false; }
    virtual std::optional<QDateTime> lastSyncedAt() const { return std::nullopt; }
    // Why sync does not go through now, in the user's words; nothing while it does.
    virtual std::optional<QString> syncFailure() const { return std::nullopt; }
    // That failure is that the server gave no answer at all; any other one came with an
    // answer (an error, a refusal) and is not a matter of being offline.
    virtual bool syncUnreachable() const { return false; }
    virtual int mergeOfferCount() const { return 0; }
    virtual void syncNow() {}
    virtual void retrySync(const Vemba& item);
    virtual void retryAllBlocked() {}
    virtual std::optional<ItemRejection> syncRejection(const Vemba& item) const;
    virtual QList<BlockedItem> blockedItems() const { return {}; }

    // --- reminders ---
    virtual bool reminders() const { return false; }
    // Unfired reminders of the item, earliest first.
    virtual QList<Reminder> remindersFor(const QString& uid) const;
    // `at` is epoch milliseconds; answers the new reminder's id.
    virtual std::optional<qint64> addReminder(const QString& uid, qint64 at);
    virtual void clearReminder(qint64 id);

    // --- share ---
    virtual bool canShare() const { return false; }
    // A link takes a request to the server, so the answer comes later. Fails with
    // ShareException carrying the text to show; other failures (no answer at all) are
    // passed on as they are.
    virtual QCoro::Task<ShareLink> createShare(Vemba item, bool oneTime, std::chrono::seconds ttl) = 0;

    // --- interface flags ---
    virtual bool coachMarksSeen() const { return true; }
    virtual void markCoachMarksSeen() {}
    virtual bool promotionSound() const { return false; }
    virtual bool multiCombine() const { return false; }

  protected:
    // The clipboard the default putTextOnClipboard writes through; none by default.
    virtual PlatformBridge* clipboardBridge() const { return nullptr; }
    // The stored item itself, for a list row whose text was cut short; nothing when it
    // is gone or the repository keeps whole records anyway.
    virtual std::optional<Vemba> storedItem(const QString& uid) const;
};

} // namespace vemba
