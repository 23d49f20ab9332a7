/*
 * Checks how secrets are named, stored and read back through an in-memory key store, and how the
 * device id is built on top of it. A scope derived from two strings selects the slots of one
 * connection, while the backup key and the device id sit in fixed slots. Results keep three
 * outcomes apart: a value, no value, and a failure with its text. The device id is also cached for
 * the whole process, so its tests must clear that cache around each run.
 */
#include "core/uuid.h"
#include "vault/device_id.h"
#include "vault/memory_key_store.h"
#include "vault_test_support.h"

#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;

TEST(SecureKeyStore, ScopesAndSlotNames)
{
    // The order of the two parts counts: swapping them gives another scope. Stored secrets are
    // found through these names, so a change in the derivation would leave existing ones out of
    // reach.
    EXPECT_EQ(SecureKeyStore::scopeFor(QStringLiteral("a"), QStringLiteral("b")),
              QStringLiteral("7e18f737311b2dc3b2f269dd78396b03"));
    EXPECT_EQ(SecureKeyStore::scopeFor(QStringLiteral("b"), QStringLiteral("a")),
              QStringLiteral("c4a78e5bdf318c857b19a6ae4678d9fc"));
    const QString scope =
        SecureKeyStore::scopeFor(QStringLiteral("https://api.example"), QStringLiteral("supabase:user-1"));
    EXPECT_EQ(scope, QStringLiteral("f165cc8081bbdbafa8ef0b05b67bf71a"));
    // Both slots end in the same scope and differ in their prefix, so a master key and a refresh
    // token of one connection do not overwrite each other.
    EXPECT_EQ(SecureKeyStore::mkSlot(scope), QStringLiteral("vemba.vault.mk:f165cc8081bbdbafa8ef0b05b67bf71a"));
    EXPECT_EQ(SecureKeyStore::refreshSlot(scope),
              QStringLiteral("vemba.session.refresh:f165cc8081bbdbafa8ef0b05b67bf71a"));
}

TEST(SecureKeyStore, KeepsEachConnectionsSecretsUnderItsOwnScope)
{
    MemoryKeyStore store;
    // Both accounts share the same API address, so only the account part keeps their scopes apart.
    const QString api = QStringLiteral("https://api.example");
    const QString alice = SecureKeyStore::scopeFor(api, QStringLiteral("supabase:alice"));
    const QString bob = SecureKeyStore::scopeFor(api, QStringLiteral("supabase:bob"));
    ASSERT_NE(alice, bob);

    EXPECT_FALSE(store.putMasterKey(alice, byteRange(1, 32)).failed());
    EXPECT_FALSE(store.putRefreshToken(alice, QStringLiteral("refresh-a")).failed());
    EXPECT_FALSE(store.putMasterKey(bob, byteRange(2, 32)).failed());
    // The slot holds text, so the 32 raw key bytes are stored as standard base64.
    EXPECT_EQ(store.readSlot(SecureKeyStore::mkSlot(alice)).value, QString::fromLatin1(byteRange(1, 32).toBase64()));

    // Signing the same account in again finds the same slot.
    const auto again = store.getMasterKey(SecureKeyStore::scopeFor(api, QStringLiteral("supabase:alice")));
    EXPECT_FALSE(again.failed());
    EXPECT_EQ(again.value, byteRange(1, 32));
    EXPECT_EQ(store.getMasterKey(bob).value, byteRange(2, 32));
    EXPECT_EQ(store.getRefreshToken(alice).value, QStringLiteral("refresh-a"));
    EXPECT_FALSE(store.getRefreshToken(bob).value);

    // Replacing and disconnecting touch only the one scope.
    EXPECT_FALSE(store.putMasterKey(alice, byteRange(3, 32)).failed());
    EXPECT_EQ(store.getMasterKey(alice).value, byteRange(3, 32));
    EXPECT_FALSE(store.deleteMasterKey(alice).failed());
    EXPECT_FALSE(store.deleteRefreshToken(alice).failed());
    EXPECT_FALSE(store.deleteMasterKey(alice).failed()); // already gone
    // A missing entry is not a failure: the result has neither error nor value, and deleting it a
    // second time succeeds as well.
    const auto gone = store.getMasterKey(alice);
    EXPECT_FALSE(gone.failed());
    EXPECT_FALSE(gone.value);
    EXPECT_FALSE(store.getRefreshToken(alice).value);
    EXPECT_EQ(store.getMasterKey(bob).value, byteRange(2, 32));
}

TEST(SecureKeyStore, BackupKeyHasOneSlotForTheInstallation)
{
    MemoryKeyStore store;
    EXPECT_FALSE(store.getBackupKey().value);
    EXPECT_FALSE(store.putBackupKey(byteRange(5, 32)).failed());
    EXPECT_EQ(store.readSlot(QStringLiteral("vemba.backup.bk")).value,
              QString::fromLatin1(byteRange(5, 32).toBase64()));
    EXPECT_FALSE(store.putBackupKey(byteRange(6, 32)).failed());
    EXPECT_EQ(store.getBackupKey().value, byteRange(6, 32));
    // The second put replaced the first key in place, so one slot name remains.
    EXPECT_EQ(store.slotNames(), QStringList{QStringLiteral("vemba.backup.bk")});
}

TEST(SecureKeyStore, TextThatIsNotBase64ReadsAsNothing)
{
    MemoryKeyStore store;
    const QString scope = SecureKeyStore::scopeFor(QStringLiteral("x"), QStringLiteral("y"));
    // The first text has symbols outside base64 and "QQ" lacks its padding, so both read as no
    // value without an error. The empty text decodes to an empty key that does count as a value,
    // so having a value does not prove that a key has the right length.
    for (const char* text : {"not base64!", "QQ", ""}) {
        store.writeSlot(SecureKeyStore::mkSlot(scope), QString::fromLatin1(text));
        store.writeSlot(QStringLiteral("vemba.backup.bk"), QString::fromLatin1(text));
        const auto mk = store.getMasterKey(scope);
        EXPECT_FALSE(mk.failed()) << text;
        EXPECT_EQ(mk.value.has_value(), *text == '\0') << text; // "" decodes to zero bytes
        EXPECT_FALSE(store.getBackupKey().failed());
    }
}

TEST(SecureKeyStore, KeychainFailuresReachTheCaller)
{
    MemoryKeyStore store;
    // While a failure is set, reads, writes and deletes report it, so a locked keychain is not
    // mistaken for a missing secret.
    store.setFailure(QStringLiteral("The keychain is locked."));
    const QString scope = SecureKeyStore::scopeFor(QStringLiteral("x"), QStringLiteral("y"));
    EXPECT_EQ(store.getMasterKey(scope).error, QStringLiteral("The keychain is locked."));
    EXPECT_EQ(store.putMasterKey(scope, byteRange(0, 32)).error, QStringLiteral("The keychain is locked."));
    EXPECT_TRUE(store.deleteMasterKey(scope).failed());
    EXPECT_TRUE(store.getRefreshToken(scope).failed());
    EXPECT_TRUE(store.putRefreshToken(scope, QStringLiteral("t")).failed());
    EXPECT_TRUE(store.getBackupKey().failed());
    EXPECT_TRUE(store.putBackupKey(byteRange(0, 32)).failed());
    store.setFailure(std::nullopt);
    // With the failure lifted the store is still empty: the refused writes left nothing behind.
    EXPECT_TRUE(store.slotNames().isEmpty());
}

// The cached id outlives a single test, so it is dropped before and after each one; otherwise a
// test could receive an id made from another test's store.
class DeviceIdTest : public ::testing::Test {
  protected:
    void SetUp() override { DeviceId::forgetCachedForTests(); }
    void TearDown() override { DeviceId::forgetCachedForTests(); }
};

TEST_F(DeviceIdTest, CreatesOneIdAndKeepsItForTheProcess)
{
    MemoryKeyStore store;
    const auto first = DeviceId::get(store);
    ASSERT_FALSE(first.failed());
    ASSERT_TRUE(first.value);
    EXPECT_TRUE(isUuidV4(*first.value)) << first.value->toStdString();
    EXPECT_EQ(*first.value, first.value->toLower());
    // The id is written to the store as well as cached, which is what lets a later process find
    // it.
    EXPECT_EQ(store.readSlot(QStringLiteral("vemba.device.id")).value, first.value);

    // Changed behind its back: this process keeps what it read.
    store.writeSlot(QStringLiteral("vemba.device.id"), QStringLiteral("changed"));
    EXPECT_EQ(DeviceId::get(store).value, first.value);

    // The next process reads the stored value as is.
    DeviceId::forgetCachedForTests();
    // The stored text comes back even though it is not a UUID, so its form is not checked on
    // reading.
    EXPECT_EQ(DeviceId::get(store).value, QStringLiteral("changed"));
}

TEST_F(DeviceIdTest, AnEmptySlotGetsANewId)
{
    MemoryKeyStore store;
    // A slot with empty text counts as having no id: a new one is made and written over it.
    store.writeSlot(QStringLiteral("vemba.device.id"), QString());
    const auto id = DeviceId::get(store);
    ASSERT_TRUE(id.value);
    EXPECT_TRUE(isUuidV4(*id.value));
    EXPECT_EQ(store.readSlot(QStringLiteral("vemba.device.id")).value, id.value);
}

TEST_F(DeviceIdTest, AKeychainFailureIsPassedOnAndRetriedLater)
{
    MemoryKeyStore store;
    store.setFailure(QStringLiteral("No keychain"));
    // The failure is returned without a made-up id and is not cached, so the next call asks the
    // store again and succeeds.
    const auto failed = DeviceId::get(store);
    EXPECT_EQ(failed.error, QStringLiteral("No keychain"));
    EXPECT_FALSE(failed.value);
    store.setFailure(std::nullopt);
    const auto later = DeviceId::get(store);
    ASSERT_TRUE(later.value);
    EXPECT_EQ(store.readSlot(QStringLiteral("vemba.device.id")).value, later.value);
}
