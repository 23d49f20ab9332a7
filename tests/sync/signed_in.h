#pragma once

#include "core/clock.h"
#include "sync/supabase_auth.h"
#include "sync_test_support.h"

#include <QNetworkAccessManager>

namespace vemba::testing {

// A new confirmed account of the test server, signed in: its session.
inline SupabaseSession signedInSession(SyncTestServer& server, QNetworkAccessManager& nam, const QString& email)
{
    server.addUser(email, QStringLiteral("pw-123456"));
    ManualClock clock{1'800'000'000'000};
    AccountServiceConfig config{server.authBase(), QString::fromLatin1(SyncTestServer::apiKey), QString(), 5000};
    SupabaseAuth auth(nam, config, clock);
    return awaitTask(auth.signIn(email, QStringLiteral("pw-123456")));
}

} // namespace vemba::testing
