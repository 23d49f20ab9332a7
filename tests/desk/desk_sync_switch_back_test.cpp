// An account left for another and bound again on the test sync server: whatever the user
// owns in it shows again, also after its items were uploaded into the other account.
#include "sync_data_test_support.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

class SwitchBackTest : public SyncDataTest {
  protected:
    static inline const QString kOtherEmail = QStringLiteral("other@example.org");
    static inline const QString kOtherPass = QStringLiteral("another passphrase here");

    void SetUp() override
    {
        SyncDataTest::SetUp();
        server.addUser(kOtherEmail, QStringLiteral("password1"));
    }
    // Signs out of the bound account, as the settings do, then into the given one.
    void switchTo(SyncDevice& d, const QString& email, const QString& passphrase)
    {
        d.sync().disconnectSync();
        DeviceId::forgetCachedForTests();
        awaitTask(d.sync().connectSupabaseSession(signIn(email), passphrase, true));
        ASSERT_TRUE(d.sync().syncEnabled());
        settle(d);
        // The first pull of the bound account is done; what it sent is merged.
        pull(d);
    }
    static QStringList shown(SyncDevice& d)
    {
        QStringList out = contents(d.desk.all());
        out.sort();
        return out;
    }
};

} // namespace

TEST_F(SwitchBackTest, AccountAThenBWithEverythingUploadedThenAShowsAllOfAsItems)
{
    SyncDevice& d = device();
    connect(d);
    for (const char* text : {"alpha", "bravo", "charlie"})
        ASSERT_TRUE(d.desk.captureText(QString::fromLatin1(text)));
    flush(d);
    ASSERT_EQ(d.store()->pendingCount(), 0);

    // Account B: A's items are held until the user uploads them all into B.
    switchTo(d, kOtherEmail, kOtherPass);
    EXPECT_TRUE(shown(d).isEmpty());
    EXPECT_EQ(d.sync().heldCount(), 3);
    d.sync().acceptMergeOffer();
    settle(d);
    flush(d);
    EXPECT_EQ(shown(d), (QStringList{"alpha", "bravo", "charlie"}));
    ASSERT_TRUE(d.desk.captureText(QStringLiteral("only in B")));
    flush(d);
    ASSERT_EQ(d.store()->pendingCount(), 0);

    // Back to A: all of A's items show, B's own item waits for B, and nothing of B's goes to A.
    switchTo(d, kEmail, kPass);
    EXPECT_EQ(shown(d), (QStringList{"alpha", "bravo", "charlie"}));
    EXPECT_EQ(d.sync().heldCount(), 1);
    EXPECT_EQ(d.desk.mergeOfferCount(), 1);
    EXPECT_EQ(d.store()->pendingCount(), 0);

    // And to B again: B's four items show, and A's stay on A's side.
    switchTo(d, kOtherEmail, kOtherPass);
    EXPECT_EQ(shown(d), (QStringList{"alpha", "bravo", "charlie", "only in B"}));
    EXPECT_EQ(d.sync().heldCount(), 0);
    EXPECT_EQ(d.store()->pendingCount(), 0);

    // A second installation on A sees exactly A's three.
    SyncDevice& other = device();
    connect(other);
    EXPECT_EQ(shown(other), (QStringList{"alpha", "bravo", "charlie"}));
}
