#pragma once

#include "sync/oauth_flow.h"
#include "sync/onboarding_service.h"
#include "sync/pairing.h"
#include "sync/supabase_auth.h"
#include "ui/onboarding/logic/onboarding_callbacks.h"
#include "ui/onboarding/logic/onboarding_texts.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace vemba {

class Clock;

namespace onboarding {

enum class Step { accessibility, welcome, create, confirmEmail, oauthCreate, signIn, chooser, passphrase, recovery,
                  pairCode, sas };

// What the flow reaches outside itself.
struct FlowServices {
    QNetworkAccessManager* nam = nullptr;
    Clock* clock = nullptr;
    AccountServiceConfig account;
    // The hosted account API that answers the vault check and runs the pairing relay.
    QString apiBase;
    // This installation's device id; throws when the keychain cannot give one.
    std::function<QString()> deviceId;
    // The browser sign-in with a provider; the wait tells whether a browser opened and
    // can be cancelled.
    std::function<QCoro::Task<SupabaseSession>(SupabaseProvider, std::shared_ptr<BrowserWait>)> browserSignIn;
    // Whether keystrokes can be sent to other apps (XTest on this display).
    std::function<bool()> inputInjectionAvailable;
    PairingTiming pairingTiming;
};

// The six text fields; they live as long as the flow, so text typed on one step is
// still there on the steps that share the field. The passphrase and its repeat are the
// exception: each step that shows them starts them empty.
struct FlowFields {
    QString email;
    QString password;
    QString passphrase;
    QString repeat;
    QString kit;
    QString pairCode;
};

// The first-run flow without pixels: the steps, what each button does and the texts
// it shows. The screen draws it and writes the fields; every change is told by
// changed(). Asynchronous work stops at once when the flow was deleted meanwhile.
class OnboardingFlow : public QObject {
    Q_OBJECT
  public:
    OnboardingFlow(FlowServices services, OnboardingCallbacks callbacks, QObject* parent = nullptr);
    ~OnboardingFlow() override;

    Step step() const { return m_step; }
    bool busy() const { return m_busy; }
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<QString>& info() const { return m_info; }
    const QString& pendingEmail() const { return m_pendingEmail; }
    const std::optional<SupabaseSession>& session() const { return m_session; }
    bool canRetry() const { return bool(m_retry); }
    const std::optional<QString>& matchCode() const { return m_matchCode; }
    // While a browser sign-in waits for the browser to come back (Cancel ends it).
    bool waitingForBrowser() const { return m_busy && m_browserWait && !m_browserAddress; }
    // The sign-in address when no browser could be opened: the user opens it by hand,
    // and the sign-in still completes when the browser comes back.
    const std::optional<QUrl>& browserAddress() const { return m_browserAddress; }
    bool pairingHeld() const { return bool(m_pairing); }
    // The flow waits on the other device (its half of the handshake, or its approval):
    // Back stays live and gives the wait up.
    bool waitingForOtherDevice() const { return m_busy && m_otherDeviceWait; }

    FlowFields fields;
    // The screen calls this after writing a field; nothing else changes.
    void fieldsEdited() {}

    // accessibility
    void continueFromAccessibility();
    // welcome
    QCoro::Task<> startOAuth(SupabaseProvider provider);
    // Ends the wait for the browser; the welcome step comes back as it was.
    void cancelBrowser();
    void goCreate() { go(Step::create); }
    void goSignIn() { go(Step::signIn); }
    void notNow();
    void demo();
    // create, confirmEmail, signIn
    QCoro::Task<> signUpEmail() { return emailAuth(true); }
    QCoro::Task<> resendConfirmation();
    void confirmedSignIn();
    QCoro::Task<> signInEmail() { return emailAuth(false); }
    QCoro::Task<> forgotPassword();
    QCoro::Task<> retry();
    // oauthCreate, chooser, passphrase, recovery
    QCoro::Task<> createVault();
    void chooseDoor(Step step) { go(step); }
    QCoro::Task<> unlockPassphrase();
    QCoro::Task<> unlockRecovery();
    // pairCode, sas
    QCoro::Task<> connectPairCode();
    QCoro::Task<> confirmPairSas();
    void rejectPairSas();
    // Every step's Back: to welcome or the chooser; the pairing steps give up the pairing,
    // and with it a wait on the other device.
    void back();
    static Step backTarget(Step step);

    // Shows a step as it looks without running anything before it (the screenshots
    // and the design gallery): a stand-in session, the address waiting for
    // confirmation and the match code as given.
    void preview(Step step, const QString& pendingEmail = {}, std::optional<QString> matchCode = std::nullopt);

  signals:
    void changed();

  private:
    void go(Step step);
    void setBusy(bool busy, std::optional<QString> error = std::nullopt);
    QCoro::Task<> routeAfterAuth();
    // The e-mail sign-in, or the new account when `create`.
    QCoro::Task<> emailAuth(bool create);
    // An account call whose success is told in the information line.
    QCoro::Task<> accountCall(std::function<QCoro::Task<>()> call, ErrorSource source, QString done);
    QCoro::Task<> runConnect(OnboardingCallbacks::Answer pending);
    OnboardingService service() const;
    void dropPairing(bool cancel);
    // A pairing given up or failed after its code was taken: the code goes with it.
    void endPairing();
    // Gives up a browser sign-in that is still waiting, without a word.
    void dropBrowserWait();

    FlowServices m_services;
    OnboardingCallbacks m_callbacks;
    // Shared with the calls under way, which may outlive the flow.
    std::shared_ptr<SupabaseAuth> m_auth;
    Step m_step = Step::accessibility;
    bool m_busy = false;
    std::optional<QString> m_error;
    std::optional<QString> m_info;
    QString m_pendingEmail;
    std::optional<SupabaseSession> m_session;
    bool m_retry = false;
    std::unique_ptr<NewDevicePairing> m_pairing;
    // Counts the pairings given up: a wait that ends for one of them changes nothing.
    quint64 m_pairingsDropped = 0;
    bool m_otherDeviceWait = false;
    std::optional<QString> m_matchCode;
    std::shared_ptr<BrowserWait> m_browserWait;
    std::optional<QUrl> m_browserAddress;
};

} // namespace onboarding
} // namespace vemba
