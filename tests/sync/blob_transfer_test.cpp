// The sealed-blob road shared by the controller and the server-backed repository, against
// the test server: one request or a multipart upload, retries, refusals and the download.
#include "core/clock.h"
#include "core/uuid.h"
#include "sync/blob_transfer.h"
#include "sync/supabase_auth.h"
#include "sync_test_support.h"
#include "vault/vemba_crypto.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

using namespace vemba;
using namespace vemba::testing;
using namespace std::chrono_literals;

namespace {

// Signs an account in before each test and hands out uploads that record what they do. The
// callbacks set in upload() write into progress and pauses through this fixture, so an upload must
// not outlive it. Both lists keep growing within one test, which has to clear them before it
// checks a second upload.
class BlobTransferTest : public ServerTest {
  protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        server.addUser(QStringLiteral("blob@example.org"), QStringLiteral("password1"));
        SupabaseAuth auth(nam, {server.authBase(), QString::fromLatin1(SyncTestServer::apiKey), QString()}, clock);
        token = awaitTask(auth.signIn(QStringLiteral("blob@example.org"), QStringLiteral("password1"))).accessToken;
    }

    BlobUpload upload(const QString& key)
    {
        BlobUpload up;
        up.blobKey = key;
        const QString base = server.base();
        up.urlFor = [base](const QString& path, const QUrlQuery& q) { return joinUrl(base, path, q); };
        up.headers = bearerHeaders(token);
        up.onProgress = [this](double f) { progress << f; };
        // The waits between retries are noted and not slept through, so a test sees 1000 and 2000
        // without losing three seconds.
        up.pause = [this](std::chrono::milliseconds ms) -> QCoro::Task<> {
            pauses << ms.count();
            co_return;
        };
        return up;
    }

    // The plain bytes as they landed in a fresh folder; nothing when the download failed,
    // and then the folder is left empty.
    std::optional<QByteArray> download(const QString& key, const QString& asKey = {})
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("blob"));
        // asKey changes only the key the blob is opened under; the URL still asks for key, so a
        // test can have the right bytes arrive under a wrong name.
        const bool ok = awaitTask(downloadBlobTo(nam, joinUrl(server.base(), QStringLiteral("/blob/") + key),
                                                 bearerHeaders(token), mk, asKey.isEmpty() ? key : asKey, target));
        // Hidden files are listed too, or a leftover temporary file with a leading dot would go
        // unnoticed.
        const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        if (!ok) {
            EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
            return std::nullopt;
        }
        QFile file(target);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    // Matches by prefix, so a line given without its status counts requests whatever the answer
    // was.
    int logged(const QString& line)
    {
        int n = 0;
        for (const QString& l : server.log())
            n += l.startsWith(line) ? 1 : 0;
        return n;
    }

    QNetworkAccessManager nam;
    ManualClock clock{1'800'000'000'000};
    QString token;
    QByteArray mk = QByteArray(32, '\x07');
    QList<double> progress;
    QList<qint64> pauses;
};

} // namespace

TEST(NetTimeoutForBytes, GrowsBySizeWithinItsBounds)
{
    // The rows fit 10 s up to 256 KiB, and above that 10 s plus one for each begun 100 KiB, at
    // most 600. So 262,145 bytes give 10 + 3 = 13, 60,000,000 give 10 + 586 = 596, and 61,000,000
    // would give 606 but stop at 600.
    const struct {
        qint64 bytes;
        qint64 seconds;
    } cases[] = {{0, 10}, {262'144, 10}, {262'145, 13}, {60'000'000, 596}, {61'000'000, 600}, {1LL << 40, 600}};
    for (const auto& c : cases)
        EXPECT_EQ(netTimeoutForBytes(c.bytes).count(), c.seconds) << c.bytes;
}

TEST(WireNames, KeysAndUidsFromTheServerAreChecked)
{
    EXPECT_TRUE(isWireBlobKey(uuidV4()));
    EXPECT_FALSE(isWireBlobKey(QStringLiteral("../../etc/passwd")));
    EXPECT_FALSE(isWireBlobKey(QString()));
    EXPECT_TRUE(isWireItemUid(uuidV4()));
    EXPECT_TRUE(isWireItemUid(QStringLiteral("demo_1")));
    EXPECT_FALSE(isWireItemUid(QStringLiteral("a/b")));
    // There is no slash in this one, yet as a path part it would still climb a folder.
    EXPECT_FALSE(isWireItemUid(QStringLiteral("..")));
    EXPECT_FALSE(isWireItemUid(QString(65, QLatin1Char('a'))));
}

TEST_F(BlobTransferTest, ASmallBlobGoesUpInOneRequestAndComesBackOpened)
{
    const QString key = uuidV4();
    const QByteArray plain("photo bytes");
    awaitTask(uploadBlobWire(nam, upload(key), VembaCrypto::sealBlob(mk, key, plain)));
    EXPECT_EQ(progress, QList<double>{1.0});
    EXPECT_EQ(logged(QStringLiteral("POST /blob 200")), 1);
    EXPECT_EQ(download(key), plain);
    // Another key's bytes, a missing blob and a key of the wrong shape read as missing.
    EXPECT_EQ(download(uuidV4()), std::nullopt);
    // The stored blob is asked for by its true key, so this failure comes from the name it is to
    // be opened under.
    EXPECT_EQ(download(key, QStringLiteral("../x")), std::nullopt);
}

TEST_F(BlobTransferTest, TheSizeLimitOfOneRequestDecidesTheProtocol)
{
    server.control(QStringLiteral("settings"), Json{{"part_size", 40 * 1024 * 1024}});
    const QString exact = uuidV4();
    awaitTask(uploadBlobWire(nam, upload(exact), QByteArray(kSingleBlobUploadMax, 'a')));
    // The space after mpu keeps longer paths, such as those of the parts, out of the count.
    EXPECT_EQ(logged(QStringLiteral("POST /blob/mpu ")), 0);
    const QString over = uuidV4();
    progress.clear();
    awaitTask(uploadBlobWire(nam, upload(over), QByteArray(kSingleBlobUploadMax + 1, 'b')));
    EXPECT_EQ(logged(QStringLiteral("POST /blob/mpu 200")), 1);
    // One byte over the limit is more than one 40 MiB part holds, so it takes two.
    EXPECT_EQ(logged(QStringLiteral("PUT /blob/mpu/") + over), 2);
    EXPECT_EQ(logged(QStringLiteral("POST /blob/mpu/") + over + QStringLiteral("/complete 200")), 1);
    ASSERT_EQ(progress.size(), 2);
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);
}

TEST_F(BlobTransferTest, PartsAreRetriedTwiceThenTheUploadIsAborted)
{
    // Filler will do in place of a truly sealed blob, since nothing here downloads and opens it.
    const QByteArray sealed(kSingleBlobUploadMax + 10, 'c');
    // Two 503s, then the part goes through after waits of 1 s and 2 s.
    const QString ok = uuidV4();
    // The key in the route keeps this fault to one upload, so the second upload below meets only
    // its own.
    server.fault(QStringLiteral("PUT /blob/mpu/") + ok, Json{{"status", 503}, {"times", 2}});
    server.control(QStringLiteral("settings"), Json{{"part_size", 40 * 1024 * 1024}});
    awaitTask(uploadBlobWire(nam, upload(ok), sealed));
    EXPECT_EQ(pauses, (QList<qint64>{1000, 2000}));

    // Three 503s: the state error of that status, and the upload is aborted on the server.
    const QString bad = uuidV4();
    pauses.clear();
    server.fault(QStringLiteral("PUT /blob/mpu/") + bad, Json{{"status", 503}, {"times", 3}});
    try {
        awaitTask(uploadBlobWire(nam, upload(bad), sealed));
        ADD_FAILURE() << "the upload succeeded";
    }
    catch (const BlobStatusError& e) {
        EXPECT_EQ(e.status(), 503);
        EXPECT_EQ(e.message(), QStringLiteral("blob upload failed (503)"));
    }
    // Three tries have only two waits between them: the last failure is not followed by another
    // pause.
    EXPECT_EQ(pauses, (QList<qint64>{1000, 2000}));
    EXPECT_EQ(logged(QStringLiteral("DELETE /blob/mpu/") + bad), 1);
    EXPECT_EQ(logged(QStringLiteral("DELETE /blob/mpu/") + ok), 0);
}

TEST_F(BlobTransferTest, UnexpectedAnswersFailTheUpload)
{
    // A single POST answered 201 is not success; 413 is a refusal.
    const QString a = uuidV4();
    server.fault(QStringLiteral("POST /blob"), Json{{"status", 201}, {"times", 1}});
    EXPECT_THROW(awaitTask(uploadBlobWire(nam, upload(a), QByteArray("x"))), BlobStatusError);
    server.fault(QStringLiteral("POST /blob"), Json{{"status", 413}, {"times", 1}});
    try {
        awaitTask(uploadBlobWire(nam, upload(a), QByteArray("x")));
        ADD_FAILURE() << "the upload succeeded";
    }
    catch (const BlobRejected& e) {
        EXPECT_EQ(e.status(), 413);
        EXPECT_EQ(e.message(), QStringLiteral("BlobRejected(413)"));
    }
    // A part size of zero fails the upload instead of looping.
    server.control(QStringLiteral("settings"), Json{{"part_size", 0}});
    EXPECT_THROW(awaitTask(uploadBlobWire(nam, upload(a), QByteArray(kSingleBlobUploadMax + 1, 'd'))),
                 BlobTransportError);
    // No part was sent: the upload gave up on the part size before its first PUT.
    EXPECT_EQ(logged(QStringLiteral("PUT /blob/mpu/")), 0);
}
