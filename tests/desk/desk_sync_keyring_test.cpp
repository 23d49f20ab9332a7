// The resume at start-up against a real Secret Service, which scripts/with-keyring.sh
// starts privately for this program.
#include "desk_sync_test_support.h"
#include "vault/device_id.h"
#include "vault/keychain_key_store.h"

using namespace vemba;
using namespace vemba::testing;

TEST_F(DeskSyncTest, ResumeReadsTheSecretsFromTheKeyring)
{
    // Any value other than exactly 1 skips the test before a key store is made, so a plain run
    // leaves the user's own keyring alone.
    if (qEnvironmentVariable("VEMBA_TEST_KEYRING") != QLatin1String("1"))
        GTEST_SKIP() << "No private Secret Service: run through scripts/with-keyring.sh.";
    DeviceId::forgetCachedForTests();
    KeychainKeyStore keyring;
    server.addUser(QStringLiteral("ann@example.org"), QStringLiteral("password1"));
    LocalDeskRepo& d = syncDesk(keyring);
    awaitTask(d.syncPart().connectSupabaseSession(signIn(QStringLiteral("ann@example.org")),
                                                  QStringLiteral("keyring pass"), true));
    const QByteArray mk = *d.syncPart().masterKey();
    const auto deviceId = d.syncPart().deviceId();
    ASSERT_TRUE(deviceId);

    // The reference d dangles from here on, which is why mk and deviceId were copied out above.
    desk.reset();
    DeviceId::forgetCachedForTests();
    // A second store object, so nothing held by the first can answer for it: the secrets have to
    // come back from the Secret Service.
    KeychainKeyStore afterRestart;
    LocalDeskRepo& resumed = syncDesk(afterRestart);
    awaitTask(resumed.syncPart().resume());
    ASSERT_TRUE(resumed.syncEnabled());
    EXPECT_EQ(resumed.syncPart().masterKey(), mk);
    EXPECT_EQ(resumed.syncPart().deviceId(), deviceId);
    // Taken while connected, because the check after disconnectSync() still needs it to look up
    // the entry.
    const QString scope = *resumed.syncPart().credentialScope();
    EXPECT_EQ(afterRestart.getRefreshToken(scope).value, resumed.syncPart().refreshToken());

    resumed.syncPart().disconnectSync();
    EXPECT_EQ(afterRestart.getMasterKey(scope).value, std::nullopt);
    // Keeps this run's id from carrying over into later tests of the same process.
    DeviceId::forgetCachedForTests();
}
