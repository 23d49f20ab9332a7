#pragma once

#include "model/vemba_repo.h"
#include "ui/dialogs/dialog_chrome.h"
#include "ui/dialogs/dialog_parts.h"
#include "ui/dialogs/logic/tags_sheet_model.h"

class QLineEdit;
class QVBoxLayout;

namespace vemba {

// The tag manager: every tag with its item count, the user's own and the automatic
// ones, narrowed by a filter; a tap filters the popup by the tag, a long press or a
// right click renames or deletes it across all items.
class TagsSheet : public DialogCard {
  public:
    TagsSheet(VembaRepo& repo, bool vaultOnly, QStringList activeTags, std::function<void(const QString&)> onToggle,
              std::function<void(const QString&)> onCreate, std::function<void()> onClose, QWidget* parent = nullptr);

    TagsSheetModel& model() { return m_model; }
    void refresh();
    // The repository changed: a rename or deletion left to the store's worker, a copy. The
    // chips follow unless a tag is being renamed or made.
    void repoChanged();
    QLineEdit* filterField() const { return m_filter; }
    QLineEdit* renameField() const { return m_rename; }
    QLineEdit* newTagField() const { return m_newTag; }
    // The chips as shown: "name count" per chip of each section, "+" for the New tag chip.
    QStringList userChips() const;
    QStringList machineChips() const;
    void toggle(const QString& tag);
    void enterEdit(const QString& tag, bool user);
    void commitRename();
    void commitDelete();
    void startCreate();
    void commitCreate();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QWidget* chip(const TagCount& t, bool user);
    QWidget* editChip();
    QWidget* newTagRow();

    TagsSheetModel m_model;
    std::function<void(const QString&)> m_onToggle;
    std::function<void(const QString&)> m_onCreate;
    QLineEdit* m_filter = nullptr;
    QLineEdit* m_rename = nullptr;
    QLineEdit* m_newTag = nullptr;
    QVBoxLayout* m_list = nullptr;
    bool m_focused = false;
};

} // namespace vemba
