// The resume at start-up against a keyring that will not give the secrets (locked, or
// silent until the user unlocks it): sync stays off and says why in the user's words, and
// it resumes by itself once the keyring gives them.
#include "desk_sync_test_support.h"

using namespace vemba;
using namespace vemba::testing;

TEST_F(DeskSyncTest, ALockedKeyringAtResumeIsToldAndSyncResumesOnceItIsUnlocked)
{
    server.addUser(QStringLiteral("ann@example.org"), QStringLiteral("password1"));
    LocalDeskRepo& d = syncDesk();
    awaitTask(d.syncPart().connectSupabaseSession(signIn(QStringLiteral("ann@example.org")),
                                                  QStringLiteral("keyring pass"), true));
    const QByteArray mk = *d.syncPart().masterKey();

    desk.reset();
    keys.setFailure(QStringLiteral("Keychain error: the collection is locked"));
    LocalDeskRepo& locked = syncDesk();
    awaitTask(locked.syncPart().resume());
    EXPECT_FALSE(locked.syncEnabled());
    EXPECT_EQ(locked.syncFailure(), QStringLiteral("Unlock your keyring to sync."));

    // Still locked at the next try: still said, and tried again later.
    scheduler.advance(DeskSync::kKeyringRetryMs);
    EXPECT_FALSE(locked.syncEnabled());
    EXPECT_EQ(locked.syncFailure(), QStringLiteral("Unlock your keyring to sync."));

    keys.setFailure(std::nullopt);
    scheduler.advance(2 * DeskSync::kKeyringRetryMs);
    ASSERT_TRUE(waitFor([&] { return locked.syncEnabled(); }));
    EXPECT_EQ(locked.syncPart().masterKey(), mk);
}
