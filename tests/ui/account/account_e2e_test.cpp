// Two real apps, each with its own data folder and keyring, on one X server: the first
// connects to the test sync server as its own server through the settings' connect dialog,
// shows its devices and sends a copied text; the second, started afterwards, connects
// through its own connect dialog with the same passphrase, ends on the same vault with the
// first one's text, and both are listed on the first one's devices page.
#include "popup_on_screen.h"
#include "support/sync_server/sync_test_server.h"
#include "theme/tokens.h"
#include "vault/vemba_crypto.h"

#include <QDir>
#include <QFile>

using namespace vemba;
using namespace vemba::testing;

namespace {

const QString kPass = QStringLiteral("e2e own server pass");

// Where the settings window's controls sit (the window is 780 x 600, placed by the app),
// with the bundled fonts in the build's assets folder as scripts/setup.sh puts them there.
const QPoint kConnect(685, 131);
const QPoint kOwnServer(390, 340);
const QPoint kNext(570, 407);
const QPoint kPassphrase(400, 340);
const QPoint kConnectServer(560, 442);
const QPoint kManage(693, 312);
const QPoint kSyncSection(113, 247);
// The popup's settings button.
const QPoint kGear(381, 24);

bool isAccent(QRgb px)
{
    for (const VembaColors* c : {&VembaColors::dark, &VembaColors::light}) {
        const QRgb a = c->accent;
        if (qAbs(qRed(px) - qRed(a)) + qAbs(qGreen(px) - qGreen(a)) + qAbs(qBlue(px) - qBlue(a)) < 40)
            return true;
    }
    return false;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class TwoApps : public PopupOnScreen {
  protected:
    void SetUp() override
    {
        PopupOnScreen::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (qEnvironmentVariable("VEMBA_TEST_KEYRING") != QLatin1String("1"))
            GTEST_SKIP() << "No private Secret Service: run through scripts/with-keyring.sh.";
        ASSERT_TRUE(server.start());
        server.control(QStringLiteral("settings"),
                       Json{{"selfhost_token", toStd(VembaCrypto::deriveSelfHostToken(kPass))}});
        secondData = home.filePath(QStringLiteral("second-data"));
        for (const QString& dir : {dataDir, secondData})
            ASSERT_NO_FATAL_FAILURE(writeFile(dir + QStringLiteral("/prefs.json"), R"({"coach_seen": true})"));
    }
    void TearDown() override
    {
        if (second.state() != QProcess::NotRunning) {
            second.terminate();
            second.waitForFinished(kAppWaitMs);
        }
        PopupOnScreen::TearDown();
    }
    // Clicks and waits until the window shows the answer (a loaded machine may take a while).
    void press(QPoint at)
    {
        const QImage before = windowImage();
        click(at);
        EXPECT_TRUE(QTest::qWaitFor([&] { return windowImage() != before; }, kAppWaitMs))
            << "nothing changed after a click at " << at.x() << "," << at.y();
    }
    bool serverSaw(const QString& line, int times = 1)
    {
        return QTest::qWaitFor([&] { return server.log().filter(line).size() >= times; }, kAppWaitMs);
    }
    // Connects the app whose settings window is up through the connect dialog.
    void connectOwnServer()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return windowGeometry() && windowGeometry()->width() >= 700; }, kAppWaitMs));
        origin = windowGeometry()->topLeft();
        // The pane is drawn once its primary "Connect…" button shows in the accent colour.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QRgb px = windowImage().pixel(kConnect + QPoint(-40, 0));
                return isAccent(px);
            },
            kAppWaitMs));
        shot(QStringLiteral("e2e-account-pane-off"));
        press(kConnect);
        press(kOwnServer);
        press(kNext);
        type(QStringLiteral("127.0.0.1:") + QString::number(server.port()));
        press(kPassphrase);
        type(kPass);
        shot(QStringLiteral("e2e-account-connect-form"));
        press(kConnectServer);
    }
    QStringList contentsIn(const QString& folder)
    {
        const QString mine = dataDir;
        dataDir = folder;
        QStringList out;
        for (const Row& r : rows())
            out << r.content;
        dataDir = mine;
        return out;
    }

    SyncTestServer server;
    QString secondData;
};

} // namespace

TEST_F(TwoApps, BothConnectThroughTheDialogAndShareTheVault)
{
    serveTray();
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_TRUE(QTest::qWaitFor([&] { return trayOffers(QStringLiteral("Settings…")); }, kAppWaitMs));
    clickTray(QStringLiteral("Settings…"));
    ASSERT_NO_FATAL_FAILURE(connectOwnServer());
    ASSERT_TRUE(serverSaw(QStringLiteral("POST /enroll 200"))) << appOutput().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return trayOffers(QStringLiteral("Sync: connected")); }, kAppWaitMs))
        << "the tray follows a connection made in settings";
    shot(QStringLiteral("e2e-account-connected"));

    const QString text = QStringLiteral("meet at the north gate at 9");
    copyText(text);
    ASSERT_TRUE(serverSaw(QStringLiteral("PUT /vemba/"))) << appOutput().toStdString();

    // The second installation: its own keyring, data folder and link socket.
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("VEMBA_DATA_DIR"), secondData);
    const QString runtime2 = home.filePath(QStringLiteral("runtime2"));
    ASSERT_TRUE(QDir().mkpath(runtime2));
    QFile::setPermissions(runtime2, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime2);
    const QString keyring = QCoreApplication::applicationDirPath() + QStringLiteral("/../../../scripts/with-keyring.sh");
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("exec \"$0\" env DISPLAY=\"$DISPLAY\" XDG_RUNTIME_DIR=\"$XDG_RUNTIME_DIR\" \"$1\" --autostart"),
                  QFileInfo(keyring).absoluteFilePath(), executable()});
    ASSERT_TRUE(second.waitForStarted(kAppWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(secondData + QStringLiteral("/vembas.db")); }, kAppWaitMs));

    // The first app's window goes away: its settings close onto the popup, Escape hides it.
    click(QPoint(730, 46));
    key(QStringLiteral("Escape"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !visibleWindow().has_value(); }, kAppWaitMs));
    // A link hands over to the running second app, which shows its popup.
    moveMouse(300, 120);
    QProcess link;
    link.setProcessEnvironment(env);
    link.start(executable(), {QStringLiteral("vemba://open")});
    ASSERT_TRUE(link.waitForFinished(kAppWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowGeometry().has_value(); }, kAppWaitMs))
        << QString::fromUtf8(second.readAll()).toStdString();
    origin = windowGeometry()->topLeft();
    EXPECT_FALSE(contentsIn(secondData).contains(text)) << "nothing of the first app's yet";
    press(kGear);
    ASSERT_NO_FATAL_FAILURE(connectOwnServer());
    ASSERT_TRUE(serverSaw(QStringLiteral("POST /enroll 200"), 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return contentsIn(secondData).contains(text); }, kAppWaitMs))
        << "the second app receives the first one's copy";
    shot(QStringLiteral("e2e-account-second-connected"));
    // Its devices page registers it.
    press(kManage);
    ASSERT_TRUE(serverSaw(QStringLiteral("POST /account/devices 200"), 1));
    shot(QStringLiteral("e2e-account-second-devices"));
    second.terminate();
    ASSERT_TRUE(second.waitForFinished(kAppWaitMs));

    // The first app's devices page lists both.
    clickTray(QStringLiteral("Settings…"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowGeometry() && windowGeometry()->width() >= 700; }, kAppWaitMs));
    origin = windowGeometry()->topLeft();
    // Connected, the window opens on General: the section list leads to Sync & account.
    press(kSyncSection);
    const int lists = int(server.log().filter(QStringLiteral("GET /account/devices 200")).size());
    press(kManage);
    ASSERT_TRUE(serverSaw(QStringLiteral("GET /account/devices 200"), lists + 1));
    EXPECT_EQ(server.log().filter(QStringLiteral("POST /account/devices 200")).size(), 2) << "both devices registered";
    shot(QStringLiteral("e2e-account-devices"));
}
