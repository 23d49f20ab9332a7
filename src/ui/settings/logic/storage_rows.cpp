/*
 * Turns the choices and actions of the storage rows into repository calls and wording for the
 * user. The static functions map stored limits to segments and build texts without any state. The
 * three storage actions share m_busy and m_msg: each returns at once while another runs, sets both
 * through begin() and ends in finish(). Each suspends on the way, so it holds the lifetime() token
 * and checks it before touching a member again.
 */
#include "ui/settings/logic/storage_rows.h"

#include "ui/settings/logic/settings_format.h"

namespace vemba::settings {

StorageRows::StorageRows(LocalDeskRepo& repo, FileChooser& chooser, Reveal reveal)
    : m_repo(repo), m_chooser(chooser), m_reveal(std::move(reveal))
{
}

StorageRows::Readings StorageRows::Readings::of(LocalDeskRepo& repo)
{
    DeskSync& sync = repo.syncPart();
    Readings r;
    r.connected = sync.masterKey().has_value();
    // Needs both the key and the address, so synced always implies connected; a key alone gives
    // connected true and synced false.
    r.synced = r.connected && sync.baseUrl().has_value();
    r.retainCount = repo.prefs().retainCount;
    r.retainDays = repo.prefs().retainDays;
    r.historyCount = repo.historyCount();
    r.localBlobBytes = repo.localBlobBytes();
    r.saveDir = repo.saveDir();
    r.dataDir = repo.dataDirPath();
    r.dbBytes = repo.dbBytes();
    return r;
}

const QList<StorageRows::Segment>& StorageRows::countSegments()
{
    // Built once, on the first call; every caller then gets the same list, so an index means the
    // same segment each time.
    static const QList<Segment> segments = [] {
        QList<Segment> s{{QStringLiteral("Keep everything"), std::nullopt}};
        for (const qint64 n : {100, 500, 1000, 10000})
            s << Segment{fmtCount(n), n};
        return s;
    }();
    return segments;
}

const QList<StorageRows::Segment>& StorageRows::ageSegments()
{
    static const QList<Segment> segments{{QStringLiteral("Never"), std::nullopt},
                                         {QStringLiteral("30 days"), 30},
                                         {QStringLiteral("90 days"), 90},
                                         {QStringLiteral("1 year"), 365}};
    return segments;
}

namespace {

int indexIn(const QList<StorageRows::Segment>& segments, const std::optional<qint64>& stored)
{
    // Two empty optionals compare equal, so an unset limit finds the first segment. In the count
    // list a stored 1000 gives 3; a stored 250 matches nothing and falls to 0, which affects what
    // is shown, not what is stored.
    for (qsizetype i = 0; i < segments.size(); ++i)
        if (segments[i].value == stored)
            return int(i);
    return 0;
}

} // namespace

int StorageRows::countIndex(const std::optional<qint64>& stored)
{
    return indexIn(countSegments(), stored);
}

int StorageRows::ageIndex(const std::optional<qint64>& stored)
{
    return indexIn(ageSegments(), stored);
}

void StorageRows::chooseCount(int index)
{
    // An index outside the list is ignored. Index 2 stores 500, and index 0 stores nullopt, the
    // value for keeping everything.
    if (index >= 0 && index < countSegments().size())
        m_repo.setRetainCount(countSegments()[index].value);
}

void StorageRows::chooseAge(int index)
{
    if (index >= 0 && index < ageSegments().size())
        m_repo.setRetainDays(ageSegments()[index].value);
}

QString StorageRows::clearHistorySubtitle(bool connected)
{
    return QStringLiteral("Deletes every unsaved history item on this device") +
           (connected ? QStringLiteral(" and your synced devices") : QString()) +
           QStringLiteral(". Saved (Vault) items are kept.");
}

StorageRows::Question StorageRows::clearHistoryQuestion(int count, bool connected)
{
    return {QStringLiteral("Delete ") + fmtCount(count) + QStringLiteral(" history items?"),
            QStringLiteral("Everything not saved to your Vault is deleted") +
                (connected ? QStringLiteral(" from this device and, as it syncs, from your other devices") : QString()) +
                QStringLiteral(". This can't be undone."),
            QStringLiteral("Cancel"), QStringLiteral("Delete history")};
}

void StorageRows::begin(const QString& busyText)
{
    m_busy = true;
    m_msg = busyText;
    changed();
}

void StorageRows::finish(const QString& text)
{
    m_busy = false;
    m_msg = text;
    changed();
}

QCoro::Task<> StorageRows::clearHistory()
{
    if (m_busy)
        co_return;
    // Taken before the first co_await: the coroutine can outlive these rows, and a weak token
    // tells so without keeping them alive.
    const std::weak_ptr<int> alive = lifetime();
    begin(QStringLiteral("Clearing history\u2026"));
    // The delete below runs in one go, so the coroutine gives way first for the busy text to be
    // drawn. The task is a named local for the reason given in TransferRows::runRestore().
    QCoro::Task<> turn = paintTurn();
    co_await std::move(turn);
    if (alive.expired())
        co_return;
    const int deleted = m_repo.clearHistory();
    if (!alive.expired())
        finish(QStringLiteral("Cleared ") + fmtCount(deleted) + QStringLiteral(" items."));
}

QString StorageRows::imageCacheSubtitle(bool synced)
{
    return synced ? QStringLiteral("Downloaded thumbnails & blobs on this device. Clearing only removes items already "
                                   "synced. They re-download on demand.")
                  : QStringLiteral("Downloaded thumbnails & blobs on this device.");
}

QCoro::Task<> StorageRows::clearCache()
{
    if (m_busy)
        co_return;
    const std::weak_ptr<int> alive = lifetime();
    begin(QStringLiteral("Clearing cache\u2026"));
    QCoro::Task<> turn = paintTurn();
    co_await std::move(turn);
    if (alive.expired())
        co_return;
    const qint64 freed = m_repo.syncPart().clearLocalBlobCache();
    if (!alive.expired())
        finish(QStringLiteral("Freed ") + fmtBytes(freed) + QStringLiteral("."));
}

QCoro::Task<> StorageRows::redownload()
{
    if (m_busy)
        co_return;
    const std::weak_ptr<int> alive = lifetime();
    begin(QStringLiteral("Re-downloading images\u2026"));
    // Unlike the two clearing actions, this one awaits the work itself, so it has no separate
    // paintTurn() before it.
    QCoro::Task<int> fetching = m_repo.syncPart().redownloadBlobs();
    const int fetched = co_await std::move(fetching);
    if (alive.expired())
        co_return;
    finish(fetched > 0 ? QStringLiteral("Re-downloaded %1 image(s).").arg(fetched)
                       : QStringLiteral("Nothing to download. All images are local."));
}

QString StorageRows::saveLocationText(const std::optional<QString>& dir)
{
    return dir ? *dir : QStringLiteral("Downloads");
}

void StorageRows::chooseSaveDir()
{
    const std::weak_ptr<int> alive = lifetime();
    m_chooser.chooseFolder(QStringLiteral("Save location"), m_repo.saveDir().value_or(QString()), FolderUse::write,
                           [this, alive](const auto& path) {
                               // The answer can come after the rows are gone, so the token is
                               // tested before m_repo is reached through this. A cancelled or
                               // empty pick keeps the present folder.
                               if (!alive.expired() && path && !path->isEmpty())
                                   m_repo.setSaveDir(*path); // notifies; the rows follow
                           });
}

void StorageRows::resetSaveDir()
{
    m_repo.setSaveDir(std::nullopt);
}

void StorageRows::openDataFolder()
{
    // Calling an empty std::function throws std::bad_function_call, so without a callback nothing
    // is done.
    if (m_reveal)
        m_reveal(m_repo.dataDirPath());
}

} // namespace vemba::settings
