/*
 * Holds the rules behind a form that creates an item: labels that follow the snippet switch, tags
 * without duplicates, attachments within the repository's byte limit, and the result built at the
 * end. Picked files go through acceptWithinBudget into addAccepted, which also takes an outcome
 * worked out by the caller. The repository is kept by reference, so it must outlive the model.
 */
#include "ui/dialogs/logic/compose_model.h"

namespace vemba {

ComposeModel::ComposeModel(const VembaRepo& repo) : m_repo(repo), m_allUserTags(repo.tagFrequencies().user.keys()) {}

QString ComposeModel::headerTitle() const
{
    return snippet ? QStringLiteral("New snippet") : QStringLiteral("New vemba");
}

QString ComposeModel::titleLabel() const
{
    return snippet ? QStringLiteral("Trigger label (e.g. ;welcome)") : QStringLiteral("Title (optional)");
}

QString ComposeModel::bodyLabel() const
{
    return snippet ? QStringLiteral("Snippet text") : QStringLiteral("Text");
}

bool ComposeModel::enterTag(const QString& text)
{
    const QString tag = normalizeTag(text);
    if (tag.isEmpty() || m_tags.contains(tag))
        return false;
    m_tags << tag;
    return true;
}

QStringList ComposeModel::suggestions() const
{
    QStringList out;
    for (const QString& t : m_allUserTags) {
        if (out.size() == 20)
            break;
        // Tags already chosen don't count toward the 20, so later ones move up.
        if (!m_tags.contains(t))
            out << t;
    }
    return out;
}

void ComposeModel::takeSuggestion(const QString& tag)
{
    if (!m_tags.contains(tag))
        m_tags << tag;
}

void ComposeModel::addPicked(const QList<PickedFile>& files)
{
    addAccepted(acceptWithinBudget(files, attachBytes(), limit()));
}

void ComposeModel::addAccepted(const PickOutcome& outcome)
{
    m_attachments << outcome.accepted;
    // Assigned even when none, so a pick that fits whole clears an earlier notice.
    m_notice = outcome.notice;
}

void ComposeModel::pickFailed(const QString& error)
{
    m_notice = QStringLiteral("Couldn\u2019t open the file picker: ") + error;
}

void ComposeModel::removeAttachment(int index)
{
    if (index < 0 || index >= m_attachments.size())
        return;
    m_attachments.removeAt(index);
    m_notice.reset();
}

std::optional<ComposeResult> ComposeModel::create() const
{
    if (!canCreate())
        return std::nullopt;
    ComposeResult r;
    if (const QString t = title.trimmed(); !t.isEmpty())
        r.title = t;
    r.text = body;
    r.tags = m_tags;
    // Added to the result's copy only; m_tags keeps what the user entered.
    if (snippet && !r.tags.contains(QStringLiteral("snippet")))
        r.tags << QStringLiteral("snippet");
    r.attachments = m_attachments;
    r.toVault = toVault;
    return r;
}

} // namespace vemba
