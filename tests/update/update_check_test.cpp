// The update check against a loopback manifest server: its messages, the version
// comparison and the manifest signature that decides whether the digest is trusted.
#include "core/scheduler.h"
#include "update/update_check.h"
#include "update/update_server.h"
#include "update/update_test_support.h"

#include <QTcpServer>
#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

// Goes from the single functions up to the whole check. Version comparison, manifest reading,
// address rules and settings are called directly with literal input. The UpdateCheck fixture then
// runs checkForUpdate() against a server on the loopback, with a signing key of its own and a
// manual scheduler, so that the time limit passes without waiting. Its tests read the outcome,
// message and info of the result, and the server's request count where it matters that a file was
// not fetched. A bad signature is no failure: the update is still offered, but without its digest.
TEST(CompareVersions, ReadsNumericPiecesBeforeASuffix)
{
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Pieces are compared as numbers, so 1.4.2 is below 1.4.10. Missing pieces and pieces that are
    // no number count as 0: 1.2 equals 1.2.0 and 1.x.3 equals 1.0.3. A suffix is dropped before
    // the text is split at the dots; otherwise 1.0+build.7 would have a third piece, 7, and beat
    // 1.0.
    const Case cases[] = {
        {"1.2", "1.2.0", 0},         {"1.10.0", "1.9.9", 1},      {"2.0.0-beta.1", "2.0.0", 0},
        {"1.4.2", "1.4.10", -1},     {"1.0+build.7", "1.0", 0},   {"1.x.3", "1.0.3", 0},
        {" 1 . 5 ", "1.5", 0},       {"3", "2.99.99", 1},         {"", "0.0", 0},
        {"0.9", "1", -1},            {"1.0.0.1", "1.0.0", 1},     {"10", "9", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareVersions(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.expected) << c.a << " vs " << c.b;
        // Swapping the sides must flip the sign, and equal versions stay at 0.
        EXPECT_EQ(compareVersions(QString::fromUtf8(c.b), QString::fromUtf8(c.a)), -c.expected) << c.b << " vs " << c.a;
    }
}

// The parse result is dereferenced unchecked, so the text has to be valid JSON.
Json manifest(const char* text)
{
    return *parseJson(QByteArray(text));
}

TEST(UpdateFromManifest, ThePlatformEntryDecides)
{
    // Same version: nothing; a newer one: the update.
    const char* same = R"({"version":"1.4.2","platforms":{"linux":{"url":"https://x/v.tar.gz"}}})";
    EXPECT_FALSE(updateFromManifest(manifest(same), QStringLiteral("1.4.2")));
    // As text, 1.4.10 would sort below 1.4.2, so this offers an update only if the pieces are
    // compared as numbers. The blanks around notes and address must be trimmed, while the digest
    // keeps its capitals.
    const char* newer = R"({"version":"1.4.10","notes":"  fixes  ","platforms":{"linux":{"url":" https://x/v.tar.gz ","sha256":"AB"}}})";
    const auto info = updateFromManifest(manifest(newer), QStringLiteral("1.4.2"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, QStringLiteral("1.4.10"));
    EXPECT_EQ(info->url, QStringLiteral("https://x/v.tar.gz"));
    EXPECT_EQ(info->notes, QStringLiteral("fixes"));
    EXPECT_EQ(info->sha256, QStringLiteral("AB"));
    // No entry for this platform: nothing, whatever the version.
    EXPECT_FALSE(updateFromManifest(manifest(R"({"version":"9.0","platforms":{"macos":{"url":"https://x"}}})"),
                                    QStringLiteral("1.0")));
    // The platform's own version wins over the top-level one.
    EXPECT_FALSE(updateFromManifest(
        manifest(R"({"version":"2.0.0","platforms":{"linux":{"version":"1.9.0","url":"https://x"}}})"),
        QStringLiteral("1.9.0")));
    // A blank digest is no digest.
    const auto blank = updateFromManifest(
        manifest(R"({"version":"2.0","platforms":{"linux":{"url":"https://x","sha256":"   "}}})"), QStringLiteral("1.0"));
    ASSERT_TRUE(blank);
    EXPECT_FALSE(blank->sha256);
    // Notes left out of the manifest give an empty text and no error.
    EXPECT_EQ(blank->notes, QString());
}

TEST(UpdateFromManifest, WrongTypesAreErrors)
{
    // A field of the wrong type is not treated as missing: a number for the address, a list for
    // the version or a number for the notes throws. checkForUpdate() turns such an exception into
    // a failed result with a message.
    EXPECT_THROW(updateFromManifest(manifest(R"({"version":"2","platforms":{"linux":{"url":5}}})"), QStringLiteral("1")),
                 VembaError);
    EXPECT_THROW(
        updateFromManifest(manifest(R"({"version":"2","platforms":{"linux":{"version":[],"url":"https://x"}}})"),
                           QStringLiteral("1")),
        VembaError);
    EXPECT_THROW(updateFromManifest(
                     manifest(R"({"version":"2","notes":7,"platforms":{"linux":{"url":"https://x"}}})"),
                     QStringLiteral("1")),
                 VembaError);
}

TEST(UpdateFromManifest, ANewerVersionThatIsNotAPlainVersionAndABadSizeAreRefused)
{
    // The version reaches the notice's title and the downloaded file's name.
    for (const char* version : {"9.0/../../../evil", "2.0 <b>now</b>", "2.0\nrestart", "2.0 beta"}) {
        // The version is set on the parsed object and not written into the text, because a raw
        // line break inside a JSON string would not parse.
        Json m = manifest(R"({"platforms":{"linux":{"url":"https://x/v.tar.gz"}}})");
        // All of these start with a number above 1, so they pass as newer than 1.0 and get as far
        // as the check of their form.
        m["version"] = version;
        EXPECT_THROW(updateFromManifest(m, QStringLiteral("1.0")), VembaError) << version;
    }
    // The archive's size, when given, is a whole number of bytes.
    const auto sized =
        updateFromManifest(manifest(R"({"version":"2.0","platforms":{"linux":{"url":"https://x","size":1048576}}})"),
                           QStringLiteral("1.0"));
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->size, 1048576);
    // In turn a string, zero, a negative number, a fraction and a list. They are spliced into the
    // text as they stand, so each must be a complete JSON value.
    for (const char* size : {R"("big")", "0", "-5", "1.5", "[]"}) {
        const QByteArray text =
            QByteArray(R"({"version":"2.0","platforms":{"linux":{"url":"https://x","size":)") + size + "}}}";
        EXPECT_THROW(updateFromManifest(*parseJson(text), QStringLiteral("1.0")), VembaError) << size;
    }
    // An explicit null counts as a size that was not given, unlike the wrong values above.
    EXPECT_FALSE(
        updateFromManifest(manifest(R"({"version":"2.0","platforms":{"linux":{"url":"https://x","size":null}}})"),
                           QStringLiteral("1.0"))
            ->size);
}

TEST(UpdateSafety, VersionsAndAddresses)
{
    for (const char* ok : {"1", "1.4.2", "2.0.0-beta.1", "1.0+build.7"})
        EXPECT_TRUE(isSafeVersion(QString::fromUtf8(ok))) << ok;
    // The whole text has to fit: no blank at the end, no leading letter or dot, no empty piece
    // between dots, no dash without a suffix after it and no slash inside the suffix.
    for (const char* bad : {"", "../1.0", "1.0/../../x", "1.0 ", "v1.0", "1..0", "1.0-", "1.0-a/b", ".1"})
        EXPECT_FALSE(isSafeVersion(QString::fromUtf8(bad))) << bad;
    for (const char* ok : {"https://vemba.app/x.tar.gz", "http://127.0.0.1:80/x", "http://localhost/x", "http://[::1]/x"})
        EXPECT_TRUE(isAllowedUpdateUrl(QUrl(QString::fromUtf8(ok)))) << ok;
    for (const char* bad : {"http://vemba.app/x", "file:///tmp/x.tar.gz", "ftp://vemba.app/x", "https:///x", "x.tar.gz",
                            "http://10.0.0.1/x"})
        EXPECT_FALSE(isAllowedUpdateUrl(QUrl(QString::fromUtf8(bad)))) << bad;
}

TEST(UpdateSafety, PublicKeyIsASettingWithABuiltInDefault)
{
    // Starts out empty and is not filled from the process, so settings on the machine that runs
    // the test do not matter.
    QProcessEnvironment env;
    const auto builtIn = updatePublicKey(env);
    ASSERT_TRUE(builtIn);
    EXPECT_EQ(builtIn->size(), 32);
    SigningKey key;
    env.insert(QStringLiteral("VEMBA_UPDATE_KEY"), QString::fromLatin1(key.publicKey.toBase64()));
    EXPECT_EQ(updatePublicKey(env), key.publicKey);
    env.insert(QStringLiteral("VEMBA_UPDATE_KEY"), QStringLiteral("not a key"));
    // A setting that cannot be read gives no key at all. Falling back to the built-in one would
    // hide the mistake from whoever set it.
    EXPECT_FALSE(updatePublicKey(env));
    EXPECT_EQ(manifestAddress(env), QStringLiteral("https://vemba.app/latest.json"));
    env.insert(QStringLiteral("VEMBA_UPDATE_MANIFEST"), QStringLiteral(" http://127.0.0.1:9/m.json"));
    // The address comes back as it was written, leading blank included.
    EXPECT_EQ(manifestAddress(env), QStringLiteral(" http://127.0.0.1:9/m.json"));
}

class UpdateCheck : public ::testing::Test {
  protected:
    ManualClock clock;
    ManualScheduler scheduler{clock};
    UpdateServer server;
    SigningKey key;

    // The options point to the fixture's scheduler and carry the fixture's public key, so a
    // manifest signed with `key` verifies and the limit runs on virtual time.
    UpdateCheckOptions options(const QString& path = QStringLiteral("/latest.json"))
    {
        UpdateCheckOptions o;
        o.manifestUrl = server.url(path).toString();
        o.publicKey = key.publicKey;
        o.scheduler = &scheduler;
        return o;
    }
    // Without a signature the route for it is left as it was, so a test that serves several
    // manifests has to clear an earlier signature itself.
    void serveManifest(const QByteArray& body, std::optional<QByteArray> signature = std::nullopt)
    {
        server.route(QStringLiteral("/latest.json"), {200, body});
        if (signature)
            server.route(QStringLiteral("/latest.json.sig"), {200, *signature});
    }
    // Runs the check to its end with the given options or the usual ones. If it does not finish,
    // the expectation reports that and an empty result is returned, so the test can go on without
    // reading a missing value.
    UpdateResult check(const QString& version = QStringLiteral("1.0.0"), std::optional<UpdateCheckOptions> o = {})
    {
        Running<UpdateResult> running(checkForUpdate(version, o ? *o : options()));
        EXPECT_TRUE(running.wait());
        return running.value().value_or(UpdateResult{});
    }
    QString host() const { return QStringLiteral("127.0.0.1"); }
};

TEST_F(UpdateCheck, EveryFailureHasItsMessage)
{
    struct Case {
        int status;
        QByteArray body;
        QString message;
    };
    // The messages name the host without its port. They keep apart an HTTP error, text that is no
    // JSON, JSON that is no object, a version that is missing, null or blank, and a version that
    // is present but unusable.
    const QList<Case> cases = {
        {404, "gone", host() + QStringLiteral(" answered HTTP 404.")},
        {500, "", host() + QStringLiteral(" answered HTTP 500.")},
        {200, "{not json", QStringLiteral("The update file on 127.0.0.1 couldn't be read.")},
        {200, "[1,2]", QStringLiteral("The update file on 127.0.0.1 was not in the expected format.")},
        {200, "\"1.2\"", QStringLiteral("The update file on 127.0.0.1 was not in the expected format.")},
        {200, "{\"notes\":\"x\"}", QStringLiteral("The update file on 127.0.0.1 is missing a version.")},
        {200, "{\"version\":null}", QStringLiteral("The update file on 127.0.0.1 is missing a version.")},
        {200, "{\"version\":\"  \"}", QStringLiteral("The update file on 127.0.0.1 is missing a version.")},
        {200, "{\"version\":2}", QStringLiteral("The update check failed: the update file's version is not text")},
        {200, R"({"version":"9.0/../../x","platforms":{"linux":{"url":"https://x"}}})",
         QStringLiteral("The update check failed: the update file's version is not a plain version number")},
    };
    for (const Case& c : cases) {
        // Replaces the route of the case before, so one server serves the whole table.
        server.route(QStringLiteral("/latest.json"), {c.status, c.body});
        const UpdateResult r = check();
        EXPECT_EQ(r.outcome, UpdateOutcome::failed) << c.body.constData();
        EXPECT_EQ(r.message, c.message) << c.body.constData();
        EXPECT_FALSE(r.info);
    }
}

TEST_F(UpdateCheck, OwnVersionUnknown)
{
    const UpdateResult r = check(QStringLiteral("  "));
    EXPECT_EQ(r.outcome, UpdateOutcome::failed);
    EXPECT_EQ(r.message, QStringLiteral("Vemba couldn't read its own version number."));
    // The own version is looked at first: without it there is nothing to compare with, and no
    // request goes out.
    EXPECT_EQ(server.requests(QStringLiteral("/latest.json")), 0);
}

TEST_F(UpdateCheck, TimesOutAfterEightSeconds)
{
    server.route(QStringLiteral("/latest.json"), {200, "{}", true, UpdateServer::Behaviour::hang});
    Running<UpdateResult> running(checkForUpdate(QStringLiteral("1.0"), options()));
    // The request travels in real time while the limit runs on the scheduler, so the test waits
    // until the server has it before it moves the virtual clock.
    ASSERT_TRUE(waitFor([&] { return server.requests(QStringLiteral("/latest.json")) == 1; }));
    scheduler.advance(7'999);
    // Gives a timeout that fired too early the chance to finish the task before done() is read.
    QCoreApplication::processEvents();
    EXPECT_FALSE(running.done());
    scheduler.advance(1);
    ASSERT_TRUE(running.wait());
    EXPECT_EQ(running.value()->message, QStringLiteral("The update check timed out reaching 127.0.0.1."));
}

TEST_F(UpdateCheck, ABodyThatStopsHalfWayTimesOutToo)
{
    // Half of the body arrives and then nothing more, so the answer has begun but never ends.
    server.route(QStringLiteral("/latest.json"),
                 {200, R"({"version":"9.9.9","padding":"....................."})", true,
                  UpdateServer::Behaviour::stallAfterHalf});
    Running<UpdateResult> running(checkForUpdate(QStringLiteral("1.0"), options()));
    ASSERT_TRUE(waitFor([&] { return server.requests(QStringLiteral("/latest.json")) == 1; }));
    // The half that came does not move the limit: it is for the whole request.
    scheduler.advance(8'000);
    ASSERT_TRUE(running.wait());
    EXPECT_EQ(running.value()->message, QStringLiteral("The update check timed out reaching 127.0.0.1."));
}

TEST_F(UpdateCheck, Unreachable)
{
    // Listening and closing again yields a port picked by the system that nobody serves any more;
    // a fixed number might be in use on some machine.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    UpdateCheckOptions o = options();
    o.manifestUrl = QStringLiteral("http://127.0.0.1:%1/latest.json").arg(port);
    const UpdateResult r = check(QStringLiteral("1.0"), o);
    EXPECT_EQ(r.outcome, UpdateOutcome::failed);
    ASSERT_TRUE(r.message);
    // Only the start and the full stop are checked; the part between them is left open.
    EXPECT_TRUE(r.message->startsWith(QStringLiteral("Could not reach 127.0.0.1"))) << r.message->toStdString();
    EXPECT_TRUE(r.message->endsWith(QLatin1Char('.')));
}

TEST_F(UpdateCheck, OnlyHttpsOrLoopback)
{
    // A local file, plain http to an outside host and ftp all end in the same message.
    for (const char* address : {"file:///etc/passwd", "http://vemba.app/latest.json", "ftp://vemba.app/latest.json"}) {
        UpdateCheckOptions o = options();
        o.manifestUrl = QString::fromUtf8(address);
        const UpdateResult r = check(QStringLiteral("1.0"), o);
        EXPECT_EQ(r.outcome, UpdateOutcome::failed) << address;
        EXPECT_EQ(r.message, QStringLiteral("The update check failed: updates are fetched only over https."))
            << address;
    }
}

TEST_F(UpdateCheck, ARedirectOffTheLoopbackIsNotFollowed)
{
    // Names under .invalid never resolve, so following the redirect would fail as well, but as an
    // unreachable host. The message below shows that the new address was refused by the rule that
    // holds for the first one.
    server.route(QStringLiteral("/latest.json"), {302, "", true, UpdateServer::Behaviour::answer,
                                                  "http://example.invalid/latest.json"});
    const UpdateResult r = check();
    EXPECT_EQ(r.outcome, UpdateOutcome::failed);
    EXPECT_EQ(r.message, QStringLiteral("The update check failed: updates are fetched only over https."));
}

TEST_F(UpdateCheck, AnOversizedManifestIsRefused)
{
    UpdateCheckOptions o = options();
    // The body below is 228 bytes long, well above this limit.
    o.maxManifestBytes = 64;
    // Once with the length declared and once without: in the second round the limit can only be
    // applied to the bytes as they come in.
    for (bool declared : {true, false}) {
        server.route(QStringLiteral("/latest.json"),
                     {200, "{\"version\":\"1.0\",\"notes\":\"" + QByteArray(200, 'x') + "\"}", declared});
        const UpdateResult r = check(QStringLiteral("1.0"), o);
        EXPECT_EQ(r.outcome, UpdateOutcome::failed);
        ASSERT_TRUE(r.message);
        EXPECT_TRUE(r.message->contains(QStringLiteral("larger than an update file can be")));
    }
}

TEST_F(UpdateCheck, UpToDateAndAvailable)
{
    // The same version as check() passes by default. The signature covers the exact bytes, so the
    // body that is served and the body that is signed must be the same array.
    const QByteArray same = R"({"version":"1.0.0","platforms":{"linux":{"url":"https://x/v.tar.gz","sha256":"ab"}}})";
    serveManifest(same, key.sign(same));
    EXPECT_EQ(check().outcome, UpdateOutcome::upToDate);
    // Up to date: the signature is not even fetched.
    EXPECT_EQ(server.requests(QStringLiteral("/latest.json.sig")), 0);

    const QByteArray newer =
        R"({"version":"1.1.0","notes":"\n\n  Faster search  \nmore","platforms":{"linux":{"url":"https://x/v.tar.gz","sha256":"AB12"}}})";
    serveManifest(newer, key.sign(newer));
    const UpdateResult r = check();
    ASSERT_EQ(r.outcome, UpdateOutcome::available);
    EXPECT_EQ(r.info->version, QStringLiteral("1.1.0"));
    // The signature is valid, so the digest is handed on, with its capitals as in the manifest.
    EXPECT_EQ(r.info->sha256, QStringLiteral("AB12"));
    EXPECT_FALSE(r.message);
}

TEST_F(UpdateCheck, WithoutAValidSignatureTheDigestIsNotTrusted)
{
    const QByteArray body = R"({"version":"2.0","platforms":{"linux":{"url":"https://x/v.tar.gz","sha256":"ab"}}})";
    SigningKey stranger;
    // The last entry is a real signature by the right key, but over a manifest that says 2.1. The
    // body is copied first because replace() changes the array it is called on.
    const QList<std::optional<QByteArray>> signatures = {
        std::nullopt,                                  // no signature file (404)
        QByteArray("not base64 at all!"),              // garbage
        stranger.sign(body),                           // another key
        key.sign(QByteArray(body).replace("2.0", "2.1")) // another manifest
    };
    for (const auto& signature : signatures) {
        // serveManifest() leaves this route alone when there is no signature; the reset keeps the
        // cases independent of their order.
        server.route(QStringLiteral("/latest.json.sig"), {404, ""});
        serveManifest(body, signature);
        const UpdateResult r = check();
        // The update is still offered in each case; only the digest is withheld.
        ASSERT_EQ(r.outcome, UpdateOutcome::available);
        EXPECT_EQ(r.info->version, QStringLiteral("2.0"));
        EXPECT_FALSE(r.info->sha256) << (signature ? signature->constData() : "none");
    }
    // The key setting without a key trusts nothing either.
    serveManifest(body, key.sign(body));
    UpdateCheckOptions o = options();
    // The manifest is properly signed here, but without a key nothing can be verified, so the
    // digest is dropped all the same.
    o.publicKey.reset();
    EXPECT_FALSE(check(QStringLiteral("1.0"), o).info->sha256);
    // The counter-check: the same manifest and signature with the key in place keep the digest, so
    // the losses above come from the verification and not from the manifest.
    EXPECT_TRUE(check().info->sha256);
}

} // namespace
