// The keychain against a Secret Service on a private session bus that takes every call
// and answers none (one waiting for an unlock prompt no one can show): each call gives up
// at its deadline with words that say so, and while the keyring still owes that answer the
// next calls fail at once instead of waiting again.
#include "vault/device_id.h"
#include "vault/keychain_key_store.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <gtest/gtest.h>

using namespace vemba;

namespace {

class SilentSecretService : public QDBusVirtualObject {
  public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return true; }
};

} // namespace

TEST(SilentKeyring, CallsGiveUpAtTheirDeadlineAndTheNextOnesDoNotWaitAgain)
{
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("silent"));
    if (!bus.isConnected())
        GTEST_SKIP() << "needs a session bus (the test runs under dbus-run-session)";
    SilentSecretService service;
    ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/"), &service, QDBusConnection::SubPath));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.secrets")));

    const QString noAnswer = QStringLiteral("Keychain error: ") + QString::fromLatin1(KeychainKeyStore::kNoAnswer);
    KeychainKeyStore store(QString(), 500);
    const QString scope = SecureKeyStore::scopeFor(QStringLiteral("a"), QStringLiteral("b"));
    const auto read = store.getMasterKey(scope);
    ASSERT_TRUE(read.failed()) << "no answer is no empty slot";
    EXPECT_EQ(*read.error, noAnswer);
    EXPECT_FALSE(read.value);

    // A store made with a deadline far longer than any test: it does not wait, since the
    // keyring has not answered the first call yet.
    KeychainKeyStore patient(QString(), 3'600'000);
    const auto written = patient.putRefreshToken(scope, QStringLiteral("token"));
    ASSERT_TRUE(written.failed());
    EXPECT_EQ(*written.error, noAnswer);
    DeviceId::forgetCachedForTests();
    const auto id = DeviceId::get(patient);
    EXPECT_TRUE(id.failed());
    EXPECT_FALSE(id.value);
    QDBusConnection::disconnectFromBus(QStringLiteral("silent"));
}
