// The controller's side of local analysis: finding the engine, the worker, warm-up,
// tag vectors, document text and the hybrid re-rank, all carried out by AnalysisJobs.
#include "desk/blob_folder.h"
#include "desk/capture_rules.h"
#include "desk/desk_analysis_host.h"
#include "desk/local_desk_repo.h"
#include "store/vemba_db.h"

#include <QCoreApplication>
#include <QDebug>

namespace vemba {

namespace {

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
    return m_repo.m_db.get();
}

AnalysisSettings DeskAnalysisHost::analysisSettings() const
{
    const DeskPreferences& p = m_repo.m_prefs;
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
    return id && !id->isEmpty() ? id : std::nullopt;
}

bool DeskAnalysisHost::ensureBlob(const Vemba& item)
{
    return m_repo.ensureBlob(item);
}

std::optional<QString> DeskAnalysisHost::blobPath(const Vemba& item) const
{
    return m_repo.m_blobs.pathIfExists(item.blobKey);
}

std::optional<QString> DeskAnalysisHost::attachmentFile(const Vemba& item, const QString& id, bool unpack)
{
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

QHash<QString, QList<QList<float>>>& DeskAnalysisHost::vectorMap()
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
    if (!m_analysis) {
        m_analysisHost = std::make_unique<DeskAnalysisHost>(*this);
        m_analysis = std::make_unique<AnalysisJobs>(*m_analysisHost, m_scheduler);
    }
    const auto path = MullSidecar::locate(QCoreApplication::applicationDirPath());
    m_engineFound = path.has_value();
    if (!path) {
        m_analysis->setEngine(nullptr);
        return;
    }
    auto engine = std::make_unique<MullSidecar>(*path, m_scheduler);
    engine->labelAll = m_prefs.richCaptions;
    engine->speed = engineSpeed(m_prefs.analysisSpeed);
    m_analysis->setEngine(std::move(engine));
}

void LocalDeskRepo::pruneRetiredModels()
{
    MullSidecar* engine = m_analysis ? m_analysis->engine() : nullptr;
    if (m_prefs.modelsPrunedGen >= 1 || !engine)
        return;
    QPointer<LocalDeskRepo> self(this);
    engine->pruneModels([self](qint64 freed) {
        if (!self)
            return;
        self->m_prefs.modelsPrunedGen = 1;
        self->savePrefs();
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
    if (m_analysis)
        m_analysis->backlogExtractPass();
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

void LocalDeskRepo::queueCaptionIfNeeded(const Vemba& item)
{
    if (m_analysis)
        m_analysis->queueCaptionIfNeeded(item);
}

QSet<QString> LocalDeskRepo::provisionalTags() const
{
    return m_analysis ? m_analysis->provisionalTags() : QSet<QString>{};
}

QSet<QString> LocalDeskRepo::analyzingUids() const
{
    return m_analysis ? m_analysis->analyzingUids() : QSet<QString>{};
}

void LocalDeskRepo::hybridRanked(const QString& text, std::function<void(std::optional<QStringList>)> done)
{
    if (!m_analysis)
        return done(std::nullopt);
    // The scope and dates are those of the query as it stands now, before any wait.
    m_analysis->hybridRanked(text, {m_scope, m_from, m_to, frontmostAppKey}, std::move(done));
}

} // namespace vemba
