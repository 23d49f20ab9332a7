// A new user's way from the first start to a synced vault, with the root view, the
// first-run screens and real controllers against the test sync server: two devices,
// each with its own data folder and keychain.
#include "onboarding_app_fixture.h"

using namespace vemba;
using namespace vemba::testing;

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
        // The X server answers a resize later; an answer to the size before it can still
        // be on its way when the surface changes.
        EXPECT_TRUE(waitFor([&] { return a.window.size() == QSize(520, 620); }))
            << a.window.width() << "x" << a.window.height();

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

