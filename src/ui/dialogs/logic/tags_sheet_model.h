#pragma once

#include "model/vemba_repo.h"

#include <QStringList>
#include <functional>
#include <optional>

namespace vemba {

struct TagCount {
    QString name;
    int count = 0;
    bool operator==(const TagCount&) const = default;
};

// The tag manager's state without pixels: the counts, the filter, the inline rename
// and the new-tag row. Rename and delete go to the repository here; creating a tag
// goes through the host's callback.
class TagsSheetModel {
  public:
    TagsSheetModel(VembaRepo& repo, bool vaultOnly, QStringList activeTags);

    QString headerTitle() const;
    QString filter;

    // The tags of one section that pass the filter, most used first (equal counts by name).
    // Reads the tags again; false when nothing changed.
    bool reloadIfChanged();
    QList<TagCount> userTags() const { return filtered(m_freq.user); }
    QList<TagCount> machineTags() const { return filtered(m_freq.machine); }
    bool isSelected(const QString& tag) const { return m_active.contains(tag); }
    void reload();

    // --- rename and delete ---
    struct EditTarget {
        QString tag;
        bool user = false;
        bool operator==(const EditTarget&) const = default;
    };
    // The automatic tag "secret" is never renamed or deleted here.
    static bool editable(const QString& tag, bool user) { return user || tag != QLatin1String("secret"); }
    void enterEdit(const QString& tag, bool user);
    const std::optional<EditTarget>& editTarget() const { return m_edit; }
    QString renameText;
    // Each closes the edit and reads the counts again; a repository failure throws and
    // leaves the edit open.
    void commitRename();
    void commitDelete();
    void cancelEdit() { m_edit.reset(); }

    // --- new tag ---
    bool creating() const { return m_creating; }
    void startCreate();
    void cancelCreate() { m_creating = false; }
    QString newTagText;
    // The tag to create, or none (blanks only: the row closes and nothing is made).
    std::optional<QString> pendingCreate();
    // After the host created it.
    void createFinished();

  private:
    QList<TagCount> filtered(const QMap<QString, int>& counts) const;

    VembaRepo& m_repo;
    bool m_vaultOnly;
    QStringList m_active;
    TagFrequencies m_freq;
    std::optional<EditTarget> m_edit;
    bool m_creating = false;
};

} // namespace vemba
