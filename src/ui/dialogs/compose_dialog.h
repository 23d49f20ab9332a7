/*
 * Declares a dialog card that pairs a ComposeModel with the widgets showing it. The model holds
 * the contents, and refresh() brings the widgets in line with it after a change.
 */
#pragma once

#include "model/vemba_repo.h"
#include "ui/dialogs/dialog_chrome.h"
#include "ui/dialogs/dialog_parts.h"
#include "ui/dialogs/logic/compose_model.h"

class QLineEdit;
class QVBoxLayout;

namespace vemba {

// Writes a new item: a text with an optional title, tags and attached files, as a
// snippet or into the Vault. Create hands the contents to the host.
class ComposeDialog : public DialogCard {
  public:
    ComposeDialog(const VembaRepo& repo, DialogServices services, std::function<void()> onClose,
                  std::function<void(const ComposeResult&)> onCreate, QWidget* parent = nullptr);

    // Gives direct access to the contents. Changes made through it show up only after refresh() is
    // called.
    ComposeModel& model() { return m_model; }
    void create();
    void pickFiles();
    void refresh();
    QLineEdit* titleField() const { return m_titleEdit; }
    GrowingTextEdit* bodyField() const { return m_bodyEdit; }
    QLineEdit* tagInput() const { return m_tagInput; }
    PrimaryAction* createButton() const { return m_create; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    ComposeModel m_model;
    DialogServices m_services;
    // May be empty; create() checks it before calling.
    std::function<void(const ComposeResult&)> m_onCreate;
    DialogHeader* m_header = nullptr;
    // Columns like this one are emptied and refilled by refresh(), so pointers to what is inside
    // them must not be kept.
    QVBoxLayout* m_switchHolder = nullptr;
    FieldLabel* m_titleLabel = nullptr;
    FieldLabel* m_bodyLabel = nullptr;
    QVBoxLayout* m_titleLabelHolder = nullptr;
    QVBoxLayout* m_bodyLabelHolder = nullptr;
    QLineEdit* m_titleEdit = nullptr;
    GrowingTextEdit* m_bodyEdit = nullptr;
    QLineEdit* m_tagInput = nullptr;
    QWidget* m_tagsBox = nullptr;
    FlowLayout* m_tagsFlow = nullptr;
    QVBoxLayout* m_suggestHolder = nullptr;
    QVBoxLayout* m_attachHolder = nullptr;
    QVBoxLayout* m_vaultHolder = nullptr;
    PrimaryAction* m_create = nullptr;
    // Set by the first showEvent, so that later ones leave the focus alone.
    bool m_shownOnce = false;
};

} // namespace vemba
