/*
 * Holds the controller's local side of sync: the request address and headers, the two JSON files
 * that outlive a run, and the answers about pending, refused and uploading items. Loading fills
 * the in-memory set of uploaded keys and the server marks; a change to either is written back at
 * once as a whole file. Status queries combine the store's counts with flags and fractions kept in
 * memory, and change nothing. Retries put refused operations back in the store's queue and then
 * start a flush through kickSync, which returns without waiting for it.
 */
#include "desk/desk_sync.h"

#include "core/error.h"
#include "core/write_whole.h"
#include "desk/local_desk_repo.h"
#include "platform/bounded_read.h"
#include "store/vemba_db.h"
#include "sync/http_pipeline.h"
#include "sync/sync_log.h"
#include "sync/sync_socket.h"
#include "vault/secure_key_store.h"

#include <QFile>
#include <QNetworkAccessManager>

namespace vemba {

namespace {
// Widened before the shift, so 256 << 20 = 268,435,456 is computed in 64 bits.
constexpr qint64 kMaxUploadedFileBytes = qint64(256) << 20;
constexpr qint64 kMaxMarkFileBytes = 16384;
} // namespace

// The built-in address applies only while VEMBA_API_URL is unset; a variable set to an empty text
// gives an empty base. The controller is kept by reference and must outlive this object.
DeskSync::DeskSync(LocalDeskRepo& desk)
    : m_desk(desk), m_hostedApiBase(qEnvironmentVariable("VEMBA_API_URL", QStringLiteral("https://api.vemba.app"))),
      m_accountConfig(AccountServiceConfig::defaults()), m_serverClock(desk.m_clock)
{
}

// Notifies before the flush starts, so listeners can show the change as pending. A failed flush
// reaches only the log.
void DeskSync::kickSync()
{
    // The pushes a controller that is going queued wait in the store for the next start.
    if (!syncEnabled() || !m_desk.m_db || m_desk.m_closing)
        return;
    m_desk.notify();
    flushPending().then(
        [] {},
        [](const std::exception& e) { syncLog(QStringLiteral("sync cycle error: ") + QString::fromUtf8(e.what())); });
}

// The file is rewritten only when the key was in the set; an unknown key costs no write.
bool DeskSync::forgetUploadedBlob(const QString& key)
{
    if (!m_uploadedBlobKeys.remove(key))
        return false;
    saveUploaded();
    return true;
}

std::optional<QDateTime> DeskSync::lastSyncedAt() const
{
    // A last pull time of 0 means no pull has completed yet; other values are seconds since the
    // epoch.
    if (m_cursors.lastPullAt == 0)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(m_cursors.lastPullAt);
}

QString DeskSync::url(const QString& path) const
{
    if (!m_serverBase)
        throw VembaError(QStringLiteral("No sync server is connected."));
    QString base = *m_serverBase;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + path;
}

QList<QPair<QString, QString>> DeskSync::headers() const
{
    QList<QPair<QString, QString>> out;
    // Sent even without a token, then as "Bearer " with nothing after it; callers that need a
    // session must check for one first.
    out << qMakePair(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + m_accessToken.value_or(QString()));
    if (m_deviceId && !m_deviceId->isEmpty())
        out << qMakePair(QStringLiteral("X-Vemba-Device"), *m_deviceId);
    if (const auto& version = m_desk.appVersion(); version && !version->isEmpty())
        out << qMakePair(QStringLiteral("X-Vemba-App-Version"), *version);
    return out;
}

// Keys are added to the set, not swapped for it. A missing, oversized or unparsable file leaves
// the set as it was, which costs at most repeated uploads.
void DeskSync::loadUploaded()
{
    // A plain file only, of at most the size a list of every key of a large store takes.
    const BoundedRead read = readFileBounded(m_desk.p(QStringLiteral("uploaded.json")), kMaxUploadedFileBytes);
    if (read.result != BoundedRead::Result::ok)
        return;
    const auto parsed = parseJson(read.bytes);
    if (!parsed || !parsed->is_array())
        return;
    for (const QString& key : stringListFromJson(*parsed))
        m_uploadedBlobKeys.insert(key);
}

bool DeskSync::saveUploaded() const
{
    QStringList keys(m_uploadedBlobKeys.begin(), m_uploadedBlobKeys.end());
    // A QSet has no stable order; sorting makes the same keys give the same file.
    keys.sort();
    // The file keeps the keys it had when this write fails: the next save tries again, and
    // a start in between only uploads a blob again.
    QString why;
    if (saveWhole(m_desk.p(QStringLiteral("uploaded.json")), dumpJsonBytes(stringListToJson(keys)), &why))
        return true;
    syncLog(QStringLiteral("the list of uploaded files was not saved: ") + why);
    return false;
}

void DeskSync::loadServerMark()
{
    const auto parsed = readJsonObjectBounded(m_desk.p(QStringLiteral("server_mark.json")), kMaxMarkFileBytes);
    if (!parsed)
        return;
    ServerMark mark;
    mark.scope = jsonString(*parsed, "scope").value_or(QString());
    mark.recordMissing = jsonBool(*parsed, "record_missing").value_or(false);
    const Json items = parsed->value("items", Json::array());
    // An "items" value that is no array counts as no marks, while the scope and the missing-record
    // flag are still taken.
    for (const Json& one : items.is_array() ? items : Json::array()) {
        MarkItem item{jsonString(one, "uid").value_or(QString()), jsonString(one, "nonce").value_or(QString()),
                      jsonInt(one, "updated_at").value_or(0), jsonInt(one, "since").value_or(0),
                      jsonBool(one, "deleted").value_or(false)};
        // A live item can only be recognised by its seal, so it needs a nonce; a deletion needs
        // just the uid.
        if (!item.uid.isEmpty() && (item.deleted || !item.nonce.isEmpty()) && mark.items.size() < kMarkItems)
            mark.items << item;
    }
    m_mark = mark;
}

bool DeskSync::saveServerMark() const
{
    Json items = Json::array();
    // Written in list order, oldest first, so trimming after a reload still drops the oldest
    // marks.
    for (const MarkItem& item : m_mark.items)
        items.push_back(Json{{"uid", toStd(item.uid)},
                             {"nonce", toStd(item.nonce)},
                             {"updated_at", item.updatedAt},
                             {"since", item.since},
                             {"deleted", item.deleted}});
    const Json o{{"scope", toStd(m_mark.scope)}, {"record_missing", m_mark.recordMissing}, {"items", items}};
    // Marks that were not saved are taken again with the next push or pull; until then the
    // server is judged by the ones before, which it held as well.
    QString why;
    if (saveWhole(m_desk.p(QStringLiteral("server_mark.json")), dumpJsonBytes(o), &why))
        return true;
    syncLog(QStringLiteral("the sync server's marks were not saved: ") + why);
    return false;
}

DeskSync::MarkItem DeskSync::markItem(const QString& uid, const std::pair<QString, QString>& seal, qint64 since)
{
    // The plain fields travel as [created_at, updated_at, ...].
    const auto plain = parseJson(seal.second.toUtf8());
    // Anything but an integer in second place gives 0: "[100,250]" yields 250, "[100]" yields 0.
    const qint64 updatedAt = plain && plain->is_array() && plain->size() > 1 && (*plain)[1].is_number_integer()
                                 ? (*plain)[1].get<qint64>()
                                 : 0;
    return MarkItem{uid, seal.first, updatedAt, qMax<qint64>(0, since)};
}

void DeskSync::noteServerMarks(const QList<MarkItem>& seen)
{
    if (!m_credentialScope || seen.isEmpty())
        return;
    // Marks from another connection say nothing about this server, so a new scope starts with an
    // empty list and the missing-record flag cleared.
    if (m_mark.scope != *m_credentialScope)
        m_mark = ServerMark{*m_credentialScope};
    for (const MarkItem& item : seen) {
        // Removing the old mark before appending keeps one per uid and moves it to the newest end.
        // With 7 marks held and 3 seen, one of them a known uid, the list reaches 7 - 1 + 3 = 9
        // and the trim below drops the oldest.
        m_mark.items.removeIf([&](const MarkItem& had) { return had.uid == item.uid; });
        m_mark.items << item;
    }
    if (m_mark.items.size() > kMarkItems)
        m_mark.items.remove(0, m_mark.items.size() - kMarkItems);
    saveServerMark();
}

void DeskSync::migrateLegacyHoldback(VembaDb& db)
{
    const qint64 n = m_desk.m_prefs.mergeOfferCount;
    m_desk.m_prefs.mergeOfferCount = 0;
    // Rows already held win over the old count. Otherwise the rows are held before the settings
    // are saved, so an exception from holdOldest leaves before the count is written away.
    if (n > 0 && db.countHeld() == 0) {
        db.holdOldest(int(qMin<qint64>(n, std::numeric_limits<int>::max())));
        m_desk.savePrefs();
    }
}

// mergeOfferCount and heldCount read this cached number, so call it after the held rows change.
int DeskSync::refreshHeldCount()
{
    m_heldCount = m_desk.m_db ? m_desk.m_db->countHeld() : 0;
    return m_heldCount;
}

int DeskSync::mergeOfferCount() const
{
    return m_desk.m_prefs.mergeOfferDismissed ? 0 : m_heldCount;
}

SyncState DeskSync::state() const
{
    if (!syncEnabled() || !m_desk.m_db)
        return SyncState::synced();
    // Order decides what is shown: 3 pending and 2 refused reads as 3 pending, and being offline
    // shows only when both counts are 0.
    if (const int pending = m_desk.m_db->pendingCount(); pending > 0)
        return SyncState{SyncKind::pending, pending};
    if (const int refused = m_desk.m_db->rejectionCount(); refused > 0)
        return SyncState{SyncKind::quotaFull, refused};
    return m_online ? SyncState::synced() : SyncState::offline();
}

VembaSync DeskSync::vembaSync(const Vemba& item) const
{
    if (!syncEnabled() || !m_desk.m_db)
        return VembaSync::synced;
    switch (m_desk.m_db->syncStateFor(item.uid)) {
    case 1:
        return VembaSync::syncing;
    case 2:
        return VembaSync::blocked;
    default:
        return VembaSync::synced;
    }
}

std::optional<double> DeskSync::uploadFraction(const Vemba& item) const
{
    if (auto it = m_uploadProgress.constFind(item.uid); it != m_uploadProgress.constEnd())
        return *it;
    return std::nullopt;
}

// The slowest upload speaks for all: 0.9 and 0.2 give 0.2, and no upload gives nothing.
std::optional<double> DeskSync::uploadingFraction() const
{
    std::optional<double> least;
    for (double f : m_uploadProgress)
        if (!least || f < *least)
            least = f;
    return least;
}

void DeskSync::syncNow()
{
    runSyncNow().then(
        [] {},
        [](const std::exception& e) { syncLog(QStringLiteral("sync cycle error: ") + QString::fromUtf8(e.what())); });
}

// Queues the very operation that was refused, as the rejection recorded it. With sync off it is
// still queued, and kickSync returns early.
void DeskSync::retrySync(const Vemba& item)
{
    VembaDb* db = m_desk.m_db.get();
    if (!db)
        return;
    if (const auto r = db->rejectionFor(item.uid)) {
        db->queueOpInTxn(item.uid, r->op, m_desk.now());
        kickSync();
    }
}

void DeskSync::retryAllBlocked()
{
    VembaDb* db = m_desk.m_db.get();
    if (!db)
        return;
    // One time is taken for the whole batch, and a single kick follows once all are queued.
    const qint64 now = m_desk.now();
    for (const auto& r : db->allRejections(500))
        db->queueOpInTxn(r.uid, r.op, now);
    kickSync();
}

std::optional<ItemRejection> DeskSync::rejection(const Vemba& item) const
{
    if (!m_desk.m_db)
        return std::nullopt;
    if (const auto r = m_desk.m_db->rejectionFor(item.uid))
        return ItemRejection{r->rejectedAt, r->status};
    return std::nullopt;
}

QList<BlockedItem> DeskSync::blockedItems() const
{
    QList<BlockedItem> out;
    if (!m_desk.m_db)
        return out;
    // A refusal whose item is not found in the store is passed over, so this list can be shorter
    // than the refused count in state().
    for (const auto& r : m_desk.m_db->allRejections())
        if (const auto v = m_desk.m_db->getByUid(r.uid))
            out << BlockedItem{r.rejectedAt, *v, r.status};
    return out;
}

} // namespace vemba
