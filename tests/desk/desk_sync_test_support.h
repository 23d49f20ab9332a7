#pragma once

#include "../sync/sync_test_support.h"
#include "desk/sync_config.h"
#include "desk_test_support.h"
#include "sync/supabase_auth.h"
#include "vault/memory_key_store.h"

#include <QNetworkAccessManager>

namespace vemba::testing {

// A controller on virtual time whose hosted service is the test server, with its keychain
// in memory unless a test hands in another.
class DeskSyncTest : public DeskTest {
  protected:
    void SetUp() override { ASSERT_TRUE(server.start()) << "the test sync server did not start"; }

    AccountServiceConfig accountConfig() const
    {
        return {server.authBase(), QString::fromLatin1(SyncTestServer::apiKey), QString(), 3000};
    }

    HeldRerankDesk& syncDesk(SecureKeyStore& store)
    {
        HeldRerankDesk& d = loadDesk();
        d.syncPart().setHostedEndpoints(server.base(), accountConfig());
        d.syncPart().setKeyStore(&store);
        return d;
    }
    HeldRerankDesk& syncDesk() { return syncDesk(keys); }

    SupabaseSession signIn(const QString& email, const QString& password = QStringLiteral("password1"))
    {
        SupabaseAuth auth(nam, accountConfig(), clock);
        return awaitTask(auth.signIn(email, password));
    }

    static SupabaseSession accountSession(const char* user)
    {
        SupabaseSession s;
        s.accessToken = QStringLiteral("access-") + QLatin1String(user);
        s.refreshToken = QStringLiteral("refresh-") + QLatin1String(user);
        s.userId = QLatin1String(user);
        s.expiresAt = 1'900'000'000;
        return s;
    }
    // Disconnects (as the shell does before another sign-in) and binds the account.
    void bindAccount(LocalDeskRepo& d, const char* user)
    {
        d.syncPart().disconnectSync();
        awaitTask(d.syncPart().connectSupabaseSessionWithMk(accountSession(user), QByteArray(32, 'k')));
        // The rows go into the queue after the first pull.
        ASSERT_TRUE(waitFor([&] { return !d.syncPart().firstSyncRunning(); }));
    }

    QString serverRecord(const QString& email)
    {
        return jsonString(server.control(QStringLiteral("keyparams"), Json{{"email", toStd(email)}}), "record")
            .value_or(QString());
    }

    SyncTestServer server;
    MemoryKeyStore keys;
    QNetworkAccessManager nam;
};

} // namespace vemba::testing
