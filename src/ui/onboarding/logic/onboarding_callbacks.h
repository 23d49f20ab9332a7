#pragma once

#include "sync/supabase_auth.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vemba {

// What the first-run flow is handed by the shell. The four connecting calls answer
// nothing on success (the shell has then already replaced the flow) or the text to
// show; a pending e-mail confirmation comes back as that exception.
struct OnboardingCallbacks {
    using Answer = QCoro::Task<std::optional<QString>>;
    std::function<Answer(SupabaseSession session, QString passphrase)> onSessionCreate;
    std::function<Answer(SupabaseSession session, QString passphrase)> onSessionUnlock;
    std::function<Answer(SupabaseSession session, QString kitText, QString newPassphrase)> onSessionKit;
    std::function<Answer(SupabaseSession session, QByteArray masterKey)> onSessionMasterKey;
    // Set when signing in again to the account bound here and this device holds its vault:
    // the sign-in goes on with it, no passphrase asked, and an account found empty gets that
    // vault back, with nothing to create.
    std::function<Answer(SupabaseSession session)> onSessionKeptVault;
    std::function<void()> onNotNow;
    std::function<void()> onDemo;
    // The browser sign-in is about to open (true) or has ended (false).
    std::function<QCoro::Task<>(bool opening)> onBrowserHandoff;
    std::function<void(bool onTop)> onAlwaysOnTop;
    // Signing in again to the account bound here: the flow opens on the e-mail sign-in
    // with this address.
    std::optional<QString> signInAs;
};

} // namespace vemba
