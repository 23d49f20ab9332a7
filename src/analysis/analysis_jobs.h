#pragma once

#include "analysis/huge_text.h"
#include "analysis/mull_sidecar.h"
#include "analysis/vector_store.h"
#include "core/scheduler.h"
#include "model/query_types.h"
#include "model/vemba.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace vemba {

class VembaDb;

// The analysis settings the jobs and the re-rank read.
struct AnalysisSettings {
    bool mlEnrich = true;
    bool richCaptions = false;
    bool describeEverything = false;
    bool aiOcr = true;
    bool aiImageTags = true;
    bool aiEmbeddings = true;
    bool personalRank = true;
    bool maskSecrets = true;
};

// What the jobs need of the controller that owns them.
class AnalysisHost {
  public:
    virtual ~AnalysisHost() = default;
    virtual VembaDb* store() = 0;
    virtual AnalysisSettings analysisSettings() const = 0;
    virtual qint64 nowSecs() const = 0;
    virtual bool syncOn() const = 0;
    virtual std::optional<QString> deviceId() const = 0;
    // Makes the item's blob present locally when it can.
    virtual bool ensureBlob(const Vemba& item) = 0;
    virtual std::optional<QString> blobPath(const Vemba& item) const = 0;
    // The unpacked copy of one attachment, unpacking the bundle when `unpack`.
    virtual std::optional<QString> attachmentFile(const Vemba& item, const QString& id, bool unpack) = 0;
    virtual QStringList heuristicTags(const QString& text) const = 0;
    virtual QString previewOf(const QString& text) const = 0;
    // Every item's vectors in memory, which the meaning search scans.
    virtual VectorStore& vectors() = 0;
    virtual QString dataFile(const QString& name) const = 0;
    virtual void refreshWindow() = 0;
    virtual void notifyChanged() = 0;
    virtual void kickSync() = 0;
    // The server's claim of analysis work; answers the granted uids, or nothing when no
    // claim could be made (every candidate then counts as granted).
    virtual void claimAiWork(const QList<Vemba>& candidates, int level,
                             std::function<void(std::optional<QSet<QString>>)> done) = 0;
    virtual void releaseAiWork(const QSet<QString>& uids) = 0;
    // Runs store work too heavy for this thread on a worker of its own, `done` answering
    // back here with the job's failure or none. False when there is no worker: the
    // caller then does the work itself.
    using StoreJobDone = std::function<void(const std::optional<QString>& error)>;
    // Writes the store without ever waiting on this thread for a lock another process
    // holds: at once when the store takes the write, otherwise on the store's worker once
    // the lock is released, behind the writes handed there before. `then` follows on this
    // thread once it is written, and not at all when the write failed there. Without a
    // worker the write is made here and now.
    virtual void writeStore(std::function<void(VembaDb&)> write, std::function<void()> then = {})
    {
        if (VembaDb* db = store())
            write(*db);
        if (then)
            then();
    }
    virtual bool postStoreJob(std::function<void(VembaDb&)> job, StoreJobDone done)
    {
        Q_UNUSED(job);
        Q_UNUSED(done);
        return false;
    }
};

// The analysis worker and its companions: the 6 s cycle that enriches items through
// the engine, the vector backfill, the tag vocabulary and tag vectors, document and
// attachment text, and the hybrid re-rank. All on the owner's thread; engine answers
// arrive later through callbacks, never after this object is gone.
class AnalysisJobs {
  public:
    AnalysisJobs(AnalysisHost& host, Scheduler& scheduler);
    ~AnalysisJobs();

    void setEngine(std::unique_ptr<MullSidecar> engine);
    MullSidecar* engine() const { return m_engine.get(); }

    // ---- The worker (analysis_jobs.cpp) ----
    static constexpr qint64 kCycleMs = 6'000;
    static constexpr int kMaxFailures = 5;
    void startWorker();
    void stopWorker();
    bool workerRunning() const;
    // One cycle; `done` (optional) runs when it has ended.
    void enrichCycle(std::function<void()> done = {});
    bool aiCapable() const;
    const QSet<QString>& analyzingUids() const { return m_analyzing; }
    const QSet<QString>& provisionalTags() const { return m_provisional; }
    int pendingAnalysis() const { return m_pendingAnalysis; }
    bool modelsDownloading() const { return m_modelsDownloading; }
    int failuresOf(const QString& uid) const { return m_failures.value(uid); }
    void forgetFailures(const QStringList& uids);
    // The text embedded for an item.
    static QString embedDocFor(const Vemba& item);
    // A Vault item without a title may be due a describe pass.
    static bool shouldRequeueForLabel(const Vemba& item, bool bulk, bool describeItems);
    void queueCaptionIfNeeded(const Vemba& item, bool bulk = false);

    // ---- Tag vectors (analysis_jobs.cpp) ----
    void loadTagVectors(std::function<void()> done = {});
    void refreshTagVectors(std::function<void()> done = {});
    void parseTagVectors(const Json& value);
    const QHash<QString, QList<float>>& tagVectors() const { return m_tagVectors; }
    int tagDim() const { return m_tagDim; }
    void reconcileTagVocab(std::function<void()> done = {});

    // Runs a read of the store, perhaps on another connection and thread, and the
    // continuation it answers back on this object's thread.
    using StoreRead = std::function<void(std::function<std::function<void()>(VembaDb&)>)>;
    // Where each cycle reads which items wait for the engine: both reads scan every item row
    // (a second or more at a million items, every 6 s), so the app hands them to its
    // background reader. Unset, they are read on this thread.
    void setCycleRead(StoreRead read) { m_cycleRead = std::move(read); }

    // ---- Document and attachment text (doc_text.cpp) ----
    // The kind of document a file is, from its name and media type; nothing when its
    // text is not read.
    static std::optional<QString> docExt(const std::optional<QString>& name, const std::optional<QString>& mime);
    static bool isPlainTextKind(const QString& kind);
    void extractDocText(const Vemba& item, std::function<void()> done = {});
    void extractAttachmentText(const Vemba& item, std::function<void()> done = {});
    // The files and notes whose text was never read. Without `read` the store's lists are
    // read here and now.
    void backlogExtractPass(std::function<void()> done = {}, StoreRead read = {});
    bool backlogBusy() const { return m_backlogBusy; }

    // ---- Hybrid re-rank (hybrid_rank.cpp) ----
    struct QueryScope {
        Scope scope = Scope::all;
        std::optional<qint64> from, to;
        std::optional<QString> app;
    };
    // Without `read` the store's lists are read here and now.
    void hybridRanked(const QString& query, const QueryScope& scope,
                      std::function<void(std::optional<QStringList>)> done, StoreRead read = {});
    // What a re-rank takes from this object (the settings, the meaning list's scores over
    // the vectors in memory, the tags the query expands to), so that the rest can run on
    // any connection and thread.
    struct RerankPlan {
        QString query;
        QueryScope scope;
        AnalysisSettings settings;
        qint64 now = 0;
        QList<std::pair<double, QString>> meaningHits;
        QStringList expansionTags;
    };
    RerankPlan rerankPlan(const QString& query, const QueryScope& scope,
                          const std::optional<QList<double>>& queryVector);
    static std::optional<QStringList> rankOn(VembaDb& store, const RerankPlan& plan);
    // The fused order for a query vector already at hand (none: the lexical lists only).
    std::optional<QStringList> rankWith(const QString& query, const QueryScope& scope,
                                        const std::optional<QList<double>>& queryVector);
    QStringList cosineTopK(const QList<double>& q, const std::optional<QSet<QString>>& allowed) const;
    static QStringList topMeaning(QList<std::pair<double, QString>> hits, const std::optional<QSet<QString>>& allowed);
    QStringList tagExpansion(const QList<double>& q, VembaDb& store, bool vaultOnly);
    QStringList expansionTags(const QList<double>& q);
    static QStringList uidsOfTags(const QStringList& tags, VembaDb& store, bool vaultOnly);
    static QStringList snippetPins(VembaDb& store, const QString& query, Scope scope);
    static QString triggerNorm(const QString& text);
    bool tagVectorsRefreshing() const { return m_tagVectorsRefreshing; }

  private:
    // The end of one cycle, held by each of its steps: it runs at the last step, or when a
    // failed step drops the steps after it, so a cycle never stays marked as running.
    struct CycleEnd;
    void finishCycle(CycleEnd& end, std::function<void()> done);
    // The items waiting for the engine: how many, and the newest few to analyse now.
    struct Waiting {
        int pending = 0;
        QList<Vemba> candidates;
    };
    void takeWaiting(const std::shared_ptr<CycleEnd>& end, const std::shared_ptr<QSet<QString>>& claimed,
                     std::function<void()> done, int level, Waiting waiting);
    void enrichOne(const Vemba& item, int level, std::function<void(bool)> done);
    void mergeResult(const Vemba& item, int level, bool ml, const MullResult& r, std::function<void(bool)> done);
    bool enrichFailed(const QString& uid, int level);
    // A text too long to read whole or rewrite on this thread.
    static bool isHugeText(const Vemba& item);
    // Reads the item whole and writes it back with the merge's new tags and title.
    static void rewriteWhole(VembaDb& db, const QString& uid, const QStringList& addedTags,
                             const std::optional<OptString>& title);
    void backfillVectors(std::function<void(bool)> done);
    void storeVectors(const QString& uid, const MullResult& r);
    void boundLabelTags(const QStringList& tags, std::function<void(QStringList)> done);
    void readDocument(const QString& path, const QString& kind, std::function<void(std::optional<QString>)> done);
    void publishAttachmentText(const QString& uid, const QString& text);

    AnalysisHost& m_host;
    Scheduler& m_scheduler;
    std::unique_ptr<MullSidecar> m_engine;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    std::optional<Scheduler::TimerId> m_timer;
    bool m_busy = false;
    StoreRead m_cycleRead;
    // What the cycle under way does with the items found waiting (none when they could not be
    // read); held here, not in the read, so that it only ever runs and ends on this thread.
    std::function<void(std::optional<Waiting>)> m_cycleWaiting;
    QSet<QString> m_analyzing;
    bool m_modelsDownloading = false;
    int m_pendingAnalysis = 0;
    QHash<QString, int> m_failures;
    QSet<QString> m_vectorSkip;
    int m_tagBindCount = 0;
    QSet<QString> m_provisional;
    QHash<QString, QList<float>> m_tagVectors;
    int m_tagDim = 0;
    bool m_tagVectorsRefreshing = false;
    bool m_backlogBusy = false;
};

} // namespace vemba
