#include "ui/onboarding/logic/onboarding_flow.h"

#include "ui/onboarding/logic/onboarding_texts.h"
#include "vault/primitives.h"

#include <QPointer>

namespace vemba::onboarding {

OnboardingFlow::OnboardingFlow(FlowServices services, OnboardingCallbacks callbacks, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_callbacks(std::move(callbacks))
{
    m_auth = std::make_shared<SupabaseAuth>(*m_services.nam, m_services.account, *m_services.clock);
    // With keystrokes available there is nothing to ask: the flow opens on welcome.
    if (m_services.inputInjectionAvailable && m_services.inputInjectionAvailable())
        m_step = Step::welcome;
    if (m_callbacks.signInAs) {
        fields.email = *m_callbacks.signInAs;
        m_step = Step::signIn;
    }
}

OnboardingFlow::~OnboardingFlow()
{
    dropPairing(true);
    dropBrowserWait();
}

void OnboardingFlow::dropBrowserWait()
{
    m_browserAddress.reset();
    // Forgotten before it is cancelled: the sign-in that ends now sees it is no longer
    // the flow's and leaves everything as it is.
    if (std::shared_ptr<BrowserWait> wait = std::move(m_browserWait))
        wait->cancel();
}

void OnboardingFlow::go(Step step)
{
    dropBrowserWait();
    m_error.reset();
    m_info.reset();
    m_retry = false;
    // A passphrase belongs to the step it was typed on: one refused on the unlock step must
    // not stand, unseen, in the recovery step's new passphrase, where typing on after it would
    // set a passphrase nobody knows.
    if (step != m_step) {
        fields.passphrase.clear();
        fields.repeat.clear();
    }
    m_step = step;
    emit changed();
}

void OnboardingFlow::setBusy(bool busy, std::optional<QString> error)
{
    m_busy = busy;
    m_error = std::move(error);
    emit changed();
}

OnboardingService OnboardingFlow::service() const
{
    return OnboardingService(*m_services.nam, m_services.apiBase, m_services.deviceId());
}

void OnboardingFlow::dropPairing(bool cancel)
{
    if (m_pairing && cancel)
        m_pairing->cancel();
    m_pairing.reset();
    m_matchCode.reset();
    ++m_pairingsDropped;
}

void OnboardingFlow::endPairing()
{
    dropPairing(true);
    // The code belonged to the pairing that ended: a new one is pasted into an empty field,
    // not after the old one.
    fields.pairCode.clear();
}

void OnboardingFlow::continueFromAccessibility()
{
    if (m_callbacks.onAlwaysOnTop)
        m_callbacks.onAlwaysOnTop(true);
    go(Step::welcome);
}

void OnboardingFlow::notNow()
{
    if (m_callbacks.onNotNow)
        m_callbacks.onNotNow();
}

void OnboardingFlow::demo()
{
    if (m_callbacks.onDemo)
        m_callbacks.onDemo();
}

Step OnboardingFlow::backTarget(Step step)
{
    switch (step) {
    case Step::passphrase:
    case Step::recovery:
    case Step::pairCode:
    case Step::sas:
        return Step::chooser;
    default:
        return Step::welcome;
    }
}

void OnboardingFlow::back()
{
    if (m_step == Step::pairCode || m_step == Step::sas)
        endPairing();
    // The wait ends with the pairing, at the relay's next poll; what it answers then
    // belongs to a pairing that is no longer the flow's.
    if (m_otherDeviceWait) {
        m_otherDeviceWait = false;
        m_busy = false;
    }
    go(backTarget(m_step));
}

void OnboardingFlow::preview(Step step, const QString& pendingEmail, std::optional<QString> matchCode)
{
    SupabaseSession stand;
    stand.userId = QStringLiteral("preview");
    m_session = stand;
    m_pendingEmail = pendingEmail;
    m_matchCode = std::move(matchCode);
    go(step);
}

// ---- signing in ------------------------------------------------------------------

QCoro::Task<> OnboardingFlow::emailAuth(bool create)
{
    QPointer<OnboardingFlow> self(this);
    const QString email = fields.email.trimmed();
    const QString password = fields.password;
    if (email.isEmpty() || password.isEmpty()) {
        m_error = create ? QStringLiteral("Enter your email and a password.")
                         : QStringLiteral("Enter your email and password.");
        emit changed();
        co_return;
    }
    setBusy(true);
    std::optional<SupabaseSession> session;
    std::exception_ptr failure;
    std::optional<QString> pending;
    try {
        const std::shared_ptr<SupabaseAuth> auth = m_auth;
        auto call = create ? auth->signUp(email, password) : auth->signIn(email, password);
        session = co_await std::move(call);
    }
    catch (const EmailConfirmationPending& e) {
        pending = e.email();
    }
    catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (pending) {
        // The error stays cleared: the confirm step says what happens next.
        m_busy = false;
        m_info.reset();
        m_error.reset();
        m_pendingEmail = *pending;
        m_step = Step::confirmEmail;
        emit changed();
        co_return;
    }
    if (failure) {
        setBusy(false, cleanError(create ? ErrorSource::accountCreation : ErrorSource::emailSignIn,
                                  errorText(failure)));
        co_return;
    }
    m_session = session;
    auto route = routeAfterAuth();
    co_await std::move(route);
}

QCoro::Task<> OnboardingFlow::startOAuth(SupabaseProvider provider)
{
    QPointer<OnboardingFlow> self(this);
    // A sign-in still waiting for an address opened by hand gives way to this one.
    dropBrowserWait();
    const auto wait = std::make_shared<BrowserWait>();
    m_browserWait = wait;
    const auto handedOff = std::make_shared<bool>(false);
    // The window is given up to the browser only once one has the address: without a
    // browser it stays, and says so.
    wait->onOpened = [this, self, wait = std::weak_ptr<BrowserWait>(wait), handedOff] {
        if (!self || m_browserWait != wait.lock() || !m_callbacks.onBrowserHandoff)
            return;
        *handedOff = true;
        auto handing = m_callbacks.onBrowserHandoff(true);
        Q_UNUSED(handing);
    };
    wait->onOpenFailed = [this, self, wait = std::weak_ptr<BrowserWait>(wait)](const QUrl& address) {
        if (!self || m_browserWait != wait.lock())
            return;
        m_browserAddress = address;
        setBusy(false, kNoBrowser);
    };
    setBusy(true);
    std::optional<SupabaseSession> session;
    std::exception_ptr failure;
    bool cancelled = false;
    try {
        auto signingIn = m_services.browserSignIn(provider, wait);
        session = co_await std::move(signingIn);
    }
    catch (const SignInCancelled&) {
        cancelled = true;
    }
    catch (...) {
        failure = std::current_exception();
    }
    // Given up by the flow (another sign-in, another step, the screen gone): not ours to show.
    if (!self || m_browserWait != wait)
        co_return;
    m_browserWait.reset();
    m_browserAddress.reset();
    if (*handedOff && m_callbacks.onBrowserHandoff)
        co_await m_callbacks.onBrowserHandoff(false);
    if (!self)
        co_return;
    if (cancelled) {
        setBusy(false);
        co_return;
    }
    if (failure) {
        setBusy(false, cleanError(ErrorSource::browserSignIn, errorText(failure)));
        co_return;
    }
    m_session = session;
    co_await routeAfterAuth();
}

void OnboardingFlow::cancelBrowser()
{
    if (m_browserWait)
        m_browserWait->cancel();
}

QCoro::Task<> OnboardingFlow::routeAfterAuth()
{
    QPointer<OnboardingFlow> self(this);
    setBusy(true);
    bool hasVault = false;
    std::exception_ptr failure;
    try {
        OnboardingService accounts = service();
        hasVault = co_await accounts.hasVault(*m_session);
    }
    catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_retry = true;
        setBusy(false, cleanError(ErrorSource::vaultCheck, errorText(failure)));
        co_return;
    }
    std::optional<QString> notPutBack;
    if (m_callbacks.onSessionKeptVault && m_callbacks.signInAs && m_session->email &&
        m_session->email->compare(*m_callbacks.signInAs, Qt::CaseInsensitive) == 0) {
        // Signing in again with the vault of this account at hand: its key goes on with the
        // record the account holds when that names it, and goes back on an account found
        // empty. Failing, the user unlocks or creates as on any sign-in, told why.
        try {
            auto putBack = m_callbacks.onSessionKeptVault(*m_session);
            notPutBack = co_await std::move(putBack);
        }
        catch (...) {
            notPutBack = errorText(std::current_exception());
        }
        if (!self)
            co_return;
        if (!notPutBack) {
            m_busy = false;
            emit changed();
            co_return;
        }
    }
    m_busy = false;
    go(hasVault ? Step::chooser : Step::oauthCreate);
    if (notPutBack) {
        m_error = notPutBack;
        emit changed();
    }
}

QCoro::Task<> OnboardingFlow::retry()
{
    if (m_retry && m_session)
        co_await routeAfterAuth();
}

QCoro::Task<> OnboardingFlow::accountCall(std::function<QCoro::Task<>()> call, ErrorSource source, QString done)
{
    QPointer<OnboardingFlow> self(this);
    m_info.reset();
    setBusy(true);
    std::exception_ptr failure;
    try {
        co_await call();
    }
    catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        setBusy(false, cleanError(source, errorText(failure)));
        co_return;
    }
    m_info = done;
    setBusy(false);
}

QCoro::Task<> OnboardingFlow::forgotPassword()
{
    const QString address = fields.email.trimmed();
    if (address.isEmpty()) {
        m_error = QStringLiteral("Enter your email above, then click Forgot password.");
        emit changed();
        co_return;
    }
    // Built before the wait: a temporary in the awaited expression is destroyed twice by
    // this compiler.
    std::function<QCoro::Task<>()> call = [auth = m_auth, address] { return auth->sendPasswordReset(address); };
    auto running = accountCall(std::move(call), ErrorSource::passwordReset,
                               QStringLiteral("Reset link sent to ") + address + QStringLiteral(". Check your email."));
    co_await std::move(running);
}

QCoro::Task<> OnboardingFlow::resendConfirmation()
{
    const QString address = m_pendingEmail;
    std::function<QCoro::Task<>()> call = [auth = m_auth, address] {
        return auth->resendSignupConfirmation(address);
    };
    auto running = accountCall(std::move(call), ErrorSource::resendConfirmation,
                               QStringLiteral("Confirmation email sent to ") + address + QStringLiteral("."));
    co_await std::move(running);
}

void OnboardingFlow::confirmedSignIn()
{
    fields.email = m_pendingEmail;
    go(Step::signIn);
}

// ---- connecting ------------------------------------------------------------------

QCoro::Task<> OnboardingFlow::runConnect(OnboardingCallbacks::Answer pending)
{
    QPointer<OnboardingFlow> self(this);
    setBusy(true);
    std::optional<QString> answer;
    std::optional<QString> confirmation;
    try {
        answer = co_await std::move(pending);
    }
    catch (const EmailConfirmationPending& e) {
        confirmation = e.email();
    }
    catch (...) {
        answer = errorText(std::current_exception());
    }
    if (!self)
        co_return;
    if (confirmation) {
        m_busy = false;
        m_pendingEmail = *confirmation;
        go(Step::confirmEmail);
        co_return;
    }
    m_busy = false;
    if (answer)
        m_error = answer;
    emit changed();
}

QCoro::Task<> OnboardingFlow::createVault()
{
    if (fields.passphrase.isEmpty()) {
        m_error = QStringLiteral("Choose a passphrase.");
        emit changed();
        co_return;
    }
    if (fields.passphrase != fields.repeat) {
        m_error = QStringLiteral("Passphrases don't match.");
        emit changed();
        co_return;
    }
    co_await runConnect(m_callbacks.onSessionCreate(*m_session, fields.passphrase));
}

QCoro::Task<> OnboardingFlow::unlockPassphrase()
{
    if (fields.passphrase.isEmpty())
        co_return;
    co_await runConnect(m_callbacks.onSessionUnlock(*m_session, fields.passphrase));
}

QCoro::Task<> OnboardingFlow::unlockRecovery()
{
    if (fields.kit.trimmed().isEmpty() || fields.passphrase.isEmpty()) {
        m_error = QStringLiteral("Paste the kit and choose a passphrase.");
        emit changed();
        co_return;
    }
    if (fields.passphrase != fields.repeat) {
        m_error = QStringLiteral("Passphrases don't match.");
        emit changed();
        co_return;
    }
    co_await runConnect(m_callbacks.onSessionKit(*m_session, fields.kit, fields.passphrase));
}

// ---- pairing with another device ---------------------------------------------------

QCoro::Task<> OnboardingFlow::connectPairCode()
{
    QPointer<OnboardingFlow> self(this);
    if (fields.pairCode.trimmed().isEmpty()) {
        m_error = QStringLiteral("Enter the pairing code.");
        emit changed();
        co_return;
    }
    m_otherDeviceWait = true;
    setBusy(true);
    const quint64 pairing = m_pairingsDropped;
    std::optional<QString> match;
    std::exception_ptr failure;
    try {
        const std::shared_ptr<HttpRelay> relay = service().relayForSession(*m_session);
        m_pairing = NewDevicePairing::fromCode(relay, fields.pairCode, m_session->userId, m_services.pairingTiming);
        match = co_await m_pairing->handshake();
    }
    catch (...) {
        failure = std::current_exception();
    }
    // Given up by Back meanwhile: the flow has moved on.
    if (!self || pairing != m_pairingsDropped)
        co_return;
    m_otherDeviceWait = false;
    if (failure) {
        // A code that ran out is of no more use; a mistyped one stays to be mended.
        bool expired = false;
        try {
            std::rethrow_exception(failure);
        }
        catch (const PairingTimeout&) {
            expired = true;
        }
        catch (...) {
        }
        if (expired)
            endPairing();
        else
            dropPairing(true);
        setBusy(false, humanPair(failure));
        co_return;
    }
    m_busy = false;
    m_matchCode = match;
    m_step = Step::sas;
    emit changed();
}

QCoro::Task<> OnboardingFlow::confirmPairSas()
{
    QPointer<OnboardingFlow> self(this);
    if (!m_pairing || !m_session)
        co_return;
    m_otherDeviceWait = true;
    setBusy(true);
    const quint64 pairing = m_pairingsDropped;
    const SupabaseSession session = *m_session;
    QByteArray key;
    std::exception_ptr failure;
    try {
        key = co_await m_pairing->receiveMk();
    }
    catch (...) {
        failure = std::current_exception();
    }
    // Given up by Back meanwhile (a refusal on the other device sends nothing, so Back is
    // the way out): a key that came with the last poll is nobody's.
    if (!self || pairing != m_pairingsDropped) {
        crypto::wipe(key);
        co_return;
    }
    // From here the key is checked and handed on: that runs to its end.
    m_otherDeviceWait = false;
    emit changed();
    bool mismatch = false;
    if (!failure) {
        try {
            OnboardingService accounts = service();
            co_await accounts.verifyPairedMk(session, key);
        }
        catch (const PairedKeyMismatch&) {
            mismatch = true;
        }
        catch (...) {
            failure = std::current_exception();
        }
    }
    if (mismatch) {
        // A key that does not open this vault is nobody's to keep: gone before anything else.
        crypto::wipe(key);
        if (!self)
            co_return;
        endPairing(); // it has delivered; the cancel only forgets it
        m_busy = false;
        go(Step::chooser);
        m_error = kKeyMismatch;
        emit changed();
        co_return;
    }
    if (!self) {
        crypto::wipe(key);
        co_return;
    }
    if (!failure) {
        std::optional<QString> answer;
        try {
            answer = co_await m_callbacks.onSessionMasterKey(session, key);
        }
        catch (...) {
            failure = std::current_exception();
        }
        // The controller keeps its own copy; this one goes.
        crypto::wipe(key);
        if (!self)
            co_return;
        if (!failure) {
            m_busy = false;
            if (answer)
                m_error = answer;
            emit changed();
            co_return;
        }
    }
    crypto::wipe(key);
    endPairing();
    m_busy = false;
    go(Step::chooser);
    m_error = humanPair(failure) + kStartAgain;
    emit changed();
}

void OnboardingFlow::rejectPairSas()
{
    endPairing();
    go(Step::chooser);
    m_error = kPairRefused;
    emit changed();
}

} // namespace vemba::onboarding
