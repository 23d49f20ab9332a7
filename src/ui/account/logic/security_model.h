#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vemba {

// The operations the security screen is handed. The three account operations are absent
// unless an account session is bound; checkPassphrase guards the recovery kit.
struct SecurityOps {
    QByteArray masterKey;
    QString email;
    std::function<QCoro::Task<>(QString)> changePassphrase;
    std::function<QCoro::Task<>(QString)> changeEmail;
    std::function<QCoro::Task<>()> signOutEverywhere;
    std::function<void()> onDisconnect;
    std::function<QCoro::Task<>()> deleteAccount;
    std::function<QCoro::Task<>(QString)> checkPassphrase;
};

// The form an operation is started from; its error and info lines stand in it.
enum class SecurityForm { none, kit, passphrase, email };

// The questions the screen asks in dialogs.
enum class SecurityQuestion { signOutEverywhere, disconnectNow, deleteAccount };
// Answers true for the dialog's action ("Sign out all", "Disconnect", "Delete account").
using SecurityAsk = std::function<QCoro::Task<bool>(SecurityQuestion)>;

// The security screen without pixels: input checks, the busy flag, the error and info
// lines, and the order of each operation's steps.
class SecurityModel : public QObject {
    Q_OBJECT
  public:
    SecurityModel(SecurityOps ops, SecurityAsk ask, QObject* parent = nullptr);

    bool busy() const { return m_busy; }
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<QString>& info() const { return m_info; }
    bool passphraseFormOpen() const { return m_passForm; }
    bool emailFormOpen() const { return m_emailForm; }
    bool kitFormOpen() const { return m_kitForm; }
    // Which form the error and info lines speak of (none: the page as a whole).
    SecurityForm linesAbout() const { return m_linesAbout; }
    const SecurityOps& ops() const { return m_ops; }

    void togglePassphraseForm();
    void toggleEmailForm();
    void toggleKitForm();

    void changePassphrase(const QString& typed, const QString& repeated);
    void changeEmail(const QString& typed);
    void signOutEverywhere();
    void deleteAccount();
    // The kit is shown only after the vault passphrase was given again.
    void showKit(const QString& passphrase);

    // An error line of the screen's own (what it could not show).
    void showError(const QString& text);

    // "Delete account" in its dialog: the typed text is the account e-mail.
    static bool deleteConfirmed(const QString& email, const QString& typed);

  signals:
    void changed();
    void passphraseChanged(); // the form closed: empty its fields
    void emailChangeSent();   // the form closed: empty its field
    void kitReady(const QString& kitText);
    void closeRequested();

  private:
    QCoro::Task<> runChangePassphrase(QString passphrase);
    QCoro::Task<> runChangeEmail(QString email);
    QCoro::Task<> runSignOutEverywhere();
    QCoro::Task<> runDeleteAccount();
    QCoro::Task<> runShowKit(QString passphrase);
    // Runs one account operation with the busy state and its failure text; true when it
    // went through and this model still stands.
    QCoro::Task<bool> attempt(std::function<QCoro::Task<>()> operation);
    void begin();
    void failed(const QString& text);

    SecurityOps m_ops;
    SecurityAsk m_ask;
    bool m_busy = false;
    std::optional<QString> m_error;
    std::optional<QString> m_info;
    bool m_passForm = false;
    bool m_emailForm = false;
    bool m_kitForm = false;
    SecurityForm m_linesAbout = SecurityForm::none;
};

} // namespace vemba
