/*
 * Checks the pure parts of the sync requests, with no network involved. Addresses typed by the
 * user are turned into a base address, a frame joins that base with paths and supplies the
 * headers, and the answer to a write is sorted into an outcome by its status and body.
 */
#include "sync/sync_http.h"

#include <gtest/gtest.h>

using namespace vemba;

// Without a scheme, a host name gets https and a loopback address http; a scheme that was typed is
// kept.
TEST(ServerAddress, SchemesAreChosenSafely)
{
    const struct {
        const char* typed;
        // The cleaned base has no outer spaces or trailing slashes, a lowercase scheme and host,
        // and keeps its port and path. An address with another scheme, without a host or with a
        // query gives nullopt.
        std::optional<QString> base;
    } cases[] = {
        {"sync.example.org", QStringLiteral("https://sync.example.org")},
        {"  sync.example.org:8443/vemba//  ", QStringLiteral("https://sync.example.org:8443/vemba")},
        {"http://sync.example.org", QStringLiteral("http://sync.example.org")}, // typed on purpose
        {"HTTPS://Sync.Example.org/", QStringLiteral("https://sync.example.org")},
        {"127.0.0.1:8787", QStringLiteral("http://127.0.0.1:8787")},
        {"localhost:8787", QStringLiteral("http://localhost:8787")},
        {"[::1]:8787", QStringLiteral("http://[::1]:8787")},
        {"ftp://sync.example.org", std::nullopt},
        {"https://", std::nullopt},
        {"https://sync.example.org/?x=1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalizeServerAddress(QString::fromUtf8(c.typed)), c.base) << c.typed;
}

TEST(RequestFrame, JoinsPathsAndSendsOnlyKnownHeaders)
{
    SyncFrame frame{QStringLiteral("http://127.0.0.1:9//"), QStringLiteral("tok"), std::nullopt, QString()};
    // The slashes at the end of the base are dropped before joining, so "//" and "/vembas" meet in
    // a single slash.
    EXPECT_EQ(frame.url(QStringLiteral("/vembas")).toString(), "http://127.0.0.1:9/vembas");
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("since"), QStringLiteral("5"));
    // The space has to be escaped as %20, while a slash is legal inside a query and stays as it
    // is.
    q.addQueryItem(QStringLiteral("cursor"), QStringLiteral("a b/c"));
    EXPECT_EQ(frame.url(QStringLiteral("/vembas"), q).toString(QUrl::FullyEncoded),
              "http://127.0.0.1:9/vembas?since=5&cursor=a%20b/c");
    HttpHeaders expected{{QStringLiteral("Authorization"), QStringLiteral("Bearer tok")}};
    EXPECT_EQ(frame.headers(), expected); // no empty device or version header
    frame.deviceId = QStringLiteral("dev");
    frame.appVersion = QStringLiteral("1.0.0");
    // The lists are compared in order, so the sequence of the headers counts here, with the
    // content type last.
    expected << qMakePair(QStringLiteral("X-Vemba-Device"), QStringLiteral("dev"))
             << qMakePair(QStringLiteral("X-Vemba-App-Version"), QStringLiteral("1.0.0"))
             << qMakePair(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    EXPECT_EQ(frame.headers(true), expected);
    EXPECT_EQ(bearerHeaders(QStringLiteral("t"), true).size(), 2);
}

TEST(RequestFrame, WritesAreClassifiedByStatus)
{
    // Builds an answer by hand. Status 0 means that no answer came, and only then is a transport
    // error set.
    const auto answer = [](int status, const char* body = "") {
        HttpAnswer a;
        a.status = status;
        a.body = body;
        if (!status)
            a.transportError = QStringLiteral("refused");
        return a;
    };
    // The same 404 is done for a deletion, as the item is already gone, but passing for other
    // writes. A 403 counts as an unverified email only if the body is JSON with that value under
    // "error"; under "message" or as plain text it stays passing.
    const struct {
        HttpAnswer a;
        bool deletion;
        WriteOutcome outcome;
    } cases[] = {
        {answer(200), false, WriteOutcome::done},
        {answer(204), false, WriteOutcome::done},
        {answer(404), true, WriteOutcome::done},
        {answer(404), false, WriteOutcome::passing},
        {answer(400), false, WriteOutcome::refused},
        {answer(409), true, WriteOutcome::refused},
        {answer(413), false, WriteOutcome::refused},
        {answer(403, R"({"error":"email_unverified"})"), false, WriteOutcome::emailUnverified},
        {answer(403, R"({"message":"email_unverified"})"), false, WriteOutcome::passing},
        {answer(403, "email_unverified"), false, WriteOutcome::passing},
        {answer(500), false, WriteOutcome::passing},
        {answer(0), false, WriteOutcome::offline},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.outcome, classifyWrite(c.a, c.deletion)) << c.a.status << " " << c.a.body.constData();
    // Blobs have a rule of their own: 404 is a refusal and 409 is not, the reverse of how ordinary
    // writes treat them.
    EXPECT_TRUE(isBlobRefusal(404));
    EXPECT_FALSE(isBlobRefusal(409));
}
