// A server of one's own that lost its data and came back empty: the device that comes back
// to it puts its copy of the vault's key record back and sends what it holds again, so a
// device connected afterwards joins the same vault and opens the older items.
#include "server_loss_test_support.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

class EmptiedServerReturnTest : public EmptiedServerTest, public ::testing::WithParamInterface<Return> {};

} // namespace

TEST_P(EmptiedServerReturnTest, TheKeyRecordGoesBackAndANewDeviceOpensTheOlderItems)
{
    // Two devices share the vault: A made it, B joined and copied something too.
    startFirst();
    awaitTask(desk->syncPart().connectSelfHost(server.base(), kServerPass, std::nullopt));
    ASSERT_TRUE(desk->syncEnabled());
    ASSERT_NO_FATAL_FAILURE(settleFirst());
    const QByteArray mk = *desk->syncPart().masterKey();
    const QByteArray png = pngBytes(12, 7, QByteArray(3000, 'p'));
    ASSERT_TRUE(desk->captureText(QStringLiteral("copied on A before the loss")));
    clock.advanceMs(1000);
    ASSERT_TRUE(desk->captureImage(png));
    ASSERT_NO_FATAL_FAILURE(settleFirst());
    SyncDevice& b = connectedDevice();
    ASSERT_EQ(b.sync().masterKey(), mk);
    ASSERT_TRUE(b.desk.captureText(QStringLiteral("copied on B before the loss")));
    flush(b);
    awaitTask(desk->syncPart().pullRemote());
    ASSERT_EQ(texts(*desk), (QStringList{"copied on A before the loss", "copied on B before the loss"}));
    const QString record = serverRecord();
    ASSERT_FALSE(record.isEmpty());

    // The server loses everything; A comes back to it.
    switch (GetParam()) {
    case Return::atItsStart:
        desk.reset();
        ASSERT_NO_FATAL_FAILURE(wipeServer());
        startFirst();
        awaitTask(desk->syncPart().resume());
        ASSERT_TRUE(desk->syncEnabled());
        break;
    case Return::whenItsSocketIsBack: {
        ASSERT_NO_FATAL_FAILURE(wipeServer());
        SyncSocket& socket = *desk->syncPart().socket();
        ASSERT_TRUE(waitFor([&] { return !socket.connected(); }));
        // The socket's reconnect runs on the device's time.
        ASSERT_TRUE(waitFor([&] {
            scheduler.advance(100);
            return socket.connected();
        }));
        break;
    }
    case Return::whenAPassphraseCheckFindsNoRecord:
        ASSERT_NO_FATAL_FAILURE(wipeServer());
        // A passphrase that opens nothing this device holds is taken to the server, which
        // has no record: this device's copy goes back, and the passphrase does not open it.
        EXPECT_EQ(failureOf(desk->syncPart().checkPassphrase(QStringLiteral("not the passphrase"))),
                  QStringLiteral("Wrong passphrase for this server."));
        break;
    }
    ASSERT_TRUE(waitFor([&] { return logLines.contains(kPutBack); })) << logLines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(serverRecord(), record) << "the same key record is back";
    for (const QString& line : std::as_const(logLines))
        EXPECT_FALSE(line.contains(token()) || line.contains(QStringLiteral("wrapped"))) << line.toStdString();
    ASSERT_NO_FATAL_FAILURE(settleFirst());

    // A device connected afterwards joins the same vault and opens what was there before.
    SyncDevice& c = connectedDevice();
    EXPECT_EQ(c.sync().masterKey(), mk);
    EXPECT_EQ(texts(c.desk), (QStringList{"copied on A before the loss", "copied on B before the loss"}));
    const std::optional<Vemba> photo = photoOn(c.desk);
    ASSERT_TRUE(photo);
    ASSERT_TRUE(waitFor([&] { return c.desk.ensureBlob(*photo); }));
    EXPECT_EQ(c.desk.blobBytes(*photo), png);
}

INSTANTIATE_TEST_SUITE_P(, EmptiedServerReturnTest,
                         ::testing::Values(Return::atItsStart, Return::whenItsSocketIsBack,
                                           Return::whenAPassphraseCheckFindsNoRecord),
                         [](const ::testing::TestParamInfo<Return>& info) {
                             switch (info.param) {
                             case Return::atItsStart:
                                 return "AtItsStart";
                             case Return::whenItsSocketIsBack:
                                 return "WhenItsSocketIsBack";
                             case Return::whenAPassphraseCheckFindsNoRecord:
                                 return "WhenAPassphraseCheckFindsNoRecord";
                             }
                             return "";
                         });

TEST_F(EmptiedServerTest, ARecordAnotherDevicePutMeanwhileIsNotOverwritten)
{
    startFirst();
    awaitTask(desk->syncPart().connectSelfHost(server.base(), kServerPass, std::nullopt));
    ASSERT_NO_FATAL_FAILURE(settleFirst());
    ASSERT_TRUE(desk->captureText(QStringLiteral("copied on A before the loss")));
    ASSERT_NO_FATAL_FAILURE(settleFirst());
    desk.reset();

    // The server comes back empty, and another device makes a key record on it between
    // A's look at the server and A's putting its copy back.
    ASSERT_NO_FATAL_FAILURE(wipeServer());
    SyncDevice& other = connectedDevice();
    const QString othersRecord = serverRecord();
    ASSERT_FALSE(othersRecord.isEmpty());
    server.fault(QStringLiteral("GET /keyparams"),
                 Json{{"status", 404}, {"body", R"({"message":"no key record"})"}, {"times", 1}});
    startFirst();
    awaitTask(desk->syncPart().resume());
    ASSERT_NO_FATAL_FAILURE(settleFirst());

    EXPECT_EQ(serverRecord(), othersRecord) << "the other device's record stays";
    EXPECT_EQ(logged(QStringLiteral("PUT /keyparams 409")), 1);
    // That record is another vault's: A stops rather than send what the other device
    // cannot open, and says why.
    EXPECT_TRUE(desk->syncEnabled());
    EXPECT_NE(desk->syncPart().masterKey(), other.sync().masterKey());
    ASSERT_TRUE(desk->syncPart().halted());
    EXPECT_EQ(desk->syncFailure(), desk->syncPart().halted());
    EXPECT_EQ(logged(QStringLiteral("PUT /vemba/")), 0);
}
