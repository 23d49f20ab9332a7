#pragma once

#include "core/scheduler.h"
#include "theme/tokens.h"
#include "ui/onboarding/logic/kit_proof.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace vemba {

class FormButton;
class GhostButton;

// What the kit page reaches outside itself.
struct KitPageServices {
    // Puts the kit on the clipboard marked sensitive, so no history keeps it.
    std::function<void(const QString& text)> copy;
    // The folder the kit is saved into (the user's downloads); empty when there is none.
    std::function<QString()> downloadsFolder;
    Scheduler* scheduler = nullptr;
    onboarding::RandomBelow randomBelow = onboarding::ordinaryRandom();

    // The desktop's: `copySensitive` puts text on the clipboard marked as a secret, and
    // the kit is saved into the user's downloads folder.
    static KitPageServices desktop(std::function<void(const QString& text)> copySensitive, Scheduler* scheduler);
};

// The recovery-kit page: the kit to copy or save and, after a new vault, the proof
// that it was kept (two of its groups typed again) before Continue. Continue and the
// frame's Back both close it.
class RecoveryKitScreen : public QWidget {
    Q_OBJECT
  public:
    RecoveryKitScreen(const QString& kitText, bool requireProof, KitPageServices services, QWidget* parent = nullptr);
    ~RecoveryKitScreen() override;

    const onboarding::KitProof& proof() const { return m_proof; }
    bool copied() const { return m_copied; }
    const std::optional<QString>& status() const { return m_status; }
    bool statusIsError() const { return m_statusError; }
    bool canContinue() const;
    QLineEdit* firstGroupEdit() const { return m_first; }
    QLineEdit* secondGroupEdit() const { return m_second; }

    void copy();
    void download();
    void pressContinue();
    // Draws the page again when the palette changed.
    void restyle();

  signals:
    // Continue or Back: the page is done.
    void closed();

  protected:
    bool event(QEvent* event) override;

  private:
    void build();
    void refresh();

    QString m_kitText;
    KitPageServices m_services;
    onboarding::KitProof m_proof;
    bool m_copied = false;
    std::optional<Scheduler::TimerId> m_copyTimer;
    std::optional<QString> m_status;
    bool m_statusError = false;
    bool m_closed = false;
    QLineEdit* m_first = nullptr;
    QLineEdit* m_second = nullptr;
    GhostButton* m_copyChip = nullptr;
    QLabel* m_statusLabel = nullptr;
    FormButton* m_continue = nullptr;
    QWidget* m_frame = nullptr;
    const VembaColors* m_builtWith = nullptr;
};

} // namespace vemba
