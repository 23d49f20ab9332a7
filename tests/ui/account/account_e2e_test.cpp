// Two real apps, each with its own data folder and keyring, on one X server and the test
// sync server as the account service: the first connects through the settings' connect
// dialog (the hosted choice leads into the sign-in, which creates the vault and shows its
// kit), copies a text and opens "Add a device"; the second, at its first start, signs in to
// the same account and types the code the first one shows. Both show the same match code;
// once approved and confirmed, the second is connected to the same vault and holds the
// first one's text, and the first one's devices page lists both.
#include "popup_on_screen.h"
#include "support/sync_server/sync_test_server.h"
#include "theme/tokens.h"
#include "vault/recovery_kit.h"
#include "vault/vemba_crypto.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

using namespace vemba;
using namespace vemba::testing;

namespace {

const QString kEmail = QStringLiteral("pair.me@example.com");
const QString kPassword = QStringLiteral("account pw 51");
const QString kPassphrase = QStringLiteral("tidy otter lamp 42 river");

// Where the controls sit in each window (by the window's top left), with the bundled fonts
// in the build's assets folder as scripts/setup.sh puts them there.
// The settings window (780 x 600).
const QPoint kConnect(685, 145);
const QPoint kDialogNext(570, 407);
const QPoint kSyncSection(113, 247);
// The dialog's title over the pane, and the pane's section header.
const QRect kDialogTitle(180, 175, 400, 30);
const QRect kPaneHeader(245, 96, 400, 20);
const QPoint kManage(693, 331);
const QPoint kAddDevice(685, 47);
// The code's line across its column, wider than the code: a drag begun beside the text
// still selects it whole, whatever width the font gives it.
const QRect kTypedCode(204, 504, 372, 0);
const QPoint kMatchCode(390, 307);
const QPoint kApprove(389, 368);
const QPoint kDone(389, 380);
// The first-run flow (520 x 560).
const QRect kFlowTitle(60, 22, 400, 34);
const QPoint kSignInWithEmail(260, 447);
const QPoint kSignInContinue(260, 283);
const QPoint kRepeatPassphrase(260, 220);
const QPoint kCreateVault(260, 272);
const QPoint kUseAnotherDevice(260, 194);
const QPoint kPairConnect(260, 174);
const QPoint kFlowMatchCode(260, 130);
const QPoint kCodesMatch(260, 187);
// The kit page after a new vault (520 x 620): the frame's Back.
const QPoint kKitBack(50, 46);
// The popup's settings button.
const QPoint kGear(381, 24);
// The pane's Security "Open", and on the security page (780 x 600): its title, the rows
// "Show recovery kit" and "Change vault passphrase", what each opens, and the error line.
const QPoint kOpenSecurity(698, 393);
const QRect kPageTitle(60, 30, 300, 32);
const QPoint kRowKit(389, 116);
const QPoint kRowPassphrase(389, 173);
const QPoint kNewPassphrase(386, 228);
const QPoint kRepeatNewPassphrase(401, 326);
const QPoint kChangePassphrase(269, 368);
const QPoint kKitPassphrase(405, 187);
const QPoint kShowKit(233, 229);
// The kit page's "Copy".
const QPoint kCopyKit(530, 239);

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

QList<unsigned long> visibleWindows()
{
    QList<unsigned long> out;
    const QByteArray found =
        runTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--name"), QStringLiteral("^Vemba$")});
    for (const QByteArray& line : found.trimmed().split('\n')) {
        bool ok = false;
        const unsigned long id = line.toULong(&ok);
        if (ok)
            out << id;
    }
    return out;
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
        if (!haveTool("xclip"))
            GTEST_SKIP() << "xclip reads the selected codes.";
        ASSERT_TRUE(server.start());
        ASSERT_FALSE(server.addUser(kEmail, kPassword).isEmpty());
        // Both apps take the test server for the account service.
        qputenv("VEMBA_API_URL", server.base().toUtf8());
        qputenv("VEMBA_AUTH_URL", server.authBase().toUtf8());
        qputenv("VEMBA_AUTH_KEY", SyncTestServer::apiKey);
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

    std::optional<QRect> geometryOf(unsigned long id) const
    {
        Display* d = other.display();
        XWindowAttributes attributes;
        int x = 0;
        int y = 0;
        Window child = 0;
        if (!XGetWindowAttributes(d, id, &attributes) ||
            !XTranslateCoordinates(d, id, DefaultRootWindow(d), 0, 0, &x, &y, &child))
            return std::nullopt;
        if (attributes.map_state != IsViewable)
            return std::nullopt;
        return QRect(x, y, attributes.width, attributes.height);
    }
    // Clicks in window `id` from now on; answers once it is up at `size` (when given).
    bool use(unsigned long id, QSize size = {})
    {
        const bool ready = QTest::qWaitFor(
            [&] {
                const auto g = geometryOf(id);
                return g && (size.isEmpty() || g->size() == size);
            },
            kAppWaitMs);
        if (ready) {
            window = id;
            origin = geometryOf(id)->topLeft();
        }
        return ready;
    }
    QImage grab(QRect r) const
    {
        const QRect at = r.translated(origin);
        return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), at.width(), at.height()).toImage();
    }
    // Clicks and waits until the window shows the answer (a loaded machine may take a while).
    void press(QPoint at)
    {
        const QRect whole(QPoint(0, 0), geometryOf(window).value_or(QRect()).size());
        const QImage before = grab(whole);
        click(at);
        EXPECT_TRUE(QTest::qWaitFor([&] { return grab(whole) != before; }, kAppWaitMs))
            << "nothing changed after a click at " << at.x() << "," << at.y();
    }
    // Clicks and waits until the part of the window that shows the answer has changed (a
    // hover effect elsewhere does not count).
    void pressWatching(QPoint at, QRect watched)
    {
        const QImage before = grab(watched);
        click(at);
        EXPECT_TRUE(QTest::qWaitFor([&] { return grab(watched) != before; }, kAppWaitMs))
            << "no answer after a click at " << at.x() << "," << at.y();
    }
    // A step of the first-run flow that leads to another step: waits for the new title.
    void pressForNextStep(QPoint at) { pressWatching(at, kFlowTitle); }
    bool serverSaw(const QString& line, int times = 1)
    {
        return QTest::qWaitFor([&] { return server.log().filter(line).size() >= times; }, kAppWaitMs);
    }
    // The text selected with the pointer, as a person would select it to copy it.
    QString selection() const
    {
        return QString::fromUtf8(runTool(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                                                   QStringLiteral("primary")}))
            .trimmed();
    }
    QString dragSelect(QRect line)
    {
        const QPoint from = origin + line.topLeft();
        const QPoint to = origin + line.topRight();
        runTool(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                 QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                 QString::number((from.x() + to.x()) / 2), QString::number(to.y()), QStringLiteral("mousemove"),
                 QString::number(to.x()), QString::number(to.y()), QStringLiteral("mouseup"), QStringLiteral("1")});
        return selection();
    }
    // Waits until selecting what is at `at` (a drag along a line, or a double click on a
    // word) gives a text of the expected shape.
    QString readCode(const std::function<QString()>& select, const QRegularExpression& shape)
    {
        QString code;
        EXPECT_TRUE(QTest::qWaitFor([&] { return shape.match(code = select()).hasMatch(); }, kAppWaitMs))
            << "read \"" << code.toStdString() << "\"";
        return code;
    }
    QString wordAt(QPoint at)
    {
        click(at, 2);
        return selection();
    }
    void signIn()
    {
        pressForNextStep(kSignInWithEmail);
        type(kEmail);
        key(QStringLiteral("Tab"));
        type(kPassword);
        pressForNextStep(kSignInContinue);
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
    void startSecond()
    {
        // Its own keyring, data folder and link socket; no --autostart: a first start.
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("VEMBA_DATA_DIR"), secondData);
        const QString runtime2 = home.filePath(QStringLiteral("runtime2"));
        ASSERT_TRUE(QDir().mkpath(runtime2));
        QFile::setPermissions(runtime2, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime2);
        // From the source tree, wherever the build folder is.
        const QString keyring = QStringLiteral(VEMBA_KEYRING_SCRIPT);
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"),
                      QStringLiteral("exec \"$0\" env DISPLAY=\"$DISPLAY\" XDG_RUNTIME_DIR=\"$XDG_RUNTIME_DIR\" \"$1\""),
                      QFileInfo(keyring).absoluteFilePath(), executable()});
        ASSERT_TRUE(second.waitForStarted(kAppWaitMs));
    }

    // The first-run flow of the settings' connect: the account's vault is made with
    // `passphrase`, its kit page closed, and the popup shows, connected.
    void connectNewVault(unsigned long id, const QString& passphrase)
    {
        ASSERT_TRUE(use(id, QSize(780, 600)));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return isAccent(grab(QRect(kConnect + QPoint(-40, 0), QSize(1, 1))).pixel(0, 0)); }, kAppWaitMs));
        pressWatching(kConnect, kDialogTitle);
        click(kDialogNext);
        ASSERT_TRUE(use(id, QSize(520, 560)));
        ASSERT_NO_FATAL_FAILURE(signIn());
        type(passphrase);
        click(kRepeatPassphrase);
        type(passphrase);
        click(kCreateVault);
        ASSERT_TRUE(use(id, QSize(520, 620))) << appOutput().toStdString();
        ASSERT_TRUE(serverSaw(QStringLiteral("PUT /keyparams 200")));
        click(kKitBack);
        ASSERT_TRUE(use(id, QSize(440, 540)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return trayOffers(QStringLiteral("Sync: connected")); }, kAppWaitMs));
    }
    // Settings > Sync & account > Security "Open", from the tray.
    void openSecurityFromTray()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return trayOffers(QStringLiteral("Settings…")); }, kAppWaitMs));
        clickTray(QStringLiteral("Settings…"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !visibleWindows().isEmpty(); }, kAppWaitMs));
        ASSERT_TRUE(use(visibleWindows().first(), QSize(780, 600)));
        // Connected, the window opens on General: Sync & account is one click away.
        pressWatching(kSyncSection, kPaneHeader);
        ASSERT_NO_FATAL_FAILURE(openSecurityFromPane());
    }
    // The pane's rows are drawn (a loaded machine lays them out a while after the header,
    // and the status row may still change): then Security's "Open".
    void openSecurityFromPane()
    {
        // The rows' titles, left of any field that may hold a blinking caret.
        const QRect rows(240, 90, 320, 320);
        const QRect openLabel(kOpenSecurity.x() - 10, kOpenSecurity.y() - 8, 40, 16);
        const auto inked = [&] {
            const QImage label = grab(openLabel);
            for (int y = 0; y < label.height(); ++y)
                for (int x = 0; x < label.width(); ++x)
                    if (qGray(label.pixel(x, y)) < 160)
                        return true;
            return false;
        };
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QImage before = grab(rows);
                QTest::qWait(400);
                return grab(rows) == before && inked();
            },
            kAppWaitMs))
            << "the pane's Security row did not settle";
        pressWatching(kOpenSecurity, kPageTitle);
    }
    // Whether the line under "Show kit" shows the error's colour.
    bool errorShown()
    {
        const QImage line = grab(QRect(180, kShowKit.y() + 22, 440, 36));
        for (int y = 0; y < line.height(); ++y)
            for (int x = 0; x < line.width(); ++x) {
                const QRgb px = line.pixel(x, y);
                if (qRed(px) > 140 && qRed(px) - qGreen(px) > 60 && qRed(px) - qBlue(px) > 60)
                    return true;
            }
        return false;
    }
    // The vault key, from what the server holds for the account, opened with `passphrase`.
    std::optional<QByteArray> serverKeyOpenedWith(const QString& passphrase)
    {
        const Json answer = server.control(QStringLiteral("keyparams"), Json{{"email", toStd(kEmail)}});
        const std::optional<Json> record = parseJson(jsonString(answer, "record").value_or(QString()).toUtf8());
        return record ? VembaCrypto::unwrapMasterKey(*record, passphrase) : std::nullopt;
    }

    SyncTestServer server;
    QString secondData;
    unsigned long window = 0;
};

} // namespace

TEST_F(TwoApps, TheSecondIsPairedFromTheFirstsAddADeviceScreenByTheTypedCode)
{
    serveTray();
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_TRUE(QTest::qWaitFor([&] { return trayOffers(QStringLiteral("Settings…")); }, kAppWaitMs));
    clickTray(QStringLiteral("Settings…"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows().size() == 1; }, kAppWaitMs));
    const unsigned long first = visibleWindows().first();
    ASSERT_TRUE(use(first, QSize(780, 600)));
    // Not connected, the window opens on Sync & account; the pane is drawn once its primary
    // "Connect…" button shows in the accent colour.
    ASSERT_TRUE(QTest::qWaitFor([&] { return isAccent(grab(QRect(kConnect + QPoint(-40, 0), QSize(1, 1))).pixel(0, 0)); },
                                kAppWaitMs));
    pressWatching(kConnect, kDialogTitle);
    shot(QStringLiteral("e2e-account-connect-dialog"));
    // The hosted service is the dialog's first choice; it leads into the sign-in.
    click(kDialogNext);
    ASSERT_TRUE(use(first, QSize(520, 560)));
    ASSERT_NO_FATAL_FAILURE(signIn());
    // A new account: its vault is made here, and the kit of the new vault is shown.
    type(kPassphrase);
    click(kRepeatPassphrase);
    type(kPassphrase);
    click(kCreateVault);
    ASSERT_TRUE(use(first, QSize(520, 620))) << appOutput().toStdString();
    ASSERT_TRUE(serverSaw(QStringLiteral("PUT /keyparams 200")));
    shot(QStringLiteral("e2e-account-new-vault-kit"));
    // The frame's Back closes the page (proof given or not); the popup follows.
    click(kKitBack);
    ASSERT_TRUE(use(first, QSize(440, 540)));
    ASSERT_TRUE(serverSaw(QStringLiteral("POST /account/devices 200"))) << "registered after the kit page";
    ASSERT_TRUE(QTest::qWaitFor([&] { return trayOffers(QStringLiteral("Sync: connected")); }, kAppWaitMs));

    const QString text = QStringLiteral("meet at the north gate at 9");
    copyText(text);
    ASSERT_TRUE(serverSaw(QStringLiteral("PUT /vemba/"))) << appOutput().toStdString();

    // Settings, Sync & account, Devices, Add a device: the typed code.
    press(kGear);
    ASSERT_TRUE(use(first, QSize(780, 600)));
    pressWatching(kSyncSection, kPaneHeader);
    click(kManage);
    ASSERT_TRUE(serverSaw(QStringLiteral("GET /account/devices 200")));
    press(kAddDevice);
    shot(QStringLiteral("e2e-account-add-device"));
    const QString code = readCode([&] { return dragSelect(kTypedCode); },
                                  QRegularExpression(QStringLiteral("^[0-9A-Z]{4}(-[0-9A-Z]{4}){4}$")));
    ASSERT_FALSE(code.isEmpty());

    // The second installation, started for the first time, beside the first.
    ASSERT_NO_FATAL_FAILURE(startSecond());
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows().size() == 2; }, kAppWaitMs))
        << QString::fromUtf8(second.readAll()).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(secondData + QStringLiteral("/vembas.db")); }, kAppWaitMs));
    EXPECT_FALSE(contentsIn(secondData).contains(text)) << "nothing of the first app's yet";
    unsigned long newcomer = 0;
    for (unsigned long id : visibleWindows())
        if (id != first)
            newcomer = id;
    // No window manager: the test lays the two side by side.
    runTool(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QString::number(first), QStringLiteral("0"),
                                        QStringLiteral("100")});
    runTool(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QString::number(newcomer),
                                        QStringLiteral("760"), QStringLiteral("120")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return geometryOf(newcomer) && geometryOf(newcomer)->x() == 760; }, kAppWaitMs));
    ASSERT_TRUE(use(newcomer, QSize(520, 560)));
    ASSERT_NO_FATAL_FAILURE(signIn());
    // The account has a vault: the way in by another device, then the code typed.
    pressForNextStep(kUseAnotherDevice);
    type(code);
    pressForNextStep(kPairConnect);

    // Both show the match code; the person compares them.
    const QRegularExpression fourDigits(QStringLiteral("^[0-9]{4}$"));
    const QString there = readCode([&] { return wordAt(kFlowMatchCode); }, fourDigits);
    ASSERT_TRUE(use(first));
    const QString here = readCode([&] { return wordAt(kMatchCode); }, fourDigits);
    EXPECT_EQ(here, there);
    shot(QStringLiteral("e2e-account-match-codes"));

    // Confirmed on the new device, approved on the first.
    ASSERT_TRUE(use(newcomer));
    press(kCodesMatch);
    ASSERT_TRUE(use(first));
    press(kApprove);
    ASSERT_TRUE(use(newcomer, QSize(440, 540))) << "the new device ends on its popup, connected";
    ASSERT_TRUE(serverSaw(QStringLiteral("POST /account/devices 200"), 2)) << "the new device registered";
    ASSERT_TRUE(QTest::qWaitFor([&] { return contentsIn(secondData).contains(text); }, kAppWaitMs))
        << "the second app opens the first one's copy: the same vault";
    shot(QStringLiteral("e2e-account-second-connected"));

    // "Done" goes back to the first one's devices page, which lists both.
    ASSERT_TRUE(use(first));
    const int lists = int(server.log().filter(QStringLiteral("GET /account/devices 200")).size());
    // The page says the device was added once it has seen the key taken: a poll after the
    // claim that finds the slot empty. Until it has drawn that, a click finds no "Done".
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QStringList pairing = server.log().filter(QStringLiteral("/pair/"));
            const qsizetype claimed = pairing.lastIndexOf(QStringLiteral("GET /pair/claim 200"));
            return claimed >= 0 && pairing.mid(claimed).contains(QStringLiteral("GET /pair/poll 204"));
        },
        kAppWaitMs));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            click(kDone);
            return QTest::qWaitFor(
                [&] { return server.log().filter(QStringLiteral("GET /account/devices 200")).size() > lists; }, 1500);
        },
        kAppWaitMs));
    // One row per device, 60 px apart, each with its device icon at the left of the list.
    const auto iconInRow = [&](int row) {
        const QImage slot = grab(QRect(155, 98 + 60 * row, 30, 24));
        for (int y = 0; y < slot.height(); ++y)
            for (int x = 0; x < slot.width(); ++x)
                if (qGray(slot.pixel(x, y)) < 150)
                    return true;
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return iconInRow(0) && iconInRow(1); }, kAppWaitMs))
        << "both devices on the first one's devices page";
    EXPECT_FALSE(iconInRow(2));
    shot(QStringLiteral("e2e-account-devices"));
}

TEST_F(TwoApps, APassphraseChangedOnTheSecurityPageOpensTheKitAfterTheAppStartsAgainAndTheOldOneDoesNot)
{
    const QString fresh = QStringLiteral("amber quay heron 73");
    serveTray();
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_TRUE(QTest::qWaitFor([&] { return trayOffers(QStringLiteral("Settings…")); }, kAppWaitMs));
    clickTray(QStringLiteral("Settings…"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleWindows().size() == 1; }, kAppWaitMs));
    ASSERT_NO_FATAL_FAILURE(connectNewVault(visibleWindows().first(), kPassphrase));

    // Settings > Sync & account > Security > Change vault passphrase, typed twice.
    press(kGear);
    ASSERT_TRUE(use(window, QSize(780, 600)));
    pressWatching(kSyncSection, kPaneHeader);
    ASSERT_NO_FATAL_FAILURE(openSecurityFromPane());
    shot(QStringLiteral("e2e-account-security"));
    press(kRowPassphrase);
    click(kNewPassphrase);
    type(fresh);
    click(kRepeatNewPassphrase);
    type(fresh);
    shot(QStringLiteral("e2e-account-passphrase-typed"));
    click(kChangePassphrase);
    ASSERT_TRUE(serverSaw(QStringLiteral("PUT /keyparams 200"), 2)) << appOutput().toStdString();
    const std::optional<QByteArray> vaultKey = serverKeyOpenedWith(fresh);
    ASSERT_TRUE(vaultKey) << "the server holds the key under the new passphrase";
    EXPECT_FALSE(serverKeyOpenedWith(kPassphrase));
    shot(QStringLiteral("e2e-account-passphrase-changed"));

    // The app quits as a logout ends it, and starts again.
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(kAppWaitMs));
    EXPECT_EQ(app.exitCode(), 0) << appOutput().toStdString();
    appLog.clear();
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_TRUE(QTest::qWaitFor([&] { return trayOffers(QStringLiteral("Sync: connected")); }, kAppWaitMs))
        << appOutput().toStdString();

    // The recovery kit asks for the vault passphrase: the old one is refused.
    ASSERT_NO_FATAL_FAILURE(openSecurityFromTray());
    press(kRowKit);
    click(kKitPassphrase);
    type(kPassphrase);
    const QImage security = grab(kPageTitle);
    click(kShowKit);
    ASSERT_TRUE(QTest::qWaitFor([&] { return errorShown(); }, kAppWaitMs)) << "the old passphrase is refused";
    shot(QStringLiteral("e2e-account-old-passphrase"));
    EXPECT_EQ(grab(kPageTitle), security) << "still on the security page";

    // The new one opens it, even with the server failing: this computer proves it.
    server.control(QStringLiteral("fault"), Json{{"route", "GET /keyparams"}, {"status", 503}});
    click(kKitPassphrase);
    key(QStringLiteral("ctrl+a"));
    type(fresh);
    shot(QStringLiteral("e2e-account-new-passphrase-typed"));
    click(kShowKit);
    ASSERT_TRUE(QTest::qWaitFor([&] { return grab(kPageTitle) != security; }, kAppWaitMs))
        << "the new passphrase opens the kit";
    shot(QStringLiteral("e2e-account-kit-after-restart"));
    // The kit is that of the vault's key.
    click(kCopyKit);
    QString kit;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            kit = QString::fromUtf8(runTool(QStringLiteral("xclip"),
                                            {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}));
            return kit.contains(QStringLiteral("vemba-mk-v1"));
        },
        kAppWaitMs));
    EXPECT_EQ(RecoveryKit::parse(kit).masterKey, *vaultKey);
}
