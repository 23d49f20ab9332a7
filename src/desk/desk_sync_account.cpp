// The account switch of the desk controller: which account the local items belong to,
// holding them when another account is bound, and the merge offer that lets the user
// upload them into the new account, delete them or hide the offer.
//
// A switch must not lose what the earlier account has not received yet: the queued
// operations are kept with the held rows (in "held_queue.json", by account) before the
// queue is emptied, and go out again when that account is bound again or when the
// merge offer is accepted.

#include "desk/desk_sync.h"

#include "core/json.h"
#include "core/write_whole.h"
#include "desk/local_desk_repo.h"
#include "platform/bounded_read.h"
#include "store/vemba_db.h"

#include <QFile>
#include <QFileInfo>
#include <QtDebug>

namespace vemba {

namespace {

constexpr char kHeldQueueFile[] = "held_queue.json";
constexpr char kPreviousAccount[] = "previous-account";

// One entry per queued operation of an account left (a uid, "push" or "delete", the
// time), some 85 bytes written out. This holds three million of them: every item of a
// million-item history queued for a few accounts, in a file that still parses within a
// desktop's memory.
constexpr qint64 kMaxHeldQueueBytes = qint64(256) << 20;

struct HeldQueues {
    // False when the file is there but could not be taken whole (not a plain file, over
    // the bound, unreadable, not a JSON object): it is then left as it is, since writing
    // it anew would drop what it holds.
    bool readable = true;
    std::optional<QByteArray> bytes; // the file as it was, when there was one
    Json queues = Json::object();
};

HeldQueues readHeldQueues(const QString& path)
{
    HeldQueues out;
    if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink())
        return out;
    // A pipe under the name would hold up the switch, a link to an endless device would
    // fill memory.
    BoundedRead read = readFileBounded(path, kMaxHeldQueueBytes);
    if (read.result == BoundedRead::Result::ok) {
        auto parsed = parseJson(read.bytes);
        if (parsed && parsed->is_object()) {
            out.bytes = std::move(read.bytes);
            out.queues = std::move(*parsed);
            return out;
        }
    }
    out.readable = false;
    qWarning("The unsent changes kept for other accounts in %s could not be read%s; the file is left as it is",
             qUtf8Printable(path), read.result == BoundedRead::Result::tooLarge ? " (too large)" : "");
    return out;
}

bool writeHeldQueues(const QString& path, const Json& queues)
{
    if (queues.empty())
        return !QFile::exists(path) || QFile::remove(path);
    return saveWhole(path, dumpJsonBytes(queues));
}

} // namespace

DeskSync::HeldQueueStash DeskSync::stashQueueForSwitch(const QString& accountKey)
{
    HeldQueueStash stash;
    VembaDb* db = m_desk.m_db.get();
    const std::optional<QString> previous = m_desk.m_prefs.syncedAccount;
    if (!db || !previous || *previous == accountKey)
        return stash;
    // Unsent changes stay with the rows they belong to. Written before the bind changes
    // anything, so a failure here leaves the controller as it was.
    const QString path = m_desk.p(QString::fromLatin1(kHeldQueueFile));
    HeldQueues held = readHeldQueues(path);
    // What the file holds for the other accounts cannot be carried over: the switch waits.
    if (!held.readable)
        throw VembaError(QStringLiteral("Could not keep the unsent changes of the previous account."));
    stash.before = std::move(held.bytes);
    Json& queues = held.queues;
    Json& mine = queues[toStd(*previous)];
    if (!mine.is_array())
        mine = Json::array();
    for (const PendingOp& op : db->pendingOps(-1)) {
        Json entry = Json::object();
        entry["uid"] = toStd(op.uid);
        entry["op"] = toStd(op.op);
        entry["queued_at"] = op.queuedAt;
        mine.push_back(entry);
    }
    if (!writeHeldQueues(path, queues))
        throw VembaError(QStringLiteral("Could not keep the unsent changes of the previous account."));
    stash.written = true;
    return stash;
}

void DeskSync::unstashQueue(const HeldQueueStash& stash)
{
    if (!stash.written)
        return;
    const QString path = m_desk.p(QString::fromLatin1(kHeldQueueFile));
    if (!stash.before) {
        QFile::remove(path);
        return;
    }
    if (QString why; !saveWhole(path, *stash.before, &why))
        qWarning("The unsent changes kept for other accounts were not put back: %s", qUtf8Printable(why));
}

bool DeskSync::prepareBind(const QString& accountKey)
{
    VembaDb* db = m_desk.m_db.get();
    const std::optional<QString> previous = m_desk.m_prefs.syncedAccount;
    const bool switched = previous && *previous != accountKey;
    if (switched && db) {
        // The delta streams start over for the new account. Files that cannot take the
        // fresh state go: what they kept belongs to the account being left, and a start
        // without them begins afresh as well.
        m_cursors = SyncCursors{};
        if (!saveCursors())
            QFile::remove(m_desk.p(QStringLiteral("cursor.txt")));
        m_uploadedBlobKeys.clear();
        if (!saveUploaded())
            QFile::remove(m_desk.p(QStringLiteral("uploaded.json")));
        // The queue was kept with the held rows by stashQueueForSwitch.
        db->clearAllPendingSync();
        db->holdAll(*previous);
        m_desk.m_prefs.mergeOfferDismissed = false;
        m_desk.m_lastText.reset();
        m_desk.m_lastBinaryHash.reset();
        m_desk.m_lastBinaryUid.reset();
    }
    int released = 0;
    if (db && accountKey != QLatin1String(kPreviousAccount)) {
        released = db->releaseHeld(accountKey);
        requeueHeld(QStringList{accountKey});
    }
    m_desk.m_prefs.syncedAccount = accountKey;
    refreshHeldCount();
    m_desk.savePrefs();
    if (switched || released > 0) {
        m_desk.m_pinned.reset();
        m_desk.refreshWindow();
        m_desk.notify();
    }
    return !switched;
}

void DeskSync::requeueHeld(const std::optional<QStringList>& accountKeys)
{
    VembaDb* db = m_desk.m_db.get();
    if (!db)
        return;
    const QString path = m_desk.p(QString::fromLatin1(kHeldQueueFile));
    const HeldQueues held = readHeldQueues(path);
    // The operations stay in the file for a later bind that can read it.
    if (!held.readable)
        return;
    const Json& queues = held.queues;
    Json kept = Json::object();
    for (auto it = queues.begin(); it != queues.end(); ++it) {
        const QString holder = fromStd(it.key());
        if (accountKeys && !accountKeys->contains(holder)) {
            kept[it.key()] = it.value();
            continue;
        }
        if (!it.value().is_array())
            continue;
        for (const Json& entry : it.value()) {
            const QString uid = jsonString(entry, "uid").value_or(QString());
            const QString op = jsonString(entry, "op").value_or(QString());
            const qint64 at = jsonInt(entry, "queued_at").value_or(0);
            // A push of a row deleted here since has nothing left to send.
            if (uid.isEmpty() || (op == QLatin1String(kOpPush) && !db->updatedAtOf(uid)))
                continue;
            if (op == QLatin1String(kOpPush) || op == QLatin1String(kOpDelete))
                db->queueOpInTxn(uid, op, at);
        }
    }
    writeHeldQueues(path, kept);
}

void DeskSync::releasePulledHeld(const QList<Vemba>& pulled)
{
    // A row is held for the account it was last bound to, but an item can belong to
    // several: one uploaded into another account with the merge offer is still on the
    // server of the account it came from. What the bound account's server sends is that
    // account's, so it shows, whichever account the row was held for; the merge has
    // already kept the newer copy. Rows held for an account whose server does not have
    // them stay held.
    QStringList uids;
    uids.reserve(pulled.size());
    for (const Vemba& v : pulled)
        uids << v.uid;
    if (!m_desk.m_db || m_desk.m_db->releaseHeldUids(uids) == 0)
        return;
    m_pulledChanged = true;
    m_desk.m_pinned.reset();
    refreshHeldCount();
}

void DeskSync::initialSync(bool same)
{
    if (!m_desk.m_db || !syncEnabled())
        return;
    loadCursors();
    startSyncLoop();
    // Every row of the same account goes out again after the first pull, so nothing the
    // server missed stays behind.
    firstSyncAfterBind(same).then([] {}, [](const std::exception&) {});
}

void DeskSync::acceptMergeOffer()
{
    VembaDb* db = m_desk.m_db.get();
    if (!db || !syncEnabled() || db->countHeld() == 0)
        return;
    db->releaseAllHeld();
    requeueHeld(std::nullopt);
    db->queuePushOfAllNotHeld();
    m_desk.m_prefs.mergeOfferDismissed = false;
    refreshHeldCount();
    m_desk.savePrefs();
    m_desk.refreshWindow();
    m_desk.notify();
    kickSync();
}

int DeskSync::deleteMergeOffer()
{
    VembaDb* db = m_desk.m_db.get();
    if (!db)
        return 0;
    const QList<BlobRow> held = db->heldRows();
    if (held.isEmpty())
        return 0;
    QStringList uids;
    for (const BlobRow& row : held)
        uids << row.uid;
    // Deleted here only: the server of their account is not told.
    m_desk.removeItems(uids);
    m_desk.m_prefs.mergeOfferDismissed = false;
    refreshHeldCount();
    m_desk.savePrefs();
    m_desk.refreshWindow();
    m_desk.notify();
    return int(uids.size());
}

void DeskSync::dismissMergeOffer()
{
    if (m_desk.m_prefs.mergeOfferDismissed || m_heldCount == 0)
        return;
    m_desk.m_prefs.mergeOfferDismissed = true;
    m_desk.savePrefs();
    m_desk.notify();
}

} // namespace vemba
