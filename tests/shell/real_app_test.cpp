/*
 * Drives RealApp, the shell around the popup, through fakes of the desk, hotkeys, tray,
 * notifications, links, scheduler and clock. A test builds the app, sends it events by the fakes
 * or by calling its parts directly, then reads back the current surface, the window's geometry and
 * what the fakes recorded. Time moves only when a test advances the clock or the scheduler, so
 * delayed work has to be released by hand. Most of the tests put placeholder labels in the
 * surfaces' place; a second fixture runs the real popup on the real controller to check that the
 * two agree on dialogs and mini mode.
 */
#include "platform/fake_platform_bridge.h"
#include "placeholder_surfaces.h"
#include "shell/real_app.h"
#include "shell_fakes.h"
#include "theme/tokens.h"
#include "theme/vemba_theme.h"

#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using namespace vemba;
using namespace vemba::testing;

namespace {

// The fakes come in as a base class, so tests name hotkeys, trayHost or scheduler directly. The
// base and the members declared before app are destroyed after it, so the app can still reach its
// services, desk and window while it tears itself down.
class RootView : public ::testing::Test, protected FakeShellServices {
  protected:
    // With the hint marked as shown, a hide adds no notification of its own to the ones a test
    // counts. The hotkey naming test sets it back to false to see the hint.
    RootView() { desk.preferences.trayHintShown = true; }
    // A second call builds the new app before the assignment destroys the old one, and for that
    // moment both would hold the same fakes. Tests that start in a loop therefore reset app at the
    // end of each round.
    void start(bool autostart = false)
    {
        app = std::make_unique<RealApp>(desk, services(), window, autostart, placeholderSurfaces());
        app->start();
        scheduler.advance(0); // the first frame
    }
    // Joins the text of the labels in the current surface, one per line, which is how tests tell
    // the placeholders apart. Without content the result is an empty string, so a contains() check
    // fails instead of crashing.
    QString surfaceText() const
    {
        QStringList texts;
        if (window.content())
            for (const QLabel* label : window.content()->findChildren<QLabel*>())
                texts << label->text();
        return texts.join(QLatin1Char('\n'));
    }
    QStringList posted() const
    {
        QStringList out;
        for (const auto& n : notifications.posted)
            out << n.title;
        return out;
    }

    FakeShellDesk desk;
    RootWindow window;
    std::unique_ptr<RealApp> app;
};

TEST_F(RootView, StartsHiddenInTheTrayWithEverythingRegistered)
{
    start();
    EXPECT_FALSE(app->summoner().visible());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(app->currentSurface(), ShellSurface::popup);
    EXPECT_TRUE(surfaceText().contains(QStringLiteral("The popup will stand here")));
    // Nine chords in all; the test with every chord taken lists the same nine key codes.
    EXPECT_EQ(hotkeys.registrations.size(), 9);
    EXPECT_TRUE(trayHost.iconShown);
    EXPECT_EQ(trayHost.toolTip, "Vemba: capturing");
    EXPECT_TRUE(app->clipboardWatched());
    EXPECT_TRUE(desk.callbacks.tooLarge);
}

TEST_F(RootView, AFirstRunShowsTheOnboardingUnlessStartedAtLogin)
{
    desk.firstRun = true;
    start();
    EXPECT_TRUE(app->summoner().visible());
    EXPECT_EQ(app->currentSurface(), ShellSurface::onboarding);
    // Centred on a 1280 x 800 screen: 760 / 2 = 380 from the left and 240 / 2 = 120 from the top.
    EXPECT_EQ(window.geometry(), QRect((1280 - 520) / 2, (800 - 560) / 2, 520, 560));
    // firstRunOpen is an optional, and an empty one equals neither true nor false, so this passes
    // only if the app has written the value.
    EXPECT_EQ(desk.firstRunOpen, true) << "until a choice, later starts show the page again";

    // Escape leaves the setup for the popup: a choice.
    window.onEscape();
    EXPECT_EQ(app->currentSurface(), ShellSurface::popup);
    EXPECT_EQ(window.geometry().size(), QSize(440, 540));
    EXPECT_EQ(desk.firstRunOpen, false);
}

// Each case starts a fresh app on a first run, takes one action and reads what the desk was told
// about the page still being open. Doing nothing leaves it open; declining or taking the sample
// data closes it.
TEST_F(RootView, OnlyAChoiceOnTheFirstRunPageEndsIt)
{
    const struct {
        const char* name;
        std::function<void(RealApp&)> act;
        bool open;
    } cases[] = {
        {"nothing", [](RealApp&) {}, true},
        {"not now", [](RealApp& a) { a.onboardingParams().onNotNow(); }, false},
        {"sample data", [](RealApp& a) { a.onboardingParams().onDemo(); }, false},
    };
    for (const auto& c : cases) {
        desk.firstRun = true;
        // The desk outlives the app, so the answer from the round before has to go or it could
        // satisfy this round's check.
        desk.firstRunOpen.reset();
        start();
        c.act(*app);
        EXPECT_EQ(desk.firstRunOpen, c.open) << c.name;
        app.reset();
    }
    // A start that is no first run leaves no page waiting.
    desk.firstRun = false;
    start();
    EXPECT_EQ(desk.firstRunOpen, false);
}

// At login the page is neither shown nor used up: firstRunOpen stays unset, where an ordinary
// start writes true or false.
TEST_F(RootView, AFirstRunStartedAtLoginStaysHidden)
{
    desk.firstRun = true;
    start(true);
    EXPECT_FALSE(app->summoner().visible());
    EXPECT_EQ(app->currentSurface(), ShellSurface::popup);
    EXPECT_FALSE(desk.firstRunOpen.has_value()) << "the next start at the desk still shows the page";
    // The tray's connect item still reaches the setup.
    app->tray().onMenuItemClick(QStringLiteral("connect"));
    EXPECT_TRUE(app->summoner().visible());
    EXPECT_EQ(app->currentSurface(), ShellSurface::onboarding);
}

TEST_F(RootView, TheHistoryHotkeyShowsAndHidesTheWindow)
{
    start();
    // The codes are USB HID keyboard usages: A is 0x70004 and Q, sixteen letters on, is 0x70014.
    // press() returns whether the chord was found, so the ASSERT stops the test when it was never
    // registered.
    ASSERT_TRUE(hotkeys.press(0x70014, {HotKeyModifier::control, HotKeyModifier::shift}));
    EXPECT_TRUE(window.isVisible());
    // Not the centred place, which for this size would be 420, 130 as on the way back from
    // settings.
    EXPECT_EQ(window.geometry(), QRect(112, 112, 440, 540));
    ASSERT_TRUE(hotkeys.press(0x70014, {HotKeyModifier::control, HotKeyModifier::shift}));
    EXPECT_FALSE(window.isVisible());

    ASSERT_TRUE(hotkeys.press(0x7002C, {HotKeyModifier::control, HotKeyModifier::shift}));
    EXPECT_TRUE(surfaceText().contains(QStringLiteral("mini picker")));
}

// The same start is run with the chords free and with all of them refused. The popup's parameters,
// its help list and the tray hint must agree: when the chord is refused, the hint points to
// Settings instead of naming keys that do nothing.
TEST_F(RootView, WhereTheHistoryHotkeyIsToldItIsNamedOnlyWhenItWorks)
{
    const struct {
        const char* name;
        QList<qint64> taken;
        bool historyWorks;
    } cases[] = {
        {"free", {}, true},
        // Another program grabbed all nine chords first.
        {"all taken", {0x70014, 0x7002C, 0x70008, 0x7001A, 0x7001E, 0x7001F, 0x70020, 0x70021, 0x70022}, false},
    };
    for (const auto& c : cases) {
        hotkeys.refused = c.taken;
        // The fakes keep their records between rounds, so they are emptied before each start. The
        // hint flag is also put back, since the hint is for the first hide.
        hotkeys.registrations.clear();
        notifications.posted.clear();
        desk.preferences.trayHintShown = false;
        start();
        const PopupParams params = app->popupParams();
        ASSERT_TRUE(params.historyHotkey) << c.name;
        EXPECT_EQ(params.historyHotkey().keys, "Ctrl + Shift + Q") << c.name;
        EXPECT_EQ(params.historyHotkey().taken, !c.historyWorks) << c.name;
        ASSERT_FALSE(params.hotkeyHelp.isEmpty()) << c.name;
        EXPECT_EQ(params.hotkeyHelp.first().description.contains("could not register"), !c.historyWorks) << c.name;

        // The first hide tells how to bring the window back.
        app->tray().onMenuItemClick(QStringLiteral("show"));
        ASSERT_TRUE(app->summoner().visible()) << c.name;
        window.onEscape();
        ASSERT_EQ(notifications.posted.size(), 1) << c.name;
        const QString body = notifications.posted.first().body;
        EXPECT_EQ(body.contains("Press Ctrl + Shift + Q"), c.historyWorks) << c.name << ": " << body.toStdString();
        EXPECT_EQ(body.contains("Settings > General"), !c.historyWorks) << c.name << ": " << body.toStdString();
        app.reset();
    }
}

// A link dispatched before the app exists is held by links; start() takes it over, which shows the
// window and ends the holding.
TEST_F(RootView, ADeepLinkThatCameEarlyBringsTheWindowUp)
{
    links.dispatch(QStringLiteral("vemba://open"));
    start();
    EXPECT_TRUE(app->summoner().visible());
    EXPECT_FALSE(links.holding());
}

TEST_F(RootView, PauseFromTheTrayStopsCapture)
{
    start();
    app->tray().onMenuItemClick(QStringLiteral("pause_inf"));
    platform.setClipboardText(QStringLiteral("while paused"));
    app->clipboardChanged();
    EXPECT_TRUE(desk.captures.isEmpty());
    EXPECT_TRUE(app->popupParams().paused->value());

    app->popupParams().onResume(); // the popup's banner
    platform.setClipboardText(QStringLiteral("after resuming"));
    app->clipboardChanged();
    // Exactly one capture: the text copied during the pause is not picked up late on resuming.
    ASSERT_EQ(desk.captures.size(), 1);
    EXPECT_EQ(desk.captures.first().text, "after resuming");
}

// Calls the callbacks the app installed on the desk, as the controller would. Two oversized copies
// in a row give a single notification, so posted() lists two titles for three calls.
TEST_F(RootView, ControllerCallbacksReachTheShell)
{
    desk.items = {textItem("a", "Call the bank")};
    start();
    desk.callbacks.tooLarge(100);
    desk.callbacks.tooLarge(100);
    desk.callbacks.remindersDue({Reminder{1, QStringLiteral("a"), 0, QStringLiteral("Today")}});
    EXPECT_EQ(posted(), QStringList({"Too large to capture", "Today"}));

    // Clicking the reminder hands its item to the desk's paste and brings the window up.
    notifications.click(1);
    EXPECT_EQ(desk.pasted, QStringList({"a"}));
    EXPECT_TRUE(app->summoner().visible());

    // Writing the preference changes no registration by itself; the callback makes the app
    // register again from the new value.
    desk.preferences.historyHotkey.usage = 0x70004; // A
    desk.callbacks.hotkeysChanged();
    EXPECT_EQ(hotkeys.unregisterCalls, 2);
    EXPECT_TRUE(hotkeys.press(0x70004, {HotKeyModifier::control, HotKeyModifier::shift}));

    desk.preferences.showTray = false;
    desk.callbacks.trayVisibilityChanged();
    EXPECT_FALSE(trayHost.iconShown);
}

TEST_F(RootView, AppearanceChoosesThePalette)
{
    desk.preferences.appearance = Appearance::light;
    start();
    EXPECT_EQ(window.palette().color(QPalette::Window), VembaColors::color(VembaColors::light.bg));
    desk.preferences.appearance = Appearance::dark;
    desk.callbacks.appearanceChanged();
    EXPECT_EQ(window.palette().color(QPalette::Window), VembaColors::color(VembaColors::dark.bg));
    // Compares addresses: the content must use the shared dark palette itself, not a copy with
    // equal colours.
    EXPECT_EQ(&VembaTheme::of(window.content()), &VembaColors::dark);
}

TEST_F(RootView, SettingsAndBackToThePopup)
{
    start();
    app->summoner().show(Summon::historyHotkey);
    app->popupParams().onOpenSettings();
    EXPECT_EQ(app->currentSurface(), ShellSurface::settings);
    EXPECT_EQ(window.geometry(), QRect((1280 - 780) / 2, (800 - 600) / 2, 780, 600));
    // Focus loss never hides settings.
    clock.advanceMs(1000);
    window.onFocusLost();
    EXPECT_TRUE(app->summoner().visible());
    window.onEscape();
    EXPECT_EQ(app->currentSurface(), ShellSurface::popup);
    // The popup returns centred, at 420, 130, rather than where a hotkey would put it.
    EXPECT_EQ(window.geometry(), QRect((1280 - 440) / 2, (800 - 540) / 2, 440, 540));
}

// The request travels in popupParams() until the popup reports its dialog closed. Clearing it then
// is what stops a later rebuild from opening the editor again.
TEST_F(RootView, SaveAndAnnotateOpensTheEditorOnceOverSettings)
{
    start();
    app->summoner().show(Summon::historyHotkey);
    app->popupParams().onOpenSettings();
    platform.setClipboardText(QStringLiteral("annotate me"));
    app->hotkeyActions().saveAndAnnotate(); // the window is up: no copy chord
    EXPECT_EQ(app->currentSurface(), ShellSurface::popup);
    ASSERT_TRUE(app->editRequest());
    EXPECT_EQ(app->popupParams().editRequest->item.content, QStringLiteral("annotate me"));
    EXPECT_TRUE(app->popupParams().editRequest->vaulted);

    app->popupParams().onDialogChanged(true);
    app->popupParams().onDialogChanged(false);
    EXPECT_FALSE(app->popupParams().editRequest);
}

// The desk and links outlive the app, so a callback left behind would call into a destroyed
// object. Once the app is gone, links go back to being held for the next start.
TEST_F(RootView, TearingDownLetsGoOfTheController)
{
    start();
    app.reset();
    EXPECT_FALSE(desk.callbacks.tooLarge);
    EXPECT_FALSE(desk.callbacks.hotkeysChanged);
    desk.changed(); // no listener left to call
    links.dispatch(QStringLiteral("vemba://open"));
    EXPECT_TRUE(links.holding());
}

// The close hides the window and must not emit quitRequested, because the app lives on in the
// tray; the tray's own quit item is the road that emits it.
TEST_F(RootView, AWindowManagerCloseOnlyHidesTheWindow)
{
    start();
    app->summoner().show(Summon::historyHotkey);
    bool quit = false;
    QObject::connect(app.get(), &RealApp::quitRequested, [&] { quit = true; });
    window.close();
    EXPECT_FALSE(app->summoner().visible());
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(quit);
}

TEST_F(RootView, QuitComesFromTheTray)
{
    start();
    bool quit = false;
    QObject::connect(app.get(), &RealApp::quitRequested, [&] { quit = true; });
    app->tray().onMenuItemClick(QStringLiteral("quit"));
    EXPECT_TRUE(quit);
    EXPECT_FALSE(trayHost.iconShown);
}

// Run from a read-only folder, the app offers to install itself. Every road that summons
// the window brings the offer forward as it is; none resizes it, puts another surface in
// its place or hides it.
TEST_F(RootView, EveryRoadBringsTheInstallOfferForwardAsItIs)
{
    // Built here instead of by start(), which has no way to pass the path that makes the app offer
    // its installation.
    app = std::make_unique<RealApp>(desk, services(), window, false, placeholderSurfaces(),
                                    QStringLiteral("/media/stick/vemba"));
    app->start();
    scheduler.advance(0);
    const QRect offer((1280 - 460) / 2, (800 - 420) / 2, 460, 420);
    ASSERT_EQ(window.geometry(), offer);
    ASSERT_TRUE(window.isVisible());
    // The roads run one after another on the same app, so each begins in the state the one before
    // it left. The name in each pair tells which road failed.
    const std::pair<const char*, std::function<void()>> roads[] = {
        {"the tray's Open history", [&] { app->tray().onMenuItemClick(QStringLiteral("show")); }},
        {"the tray's Settings", [&] { app->tray().onMenuItemClick(QStringLiteral("settings")); }},
        {"the tray's Connect to sync", [&] { app->tray().onMenuItemClick(QStringLiteral("connect")); }},
        {"a click on the tray icon", [&] { trayHost.onEvent(TrayIconHost::Event::leftDown); }},
        {"the history hotkey",
         [&] {
             EXPECT_TRUE(hotkeys.press(0x70014, {HotKeyModifier::control, HotKeyModifier::shift}));
         }},
        {"the mini picker hotkey",
         [&] {
             EXPECT_TRUE(hotkeys.press(0x7002C, {HotKeyModifier::control, HotKeyModifier::shift}));
         }},
        {"Escape", [&] { window.onEscape(); }},
        {"focus lost",
         [&] {
             clock.advanceMs(1000);
             window.onFocusLost();
         }},
        {"a window manager's close", [&] { window.close(); }},
        {"a link", [&] { links.dispatch(QStringLiteral("vemba://open")); }},
    };
    for (const auto& [road, take] : roads) {
        take();
        // Lets work that a road has put off run before the checks, so a late hide or resize is
        // caught too.
        scheduler.advance(1000);
        EXPECT_TRUE(app->summoner().visible()) << road;
        EXPECT_TRUE(window.isVisible()) << road;
        EXPECT_EQ(window.geometry(), offer) << road;
        EXPECT_EQ(app->currentSurface(), ShellSurface::installOffer) << road;
        EXPECT_TRUE(surfaceText().contains(QStringLiteral("Install Vemba"))) << road;
    }
}

} // namespace

// The root view with the real popup on the real controller.
#include "desk/local_desk_repo.h"
#include "shell/desk_adapter.h"
#include "shell/popup_surface.h"

#include <QTemporaryDir>

namespace {

// Member order matters: the repo needs the folder, the adapter needs the repo, and the app uses
// all of them, so it is built last and destroyed first.
class RootWithPopup : public ::testing::Test, protected FakeShellServices {
  protected:
    // The comma expression loads the repo before the adapter is built on it. Passing true for
    // autostart keeps the window hidden until a test summons it.
    RootWithPopup()
        : repo(platform, dir.path(), clock, &scheduler), desk((repo.load(), repo)),
          app(desk, services(), window, true, withPlaceholders(appSurfaces(repo, platform, hotkeys, scheduler, clock)))
    {
        app.start();
        scheduler.advance(0);
    }
    // Null when the window holds some other surface, which is why the first test asserts on it
    // before using it.
    ShellPopup* popup() const { return qobject_cast<ShellPopup*>(window.content()); }
    // While the window is hidden, saving goes by way of a copy chord and a delay, so the scheduler
    // has to move on before the editor can be there. The clipboard is set beforehand and stands
    // for the copied selection.
    void annotate(const QString& text)
    {
        platform.setClipboardText(text);
        app.hotkeyActions().saveAndAnnotate();
        scheduler.advance(600); // the copy chord changes nothing here
    }

    QTemporaryDir dir;
    LocalDeskRepo repo;
    DeskShellAdapter desk;
    RootWindow window;
    RealApp app;
};

TEST_F(RootWithPopup, SaveAndAnnotateOpensThePopupsEditorOncePerRequest)
{
    ASSERT_NE(popup(), nullptr);
    annotate(QStringLiteral("remember this"));
    EXPECT_TRUE(app.summoner().visible());
    ASSERT_NE(popup()->dialog(), nullptr);

    // Closing the dialog has to travel back to the app and clear its request; otherwise the
    // rebuild below would open the editor a second time.
    popup()->setDialog(nullptr);
    EXPECT_FALSE(app.editRequest());
    emit repo.changed(); // a rebuild does not bring the editor back
    EXPECT_EQ(popup()->dialog(), nullptr);

    // Requests are what count, not items: the same text must open the editor again.
    annotate(QStringLiteral("remember this")); // the same item again
    EXPECT_NE(popup()->dialog(), nullptr);
}

// The same popup switches mode and the window's size follows, in both directions.
TEST_F(RootWithPopup, TheMiniHotkeyTurnsThePopupIntoTheMiniPicker)
{
    ASSERT_TRUE(hotkeys.press(0x7002C, {HotKeyModifier::control, HotKeyModifier::shift}));
    EXPECT_TRUE(popup()->miniMode());
    EXPECT_EQ(window.geometry().size(), QSize(340, 84));
    ASSERT_TRUE(hotkeys.press(0x70014, {HotKeyModifier::control, HotKeyModifier::shift}));
    EXPECT_FALSE(popup()->miniMode());
    EXPECT_EQ(window.geometry().size(), QSize(440, 540));
}

} // namespace

// The sync roads the settings window is handed: they reach the controller, keep the tray's
// sync line in step and leave settings for the sign-in on a switch.
TEST_F(RootView, SettingsSyncRoadsTurnSyncOffAndFollowConnections)
{
    QTemporaryDir dir;
    // Local to the test, so it is destroyed before the fixture's app. That is why the desk's
    // pointer to it is cleared at the end.
    LocalDeskRepo controller(platform, dir.path(), clock, &scheduler);
    controller.load();
    desk.realController = &controller;
    start();
    // Reads the menu anew at each call, since the sync line is replaced as the connection changes.
    const auto trayLabels = [this] {
        QStringList out;
        for (const TrayMenuItem& item : trayHost.menu)
            out << item.label;
        return out;
    };
    SettingsParams p = app->settingsParams();
    ASSERT_TRUE(p.onDisconnect && p.onSwitchAccount && p.onConnected);
    EXPECT_TRUE(trayLabels().contains(QStringLiteral("Connect to sync…")));

    // A connection made in settings (the key is held as a connect leaves it).
    controller.syncPart().holdMasterKey(QByteArray(32, 'k'));
    auto connected = p.onConnected();
    EXPECT_TRUE(trayLabels().contains(QStringLiteral("Sync: connected")));

    auto off = p.onDisconnect();
    EXPECT_FALSE(controller.syncEnabled());
    EXPECT_TRUE(trayLabels().contains(QStringLiteral("Connect to sync…")));

    // The disconnect above turned sync off, so a key is held again to give the switch something to
    // turn off.
    controller.syncPart().holdMasterKey(QByteArray(32, 'k'));
    app->summoner().show(Summon::historyHotkey);
    app->popupParams().onOpenSettings();
    // Called with settings open, to show that a switch both ends sync and moves the window to the
    // setup page at its own size.
    app->settingsParams().onSwitchAccount();
    EXPECT_FALSE(controller.syncEnabled());
    EXPECT_EQ(app->currentSurface(), ShellSurface::onboarding);
    EXPECT_EQ(window.geometry().size(), QSize(520, 560));
    desk.realController = nullptr;
}
