/*
 * Keeps a snapshot of tag counts from the repository and the state of one inline rename and one
 * new-tag row. Lists are filtered and sorted from the snapshot on each call, so they change only
 * with the filter text or after a reload. Renames and deletes go to the repository first, then
 * close the edit and reload.
 */
#include "ui/dialogs/logic/tags_sheet_model.h"

#include "ui/dialogs/logic/attachment_budget.h"

#include <algorithm>

namespace vemba {

TagsSheetModel::TagsSheetModel(VembaRepo& repo, bool vaultOnly, QStringList activeTags)
    : m_repo(repo), m_vaultOnly(vaultOnly), m_active(std::move(activeTags))
{
    reload();
}

QString TagsSheetModel::headerTitle() const
{
    return m_vaultOnly ? QStringLiteral("Tags \u00b7 Vault") : QStringLiteral("Tags");
}

void TagsSheetModel::reload()
{
    m_freq = m_repo.tagFrequencies(m_vaultOnly);
}

bool TagsSheetModel::reloadIfChanged()
{
    TagFrequencies now = m_repo.followTagFrequencies(m_vaultOnly);
    // Both maps must match for the old snapshot to stay; the result tells the caller whether the
    // lists need redrawing.
    if (now.machine == m_freq.machine && now.user == m_freq.user)
        return false;
    m_freq = std::move(now);
    return true;
}

QList<TagCount> TagsSheetModel::filtered(const QMap<QString, int>& counts) const
{
    // Matching ignores case and outer blanks, and an empty filter passes every tag.
    const QString q = filter.trimmed().toLower();
    QList<TagCount> out;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (q.isEmpty() || it.key().toLower().contains(q))
            out << TagCount{it.key(), it.value()};
    // The map's order is by name, so a stable sort leaves equal counts alphabetical.
    std::stable_sort(out.begin(), out.end(), [](const TagCount& a, const TagCount& b) { return a.count > b.count; });
    return out;
}

void TagsSheetModel::enterEdit(const QString& tag, bool user)
{
    // A refused tag leaves an edit that is already open untouched.
    if (!editable(tag, user))
        return;
    m_edit = EditTarget{tag, user};
    renameText = tag;
}

void TagsSheetModel::commitRename()
{
    if (!m_edit)
        return;
    const QString to = normalizeTag(renameText);
    // A name that normalizes to nothing or to the old tag skips the repository, yet still closes
    // the edit.
    if (!to.isEmpty() && to != m_edit->tag)
        m_repo.renameTag(m_edit->tag, to, m_edit->user);
    m_edit.reset();
    reload();
}

void TagsSheetModel::commitDelete()
{
    if (!m_edit)
        return;
    // The target is read out of m_edit, so the reset has to come after this call.
    m_repo.deleteTag(m_edit->tag, m_edit->user);
    m_edit.reset();
    reload();
}

void TagsSheetModel::startCreate()
{
    m_creating = true;
    newTagText.clear();
}

std::optional<QString> TagsSheetModel::pendingCreate()
{
    // A usable tag leaves the row open until the host calls createFinished().
    const QString tag = normalizeTag(newTagText);
    if (tag.isEmpty()) {
        createFinished();
        return std::nullopt;
    }
    return tag;
}

void TagsSheetModel::createFinished()
{
    m_creating = false;
    reload();
}

} // namespace vemba
