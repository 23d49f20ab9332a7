// Construction and start-up of the desk controller.
#include "core/error.h"
#include "desk/desk_analysis_host.h"
#include "desk/item_json.h"
#include "desk/local_desk_repo.h"
#include "desk/store_reader.h"
#include "platform/bounded_read.h"
#include "platform/paths.h"
#include "platform/platform_bridge.h"
#include "store/vemba_db.h"
#include "sync/blob_transfer.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QtDebug>
#include <sys/resource.h>
#include <unistd.h>

namespace vemba {

namespace {

constexpr qint64 kBacklogDelayMs = 3'000;
constexpr qint64 kFirstBackupCheckMs = 20'000;
constexpr qint64 kBackupCheckEveryMs = 43'200'000; // 12 hours
constexpr qint64 kReminderStartMs = 5'000;
// The whole-file check waits until the app is up and has drawn its first frame.
constexpr qint64 kPageCheckDelayMs = 1'000;
// Low enough that a thread of the app's own work or the user's other programs takes a
// core before the checks, not so low that a busy machine stalls them for good: a copy
// made meanwhile waits for their answer before it is written.
constexpr int kPageCheckNiceness = 10;
// The earlier version read and rewrote its whole list on every change, so no list it
// kept came near this; a list this size still parses within a desktop's memory.
constexpr qint64 kMaxLegacyListBytes = qint64(512) << 20;

Scheduler* orOwn(Scheduler* given, std::unique_ptr<Scheduler>& own)
{
    if (given)
        return given;
    own = std::make_unique<QtScheduler>();
    return own.get();
}

} // namespace

LocalDeskRepo::LocalDeskRepo(PlatformBridge& platform, const QString& dataDir, Clock& clock, Scheduler* scheduler,
                             QObject* parent)
    : QObject(parent), m_platform(platform), m_dataDir(dataDir.isEmpty() ? appDataDir() : dataDir), m_clock(clock),
      m_scheduler(*orOwn(scheduler, m_ownScheduler)), m_blobs(m_dataDir), m_sync(*this)
{
}

LocalDeskRepo::~LocalDeskRepo()
{
    if (m_tagCountsUnkept)
        keepTagCounts();
    // The check of the whole file stops while the copies still waiting are stored; a
    // worker's job that waited for it reads the file itself.
    m_stopPageCheck = true;
    m_pageVerdict->abandon();
    storeWaitingCapturesAtQuit();
    m_reader.reset();
    if (m_pageCheck.joinable())
        m_pageCheck.join();
    for (Scheduler::TimerId id : m_timers)
        m_scheduler.cancel(id);
    if (m_reminderTimer)
        m_scheduler.cancel(*m_reminderTimer);
    cancelSecretScrub();
}

namespace {

QString notSavedText(const DeskPreferences::WriteFailure& failure)
{
    if (failure.tooLarge)
        return QStringLiteral("Settings could not be saved: the settings file would be larger than 1 MB. Remove some "
                              "custom tags or blocked apps to make room.");
    return QStringLiteral("Settings could not be saved: the settings file could not be written") +
           (failure.reason.isEmpty() ? QStringLiteral(".")
                                     : QStringLiteral(" (") + failure.reason + QStringLiteral(")."));
}

} // namespace

bool LocalDeskRepo::savePrefs()
{
    return keepSetting([](DeskPreferences&) {});
}

bool LocalDeskRepo::keepSetting(const std::function<void(DeskPreferences&)>& change)
{
    DeskPreferences next = m_prefs;
    change(next);
    DeskPreferences::WriteFailure failure;
    if (!next.writeFile(p(QStringLiteral("prefs.json")), &failure)) {
        m_settingsNotSaved = notSavedText(failure);
        qWarning("The settings file was not written: %s", qUtf8Printable(*m_settingsNotSaved));
        return false;
    }
    m_settingsNotSaved.reset();
    m_prefs = std::move(next);
    return true;
}

void LocalDeskRepo::load()
{
    m_prefs = DeskPreferences::readFile(p(QStringLiteral("prefs.json")));

    const QString version = QCoreApplication::applicationVersion();
    m_appVersion = version.isEmpty() ? std::nullopt : std::optional<QString>(version);

    reconcileLoginItem();
    m_sync.loadUploaded();
    m_sync.loadServerMark();
    m_sync.resumeServerClock();

    m_db = VembaDb::open(p(QStringLiteral("vembas.db")));
    if (m_backgroundReads) {
        m_reader = std::make_unique<StoreReader>(p(QStringLiteral("vembas.db")), this);
        m_reader->setDamageHandler([this] { repairFullTextAfterBackgroundFailure(); });
    }

    migrateLegacyJson();
    m_sync.migrateLegacyHoldback(*m_db);
    m_sync.refreshHeldCount();
    loadVectors();
    resumeDemo();
    loadKeptTagCounts();
    withFullTextRepair([this] { refreshWindow(); });

    locateEngine();
    if (m_prefs.mlEnrich && m_engineFound)
        startEnrichWorker();
    // What the start need not wait for: the engine, and the reader readied for a first
    // search (behind the first page when there is no delay).
    auto afterStart = [this] {
        startEngine();
        prepareReaderForSearch();
    };
    if (m_engineStartDelayMs > 0)
        later(m_engineStartDelayMs, afterStart);
    else
        afterStart();

    schedulePeriodicWork();
}

void LocalDeskRepo::startEngine()
{
    pruneRetiredModels();
    if (m_prefs.mlEnrich && m_engineFound) {
        warmUpEngine();
        loadTagVectors();
    }
}

bool LocalDeskRepo::storeChecked() const
{
    return m_db && m_db->pagesChecked();
}

void LocalDeskRepo::startPageCheck()
{
    if (!m_db || m_db->pagesChecked())
        return;
    const QString path = p(QStringLiteral("vembas.db"));
    auto check = [path, this, verdict = m_pageVerdict]() -> PageCheck {
        PageCheck out;
        const std::optional<StoreError> damage = VembaDb::checkFile(path, [this] { return m_stopPageCheck.load(); });
        if (m_stopPageCheck)
            verdict->abandon();
        else
            verdict->give(!damage);
        if (damage) {
            out.damage = damage->message();
            return out;
        }
        try {
            const std::unique_ptr<VembaDb> reader = VembaDb::openReader(path);
            // Reading every index row takes seconds at a million items: a quit stops it.
            reader->setStopCheck([this] { return m_stopPageCheck.load(); });
            out.indexRowsAgree = reader->indexRowCountsAgree();
            out.fullTextReadable = reader->fullTextReadable();
        }
        catch (const StoreError&) {
            out.indexRowsAgree = false;
        }
        return out;
    };
    if (!m_backgroundReads) {
        pageChecked(check());
        return;
    }
    if (m_pageCheck.joinable())
        return;
    m_pageVerdict->checking();
    m_pageCheck = std::thread([this, check] {
        // These reads of the whole file take seconds of a core at a million items, often
        // while the user's first search runs: the app's other threads and the user's
        // programs take a core before them, and the checks go on in the time they leave.
        setpriority(PRIO_PROCESS, pid_t(gettid()), kPageCheckNiceness);
        PageCheck result = check();
        if (m_stopPageCheck)
            return;
        QMetaObject::invokeMethod(
            this, [this, result] { pageChecked(result); }, Qt::QueuedConnection);
    });
}

void LocalDeskRepo::pageChecked(const PageCheck& result)
{
    if (!m_db)
        return;
    m_db->notePageCheck(!result.damage);
    if (result.damage) {
        qWarning("%s", qUtf8Printable(*result.damage));
        if (onStoreDamaged)
            onStoreDamaged(*result.damage);
        return;
    }
    try {
        if (result.indexRowsAgree)
            m_db->recordIndexRowsChecked();
        else
            m_db->distrustIndexRows();
    }
    catch (const StoreError& e) {
        qWarning("The search index check could not be recorded: %s", qUtf8Printable(e.message()));
    }
    if (!result.fullTextReadable)
        repairFullText();
}

void LocalDeskRepo::reconcileLoginItem()
{
    // A first start (no settings file) registers the app as a login item.
    if (m_platform.isLaunchAtStartupEnabled() != m_prefs.launchAtLogin)
        m_platform.setLaunchAtStartup(m_prefs.launchAtLogin);
}

void LocalDeskRepo::migrateLegacyJson()
{
    const QString path = p(legacyListName());
    if (!QFile::exists(path) || !m_db->isEmpty())
        return;
    // A pipe or device under the list's name would hold up the start or fill memory: it
    // counts as a list that cannot be read.
    const BoundedRead read = readFileBounded(path, kMaxLegacyListBytes);
    if (read.result != BoundedRead::Result::ok)
        return;
    const auto parsed = parseJson(read.bytes);
    if (!parsed || !parsed->is_array())
        return;
    // A malformed element is skipped rather than ending the import: once one item is
    // written the store is no longer empty and the rest would never be imported. A
    // failing write still ends it, leaving the file under its name.
    for (const Json& element : *parsed) {
        Vemba item;
        try {
            item = itemFromJson(element);
        }
        catch (const VembaError&) {
            continue;
        }
        // The uid goes into the sync server's request paths.
        if (!isWireItemUid(item.uid))
            continue;
        const bool haveBlob = m_blobs.pathIfExists(item.blobKey).has_value();
        try {
            m_db->upsert(item, haveBlob, /*queuePush=*/false);
        }
        catch (const VembaError&) {
            return;
        }
    }
    QFile::rename(path, path + QStringLiteral(".imported"));
}

void LocalDeskRepo::loadVectors()
{
    m_vectors.clear();
    m_db->eachVector([this](const VectorRow& row) { m_vectors.append(row.uid, row.vec); });
    m_vectors.squeeze();
}

Scheduler::TimerId LocalDeskRepo::later(qint64 delayMs, std::function<void()> fn)
{
    const Scheduler::TimerId id = m_scheduler.singleShot(delayMs, std::move(fn));
    m_timers << id;
    return id;
}

Scheduler::TimerId LocalDeskRepo::every(qint64 intervalMs, std::function<void()> fn)
{
    const Scheduler::TimerId id = m_scheduler.repeating(intervalMs, std::move(fn));
    m_timers << id;
    return id;
}

void LocalDeskRepo::schedulePeriodicWork()
{
    later(kPageCheckDelayMs, [this] { startPageCheck(); });
    later(kBacklogDelayMs, [this] { backlogExtractPass(); });
    later(kFirstBackupCheckMs, [this] { maybeAutoBackup(); });
    every(kBackupCheckEveryMs, [this] { maybeAutoBackup(); });
    if (m_prefs.reminders)
        later(kReminderStartMs, [this] {
            if (m_prefs.reminders)
                startReminderSweep();
        });
}

} // namespace vemba
