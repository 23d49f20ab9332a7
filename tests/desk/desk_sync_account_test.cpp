// The account switch on the controller and its store: one account's items never go to
// another unless the user accepts the merge offer, and the changes an account had not
// received yet wait with its held items.
#include "desk_sync_test_support.h"

#include <QDir>

using namespace vemba;
using namespace vemba::testing;

namespace {

class AccountSwitchTest : public DeskSyncTest {
  protected:
    QStringList queued()
    {
        QStringList out;
        for (const PendingOp& op : store()->pendingOps(-1))
            out << op.op + QLatin1Char(' ') + op.uid;
        out.sort();
        return out;
    }
    // What the data road does once the server took every queued operation.
    void acceptAll()
    {
        auto db = store();
        for (const PendingOp& op : db->pendingOps(-1))
            db->recordOpAccepted(op.uid, op.op);
    }
    static QStringList uids(const QList<Vemba>& items)
    {
        QStringList out;
        for (const Vemba& v : items)
            out << v.uid;
        out.sort();
        return out;
    }
    Vemba item(LocalDeskRepo& d, const QString& uid)
    {
        for (const Vemba& v : d.visible())
            if (v.uid == uid)
                return v;
        ADD_FAILURE() << "no visible item " << uid.toStdString();
        return Vemba{};
    }
};

TEST_F(AccountSwitchTest, ASwitchHoldsTheItemsWithTheirUnsentChangesAndBindingAgainBringsThemBack)
{
    seed({textItem("a", 1, "alpha"), textItem("b", 2, "bravo"), textItem("c", 3, "charlie")});
    LocalDeskRepo& d = syncDesk();
    bindAccount(d, "user-a");
    EXPECT_EQ(queued(), (QStringList{"push a", "push b", "push c"})) << "the first account gets every item";
    acceptAll();

    // An edit and a delete that account A has not received yet.
    clock.advanceMs(60'000);
    d.updateMeta(item(d, "a"), {}, QStringLiteral("edited"), std::nullopt, std::nullopt, std::nullopt);
    d.deleteItem(item(d, "b"));
    ASSERT_EQ(queued(), (QStringList{"delete b", "push a"}));

    bindAccount(d, "user-b");
    EXPECT_TRUE(d.visible().isEmpty()) << "A's items are held, not shown";
    EXPECT_EQ(d.matchCount(), 0);
    EXPECT_EQ(d.syncPart().heldCount(), 2);
    EXPECT_EQ(d.mergeOfferCount(), 2);
    EXPECT_TRUE(queued().isEmpty()) << "nothing of A's goes to B";
    EXPECT_EQ(readFile(QStringLiteral("cursor.txt")), "0,0,0,0");
    EXPECT_EQ(d.prefs().syncedAccount, QStringLiteral("supabase:user-b"));
    ASSERT_TRUE(d.createNote(QStringLiteral("delta for B"), {}, false, std::nullopt, {}));
    const QString delta = d.visible().first().uid;
    EXPECT_EQ(queued(), QStringList{QStringLiteral("push ") + delta});

    bindAccount(d, "user-a");
    EXPECT_EQ(uids(d.visible()), (QStringList{"a", "c"}));
    EXPECT_EQ(d.syncPart().heldCount(), 1) << "B's note waits for B";
    // The edit and the delete go to A after all; A's queue is not flooded with the rest.
    EXPECT_EQ(queued(), (QStringList{"delete b", "push a"}));
    EXPECT_EQ(item(d, "a").title, QStringLiteral("edited"));

    // Disconnecting and binding the same account is no switch: everything goes out again.
    bindAccount(d, "user-a");
    EXPECT_EQ(queued(), (QStringList{"delete b", "push a", "push c"}));
    EXPECT_EQ(d.syncPart().heldCount(), 1);
}

TEST_F(AccountSwitchTest, TheMergeOfferIsAcceptedDismissedOrDeleted)
{
    seed({textItem("a", 1, "alpha")});
    LocalDeskRepo& d = syncDesk();
    d.syncPart().dismissMergeOffer(); // nothing held: nothing happens
    EXPECT_FALSE(d.prefs().mergeOfferDismissed);
    bindAccount(d, "user-a");
    acceptAll();
    bindAccount(d, "user-b");
    ASSERT_TRUE(d.createNote(QStringLiteral("bravo note"), {}, false, std::nullopt, {}));
    acceptAll();
    bindAccount(d, "user-c");
    EXPECT_EQ(d.syncPart().heldCount(), 2) << "one of A's, one of B's";

    d.syncPart().dismissMergeOffer();
    EXPECT_EQ(d.mergeOfferCount(), 0);
    EXPECT_EQ(d.syncPart().heldCount(), 2) << "dismissing only hides the offer";
    EXPECT_TRUE(d.prefs().mergeOfferDismissed);

    d.syncPart().acceptMergeOffer();
    EXPECT_EQ(d.syncPart().heldCount(), 0) << "both earlier accounts' items come along";
    EXPECT_EQ(d.visible().size(), 2);
    EXPECT_EQ(queued().size(), 2);
    EXPECT_FALSE(d.prefs().mergeOfferDismissed);
}

TEST_F(AccountSwitchTest, DeletingHeldItemsKeepsABlobAnotherRowStillUses)
{
    Vemba shared = textItem("p1", 1, QString());
    shared.kind = Kind::photo;
    shared.blobKey = QStringLiteral("0b6f1f8e-3c1a-4d2b-9e7f-1a2b3c4d5e6f");
    Vemba own = shared;
    own.uid = QStringLiteral("p2");
    own.blobKey = QStringLiteral("7d4e2a9c-5b3f-4e1a-8c6d-9f0e1d2c3b4a");
    seed({shared, own});
    QDir().mkpath(path(QStringLiteral("blobs")));
    writeFile(QStringLiteral("blobs/0b6f1f8e-3c1a-4d2b-9e7f-1a2b3c4d5e6f.png"), "x");
    writeFile(QStringLiteral("blobs/7d4e2a9c-5b3f-4e1a-8c6d-9f0e1d2c3b4a.png"), "y");
    LocalDeskRepo& d = syncDesk();
    bindAccount(d, "user-a");
    acceptAll();
    bindAccount(d, "user-b");
    // B pulls an item that refers to the same blob.
    Vemba pulled = shared;
    pulled.uid = QStringLiteral("p3");
    seed({pulled});
    EXPECT_EQ(d.syncPart().deleteMergeOffer(), 2);
    EXPECT_EQ(d.syncPart().heldCount(), 0);
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("blobs/0b6f1f8e-3c1a-4d2b-9e7f-1a2b3c4d5e6f.png"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("blobs/7d4e2a9c-5b3f-4e1a-8c6d-9f0e1d2c3b4a.png"))));
    EXPECT_TRUE(queued().isEmpty()) << "the server is not told";
    EXPECT_EQ(d.syncPart().deleteMergeOffer(), 0);
}

} // namespace
