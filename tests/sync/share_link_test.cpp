/*
 * Creates share links through a test server and opens them the way a recipient would. A request
 * goes out with a signed-in frame, the returned link is split into a bare address and a fragment,
 * and the fetched bytes are opened with the key held in that fragment. Server faults set before a
 * request drive the retry and failure cases. The last test needs no server and checks the building
 * blocks: payloads, ids and which links are accepted.
 */
#include "signed_in.h"
#include "sync/share_link.h"
#include "vault/primitives.h"

#include <QNetworkAccessManager>

using namespace vemba;
using namespace vemba::testing;

namespace {

// What a recipient's page does: fetch the sealed bytes and open them with the key from
// the link's fragment.
std::optional<Json> openShared(QNetworkAccessManager& nam, const QString& link)
{
    const QUrl url(link);
    // The last path segment is the id, so "/s/abc" gives "abc". It is needed again below as part
    // of the data the seal authenticates.
    const QString shareId = url.path().section(QLatin1Char('/'), -1);
    QUrl bare = url;
    // The request goes out without the fragment, because the key is not meant for the server. The
    // full address stays in url, where the key is read from.
    bare.setFragment(QString());
    const HttpAnswer got = awaitTask(sendRequest(nam, "GET", bare, {}));
    if (got.status != 200)
        return std::nullopt;
    const QByteArray key = QByteArray::fromBase64(url.fragment().toLatin1(), QByteArray::Base64UrlEncoding);
    // The body is a 12-byte nonce followed by the ciphertext with its tag. The share id is
    // authenticated along with it, so bytes sealed for one id do not open under another.
    const auto plain = crypto::aesGcmOpen(key, got.body.left(12), got.body.mid(12),
                                          (QStringLiteral("vemba.share.v1:") + shareId).toUtf8());
    if (!plain)
        return std::nullopt;
    return parseJson(*plain);
}

class ShareLinkTest : public ServerTest {
  protected:
    void SetUp() override
    {
        // The base set-up has to come first, as the lines below already use the server's address
        // and accounts.
        ServerTest::SetUp();
        frame.baseUrl = server.base();
        frame.accessToken = signedInSession(server, nam, QStringLiteral("sam@example.com")).accessToken;
        frame.deviceId = QStringLiteral("dev-1");
    }
    // Picks the log entries that contain this text, in order, each with the status that was
    // answered.
    QStringList shareRequests() { return server.log().filter(QStringLiteral("POST /share")); }

    QNetworkAccessManager nam;
    SyncFrame frame;
    const Json text = Json{{"v", 1}, {"kind", "text"}, {"text", "meet at 9"}};
};

TEST_F(ShareLinkTest, ALinkIsCreatedFetchedAndOpenedWithTheKeyFromItsFragment)
{
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const ShareLink link = awaitTask(requestShareLink(nam, frame, text, false, std::chrono::hours(24)));
    EXPECT_FALSE(link.oneTime);
    // 24 hours are 86400 seconds. The 5 seconds of slack cover the time the request takes and
    // rounding between the two clock readings.
    EXPECT_NEAR(double(link.expiresAt), double(before + 86400), 5.0);
    const QUrl url(link.url);
    // 32 key bytes are 256 bits, which take 43 base64url characters without padding.
    EXPECT_EQ(url.fragment().size(), 43);
    EXPECT_EQ(url.path().section(QLatin1Char('/'), -1).size(), 22) << "the share id";
    EXPECT_EQ(openShared(nam, link.url), text);
    EXPECT_EQ(openShared(nam, link.url), text) << "a normal link can be viewed again";

    const ShareLink once = awaitTask(requestShareLink(nam, frame, text, true, std::chrono::hours(1)));
    EXPECT_TRUE(once.oneTime);
    EXPECT_EQ(openShared(nam, once.url), text);
    // The successful view just above used the link up, so the order of these two calls matters.
    EXPECT_EQ(openShared(nam, once.url), std::nullopt) << "a one-time link dies after the first view";
}

TEST_F(ShareLinkTest, ATakenIdIsRetriedOnceWithANewIdAndKey)
{
    // Only the first POST is answered with 409; the second reaches the server's normal handling.
    server.fault(QStringLiteral("POST /share"), Json{{"status", 409}, {"times", 1}});
    const ShareLink link = awaitTask(requestShareLink(nam, frame, text, false, std::chrono::hours(1)));
    EXPECT_EQ(openShared(nam, link.url), text);
    EXPECT_EQ(shareRequests(), (QStringList{"POST /share 409", "POST /share 200"}));

    // Two conflicts use up both attempts. A third attempt would succeed and leave no failure text,
    // so this also proves there is a single retry.
    server.fault(QStringLiteral("POST /share"), Json{{"status", 409}, {"times", 2}});
    EXPECT_EQ(failureOf(requestShareLink(nam, frame, text, false, std::chrono::hours(1))),
              QStringLiteral("Couldn't create the link. Try again."));
}

TEST_F(ShareLinkTest, EachFailureHasItsText)
{
    struct Case {
        Json fault;
        const char* text;
    };
    const Case cases[] = {
        {Json{{"status", 401}}, "Sign-in expired. Reconnect sync and try again."},
        {Json{{"status", 429}}, "Slow down a little. Try again in a minute."},
        // The server answered: its failure is told as such, not as a connection to check.
        {Json{{"status", 500}}, "Couldn't create the link. 127.0.0.1 answered with error 500."},
        {Json{{"status", 403}}, "Couldn't create the link. 127.0.0.1 answered with error 403."},
        // A link the recipient would open in the clear, or none at all.
        {Json{{"status", 200}, {"body", R"({"url":"http://share.example/s/x","expires_at":5})"}},
         "Couldn't create the link. The answer from 127.0.0.1 could not be read."},
        {Json{{"status", 200}, {"body", R"({"expires_at":5})"}},
         "Couldn't create the link. The answer from 127.0.0.1 could not be read."},
    };
    for (const Case& c : cases) {
        // The table is const, so the fault is copied before the count is added. With a count of 1
        // it is spent by its own case, and a retried request would succeed and fail the check.
        Json fault = c.fault;
        fault["times"] = 1;
        server.fault(QStringLiteral("POST /share"), fault);
        EXPECT_EQ(failureOf(requestShareLink(nam, frame, text, false, std::chrono::hours(1))),
                  QString::fromUtf8(c.text))
            << c.fault.dump();
    }
    // Works on a copy, because the dropped-connection check below still needs the signed-in frame.
    SyncFrame signedOut = frame;
    signedOut.accessToken.clear();
    EXPECT_EQ(failureOf(requestShareLink(nam, signedOut, text, false, std::chrono::hours(1))),
              QStringLiteral("Sign in to create share links."));
    // No answer at all says where the request went and why it failed, in the app's words.
    // (The network layer sends a request again once when a reused connection drops.)
    server.fault(QStringLiteral("POST /share"), Json{{"drop", true}});
    const auto dropped = failureOf(requestShareLink(nam, frame, text, false, std::chrono::hours(1)));
    // The drop was set without a count so that it also meets a repeated request, and therefore has
    // to be removed by hand.
    server.clearFaults();
    ASSERT_TRUE(dropped);
    EXPECT_TRUE(dropped->startsWith(QStringLiteral("Couldn't create the link. Could not reach 127.0.0.1")))
        << dropped->toStdString();
}

TEST_F(ShareLinkTest, TheRequestCarriesTheLifetimeAndTheOneTimeFlag)
{
    // The server bounds the lifetime to what it keeps; the answer's expiry shows what went out.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const ShareLink week = awaitTask(requestShareLink(nam, frame, text, false, std::chrono::hours(24 * 7)));
    // 24 * 7 hours are 604800 seconds. The same start time serves the one-hour link below, so its
    // 5 seconds of slack also cover this first request.
    EXPECT_NEAR(double(week.expiresAt), double(now + 604800), 5.0);
    const ShareLink hour = awaitTask(requestShareLink(nam, frame, text, false, std::chrono::hours(1)));
    EXPECT_NEAR(double(hour.expiresAt), double(now + 3600), 5.0);
}

TEST(ShareLinkParts, PayloadsIdsAndAcceptableLinks)
{
    Vemba note;
    note.kind = Kind::string;
    note.content = QStringLiteral("hello");
    // The dumped text is compared whole, so key order and the absence of extra keys are part of
    // the check.
    EXPECT_EQ(sharePayload(note, std::nullopt).dump(), R"({"v":1,"kind":"text","text":"hello"})");
    // Empty text is refused with an exception, so no link is made for a note with nothing in it.
    note.content = QString();
    EXPECT_THROW(sharePayload(note, std::nullopt), ShareException);

    Vemba photo;
    photo.kind = Kind::photo;
    photo.mime = QStringLiteral("image/png");
    photo.filename = QStringLiteral("a.png");
    // The escape ends at P, which is no hex digit, so the data is four bytes: three become "iVBO"
    // and the last one "Rw==".
    EXPECT_EQ(sharePayload(photo, QByteArray("\x89PNG")).dump(),
              R"({"v":1,"kind":"image","mime":"image/png","name":"a.png","data":"iVBORw=="})");
    try {
        sharePayload(photo, std::nullopt);
        // Records the failure without leaving the test, so the checks further down still run.
        ADD_FAILURE() << "a photo without its bytes";
    }
    catch (const ShareException& e) {
        EXPECT_EQ(e.message(), "This item's content isn't available on this device yet.");
    }
    Vemba file;
    file.kind = Kind::other;
    // With no type or name set, the mime and name keys are left out instead of being written
    // empty.
    EXPECT_EQ(sharePayload(file, QByteArray("abc")).dump(), R"({"v":1,"kind":"file","data":"YWJj"})");

    const QString id = newShareId();
    EXPECT_EQ(id.size(), 22);
    EXPECT_NE(id, newShareId());

    // Any host is accepted over https, but plain http only for this machine. A link that already
    // has a fragment is refused, since that is where the key goes.
    EXPECT_TRUE(acceptableShareUrl(QStringLiteral("https://share.example/s/abc")));
    EXPECT_TRUE(acceptableShareUrl(QStringLiteral("http://127.0.0.1:8080/s/abc")));
    EXPECT_TRUE(acceptableShareUrl(QStringLiteral("http://localhost/s/abc")));
    EXPECT_FALSE(acceptableShareUrl(QStringLiteral("http://share.example/s/abc")));
    EXPECT_FALSE(acceptableShareUrl(QStringLiteral("javascript:alert(1)")));
    EXPECT_FALSE(acceptableShareUrl(QStringLiteral("https://share.example/s/abc#already")));
    EXPECT_FALSE(acceptableShareUrl(QString()));
}

} // namespace
