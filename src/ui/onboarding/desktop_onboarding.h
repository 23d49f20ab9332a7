#pragma once

#include "theme/tokens.h"
#include "ui/onboarding/logic/onboarding_flow.h"

#include <QPointer>
#include <QWidget>

class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

namespace vemba {

class VaultPassphraseField;

// The first-run window: draws the flow's current step in one centred column and
// hands what the user typed to it. Each showing is a fresh flow.
class DesktopOnboarding : public QWidget {
    Q_OBJECT
  public:
    DesktopOnboarding(onboarding::FlowServices services, OnboardingCallbacks callbacks, QWidget* parent = nullptr);
    ~DesktopOnboarding() override;

    onboarding::OnboardingFlow& flow() { return *m_flow; }
    // Draws the step again (a palette change).
    void restyle();

    // The inputs, for the screenshots and tests that type into them.
    QLineEdit* emailEdit() const { return m_email; }
    QLineEdit* passwordEdit() const { return m_password; }
    QLineEdit* passphraseEdit() const { return m_passphrase; }
    QLineEdit* repeatEdit() const { return m_repeat; }
    QPlainTextEdit* kitEdit() const { return m_kit; }
    QLineEdit* pairCodeEdit() const { return m_pairCode; }

  protected:
    bool event(QEvent* event) override;

  private:
    void rebuild();
    void build(QWidget* page, QVBoxLayout* column);
    void syncFieldsFromFlow();

    onboarding::OnboardingFlow* m_flow;
    QScrollArea* m_scroll;
    QWidget* m_holder;
    QPointer<QWidget> m_page;
    QPointer<VaultPassphraseField> m_passField;
    QLineEdit* m_email;
    QLineEdit* m_password;
    QLineEdit* m_passphrase;
    QLineEdit* m_repeat;
    QPlainTextEdit* m_kit;
    QLineEdit* m_pairCode;
    std::optional<onboarding::Step> m_builtStep;
    // The input that last had the keyboard on this step: disabling the inputs while the
    // step's work runs sends the keyboard elsewhere, and it comes back here afterwards.
    QWidget* m_lastInput = nullptr;
    const VembaColors* m_builtWith = nullptr;
};

} // namespace vemba
