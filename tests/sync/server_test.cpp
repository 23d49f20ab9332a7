// The test server itself: the tests of the client trust what it answers, so its account
// checks, ordering and storage are checked here.
#include "core/clock.h"
#include "sync/supabase_auth.h"
#include "sync/sync_http.h"
#include "sync_test_support.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QTimer>
#include <QWebSocket>

using namespace vemba;
using namespace vemba::testing;

namespace {

// Adds to ServerTest what a test needs to act as an account against the server: a token, a raw
// request and a minimal item body. Requests go through sendRequest directly, so the tests judge
// the server's own status codes and bytes.
class TestServerTest : public ServerTest {
  protected:
    // Registers the account before signing in with the same password, so the token is one the
    // server issued. The sign-in result is not checked here; a failure would show up in the calls
    // that use the token.
    QString tokenFor(const QString& email)
    {
        server.addUser(email, QStringLiteral("password1"));
        SupabaseAuth auth(nam, {server.authBase(), QString::fromLatin1(SyncTestServer::apiKey), QString()}, clock);
        return awaitTask(auth.signIn(email, QStringLiteral("password1"))).accessToken;
    }

    // Blocks until the answer is in or 3000 ms have passed, so calls in a test reach the server
    // one after another. An empty token sends the request anonymously, and an empty device leaves
    // the device header out.
    HttpAnswer call(const char* method, const QString& token, const QString& pathAndQuery, const QByteArray& body = {},
                    const QString& device = {})
    {
        HttpHeaders headers = bearerHeaders(token, !body.isEmpty());
        // This counts on bearerHeaders putting the authorization header first. If that order
        // changed, another header would go and the anonymous cases would still send a bearer
        // header.
        if (token.isEmpty())
            headers.removeFirst(); // no token: no "Authorization" at all
        if (!device.isEmpty())
            headers << qMakePair(QStringLiteral("X-Vemba-Device"), device);
        return awaitTask(sendRequest(nam, method, QUrl(server.base() + pathAndQuery), headers, body, 3000));
    }

    // The uid must equal the one in the request path, or the PUT is refused with 400. One time
    // serves as both created_at and updated_at, in seconds, and stands for what a device claims,
    // not for the server's change time.
    static QByteArray envelope(const QString& uid, qint64 updatedAt)
    {
        return dumpJsonBytes(Json{{"v", 1},
                                  {"uid", toStd(uid)},
                                  {"created_at", updatedAt},
                                  {"updated_at", updatedAt},
                                  {"byte_size", 1},
                                  {"promoted", false},
                                  {"n", "bm9uY2U="},
                                  {"ct", "Y3Q="}});
    }

    QNetworkAccessManager nam;
    // Used by the sign-in client only. It stands at 2027-01-15 08:00 UTC and no test here moves
    // it; the server runs on real time, which is why the ordering test reads QDateTime instead.
    ManualClock clock{1'800'000'000'000};
};

// Compared byte for byte with what GET returns, so the server has to hand back the stored text as
// it came, without reordering or reformatting the fields.
const QByteArray kRecord = R"({"v":1,"salt":"c2FsdA==","mk_nonce":"bm9uY2U=","wrapped_mk":"d3JhcA==","mk_fp":"ZnA="})";

} // namespace

TEST_F(TestServerTest, EveryAccountSeesOnlyItsOwnData)
{
    const QString a = tokenFor(QStringLiteral("a@example.org"));
    const QString b = tokenFor(QStringLiteral("b@example.org"));
    // The 404 shows the account starts without a record, so the first PUT creates one and the 409
    // after it can only come from the record already there.
    EXPECT_EQ(call("GET", a, "/keyparams").status, 404);
    EXPECT_EQ(call("PUT", a, "/keyparams", kRecord).status, 200);
    EXPECT_EQ(call("PUT", a, "/keyparams", kRecord).status, 409); // a plain PUT never replaces
    EXPECT_EQ(call("PUT", a, "/keyparams?replace=1", kRecord).status, 200);
    EXPECT_EQ(call("GET", a, "/keyparams").body, kRecord);
    EXPECT_EQ(call("GET", b, "/keyparams").status, 404);
    EXPECT_EQ(call("PUT", a, "/vemba/u1", envelope("u1", 5)).status, 200);
    // Another account's items are simply absent: b gets a normal, empty list and not an error.
    EXPECT_EQ(call("GET", b, "/vembas?since=0&limit=500").jsonObject()->at("items").size(), 0u);
    EXPECT_EQ(call("GET", a, "/vembas?since=0&limit=500").jsonObject()->at("items").size(), 1u);
    EXPECT_EQ(call("PUT", b, "/vemba/u2", envelope("u1", 5)).status, 400); // uid must match the path
    for (const QString& token : {QString(), QStringLiteral("made-up")})
        EXPECT_EQ(call("GET", token, "/keyparams").status, 401);
}

TEST_F(TestServerTest, PullsFollowTheServersOwnChangeOrderAcrossARestart)
{
    const QString a = tokenFor(QStringLiteral("a@example.org"));
    // Device clocks far in the past or future do not decide what "since" returns.
    const qint64 serverNow = QDateTime::currentSecsSinceEpoch();
    // The updated_at values are 10, far ahead and 20, while the writes go u1, u2, u3. Sorted by
    // device time the list would start u1, u3, u2; deleting u3 then leaves u1 and u2 for the two
    // pages below.
    EXPECT_EQ(call("PUT", a, "/vemba/u1", envelope("u1", 10)).status, 200);
    EXPECT_EQ(call("PUT", a, "/vemba/u2", envelope("u2", serverNow + 1'000'000)).status, 200);
    EXPECT_EQ(call("PUT", a, "/vemba/u3", envelope("u3", 20)).status, 200);
    EXPECT_EQ(call("DELETE", a, "/vemba/u3?deleted_at=30").status, 200);
    // Deleting an item that was never stored answers 404 but still leaves a tombstone, which is
    // why two are expected further down.
    EXPECT_EQ(call("DELETE", a, "/vemba/u9?deleted_at=31").status, 404);

    // Everything read from here on must have outlived the restart: items, tombstones, their change
    // times and the token itself.
    ASSERT_TRUE(server.restart());
    // Starting 60 seconds before the writes covers them all by server time. Filtered by
    // updated_at, u1 with its 10 would fall out and the page would begin with u2.
    const auto first = call("GET", a, QStringLiteral("/vembas?since=%1&limit=1").arg(serverNow - 60)).jsonObject();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->at("items").size(), 1u);
    EXPECT_EQ(first->at("items")[0]["uid"], "u1");
    const QString cursor = jsonString(*first, "next_cursor").value_or(QString());
    ASSERT_FALSE(cursor.isEmpty());
    const auto second =
        call("GET", a, QStringLiteral("/vembas?since=%1&limit=1&cursor=%2").arg(serverNow - 60).arg(cursor))
            .jsonObject();
    ASSERT_EQ(second->at("items").size(), 1u);
    EXPECT_EQ(second->at("items")[0]["uid"], "u2");
    // The page is full at its limit of 1, yet the null cursor tells the client that nothing
    // follows, so no extra empty request is needed.
    EXPECT_TRUE(second->at("next_cursor").is_null());
    // u2 claims an updated_at of serverNow + 1,000,000, well past this since, and is still left
    // out because only the server's change time counts.
    EXPECT_EQ(call("GET", a, QStringLiteral("/vembas?since=%1").arg(serverNow + 60)).jsonObject()->at("items").size(),
              0u);
    const auto tombstones = call("GET", a, "/tombstones?since=0").jsonObject();
    ASSERT_EQ(tombstones->at("items").size(), 2u);
    EXPECT_EQ(tombstones->at("items")[0]["uid"], "u3");
    EXPECT_EQ(tombstones->at("items")[0]["deleted_at"], 30);
    // The server's own change time rides along for the clients' cursors.
    EXPECT_GE(tombstones->at("items")[0]["changed_at"].get<qint64>(), serverNow - 60);
}

TEST_F(TestServerTest, MultipartUploadsUseTheServersPartSize)
{
    const QString a = tokenFor(QStringLiteral("a@example.org"));
    // With 4-byte parts the 10-byte blob needs three uploads of 4, 4 and 2 bytes, so a short last
    // part is covered too.
    server.control(QStringLiteral("settings"), Json{{"part_size", 4}});
    const QByteArray blob = "0123456789";
    const auto start =
        call("POST", a, "/blob/mpu?id=k1", dumpJsonBytes(Json{{"declared_size", blob.size()}})).jsonObject();
    ASSERT_TRUE(start);
    EXPECT_EQ(jsonInt(*start, "part_size"), 4);
    const QString upload = jsonString(*start, "upload_id").value_or(QString());
    Json parts = Json::array();
    // Offsets run 0, 4, 8 while part numbers start at 1. Each etag is kept beside its number
    // because the completing request lists both.
    for (int i = 0; i * 4 < blob.size(); ++i) {
        const auto part = call("PUT", a, QStringLiteral("/blob/mpu/k1?upload_id=%1&part=%2").arg(upload).arg(i + 1),
                               blob.mid(i * 4, 4))
                              .jsonObject();
        ASSERT_TRUE(part);
        parts.push_back(Json{{"part", i + 1}, {"etag", part->at("etag")}});
    }
    // Seven bytes against a part size of 4 are refused. The upload must stay usable afterwards,
    // since it is completed below and compared with the whole blob.
    EXPECT_EQ(call("PUT", a, QStringLiteral("/blob/mpu/k1?upload_id=%1&part=9").arg(upload), "too big").status, 400);
    // Uploaded parts are not readable as a blob until the upload is completed.
    EXPECT_EQ(call("GET", a, "/blob/k1").status, 404);
    EXPECT_EQ(
        call("POST", a, "/blob/mpu/k1/complete", dumpJsonBytes(Json{{"upload_id", toStd(upload)}, {"parts", parts}}))
            .status,
        200);
    EXPECT_EQ(call("GET", a, "/blob/k1").body, blob);
    EXPECT_EQ(call("POST", a, "/blob?id=k2", "single").status, 200);
    EXPECT_EQ(call("GET", a, "/blob/k2").body, "single");
    // Another account gets the same 404 as for a blob that does not exist, so the answer does not
    // reveal that k2 is there.
    EXPECT_EQ(call("GET", tokenFor(QStringLiteral("b@example.org")), "/blob/k2").status, 404);
}

TEST_F(TestServerTest, WritesNudgeTheAccountsOtherSockets)
{
    const QString a = tokenFor(QStringLiteral("a@example.org"));
    const QString b = tokenFor(QStringLiteral("b@example.org"));
    // Waits for the handshake to succeed, fail or run 3 seconds, then reports the state the socket
    // is in. The signals are connected before ws.open so that no outcome can be missed.
    const auto open = [&](QWebSocket& ws, const QString& token, const QString& device) {
        QNetworkRequest req(QUrl(QStringLiteral("ws://127.0.0.1:%1/sync/socket").arg(server.port())));
        req.setRawHeader("Authorization", ("Bearer " + token).toUtf8());
        req.setRawHeader("X-Vemba-Device", device.toUtf8());
        QEventLoop loop;
        QObject::connect(&ws, &QWebSocket::connected, &loop, &QEventLoop::quit);
        QObject::connect(&ws, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        ws.open(req);
        loop.exec();
        return ws.state() == QAbstractSocket::ConnectedState;
    };
    QWebSocket other, writer, stranger;
    ASSERT_TRUE(open(other, a, QStringLiteral("dev-2")));
    ASSERT_TRUE(open(writer, a, QStringLiteral("dev-1")));
    ASSERT_TRUE(open(stranger, b, QStringLiteral("dev-3")));
    // Counting starts before the write, so a nudge that arrives while call is still waiting for
    // its answer is counted as well.
    int toOther = 0, toWriter = 0, toStranger = 0;
    QObject::connect(&other, &QWebSocket::textMessageReceived, [&] { ++toOther; });
    QObject::connect(&writer, &QWebSocket::textMessageReceived, [&] { ++toWriter; });
    QObject::connect(&stranger, &QWebSocket::textMessageReceived, [&] { ++toStranger; });
    // A ping is not a change: the count of exactly 1 at the other socket leaves room for the
    // write's nudge alone, and the writer must get no text message back during the wait.
    writer.sendTextMessage(QStringLiteral("{\"t\":\"ping\"}"));
    // The request names dev-1, the device the writer's socket was opened with. That is how the
    // server can tell which of the account's sockets to leave out.
    EXPECT_EQ(call("PUT", a, "/vemba/u1", envelope("u1", 1), QStringLiteral("dev-1")).status, 200);
    QEventLoop loop;
    QObject::connect(&other, &QWebSocket::textMessageReceived, &loop, &QEventLoop::quit);
    // Bounds the wait if no nudge comes. If it came during the call above, the loop just runs its
    // 3 seconds and the counter already holds it.
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(toOther, 1);
    EXPECT_EQ(toWriter, 0);
    EXPECT_EQ(toStranger, 0);

    QWebSocket refused;
    EXPECT_FALSE(open(refused, QStringLiteral("bad"), QStringLiteral("dev-4")));
}

TEST_F(TestServerTest, FaultKnobs)
{
    const QString a = tokenFor(QStringLiteral("a@example.org"));
    server.fault(QStringLiteral("GET /keyparams"), Json{{"status", 503}, {"times", 1}});
    EXPECT_EQ(call("GET", a, "/keyparams").status, 503);
    EXPECT_EQ(call("GET", a, "/keyparams").status, 404); // only once
    server.fault(QStringLiteral("GET /keyparams"), Json{{"malformed", true}, {"times", 1}});
    const HttpAnswer malformed = call("GET", a, "/keyparams");
    EXPECT_EQ(malformed.status, 200);
    EXPECT_FALSE(parseJson(malformed.body));
    // Dropped every time until cleared: the client's own retry of a dropped GET meets it too.
    server.fault(QStringLiteral("GET /keyparams"), Json{{"drop", true}});
    EXPECT_FALSE(call("GET", a, "/keyparams").answered());
    // The drop fault was set without a count, so it has to be cleared or it would still be in
    // place for the requests that follow.
    server.fault(QStringLiteral("GET /keyparams"), Json{{"clear", true}});
    // The 300 ms delay is well below call's 3000 ms limit, so the real answer, a 404 for a missing
    // record, still arrives.
    server.fault(QStringLiteral("GET /keyparams"), Json{{"delay_ms", 300}, {"times", 1}});
    EXPECT_EQ(call("GET", a, "/keyparams").status, 404);
    server.fault(QStringLiteral("GET /keyparams"), Json{{"hang", true}, {"times", 1}});
    // Sent without call so that the limit can be 500 ms; the hanging request would otherwise hold
    // the test for 3 seconds.
    const HttpAnswer hung =
        awaitTask(sendRequest(nam, "GET", QUrl(server.base() + "/keyparams"), bearerHeaders(a), {}, 500));
    EXPECT_TRUE(hung.timedOut);
    EXPECT_EQ(call("GET", a, "/health").status, 200);
    // The last argument makes the account unverified. It can still sign in and get a token; the
    // refusal comes at its first write, and classifyWrite must tell it apart from other failures.
    server.addUser(QStringLiteral("u@example.org"), QStringLiteral("password1"), true);
    SupabaseAuth auth(nam, {server.authBase(), QString::fromLatin1(SyncTestServer::apiKey), QString()}, clock);
    const QString u = awaitTask(auth.signIn(QStringLiteral("u@example.org"), QStringLiteral("password1"))).accessToken;
    const HttpAnswer unverified = call("PUT", u, "/vemba/u1", envelope("u1", 1));
    EXPECT_EQ(classifyWrite(unverified), WriteOutcome::emailUnverified);
}

TEST_F(TestServerTest, PairingRelayHandsSealedBytesAcrossOnce)
{
    const QString a = tokenFor(QStringLiteral("a@example.org"));
    const QString b = tokenFor(QStringLiteral("b@example.org"));
    EXPECT_EQ(call("POST", QString(), "/pair/start").status, 401);
    const auto started = call("POST", a, "/pair/start").jsonObject();
    ASSERT_TRUE(started);
    const QString id = jsonString(*started, "pairing_id").value_or(QString());
    ASSERT_FALSE(id.isEmpty());
    const QByteArray offer = dumpJsonBytes(Json{{"pairing_id", toStd(id)}, {"slot", "mk"}, {"blob", "c2VhbGVk"}});
    EXPECT_EQ(call("POST", QString(), "/pair/offer", offer).status, 204); // the new device may have no token
    EXPECT_EQ(call("POST", b, "/pair/offer", offer).status, 403);         // but never another account's
    const QString poll = QStringLiteral("/pair/poll?pairing_id=%1&slot=mk").arg(id);
    const QString claim = QStringLiteral("/pair/claim?pairing_id=%1&slot=mk").arg(id);
    // The refused claim must not use up the slot: the poll and the claim that follow still find
    // the blob.
    EXPECT_EQ(call("GET", b, claim).status, 403);
    // Polling only looks. The same blob is still there for the claim on the next line, which takes
    // it.
    EXPECT_EQ(jsonString(*call("GET", a, poll).jsonObject(), "blob"), QStringLiteral("c2VhbGVk"));
    EXPECT_EQ(jsonString(*call("GET", QString(), claim).jsonObject(), "blob"), QStringLiteral("c2VhbGVk"));
    EXPECT_EQ(call("GET", a, claim).status, 204); // claimed once
    // An empty slot of a known pairing answers 204, meaning nothing yet, whereas an unknown
    // pairing id answers 404. A polling client can so tell waiting from a pairing that does not
    // exist.
    EXPECT_EQ(call("GET", a, QStringLiteral("/pair/poll?pairing_id=%1&slot=np").arg(id)).status, 204);
    EXPECT_EQ(call("GET", a, "/pair/poll?pairing_id=nope&slot=np").status, 404);
}
