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
