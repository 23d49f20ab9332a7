#pragma once

#include "ui/dialogs/dialog_chrome.h"

#include <functional>

class QLineEdit;

namespace vemba {

// Asks before a destructive action; the popup does the work after onConfirm.
class ConfirmDialog : public DialogCard {
  public:
    ConfirmDialog(const QString& title, const QString& message, const QString& confirmLabel, bool destructive,
                  std::function<void()> onConfirm, std::function<void()> onCancel, QWidget* parent = nullptr);
    GhostButton* confirmButton() const { return m_confirm; }
    GhostButton* cancelButton() const { return m_cancel; }

  private:
    GhostButton* m_confirm;
    GhostButton* m_cancel;
};

// Asks for one tag to add to every selected item; hands the normalised tag back.
class BulkTagDialog : public DialogCard {
  public:
    BulkTagDialog(int count, std::function<void(const QString& tag)> onApply, std::function<void()> onClose,
                  QWidget* parent = nullptr);
    QLineEdit* field() const { return m_field; }
    void apply();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QLineEdit* m_field;
    std::function<void(const QString&)> m_onApply;
};

} // namespace vemba
