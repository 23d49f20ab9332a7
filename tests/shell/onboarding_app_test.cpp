// A new user's way from the first start to a synced vault, with the root view, the
// first-run screens and real controllers against the test sync server: two devices,
// each with its own data folder and keychain.
#include "desk/sync_data_test_support.h"
#include "shell/desk_adapter.h"
#include "shell/onboarding_surface.h"
#include "shell/real_app.h"
#include "shell/root_banners.h"
#include "shell_fakes.h"
#include "ui/onboarding/desktop_onboarding.h"
#include "ui/onboarding/recovery_kit_screen.h"
#include "ui/widgets/controls.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

using namespace vemba;
using namespace vemba::testing;
using onboarding::Step;

namespace {

const QString kEmail = QStringLiteral("new.user@example.com");
const QString kPassword = QStringLiteral("account-pw");
const QString kPassphrase = QStringLiteral("tidy otter lamp 42");

// One installation: a data folder and a keychain that outlive restarts of its
// controller and root view.
struct Device {
    Device(const QString& apiBase, const AccountServiceConfig& config) : apiBase(apiBase), config(config) {}

    // Loads the controller as the app starts it: the store, then the stored connection
    // resumed without waiting for it.
    LocalDeskRepo& start()
    {
        desk = std::make_unique<LocalDeskRepo>(platform, dir.path(), clock, &scheduler);
        desk->load();
        sync().setHostedEndpoints(apiBase, config);
        sync().setKeyStore(&keys);
        sync().setRetryPause([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });
        sync().tryAutoConnect();
        return *desk;
    }
    DeskSync& sync() { return desk->syncPart(); }

    QString apiBase;
    AccountServiceConfig config;
    QTemporaryDir dir;
    FakePlatformBridge platform;
    ManualClock clock{1'700'000'000'000};
    ManualScheduler scheduler{clock};
    MemoryKeyStore keys;
    std::unique_ptr<LocalDeskRepo> desk;
};

// The root view of a running installation, on a window of its own.
struct Installation : FakeShellServices {
    explicit Installation(Device& device) : adapter(*device.desk)
    {
        SurfaceTable table = SurfaceTable::placeholders();
        addOnboardingSurfaces(table, *device.desk, device.platform, device.scheduler);
        app = std::make_unique<RealApp>(adapter, services(), window, false, table);
        app->start();
        scheduler.advance(0); // the first frame
    }
    ~Installation() { app.reset(); }

    DesktopOnboarding* flowScreen() const { return qobject_cast<DesktopOnboarding*>(window.content()); }
    RecoveryKitScreen* kitPage() const { return qobject_cast<RecoveryKitScreen*>(window.content()); }

    DeskShellAdapter adapter;
    RootWindow window;
    std::unique_ptr<RealApp> app;
};

// An `xdg-open` of the test's own first on PATH, as a desktop without a browser (it ends
// at once with an error) or with one (it hands the address over and ends).
class DesktopOpener {
  public:
    explicit DesktopOpener(int exitCode) : m_path(qgetenv("PATH"))
    {
        QFile script(m_dir.filePath(QStringLiteral("xdg-open")));
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/opened\"\n");
        if (exitCode != 0)
            script.write("echo 'xdg-open: no method available for opening '\"$1\" >&2\n");
        script.write("exit " + QByteArray::number(exitCode) + "\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("PATH", m_dir.path().toUtf8() + ':' + m_path);
    }
    ~DesktopOpener() { qputenv("PATH", m_path); }
    // The addresses it was asked to open.
    QStringList opened() const
    {
        QFile f(m_dir.filePath(QStringLiteral("opened")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

  private:
    QTemporaryDir m_dir;
    QByteArray m_path;
};

class OnboardingApp : public DeskSyncTest {
  protected:
    std::unique_ptr<Device> newDevice() { return std::make_unique<Device>(server.base(), accountConfig()); }

    template <typename P> static bool waitFor(P&& done, int ms = 20'000)
    {
        QElapsedTimer wall;
        wall.start();
        while (!done() && wall.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        return done();
    }
    // A button or a door, by what it says.
    static Hoverable* button(QWidget* root, const QString& name)
    {
        for (Hoverable* b : root->findChildren<Hoverable*>())
            if (b->accessibleName() == name && b->isVisibleTo(root))
                return b;
        return nullptr;
    }
    static void press(QWidget* root, const QString& name)
    {
        Hoverable* b = button(root, name);
        ASSERT_NE(b, nullptr) << name.toStdString();
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    }
    static void type(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }
    // The e-mail sign-in up to the vault step.
    static void signIn(Installation& at)
    {
        DesktopOnboarding* screen = at.flowScreen();
        ASSERT_NE(screen, nullptr);
        ASSERT_EQ(screen->flow().step(), Step::welcome);
        press(screen, QStringLiteral("Sign in with email"));
        type(screen->emailEdit(), kEmail);
        type(screen->passwordEdit(), kPassword);
        press(screen, QStringLiteral("Continue"));
        ASSERT_TRUE(waitFor([&] { return !screen->flow().busy() && screen->flow().step() != Step::signIn; }))
            << screen->flow().error().value_or(QString()).toStdString();
    }
    QStringList devicesOnServer()
    {
        QStringList out;
        for (const QString& line : server.log())
            if (line.contains(QStringLiteral("POST /account/devices")))
                out << line;
        return out;
    }
};

} // namespace

TEST_F(OnboardingApp, FromTheFirstStartToASyncedVaultOnTwoDevices)
{
    server.addUser(kEmail, kPassword);
    auto first = newDevice();
    first->start();
    QByteArray key;
    {
        Installation a(*first);
        ASSERT_EQ(a.app->currentSurface(), ShellSurface::onboarding);
        ASSERT_NO_FATAL_FAILURE(signIn(a));
        DesktopOnboarding* screen = a.flowScreen();
        ASSERT_EQ(screen->flow().step(), Step::oauthCreate);
        type(screen->passphraseEdit(), kPassphrase);
        type(screen->repeatEdit(), kPassphrase);
        press(screen, QStringLiteral("Create vault"));
        ASSERT_TRUE(waitFor([&] { return a.app->currentSurface() == ShellSurface::recoveryKit; }));
        EXPECT_EQ(a.window.size(), QSize(520, 620));

        RecoveryKitScreen* kit = a.kitPage();
        ASSERT_NE(kit, nullptr);
        press(kit, QStringLiteral("Copy"));
        EXPECT_TRUE(first->platform.sensitive) << "the kit never lands in a clipboard history";
        const auto picks = kit->proof().picks();
        type(kit->firstGroupEdit(), kit->proof().groups()[picks.first]);
        type(kit->secondGroupEdit(), kit->proof().groups()[picks.second]);
        press(kit, QStringLiteral("Continue"));
        ASSERT_TRUE(waitFor([&] { return a.app->currentSurface() == ShellSurface::popup; }));
        ASSERT_TRUE(waitFor([&] { return !devicesOnServer().isEmpty(); }));
        EXPECT_TRUE(a.adapter.syncEnabled());
        EXPECT_FALSE(serverRecord(kEmail).isEmpty()) << "the server holds the key record";
        EXPECT_TRUE(devicesOnServer().first().contains(QStringLiteral("200"))) << devicesOnServer().first().toStdString();
        bool trayConnected = false;
        for (const TrayMenuItem& item : a.trayHost.menu)
            trayConnected = trayConnected || item.label == QStringLiteral("Sync: connected");
        EXPECT_TRUE(trayConnected) << "the tray says sync is connected";
        key = *first->sync().masterKey();
    }

    // Restarted: connected again from the stored connection, without the flow or the kit page.
    first->desk.reset();
    first->start();
    {
        // The root view decides before the resume has brought the key back.
        Installation a(*first);
        EXPECT_EQ(a.app->currentSurface(), ShellSurface::popup);
        EXPECT_FALSE(a.app->summoner().visible());
        ASSERT_TRUE(waitFor([&] { return first->sync().masterKey().has_value(); }));
        EXPECT_EQ(a.app->currentSurface(), ShellSurface::popup);
    }

    // A second device signs in to the same account and unlocks with the passphrase.
    auto second = newDevice();
    second->start();
    {
        Installation b(*second);
        ASSERT_NO_FATAL_FAILURE(signIn(b));
        DesktopOnboarding* screen = b.flowScreen();
        ASSERT_EQ(screen->flow().step(), Step::chooser);
        press(screen, QStringLiteral("Enter your vault passphrase"));
        ASSERT_EQ(screen->flow().step(), Step::passphrase);
        type(screen->passphraseEdit(), kPassphrase);
        press(screen, QStringLiteral("Unlock"));
        ASSERT_TRUE(waitFor([&] { return b.app->currentSurface() == ShellSurface::popup; }))
            << (b.flowScreen() ? b.flowScreen()->flow().error().value_or(QString()).toStdString() : std::string());
        ASSERT_TRUE(second->sync().masterKey());
        EXPECT_EQ(*second->sync().masterKey(), key);
    }

    // An item copied on the first arrives on the second.
    ASSERT_TRUE(first->desk->captureText(QStringLiteral("copied on the first device")));
    // Each step waits for the one the connect started in the background.
    auto idle = [](Device& d) { return !d.sync().flushing() && !d.sync().pulling(); };
    ASSERT_TRUE(waitFor([&] { return idle(*first); }));
    awaitTask(first->sync().flushPending());
    ASSERT_TRUE(waitFor([&] { return idle(*second); }));
    awaitTask(second->sync().pullRemote());
    auto arrived = [&] {
        for (const Vemba& v : second->desk->all())
            if (v.content == QStringLiteral("copied on the first device"))
                return true;
        return false;
    };
    EXPECT_TRUE(waitFor(arrived)) << server.log().filter(QStringLiteral("vemba")).join("\n").toStdString();
}

TEST_F(OnboardingApp, UseLocallyEndsOnThePopupWithNothingSent)
{
    auto device = newDevice();
    device->start();
    const int before = int(server.log().size());
    Installation c(*device);
    DesktopOnboarding* screen = c.flowScreen();
    ASSERT_NE(screen, nullptr);
    press(screen, QStringLiteral("Not now"));
    ASSERT_TRUE(waitFor([&] { return c.app->currentSurface() == ShellSurface::popup; }));
    EXPECT_FALSE(c.adapter.syncEnabled());
    // The log itself is read through the control route: one entry for that read only.
    EXPECT_LE(server.log().size(), before + 1);
}

TEST_F(OnboardingApp, WithoutABrowserTheFlowSaysSoGivesTheButtonsBackAndTheAddressStillSignsIn)
{
    const QString id = server.addUser(QStringLiteral("nobrowser@example.com"), kPassword);
    server.control(QStringLiteral("settings"), Json{{"oauth_email", "nobrowser@example.com"}});
    DesktopOpener noBrowser(3);
    auto device = newDevice();
    device->start();
    Installation c(*device);
    c.app->summoner().setVisible(true);
    DesktopOnboarding* screen = c.flowScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->flow().step(), Step::welcome);

    QElapsedTimer wall;
    wall.start();
    press(screen, QStringLiteral("Continue with Google"));
    auto said = [&] {
        return screen->flow().error().value_or(QString()).startsWith(QStringLiteral("Couldn't open a browser"));
    };
    ASSERT_TRUE(waitFor(said, 2000)) << screen->flow().error().value_or(QString()).toStdString() << " busy "
                                     << screen->flow().busy() << " opened " << noBrowser.opened().size();
    for (const QString& name : {QStringLiteral("Continue with Google"), QStringLiteral("Continue with GitHub"),
                                QStringLiteral("Create with email"), QStringLiteral("Not now")}) {
        Hoverable* b = button(screen, name);
        ASSERT_NE(b, nullptr) << name.toStdString();
        EXPECT_TRUE(b->hasTap()) << name.toStdString() << " is live again";
    }
    EXPECT_LT(wall.elapsed(), 2000);
    EXPECT_FALSE(screen->flow().busy());
    EXPECT_TRUE(c.app->summoner().visible()) << "the window stayed";
    EXPECT_EQ(c.app->currentSurface(), ShellSurface::onboarding);
    ASSERT_EQ(noBrowser.opened().size(), 1);
    auto* address = screen->findChild<QLineEdit*>(QStringLiteral("browserAddress"));
    ASSERT_NE(address, nullptr);
    EXPECT_TRUE(address->isVisibleTo(screen));
    EXPECT_EQ(address->text(), noBrowser.opened().first());
    EXPECT_TRUE(address->text().startsWith(server.authBase() + QStringLiteral("/auth/v1/authorize?provider=google")));

    // A browser started by hand with that address still completes the sign-in.
    QNetworkAccessManager browser;
    QNetworkRequest request{QUrl(address->text())};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* redirect = browser.get(request);
    ASSERT_TRUE(waitFor([&] { return redirect->isFinished(); }));
    const QUrl back = redirect->header(QNetworkRequest::LocationHeader).toUrl();
    ASSERT_TRUE(back.isValid());
    QNetworkReply* landing = browser.get(QNetworkRequest(back));
    ASSERT_TRUE(waitFor([&] { return screen->flow().step() == Step::oauthCreate; }))
        << screen->flow().error().value_or(QString()).toStdString();
    EXPECT_EQ(screen->flow().session()->userId, id);
    redirect->deleteLater();
    landing->deleteLater();
}

TEST_F(OnboardingApp, WhileTheBrowserHasTheSignInCancelEndsTheWait)
{
    DesktopOpener aBrowser(0);
    auto device = newDevice();
    device->start();
    Installation c(*device);
    c.app->summoner().setVisible(true);
    DesktopOnboarding* screen = c.flowScreen();
    ASSERT_NE(screen, nullptr);
    press(screen, QStringLiteral("Continue with GitHub"));
    ASSERT_TRUE(waitFor([&] { return !c.app->summoner().visible(); })) << "the window made way for the browser";
    ASSERT_TRUE(screen->flow().waitingForBrowser());
    EXPECT_FALSE(button(screen, QStringLiteral("Not now"))->hasTap());
    Hoverable* cancel = button(screen, QStringLiteral("Cancel"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->hasTap());
    press(screen, QStringLiteral("Cancel"));
    ASSERT_TRUE(waitFor([&] { return !screen->flow().busy(); }));
    EXPECT_FALSE(screen->flow().error()) << screen->flow().error()->toStdString();
    EXPECT_EQ(button(screen, QStringLiteral("Cancel")), nullptr);
    EXPECT_TRUE(button(screen, QStringLiteral("Continue with GitHub"))->hasTap());
    EXPECT_TRUE(c.app->summoner().visible()) << "the window is back";
    EXPECT_EQ(aBrowser.opened().size(), 1);
}

TEST_F(OnboardingApp, EachShowingStartsAFreshFlow)
{
    auto device = newDevice();
    device->start();
    Installation c(*device);
    c.app->summoner().setVisible(true);
    DesktopOnboarding* screen = c.flowScreen();
    ASSERT_NE(screen, nullptr);
    press(screen, QStringLiteral("Create with email"));
    type(screen->emailEdit(), kEmail);
    press(screen, QStringLiteral("Create account"));
    ASSERT_TRUE(waitFor([&] { return !screen->flow().busy(); }));
    ASSERT_TRUE(screen->flow().error()) << "the step holds a message";

    // Closed by the window manager, then asked for again from the tray.
    c.window.close();
    EXPECT_FALSE(c.app->summoner().visible());
    std::optional<int> connectItem;
    for (const TrayMenuItem& item : c.trayHost.menu)
        if (item.label == QStringLiteral("Connect to sync\u2026"))
            connectItem = item.id;
    ASSERT_TRUE(connectItem);
    c.trayHost.onMenuClick(*connectItem);
    DesktopOnboarding* again = c.flowScreen();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->flow().step(), Step::welcome);
    EXPECT_FALSE(again->flow().error());
    EXPECT_TRUE(again->emailEdit()->text().isEmpty());
    EXPECT_TRUE(again->flow().fields.email.isEmpty());
}

TEST_F(OnboardingApp, LeavingTheDemoLeavesNothingInTheHistory)
{
    auto device = newDevice();
    device->start();
    Installation c(*device);
    DesktopOnboarding* screen = c.flowScreen();
    ASSERT_NE(screen, nullptr);
    press(screen, QStringLiteral("Just exploring? Try the demo  \u2192"));
    ASSERT_TRUE(waitFor([&] { return c.app->currentSurface() == ShellSurface::popup; }));
    ASSERT_TRUE(waitFor([&] { return device->desk->all().size() == 5; })) << device->desk->all().size();
    ASSERT_TRUE(device->desk->isDemo());

    // "Create vault" in the demo banner, then "Not now".
    Banner* demo = nullptr;
    for (Banner* b : c.app->banners()->banners())
        if (b->spec().message == kDemoMessage)
            demo = b;
    ASSERT_NE(demo, nullptr);
    const std::function<void()> createVault = demo->spec().onAction;
    createVault();
    ASSERT_EQ(c.app->currentSurface(), ShellSurface::onboarding);
    press(c.flowScreen(), QStringLiteral("Not now"));
    ASSERT_TRUE(waitFor([&] { return c.app->currentSurface() == ShellSurface::popup; }));
    EXPECT_TRUE(device->desk->all().isEmpty()) << device->desk->all().size() << " sample items stayed";
    EXPECT_FALSE(device->desk->isDemo());

    // What the user copies from then on is theirs alone.
    ASSERT_TRUE(device->desk->captureText(QStringLiteral("my own first copy")));
    ASSERT_TRUE(waitFor([&] { return device->desk->all().size() == 1; }));
    EXPECT_EQ(device->desk->all().first().content, QStringLiteral("my own first copy"));
}
