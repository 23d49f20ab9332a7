// A sync server that means harm: pages that never end, and envelopes whose plain fields
// say what the sealed item does not.
#include "sync/item_envelope.h"
#include "sync_data_test_support.h"

using namespace vemba;
using namespace vemba::testing;

TEST_F(SyncDataTest, APullEndsWhenTheServerRepeatsAPageCursor)
{
    SyncDevice& a = device();
    connect(a);
    putRemote(a, remoteText(QStringLiteral("on the server"), 10));
    for (const char* route : {"GET /vembas", "GET /ai"}) {
        SCOPED_TRACE(route);
        server.fault(QString::fromLatin1(route),
                     Json{{"status", 200}, {"body", R"({"items":[],"next_cursor":"the same one"})"}});
        const int before = logged(QString::fromLatin1(route) + QLatin1Char(' '));
        pull(a);
        const int requests = logged(QString::fromLatin1(route) + QLatin1Char(' ')) - before;
        EXPECT_LE(requests, 2) << "the repeated cursor is refused at once";
        server.clearFaults();
    }
    // A cursor the server gives once per page, new every time, still ends the pull.
    PullPages pages;
    int taken = 0;
    try {
        for (;; ++taken)
            pages.next(QStringLiteral("page %1").arg(taken));
    }
    catch (const VembaError&) {
    }
    EXPECT_EQ(taken, PullPages::kMaxPages - 1);
    EXPECT_THROW(pages.next(QStringLiteral("page 1")), VembaError);
}

TEST_F(SyncDataTest, SealedFieldsWinAndTimesFromTheFarFutureAreNotTakenAsTheyAre)
{
    SyncDevice& a = device();
    connect(a);
    SyncDevice& b = device();
    connect(b);
    const QByteArray mk = *a.sync().masterKey();
    const qint64 year2100 = 4'102'444'800;

    // A payload that holds the fields the envelope repeats: the envelope was changed.
    const QString sealedUid = uuidV4();
    Json payload = itemPayload(remoteText(QStringLiteral("kept out of the vault"), 20, sealedUid));
    payload["promoted"] = false;
    payload["updated_at"] = 20;
    const Json sealed = VembaCrypto::sealVembaPayload(mk, sealedUid, payload);
    putRaw(a, sealedUid,
           dumpJsonBytes(Json{{"v", 1},
                              {"uid", toStd(sealedUid)},
                              {"created_at", 20},
                              {"updated_at", year2100},
                              {"byte_size", 21},
                              {"promoted", true},
                              {"n", sealed["n"]},
                              {"ct", sealed["ct"]}}));
    // An envelope of this app's own form, its time moved to 2100.
    Json moved = sealItemEnvelope(mk, remoteText(QStringLiteral("dated 2100"), 30));
    moved["updated_at"] = year2100;
    moved["created_at"] = year2100;
    putRaw(a, QString::fromStdString(moved["uid"].get<std::string>()), dumpJsonBytes(moved));

    pull(b);
    const qint64 now = b.clock.nowSecs();
    bool sawSealed = false, sawMoved = false;
    for (const Vemba& v : b.desk.all()) {
        EXPECT_LE(v.updatedAt, now + kFutureSkewSecs) << v.content.value_or(QString()).toStdString();
        EXPECT_LE(v.createdAt, now + kFutureSkewSecs) << v.content.value_or(QString()).toStdString();
        if (v.uid == sealedUid) {
            sawSealed = true;
            EXPECT_FALSE(v.promoted);
            EXPECT_EQ(v.updatedAt, 20);
        }
        sawMoved = sawMoved || v.content == QStringLiteral("dated 2100");
    }
    EXPECT_TRUE(sawSealed);
    EXPECT_TRUE(sawMoved);

    // Without the server's change time, a record's own far-future time moves no cursor.
    const Json bare{{"updated_at", year2100}};
    EXPECT_EQ(cursorTimeOf(bare, "updated_at", now), now);
    EXPECT_EQ(cursorTimeOf(Json{{"updated_at", 50}}, "updated_at", now), 50);
    EXPECT_EQ(cursorTimeOf(Json{{"updated_at", year2100}, {"changed_at", 60}}, "updated_at", now), 60);
}
