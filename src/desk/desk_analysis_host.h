/*
 * Lets the analysis jobs reach the controller through the AnalysisHost interface alone. Calls are
 * passed on to the repo's store, settings, blobs and sync, and the adapter keeps no state besides
 * its reference. Store changes go through postStoreJob or writeStore, which hand them to the
 * repo's write path.
 */
#pragma once

#include "analysis/analysis_jobs.h"

namespace vemba {

// Declared only, since a reference needs no more; this keeps the controller's large header out of
// here.
class LocalDeskRepo;

// The controller as the analysis jobs see it.
class DeskAnalysisHost final : public AnalysisHost {
  public:
    explicit DeskAnalysisHost(LocalDeskRepo& repo) : m_repo(repo) {}

    VembaDb* store() override;
    AnalysisSettings analysisSettings() const override;
    qint64 nowSecs() const override;
    bool syncOn() const override;
    std::optional<QString> deviceId() const override;
    bool ensureBlob(const Vemba& item) override;
    std::optional<QString> blobPath(const Vemba& item) const override;
    std::optional<QString> attachmentFile(const Vemba& item, const QString& id, bool unpack) override;
    QStringList heuristicTags(const QString& text) const override;
    QString previewOf(const QString& text) const override;
    VectorStore& vectors() override;
    QString dataFile(const QString& name) const override;
    void refreshWindow() override;
    void notifyChanged() override;
    void kickSync() override;
    void claimAiWork(const QList<Vemba>& candidates, int level,
                     std::function<void(std::optional<QSet<QString>>)> done) override;
    void releaseAiWork(const QSet<QString>& uids) override;
    bool postStoreJob(std::function<void(VembaDb&)> job, StoreJobDone done) override;
    void writeStore(std::function<void(VembaDb&)> write, std::function<void()> then) override;

  private:
    // Not owned: the repo creates this host and must outlive it.
    LocalDeskRepo& m_repo;
};

} // namespace vemba
