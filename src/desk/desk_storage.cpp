// Storage, history and demo data: the sizes the settings window shows, clearing the
// history, the retention settings, the save folder, and the demo items of a first run.
#include "analysis/analysis_jobs.h"
#include "desk/blob_folder.h"
#include "desk/local_desk_repo.h"
#include "store/vemba_db.h"

#include <QDir>
#include <QFileInfo>

namespace vemba {

namespace {

// The four demo texts around the key sample; the key is assembled so that this file
// itself holds no string that looks like a live credential.
QStringList demoTexts()
{
    const QString keyId = QStringLiteral("AKIA") + QStringLiteral("QWRTZH3KBVCLMJ8U");
    return {
        QStringLiteral("Ship list: OAuth sign-in, polished onboarding, demo mode. \u2713"),
        keyId + QStringLiteral("  \u00b7  secrets like API keys are detected and masked."),
        QStringLiteral("https://vemba.app, your vault, on every device you own."),
        QStringLiteral("Try it: copy anything right now and it shows up here instantly."),
        QStringLiteral("You're exploring Vemba locally. Sign in to save & sync everywhere."),
    };
}

// A sample's text as the capture stored it.
QString storedDemoText(QString text)
{
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

// Whether a stored item is still one of the samples as seeded: the list of sample ids
// in the settings file is only a claim, and an item the user edited is theirs.
bool isDemoSample(const Vemba& item)
{
    if (item.kind != Kind::string || !item.content || item.blobKey || item.hasAttachments())
        return false;
    for (const QString& text : demoTexts())
        if (*item.content == storedDemoText(text))
            return true;
    return false;
}

} // namespace

qint64 LocalDeskRepo::dbBytes() const
{
    qint64 total = 0;
    const QString db = p(QStringLiteral("vembas.db"));
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const QFileInfo info(db + QLatin1String(suffix));
        if (info.exists() && info.isFile())
            total += info.size();
    }
    return total;
}

qint64 LocalDeskRepo::localBlobBytes() const
{
    qint64 total = 0;
    const QDir dir(m_blobs.dir());
    for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks))
        total += f.size();
    return total;
}

QString LocalDeskRepo::dataDirPath() const
{
    QDir().mkpath(m_dataDir);
    return m_dataDir;
}

int LocalDeskRepo::historyCount() const
{
    return m_db ? m_db->countUnpromoted() : 0;
}

int LocalDeskRepo::clearHistory()
{
    if (!m_db)
        return 0;
    const ClearedHistory cleared = m_db->clearUnpromoted(now(), syncEnabled());
    if (cleared.uids.isEmpty())
        return 0;
    if (m_analysis)
        m_analysis->forgetFailures(cleared.uids);
    bool demoShrank = false;
    for (const QString& uid : cleared.uids) {
        m_vectors.remove(uid);
        demoShrank = m_prefs.demoUids.removeAll(uid) > 0 || demoShrank;
        if (m_pinned)
            m_pinned->removeAll(uid);
    }
    if (demoShrank)
        savePrefs();
    // What is still on the clipboard may be captured again.
    m_lastText.reset();
    m_lastBinaryHash.reset();
    m_lastBinaryUid.reset();
    blob_folder::deleteFilesBulk(m_blobs, cleared.blobKeys);
    itemsChanged();
    return int(cleared.uids.size());
}

void LocalDeskRepo::setRetainDays(std::optional<qint64> days)
{
    // Zero or negative days would put the limit in the future and empty the history.
    if (days && !setting_ranges::retainDaysValid(*days))
        return;
    if (keepSetting([&](DeskPreferences& p) { p.retainDays = days; }))
        enforceRetention();
    notify();
}

void LocalDeskRepo::setRetainCount(std::optional<qint64> count)
{
    const std::optional<qint64> kept = count ? std::optional(setting_ranges::clampRetainCount(*count)) : std::nullopt;
    if (keepSetting([&](DeskPreferences& p) { p.retainCount = kept; }))
        enforceRetention();
    notify();
}

void LocalDeskRepo::setSaveDir(const std::optional<QString>& dir)
{
    const QString trimmed = dir.value_or(QString()).trimmed();
    settingChanged([&](DeskPreferences& p) { p.saveDir = trimmed.isEmpty() ? std::nullopt : std::optional(trimmed); });
}

QList<Vemba> LocalDeskRepo::all() const
{
    return m_db ? m_db->allRows() : QList<Vemba>();
}

void LocalDeskRepo::seedDemoIfEmpty()
{
    if (!isEmpty())
        return;
    QStringList uids;
    for (const QString& text : demoTexts()) {
        captureText(text);
        if (!m_db)
            continue;
        if (const std::optional<QString> uid = m_db->uidByContent(storedDemoText(text)))
            uids << *uid;
    }
    // Written at once: an app that ends while the demo runs still knows its samples
    // at the next start.
    m_prefs.demoUids = uids;
    savePrefs();
    refreshWindow();
    notify();
}

QStringList LocalDeskRepo::storedDemoSamples() const
{
    QStringList out;
    if (!m_db)
        return out;
    for (const QString& uid : std::as_const(m_prefs.demoUids)) {
        const std::optional<Vemba> item = m_db->getByUid(uid);
        if (item && isDemoSample(*item) && !out.contains(uid))
            out << uid;
    }
    return out;
}

void LocalDeskRepo::purgeDemoSeed()
{
    if (m_prefs.demoUids.isEmpty())
        return;
    if (m_db)
        for (const QString& uid : storedDemoSamples())
            m_db->deleteItem(uid);
    m_prefs.demoUids.clear();
    savePrefs();
    refreshWindow();
}

void LocalDeskRepo::leaveDemo()
{
    if (m_prefs.demoUids.isEmpty())
        return;
    const QStringList samples = storedDemoSamples();
    for (const QString& uid : samples) {
        m_vectors.remove(uid);
        if (m_pinned)
            m_pinned->removeAll(uid);
    }
    if (m_analysis)
        m_analysis->forgetFailures(samples);
    purgeDemoSeed();
    notify();
}

void LocalDeskRepo::resumeDemo()
{
    if (m_prefs.demoUids.isEmpty())
        return;
    // A sample the user deleted, or history clearing took, is no longer part of it; nor is
    // an id that names anything but a sample as seeded.
    const QStringList kept = storedDemoSamples();
    if (kept == m_prefs.demoUids)
        return;
    m_prefs.demoUids = kept;
    savePrefs();
}

void LocalDeskRepo::dismissDemoNudge()
{
    if (m_prefs.demoNudgeDismissed)
        return;
    settingChanged([](DeskPreferences& p) { p.demoNudgeDismissed = true; });
}

} // namespace vemba
