/*
 * Checks the input of the security screen and runs the operations handed in through SecurityOps,
 * one at a time. A public method returns early while busy, notes which form the lines belong to,
 * and starts a coroutine. These go through attempt, which sets the busy state and turns an
 * exception into the error line; signing out everywhere does this itself because a second question
 * follows. After a success the coroutine must clear m_busy, since attempt leaves it set. The
 * screen follows through changed().
 */
#include "ui/account/logic/security_model.h"

#include "core/error.h"
#include "vault/recovery_kit.h"

#include <QPointer>

namespace vemba {

namespace {

QString shownFailure(const std::exception& e)
{
    QString text;
    // VembaError carries its text as a QString; other exceptions offer only what(), read as UTF-8.
    // "StateError: offline" is shown as "offline".
    if (const auto* ve = dynamic_cast<const VembaError*>(&e))
        text = ve->message();
    else
        text = QString::fromUtf8(e.what());
    static const QString prefix = QStringLiteral("StateError: ");
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}

} // namespace

SecurityModel::SecurityModel(SecurityOps ops, SecurityAsk ask, QObject* parent)
    : QObject(parent), m_ops(std::move(ops)), m_ask(std::move(ask))
{
}

void SecurityModel::togglePassphraseForm()
{
    m_passForm = !m_passForm;
    emit changed();
}

void SecurityModel::toggleEmailForm()
{
    m_emailForm = !m_emailForm;
    emit changed();
}

void SecurityModel::toggleKitForm()
{
    m_kitForm = !m_kitForm;
    emit changed();
}

// Both lines are cleared so that an earlier result does not stand beside the running operation.
void SecurityModel::begin()
{
    m_busy = true;
    m_error.reset();
    m_info.reset();
    emit changed();
}

void SecurityModel::failed(const QString& text)
{
    m_busy = false;
    m_error = text;
    emit changed();
}

// Leaves m_busy alone, so it does not end an operation that is still running.
void SecurityModel::showError(const QString& text)
{
    m_linesAbout = SecurityForm::none;
    m_error = text;
    emit changed();
}

bool SecurityModel::deleteConfirmed(const QString& email, const QString& typed)
{
    const QString want = email.trimmed().toLower();
    return !want.isEmpty() && want == typed.trimmed().toLower();
}

void SecurityModel::changePassphrase(const QString& typed, const QString& repeated)
{
    if (m_busy || typed.isEmpty())
        return;
    m_linesAbout = SecurityForm::passphrase;
    // Stops before begin(), so a mismatch never sets the busy flag and the form stays open.
    if (typed != repeated) {
        m_error = QStringLiteral("Passphrases don't match.");
        emit changed();
        return;
    }
    runChangePassphrase(typed);
}

// The operation is held by value in this coroutine's frame, which keeps the values its lambda
// captured alive until it has finished.
QCoro::Task<bool> SecurityModel::attempt(std::function<QCoro::Task<>()> operation)
{
    QPointer<SecurityModel> self(this);
    begin();
    try {
        // Called inside the try, so an exception thrown before the operation first waits is caught
        // as well.
        auto running = operation();
        co_await std::move(running);
    }
    catch (const std::exception& e) {
        if (self)
            failed(shownFailure(e));
        co_return false;
    }
    // False means failed or model gone, so callers return on it without touching a member. On true
    // the model still exists and m_busy is still set.
    co_return !self.isNull();
}

QCoro::Task<> SecurityModel::runChangePassphrase(QString passphrase)
{
    auto changing = attempt([this, passphrase] { return m_ops.changePassphrase(passphrase); });
    const bool done = co_await std::move(changing);
    if (!done)
        co_return;
    m_busy = false;
    m_passForm = false;
    m_info = QStringLiteral("Passphrase changed.");
    emit passphraseChanged();
    emit changed();
}

void SecurityModel::changeEmail(const QString& typed)
{
    if (m_busy || !m_ops.changeEmail)
        return;
    m_linesAbout = SecurityForm::email;
    const QString email = typed.trimmed();
    if (email.isEmpty()) {
        m_error = QStringLiteral("Enter the new email address.");
        emit changed();
        return;
    }
    // A change of case alone counts as the same address.
    if (email.toLower() == m_ops.email.toLower()) {
        m_error = QStringLiteral("That is already your email.");
        emit changed();
        return;
    }
    runChangeEmail(email);
}

QCoro::Task<> SecurityModel::runChangeEmail(QString email)
{
    auto changing = attempt([this, email] { return m_ops.changeEmail(email); });
    const bool done = co_await std::move(changing);
    if (!done)
        co_return;
    m_busy = false;
    m_emailForm = false;
    // m_ops.email keeps the old address, because the change is only requested at this point.
    m_info = QStringLiteral("Confirmation links sent to your current and new address. The change takes effect "
                            "once you open both.");
    emit emailChangeSent();
    emit changed();
}

void SecurityModel::signOutEverywhere()
{
    if (m_busy || !m_ops.signOutEverywhere)
        return;
    m_linesAbout = SecurityForm::none;
    runSignOutEverywhere();
}

QCoro::Task<> SecurityModel::runSignOutEverywhere()
{
    QPointer<SecurityModel> self(this);
    auto asking = m_ask(SecurityQuestion::signOutEverywhere);
    const bool go = co_await std::move(asking);
    if (!self || !go)
        co_return;
    // The busy state starts after the answer, so declining leaves the earlier lines as they were.
    begin();
    try {
        auto signingOut = m_ops.signOutEverywhere();
        co_await std::move(signingOut);
        if (!self)
            co_return;
        // Signing out is complete here, so busy ends and the result is shown before the second
        // question. Declining that one does not undo it.
        m_busy = false;
        m_info = QStringLiteral("Signed out on all devices.");
        emit changed();
        if (!m_ops.onDisconnect)
            co_return;
        auto again = m_ask(SecurityQuestion::disconnectNow);
        const bool disconnect = co_await std::move(again);
        if (!self)
            co_return;
        if (disconnect) {
            m_ops.onDisconnect();
            emit closeRequested();
            co_return;
        }
        // Replaces the first info line: the user chose to stay connected for now.
        m_info = QStringLiteral("This device will lose sync within about an hour. Disconnect and sign in again "
                                "when ready.");
        emit changed();
    }
    catch (const std::exception& e) {
        if (self)
            failed(shownFailure(e));
    }
}

void SecurityModel::deleteAccount()
{
    if (m_busy || !m_ops.deleteAccount)
        return;
    m_linesAbout = SecurityForm::none;
    runDeleteAccount();
}

QCoro::Task<> SecurityModel::runDeleteAccount()
{
    QPointer<SecurityModel> self(this);
    auto asking = m_ask(SecurityQuestion::deleteAccount);
    const bool go = co_await std::move(asking);
    if (!self || !go)
        co_return;
    // Without the server's confirmation nothing on this device is touched.
    auto deleting = attempt([this] { return m_ops.deleteAccount(); });
    const bool done = co_await std::move(deleting);
    if (!done)
        co_return;
    // Reached only after the deletion went through; a failure has already put its text in the
    // error line and left this device connected.
    m_busy = false;
    if (m_ops.onDisconnect)
        m_ops.onDisconnect();
    emit closeRequested();
}

void SecurityModel::showKit(const QString& passphrase)
{
    if (m_busy || passphrase.isEmpty())
        return;
    m_linesAbout = SecurityForm::kit;
    runShowKit(passphrase);
}

QCoro::Task<> SecurityModel::runShowKit(QString passphrase)
{
    auto checking = attempt([this, passphrase]() -> QCoro::Task<> {
        // A missing check counts as a failure, not as a pass: the throw reaches attempt and no kit
        // is made.
        if (!m_ops.checkPassphrase)
            throw VembaError(QStringLiteral("The passphrase cannot be checked here."));
        return m_ops.checkPassphrase(passphrase);
    });
    const bool done = co_await std::move(checking);
    if (!done)
        co_return;
    m_busy = false;
    m_kitForm = false;
    emit changed();
    // The kit is built from the master key already held; the typed passphrase only decides whether
    // it may be shown. The form is closed by then.
    emit kitReady(RecoveryKit::fromMk(m_ops.masterKey, m_ops.email));
}

} // namespace vemba
