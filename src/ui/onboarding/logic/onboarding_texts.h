#pragma once

#include <QString>
#include <exception>

namespace vemba::onboarding {

// Where an error text came from: each source strips its own leading type prefixes.
enum class ErrorSource { emailSignIn, accountCreation, vaultCheck, browserSignIn, passwordReset, resendConfirmation };

// The text with the source's prefixes removed, each when the text begins with it, in
// order.
QString cleanError(ErrorSource source, const QString& text);
// The text a failure carries (a VembaError's message, else what()).
QString errorText(const std::exception_ptr& error);

// What a failed pairing tells the user.
QString humanPair(const std::exception_ptr& error);

inline const QString kNoBrowser =
    QStringLiteral("Couldn't open a browser. To sign in, open this address in a browser on this computer:");
inline const QString kStartAgain =
    QStringLiteral(" Start again: choose Add a device on your other device, then enter the new code.");
inline const QString kKeyMismatch =
    QStringLiteral("The key sent by your other device doesn't open this account's vault. Make sure both devices are "
                   "signed in to the same Vemba account, then try again.");
inline const QString kPairRefused =
    QStringLiteral("Pairing canceled. If the codes keep differing, someone may be interfering with your connection. "
                   "Try again on a network you trust.");

} // namespace vemba::onboarding
