// The controller's side of local analysis: the engine, the worker and the re-rank.
// Filled in by the analysis work; until then no engine is found and nothing runs.
#include "desk/local_desk_repo.h"

namespace vemba {

void LocalDeskRepo::locateEngine()
{
    // Filled in by the analysis work: looks for the engine executable.
    m_engineFound = false;
}

void LocalDeskRepo::pruneRetiredModels()
{
    // Filled in by the analysis work; does nothing without an engine.
}

void LocalDeskRepo::startEnrichWorker()
{
    // Filled in by the analysis work: the 6 s analysis cycle.
}

void LocalDeskRepo::warmUpEngine()
{
    // Filled in by the analysis work.
}

void LocalDeskRepo::loadTagVectors()
{
    // Filled in by the analysis work ("tag_vectors.json").
}

void LocalDeskRepo::backlogExtractPass()
{
    // Filled in by the document-text work: extracts text of files and attachments.
}

void LocalDeskRepo::extractDocText(const Vemba&)
{
    // Filled in by the document-text work: the text of a captured file, later.
}

void LocalDeskRepo::extractAttachmentText(const Vemba&)
{
    // Filled in by the document-text work: the text of a note's attachments.
}

void LocalDeskRepo::queueCaptionIfNeeded(const Vemba&)
{
    // Filled in by the analysis work: a Vault item may be due a new analysis label.
}

void LocalDeskRepo::hybridRanked(const QString&, std::function<void(std::optional<QStringList>)> done)
{
    // Filled in by the hybrid ranking work; no ranking means the store's order stays.
    done(std::nullopt);
}

} // namespace vemba
