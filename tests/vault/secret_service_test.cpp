// Runs against a real Secret Service, which scripts/with-keyring.sh starts privately for
// this program; never against the user's own keyring.
#include "vault/device_id.h"
#include "vault/keychain_key_store.h"
#include "vault_test_support.h"

#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

// Skips each test that uses this fixture unless VEMBA_TEST_KEYRING is exactly 1. A skip in SetUp
// keeps the test body from running, so without the variable no slot is read or written.
class SecretServiceTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("VEMBA_TEST_KEYRING") != QLatin1String("1"))
            GTEST_SKIP() << "No private Secret Service: run through scripts/with-keyring.sh (needs dbus-run-session "
                            "and gnome-keyring-daemon).";
    }
};

} // namespace

TEST_F(SecretServiceTest, SlotsRoundTripThroughTheKeyring)
{
    KeychainKeyStore store;
    const QString scope = SecureKeyStore::scopeFor(QStringLiteral("https://api.example"), QStringLiteral("supabase:u"));

    // An empty slot is a successful read without a value, which callers must tell apart from a
    // failed read. This needs a keyring that has no item for this scope yet.
    const auto empty = store.getMasterKey(scope);
    ASSERT_FALSE(empty.failed()) << empty.error->toStdString();
    EXPECT_FALSE(empty.value);

    ASSERT_FALSE(store.putMasterKey(scope, byteRange(1, 32)).failed());
    ASSERT_FALSE(store.putRefreshToken(scope, QStringLiteral("refresh \u00e9 token")).failed());
    ASSERT_FALSE(store.putBackupKey(byteRange(9, 32)).failed());

    // A second store object sees the same items: they live in the keyring, not in the object.
    KeychainKeyStore other;
    EXPECT_EQ(other.getMasterKey(scope).value, byteRange(1, 32));
    EXPECT_EQ(other.getRefreshToken(scope).value, QStringLiteral("refresh \u00e9 token"));
    EXPECT_EQ(other.getBackupKey().value, byteRange(9, 32));
    // The raw slot holds the key as base64 text, not as bytes, so a change of encoding would show
    // up here.
    EXPECT_EQ(other.readSlot(SecureKeyStore::mkSlot(scope)).value, QString::fromLatin1(byteRange(1, 32).toBase64()));

    ASSERT_FALSE(store.putMasterKey(scope, byteRange(2, 32)).failed());
    // The new value is seen through the older object, so a put replaces the item and reads are not
    // served from a stale copy.
    EXPECT_EQ(other.getMasterKey(scope).value, byteRange(2, 32));

    EXPECT_FALSE(store.deleteMasterKey(scope).failed());
    EXPECT_FALSE(store.deleteRefreshToken(scope).failed());
    EXPECT_FALSE(store.deleteRefreshToken(scope).failed()); // already gone
    const auto gone = other.getMasterKey(scope);
    EXPECT_FALSE(gone.failed());
    EXPECT_FALSE(gone.value);
    EXPECT_FALSE(other.getRefreshToken(scope).value);
    // The backup key is stored without a scope, so deleting the scope's two slots must leave it in
    // place.
    EXPECT_EQ(other.getBackupKey().value, byteRange(9, 32));
}

TEST_F(SecretServiceTest, DeviceIdIsCreatedOnceInTheKeyring)
{
    DeviceId::forgetCachedForTests();
    KeychainKeyStore store;
    const auto id = DeviceId::get(store);
    ASSERT_FALSE(id.failed()) << id.error->toStdString();
    ASSERT_TRUE(id.value);
    // Dropping the cached id makes the next get go back to the store. Without this, the comparison
    // could pass on the remembered value alone.
    DeviceId::forgetCachedForTests();
    EXPECT_EQ(DeviceId::get(store).value, id.value);
    EXPECT_EQ(store.readSlot(QStringLiteral("vemba.device.id")).value, id.value);
    DeviceId::forgetCachedForTests();
}
