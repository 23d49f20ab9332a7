#pragma once

#include "ui/account/account_kit.h"
#include "ui/account/logic/security_model.h"

#include <QWidget>

class QVBoxLayout;

namespace vemba {

// The page of the vault's and the account's sensitive operations: the recovery kit (after
// the passphrase was given again), the passphrase, the account e-mail, signing out every
// device and deleting the account.
class SecurityScreen : public QWidget {
    Q_OBJECT
  public:
    SecurityScreen(SecurityOps ops, PageHost host, QWidget* parent = nullptr);
    ~SecurityScreen() override;

    SecurityModel& model() { return *m_model; }
    // The questions asked in dialogs; tests answer them themselves.
    SecurityAsk ask;

    QLineEdit* newPassphraseField() const { return m_newPass; }
    QLineEdit* repeatField() const { return m_repeat; }
    QLineEdit* emailField() const { return m_email; }
    QLineEdit* kitPassphraseField() const { return m_kitPass; }

  private:
    QCoro::Task<bool> defaultAsk(SecurityQuestion question);
    QCoro::Task<bool> askDeleteAccount();
    void rebuild();
    QWidget* buildBody();
    void closePage();

    PageHost m_host;
    SecurityModel* m_model;
    // The fields outlive the rebuilds of the page's rows.
    QLineEdit* m_newPass;
    QLineEdit* m_repeat;
    QLineEdit* m_email;
    QLineEdit* m_kitPass;
    bool m_passObscured = true;
    QWidget* m_holder;
    QVBoxLayout* m_holderLayout;
    QWidget* m_body = nullptr;
};

} // namespace vemba
