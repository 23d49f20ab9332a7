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
    m_prefs.retainDays = days;
    savePrefs();
    enforceRetention();
    notify();
}

void LocalDeskRepo::setRetainCount(std::optional<qint64> count)
{
    m_prefs.retainCount = count ? std::optional(setting_ranges::clampRetainCount(*count)) : std::nullopt;
    savePrefs();
    enforceRetention();
    notify();
}

void LocalDeskRepo::setSaveDir(const std::optional<QString>& dir)
{
    const QString trimmed = dir.value_or(QString()).trimmed();
    m_prefs.saveDir = trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
    settingChanged();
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
        QString key = text;
        while (!key.isEmpty() && key.back().isSpace())
            key.chop(1);
        if (const std::optional<QString> uid = m_db->uidByContent(key))
            uids << *uid;
    }
    // Written at once: an app that ends while the demo runs still knows its samples
    // at the next start.
    m_prefs.demoUids = uids;
    savePrefs();
    refreshWindow();
    notify();
}

void LocalDeskRepo::purgeDemoSeed()
{
    if (m_prefs.demoUids.isEmpty())
        return;
    if (m_db)
        for (const QString& uid : std::as_const(m_prefs.demoUids))
            m_db->deleteItem(uid);
    m_prefs.demoUids.clear();
    savePrefs();
    refreshWindow();
}

void LocalDeskRepo::leaveDemo()
{
    if (m_prefs.demoUids.isEmpty())
        return;
    for (const QString& uid : std::as_const(m_prefs.demoUids)) {
        m_vectors.remove(uid);
        if (m_pinned)
            m_pinned->removeAll(uid);
    }
    if (m_analysis)
        m_analysis->forgetFailures(m_prefs.demoUids);
    purgeDemoSeed();
    notify();
}

void LocalDeskRepo::resumeDemo()
{
    if (m_prefs.demoUids.isEmpty())
        return;
    // A sample the user deleted, or history clearing took, is no longer part of it.
    QStringList kept;
    for (const QString& uid : std::as_const(m_prefs.demoUids))
        if (m_db && m_db->getByUid(uid))
            kept << uid;
    if (kept == m_prefs.demoUids)
        return;
    m_prefs.demoUids = kept;
    savePrefs();
}

void LocalDeskRepo::dismissDemoNudge()
{
    if (m_prefs.demoNudgeDismissed)
        return;
    m_prefs.demoNudgeDismissed = true;
    settingChanged();
}

} // namespace vemba
