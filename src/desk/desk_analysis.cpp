// The controller's side of local analysis: finding the engine, the worker, warm-up,
// tag vectors, document text and the hybrid re-rank, all carried out by AnalysisJobs.
#include "analysis/models_folder.h"
#include "desk/blob_folder.h"
#include "desk/capture_rules.h"
#include "desk/desk_analysis_host.h"
#include "desk/local_desk_repo.h"
#include "desk/store_reader.h"
#include "desk/store_worker.h"
#include "store/vemba_db.h"

#include <QCoreApplication>
#include <QDebug>

namespace vemba {

namespace {

// The default sits after the switch, so a value outside the enumeration also gives "balanced". The
// engine's word for full is "fast".
QString engineSpeed(AnalysisSpeed speed)
{
    switch (speed) {
    case AnalysisSpeed::gentle:
        return QStringLiteral("gentle");
    case AnalysisSpeed::full:
        return QStringLiteral("fast");
    case AnalysisSpeed::balanced:
        break;
    }
    return QStringLiteral("balanced");
}

} // namespace

// ---- The host ----

VembaDb* DeskAnalysisHost::store()
{
    // Borrowed: the repo keeps ownership, and the pointer is null while no database is open.
    return m_repo.m_db.get();
}

bool DeskAnalysisHost::postStoreJob(std::function<void(VembaDb&)> job, StoreJobDone done)
{
    // On false neither the job nor done has been taken on, so the caller must not wait for an
    // answer. Otherwise done gets nothing after a successful write, or the error text.
    if (!m_repo.m_storeWorker)
        return false;
    // The worker waits out a lock another process holds, and the writes made after this
    // one follow it there.
    m_repo.writeSoonOrLater(
        std::move(job), [done] { done(std::nullopt); }, true, [done](const QString& error) { done(error); });
    return true;
}

void DeskAnalysisHost::writeStore(std::function<void(VembaDb&)> write, std::function<void()> then)
{
    // No error handler is passed here; a caller that must learn of a failure uses postStoreJob.
    m_repo.writeSoonOrLater(std::move(write), std::move(then));
}

AnalysisSettings DeskAnalysisHost::analysisSettings() const
{
    const DeskPreferences& p = m_repo.m_prefs;
    // Filled by position: the order must match the fields of AnalysisSettings, since swapped flags
    // of the same type would still compile.
    return {p.mlEnrich,    p.richCaptions, p.describeEverything, p.aiOcr,
            p.aiImageTags, p.aiEmbeddings, p.personalRank,       p.maskSecrets};
}

qint64 DeskAnalysisHost::nowSecs() const
{
    return m_repo.now();
}

bool DeskAnalysisHost::syncOn() const
{
    return m_repo.syncEnabled();
}

std::optional<QString> DeskAnalysisHost::deviceId() const
{
    const auto& id = m_repo.m_sync.deviceId();
    // An empty id counts as having none, so callers need only one test.
    return id && !id->isEmpty() ? id : std::nullopt;
}

bool DeskAnalysisHost::ensureBlob(const Vemba& item)
{
    // Analysis does not hold the event loop for a download: it runs again once the bytes
    // are here.
    return m_repo.m_sync.startBlobFetch(item);
}

std::optional<QString> DeskAnalysisHost::blobPath(const Vemba& item) const
{
    return m_repo.m_blobs.pathIfExists(item.blobKey);
}

std::optional<QString> DeskAnalysisHost::attachmentFile(const Vemba& item, const QString& id, bool unpack)
{
    // With unpack set, all missing copies of the note are written, not only the one asked for.
    // Without it this is a plain lookup that leaves the disk as it is.
    if (unpack)
        blob_folder::unpackBundle(m_repo.m_blobs, item);
    return blob_folder::attachmentCachePath(m_repo.m_blobs, item.blobKey, id);
}

QStringList DeskAnalysisHost::heuristicTags(const QString& text) const
{
    return m_repo.tagsFor(text);
}

QString DeskAnalysisHost::previewOf(const QString& text) const
{
    return capturePreview(text);
}

VectorStore& DeskAnalysisHost::vectors()
{
    return m_repo.m_vectors;
}

QString DeskAnalysisHost::dataFile(const QString& name) const
{
    return m_repo.p(name);
}

void DeskAnalysisHost::refreshWindow()
{
    m_repo.refreshWindow();
}

void DeskAnalysisHost::notifyChanged()
{
    m_repo.notify();
}

void DeskAnalysisHost::kickSync()
{
    m_repo.m_sync.kickSync();
}

void DeskAnalysisHost::claimAiWork(const QList<Vemba>& candidates, int level,
                                   std::function<void(std::optional<QSet<QString>>)> done)
{
    // With sync off, or when the server cannot be asked, every candidate is granted.
    m_repo.m_sync.claimAiWork(candidates, level, std::move(done));
}

void DeskAnalysisHost::releaseAiWork(const QSet<QString>& uids)
{
    m_repo.m_sync.releaseAiWork(uids);
}

// ---- The controller's seams ----

void LocalDeskRepo::locateEngine()
{
    // The host and the jobs are made once and survive later calls; a new search replaces only the
    // engine. The host comes first because the jobs are built on it.
    if (!m_analysis) {
        m_analysisHost = std::make_unique<DeskAnalysisHost>(*this);
        m_analysis = std::make_unique<AnalysisJobs>(*m_analysisHost, m_scheduler);
        m_analysis->setCycleRead(
            [this](StoreReader::Job job) { readStore(StoreReader::Lane::enrich, std::move(job)); });
    }
    const auto path = MullSidecar::locate(QCoreApplication::applicationDirPath());
    m_engineFound = path.has_value();
    // Without an engine the jobs object stays, holding a null engine. That is why the methods
    // below test m_analysis and engine() separately.
    if (!path) {
        m_analysis->setEngine(nullptr);
        return;
    }
    m_analysis->setEngine(std::make_unique<MullSidecar>(*path, m_scheduler));
    // No restart: this engine was only just made and has no server running at an older speed.
    engineFollowsSettings(false);
}

// Copies the caption and speed settings into the engine; does nothing while there is none. Pass
// restart when the speed has changed under a server that may be running.
void LocalDeskRepo::engineFollowsSettings(bool restart)
{
    MullSidecar* engine = m_analysis ? m_analysis->engine() : nullptr;
    if (!engine)
        return;
    engine->labelAll = m_prefs.richCaptions;
    engine->speed = engineSpeed(m_prefs.analysisSpeed);
    // The embed server keeps its speed until it starts again.
    if (restart)
        engine->stopServer();
}

void LocalDeskRepo::pruneRetiredModels()
{
    MullSidecar* engine = m_analysis ? m_analysis->engine() : nullptr;
    // The generation number makes this a one-time job. It is raised only in the callback, so a
    // pass that was cut off, or a start without an engine, leaves the work for a later call.
    if (m_prefs.modelsPrunedGen >= 1 || !engine)
        return;
    // The answer can arrive after the repo is gone; the guarded pointer is then null and nothing
    // is touched.
    QPointer<LocalDeskRepo> self(this);
    engine->pruneModels([self](qint64 freed) {
        if (!self)
            return;
        self->m_prefs.modelsPrunedGen = 1;
        self->savePrefs();
        // Decimal megabytes: 1,500,000 bytes freed are logged as 1.5 MB.
        if (freed > 0)
            qInfo().noquote() << QStringLiteral("pruned %1 MB of retired models").arg(double(freed) / 1e6, 0, 'f', 1);
    });
}

void LocalDeskRepo::startEnrichWorker()
{
    if (m_analysis)
        m_analysis->startWorker();
}

void LocalDeskRepo::warmUpEngine()
{
    if (MullSidecar* engine = m_analysis ? m_analysis->engine() : nullptr)
        engine->warmUp();
}

void LocalDeskRepo::loadTagVectors()
{
    if (m_analysis)
        m_analysis->loadTagVectors();
}

void LocalDeskRepo::backlogExtractPass()
{
    // These reads use the backlog lane, apart from the enrich lane that locateEngine gave to the
    // regular cycles.
    if (m_analysis)
        m_analysis->backlogExtractPass(
            {}, [this](StoreReader::Job job) { readStore(StoreReader::Lane::backlog, std::move(job)); });
}

void LocalDeskRepo::extractDocText(const Vemba& item)
{
    if (m_analysis)
        m_analysis->extractDocText(item);
}

void LocalDeskRepo::extractAttachmentText(const Vemba& item)
{
    if (m_analysis)
        m_analysis->extractAttachmentText(item);
}

void LocalDeskRepo::queueCaptionIfNeeded(const Vemba& item, bool bulk)
{
    if (m_analysis)
        m_analysis->queueCaptionIfNeeded(item, bulk);
}

QSet<QString> LocalDeskRepo::provisionalTags() const
{
    return m_analysis ? m_analysis->provisionalTags() : QSet<QString>{};
}

QSet<QString> LocalDeskRepo::analyzingUids() const
{
    return m_analysis ? m_analysis->analyzingUids() : QSet<QString>{};
}

// ---- Analysis settings and models ----

MullStatus LocalDeskRepo::mullStatus() const
{
    const MullSidecar* engine = m_analysis ? m_analysis->engine() : nullptr;
    // The tests run from the strongest reason to the weakest and the first match wins: with
    // analysis switched off the answer is off, even if a download is still running or the models
    // are ready.
    if (!engine)
        return MullStatus::unavailable;
    if (!m_prefs.mlEnrich)
        return MullStatus::off;
    // m_analysis cannot be null here, because the engine came from it.
    if (m_analysis->modelsDownloading())
        return MullStatus::downloading;
    if (!engine->modelsReady)
        return MullStatus::stageA;
    return m_prefs.aiEmbeddings ? MullStatus::ready : MullStatus::keywordOnly;
}

// Calls done at once when the folder is cached or there is no engine, otherwise when the engine
// answers. Callers must cope with both orders, and with no call at all if the repo is destroyed
// while waiting.
void LocalDeskRepo::modelsDir(std::function<void(std::optional<QString>)> done)
{
    if (m_modelsDirCache)
        return done(m_modelsDirCache);
    MullSidecar* engine = m_analysis ? m_analysis->engine() : nullptr;
    if (!engine)
        return done(std::nullopt);
    QPointer<LocalDeskRepo> self(this);
    engine->modelsPath([self, done](std::optional<QString> dir) {
        if (!self)
            return;
        // Nothing stays nothing, so the next call asks again.
        self->m_modelsDirCache = dir;
        done(dir);
    });
}

void LocalDeskRepo::modelsBytes(std::function<void(qint64)> done)
{
    // A folder that is not known counts as 0 bytes.
    modelsDir([done](std::optional<QString> dir) { done(dir ? models_folder::modelBytes(*dir) : 0); });
}

// Deletes the model files in steps: find the folder, stop the engine's servers, wait, remove the
// contents, let the engine check its models again, then report the bytes freed. A refusal at any
// step reports 0.
void LocalDeskRepo::removeModels(std::function<void(qint64)> done)
{
    MullSidecar* engine = m_analysis ? m_analysis->engine() : nullptr;
    // Models may go only while analysis is off, nothing is being downloaded and no other removal
    // runs; otherwise a file could vanish in use or be fetched again meanwhile.
    if (!engine || m_prefs.mlEnrich || m_analysis->modelsDownloading() || m_removingModels)
        return done(0);
    m_removingModels = true;
    notify();
    QPointer<LocalDeskRepo> self(this);
    // The one way out once the flag is set: each later branch ends here, so the flag is cleared
    // and the window told, as long as the repo lives.
    auto finish = [self, done](qint64 freed) {
        if (!self)
            return;
        self->m_removingModels = false;
        self->notify();
        done(freed);
    };
    modelsDir([self, finish](std::optional<QString> dir) {
        if (!self)
            return;
        const bool homeOverride = !qEnvironmentVariableIsEmpty("VEMBA_MULL_HOME");
        // Looked up again instead of captured, since locateEngine may have replaced the engine
        // during the wait and left the old pointer dangling. The same holds after the timer below.
        MullSidecar* engine = self->m_analysis ? self->m_analysis->engine() : nullptr;
        if (!dir || !engine || !models_folder::removable(*dir, homeOverride))
            return finish(0);
        // The servers hold the model files open; they go first.
        engine->dispose();
        // The pause gives the stopped servers time to let go of their files before these are
        // deleted.
        self->later(250, [self, finish, dir = *dir] {
            if (!self)
                return;
            const qint64 freed = models_folder::removeContents(dir);
            MullSidecar* engine = self->m_analysis ? self->m_analysis->engine() : nullptr;
            if (!engine)
                return finish(freed);
            // The result of the check is not used, but done waits for it, so the caller hears back
            // only after the engine has looked at the emptied folder.
            engine->checkModels([finish, freed](bool) { finish(freed); });
        });
    });
}

void LocalDeskRepo::clearPersonalMemory()
{
    // The window is told after the write has gone through, so it does not show the old ranking
    // data again.
    writeSoonOrLater([](VembaDb& db) { db.clearPersonalMemory(); }, [this] { notify(); });
}

void LocalDeskRepo::hybridRanked(const QString& text, const RerankOf& of,
                                 std::function<void(std::optional<QStringList>)> done)
{
    if (!m_analysis)
        return done(std::nullopt);
    // The store's lists come from the background reader, where a newer query cancels them.
    m_analysis->hybridRanked(text, {of.scope, of.from, of.to, frontmostAppKey}, std::move(done),
                             [this, lane = of.lane, wanted = of.wanted](StoreReader::Job job) {
                                 // A query no longer wanted by now is dropped before it costs a
                                 // read. An empty wanted counts as yes.
                                 if (!wanted || wanted())
                                     readStore(lane, std::move(job));
                             });
}

} // namespace vemba
