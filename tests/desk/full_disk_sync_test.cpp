// A connect on a disk that fills up: a connection the data folder cannot keep would be gone
// at the next start, with the items already moved to the new account. The connect fails
// with the cause before anything changed, and goes through once there is room again.
#include "desk_sync_test_support.h"
#include "support/await_task.h"
#include "support/file_size_limit.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

class FullDiskSyncTest : public DeskSyncTest {};

} // namespace

TEST_F(FullDiskSyncTest, AConnectTheDataFolderCannotKeepIsNotMade)
{
    seed({textItem("a", 1, "alpha"), textItem("b", 2, "bravo")});
    LocalDeskRepo& d = syncDesk();
    bindAccount(d, "user-a");
    // Nothing waits for account A: what the switch keeps of its queue is a few bytes.
    auto db = store();
    for (const PendingOp& op : db->pendingOps(-1))
        db->recordOpAccepted(op.uid, op.op);
    d.syncPart().disconnectSync();

    std::optional<QString> failure;
    {
        // Room for the few bytes of the held queue, not for the connection's settings.
        const FileSizeLimit room(100);
        failure = failureOf(d.syncPart().connectSupabaseSessionWithMk(accountSession("user-b"), QByteArray(32, 'k')));
    }
    EXPECT_EQ(failure, QStringLiteral("Could not save the sync settings (") + noRoomText() + QStringLiteral(")."));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("config.json"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("held_queue.json")))) << "the held queue is put back as it was";
    EXPECT_FALSE(d.syncPart().syncEnabled());
    EXPECT_EQ(d.prefs().syncedAccount, QStringLiteral("supabase:user-a")) << "the items still belong to account A";
    EXPECT_EQ(d.syncPart().heldCount(), 0);
    EXPECT_EQ(d.visible().size(), 2);

    bindAccount(d, "user-b");
    EXPECT_TRUE(d.syncPart().syncEnabled());
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("config.json"))));
    EXPECT_EQ(d.prefs().syncedAccount, QStringLiteral("supabase:user-b"));
    EXPECT_EQ(d.syncPart().heldCount(), 2) << "A's items wait for A";
}
