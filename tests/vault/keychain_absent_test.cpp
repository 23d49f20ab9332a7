// Points the session bus at an address that leads nowhere before anything in this program
// touches D-Bus: there is no Secret Service, and the store must say so instead of falling
// back to a plain-text file.
#include "vault/device_id.h"
#include "vault/keychain_key_store.h"
#include "vault_test_support.h"

#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;

TEST(KeychainWithoutSecretService, EveryOperationFailsAndSaysSo)
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vemba-no-bus");
    KeychainKeyStore store;
    const QString scope = SecureKeyStore::scopeFor(QStringLiteral("a"), QStringLiteral("b"));

    const auto written = store.putMasterKey(scope, byteRange(1, 32));
    ASSERT_TRUE(written.failed());
    EXPECT_TRUE(written.error->startsWith(QLatin1String("Keychain error"))) << written.error->toStdString();
    // Had the write gone to a fallback file, this read would find the key.
    const auto read = store.getMasterKey(scope);
    EXPECT_TRUE(read.failed());
    EXPECT_FALSE(read.value);
    EXPECT_TRUE(store.getRefreshToken(scope).failed());
    EXPECT_TRUE(store.putBackupKey(byteRange(1, 32)).failed());
    EXPECT_TRUE(store.getBackupKey().failed());
    EXPECT_TRUE(store.deleteMasterKey(scope).failed());

    DeviceId::forgetCachedForTests();
    const auto id = DeviceId::get(store);
    EXPECT_TRUE(id.failed());
    EXPECT_FALSE(id.value);
}
