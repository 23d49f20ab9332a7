/*
 * Checks what a desk controller answers and refuses while no account is connected. The tests first
 * put rows, queued work and refusals into the store, or files into the blobs folder, and only then
 * call loadDesk(), so the controller starts from that state. Its answers are then compared with
 * what was put there, and calls that need an account or a server have to fail or do nothing.
 */
#include "core/uuid.h"
#include "desk_test_support.h"
#include "support/await_task.h"

#include <QCoreApplication>
#include <QDir>

using namespace vemba;
using namespace vemba::testing;

namespace {

class DeskSyncOffTest : public DeskTest {};

// The item is built in memory and not seeded, so the blob lookups have only its key to go by.
Vemba photoWithKey(const QString& uid, const std::optional<QString>& key)
{
    Vemba v = textItem(uid, 1, "");
    v.kind = Kind::photo;
    v.blobKey = key;
    return v;
}

} // namespace

TEST_F(DeskSyncOffTest, EverythingAnswersAsSyncOff)
{
    seed({textItem("a", 1, "x")});
    store()->queueOpInTxn("a", kOpPush, 5); // queued work does not show while sync is off
    LocalDeskRepo& d = loadDesk();
    EXPECT_FALSE(d.syncEnabled());
    EXPECT_EQ(d.sync(), SyncState::synced());
    EXPECT_EQ(d.vembaSync(d.visible().first()), VembaSync::synced);
    EXPECT_FALSE(d.syncBusy());
    EXPECT_EQ(d.lastSyncedAt(), std::nullopt);
    EXPECT_EQ(d.uploadingFraction(), std::nullopt);
    EXPECT_FALSE(d.canShare());
    // awaitTask() passes on the exception thrown in the task; the catch is written out so that the
    // message shown to the user can be compared.
    try {
        vemba::testing::awaitTask(d.createShare(d.visible().first(), true, std::chrono::hours(1)));
        FAIL() << "a share link without sign-in";
    }
    catch (const ShareException& e) {
        EXPECT_EQ(e.message(), "Sign in to create share links.");
    }
    // Counted from here, so that notifications from loading or the calls above don't matter.
    const int before = notifications;
    d.syncNow();
    d.syncPart().kickSync();
    EXPECT_EQ(notifications, before);
}

TEST_F(DeskSyncOffTest, RefusalsAreReadFromTheStore)
{
    seed({textItem("a", 1, "x")});
    // The last two arguments come back below as the refusal's status (413) and time (77).
    store()->recordOpRefused("a", kOpPush, 413, 77);
    store()->recordOpRefused("gone", kOpPush, 500, 78);
    LocalDeskRepo& d = loadDesk();
    const auto rejection = d.syncRejection(d.visible().first());
    ASSERT_TRUE(rejection.has_value());
    EXPECT_EQ(rejection->rejectedAt, 77);
    EXPECT_EQ(rejection->status, 413);
    const QList<BlockedItem> blocked = d.blockedItems();
    ASSERT_EQ(blocked.size(), 1); // an item that no longer exists is left out
    EXPECT_EQ(blocked[0].vemba.uid, "a");

    // Retrying turns the refusal back into one queued push and clears it; the refusal of "gone"
    // doesn't count as pending.
    d.retrySync(d.visible().first());
    EXPECT_EQ(store()->pendingCount(), 1);
    EXPECT_EQ(d.syncRejection(d.visible().first()), std::nullopt);
}

TEST_F(DeskSyncOffTest, BlobsComeOnlyFromThisDevice)
{
    const QString k1 = uuidV4(), k2 = uuidV4(), k3 = uuidV4();
    ASSERT_TRUE(QDir().mkpath(path("blobs")));
    writeFile("blobs/" + k1, "plain");
    // The item's key is k2 without the suffix, so the lookup has to find the file with its
    // extension too.
    writeFile("blobs/" + k2 + ".png", "older photo");
    // This file really exists where "../outside" leads from the blobs folder, so the refusal below
    // comes from the key and not from a missing file.
    writeFile("outside", "not a blob");
    LocalDeskRepo& d = loadDesk();

    EXPECT_TRUE(d.ensureBlob(photoWithKey("a", k1)));
    EXPECT_EQ(d.blobBytes(photoWithKey("a", k1)), QByteArray("plain"));
    EXPECT_EQ(d.blobBytes(photoWithKey("b", k2)), QByteArray("older photo"));
    EXPECT_EQ(d.cachedBlobPath(photoWithKey("b", k2)), path("blobs/" + k2 + ".png"));
    EXPECT_FALSE(d.ensureBlob(photoWithKey("c", k3)));
    EXPECT_EQ(d.blobBytes(photoWithKey("c", k3)), std::nullopt);
    EXPECT_FALSE(d.ensureBlob(photoWithKey("d", std::nullopt)));
    // Only the UUID keys this system writes name blob files, never a path out of the folder.
    EXPECT_FALSE(d.ensureBlob(photoWithKey("e", "../outside")));
    EXPECT_EQ(d.cachedBlobPath(photoWithKey("e", "../outside")), std::nullopt);
}

TEST_F(DeskSyncOffTest, RequestsNeedAServerAndCarryTheAppVersion)
{
    QCoreApplication::setApplicationVersion("1.2.3");
    LocalDeskRepo& d = loadDesk();
    // Cleared before the check, so 1.2.3 can only be the value the controller took while loading.
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(d.appVersion(), QStringLiteral("1.2.3"));
    EXPECT_THROW(d.syncPart().url("/health"), VembaError);
    const auto headers = d.syncPart().headers();
    ASSERT_EQ(headers.size(), 2); // no device id yet
    EXPECT_EQ(headers[0].first, "Authorization");
    EXPECT_EQ(headers[1], qMakePair(QStringLiteral("X-Vemba-App-Version"), QStringLiteral("1.2.3")));
}
