/*
 * Turns failures from sign-in and pairing into text for the user. An exception first becomes plain
 * text in errorText(), and cleanError() then drops the type prefixes expected from the given
 * source. Pairing goes through humanPair(), which has its own wording for the failures it knows
 * and falls back on the stripped errorText() for the rest.
 */
#include "ui/onboarding/logic/onboarding_texts.h"

#include "core/error.h"
#include "sync/http_relay.h"
#include "sync/pairing.h"
#include "vault/pairing_code.h"

#include <QStringList>

namespace vemba::onboarding {

namespace {

const QString kBadState = QStringLiteral("Bad state: ");
const QString kStateError = QStringLiteral("StateError: ");
const QString kException = QStringLiteral("Exception: ");

// One pass, each prefix tried once in list order: with kBadState before kException, "Bad state:
// Exception: x" becomes "x", while "Exception: Bad state: x" keeps "Bad state: x".
QString strip(QString text, const QStringList& prefixes)
{
    for (const QString& prefix : prefixes)
        if (text.startsWith(prefix))
            text = text.mid(prefix.size());
    return text;
}

} // namespace

QString cleanError(ErrorSource source, const QString& text)
{
    switch (source) {
    case ErrorSource::emailSignIn:
        return strip(text, {kBadState, kException});
    case ErrorSource::accountCreation:
    case ErrorSource::vaultCheck:
        return strip(text, {kBadState, kStateError, kException});
    case ErrorSource::browserSignIn:
        return strip(text, {kStateError});
    case ErrorSource::passwordReset:
    case ErrorSource::resendConfirmation:
        return strip(text, {kBadState});
    }
    return text;
}

QString errorText(const std::exception_ptr& error)
{
    // Rethrowing is how the type behind the pointer is reached, so the pointer must not be null.
    // Handlers are tried from the top, which is why the specific type stands before
    // std::exception.
    try {
        std::rethrow_exception(error);
    }
    catch (const VembaError& e) {
        return e.message();
    }
    catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    catch (...) {
        return QStringLiteral("Something went wrong.");
    }
}

QString humanPair(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    }
    catch (const PairedKeyMismatch&) {
        return kKeyMismatch;
    }
    catch (const PairingAccountMismatch&) {
        return QStringLiteral("This code belongs to a different Vemba account. Sign in with the same account on both "
                              "devices, then try again.");
    }
    catch (const PairingCodeException& e) {
        if (e.error() == PairingCodeError::checksum)
            return QStringLiteral("That code looks mistyped. Check it and try again.");
        return QStringLiteral("That doesn't look like a Vemba pairing code.");
    }
    catch (const PairingTimeout&) {
        return QStringLiteral("Pairing timed out. The code is only live for about two minutes.");
    }
    catch (const PairingHttpError& e) {
        return e.userText();
    }
    catch (...) {
    }
    // Only failures that no handler above answered get here; errorText() rethrows the same
    // exception to read its text.
    return strip(errorText(error), {kStateError, kException});
}

} // namespace vemba::onboarding
