// The root view's roads to the settings window and back, with the real window, the
// real controller on a temporary store and the real settings surface.
#include "desk/local_desk_repo.h"
#include "placeholder_surfaces.h"
#include "shell/desk_adapter.h"
#include "shell/popup_surface.h"
#include "shell/real_app.h"
#include "shell_fakes.h"
#include "ui/settings/general_pane.h"
#include "ui/settings/settings_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

// Checks how settings is entered from the popup or the tray and what each way out leaves behind:
// the surface, the window's size and visibility, and the registered hotkeys. Tests call the app's
// callbacks directly or send keys to the window, then read the result from the fake services and
// the root view. Where settings was opened from decides whether closing it shows the popup or
// hides the window, while the surface returns to the popup in both cases. The fixture loads the
// repo before the adapter is built on it, and starts the app before the test body runs.
class SettingsRoads : public ::testing::Test, protected FakeShellServices {
  protected:
    // No key store is handed to the repo here, and the tests that expect settings to open first on
    // the sync section depend on there being no vault key.
    SettingsRoads()
        : repo(platform, dir.path(), clock, &scheduler), desk((repo.load(), repo)),
          app(desk, services(), window, true, withPlaceholders(appSurfaces(repo, platform, hotkeys, scheduler, clock)))
    {
        repo.markTrayHintShown();
        app.start();
        scheduler.advance(0);
    }
    // Null once the popup is back, so tests ask for the view again after each opening instead of
    // keeping an old pointer.
    settings::SettingsView* settingsView() const { return qobject_cast<settings::SettingsView*>(window.content()); }
    void escape()
    {
        // The key goes straight to the window, so it works without keyboard focus; the events it
        // queues are then processed before the test looks at the outcome.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&window, &press);
        QApplication::processEvents();
    }

    // Declared before the repo so that the directory is there first and is removed last.
    QTemporaryDir dir;
    LocalDeskRepo repo;
    DeskShellAdapter desk;
    RootWindow window;
    RealApp app;
};

TEST_F(SettingsRoads, ThePopupsSettingsRoadOpensTheWindowOnSyncWithoutAVaultKey)
{
    app.summoner().show(Summon::historyHotkey);
    app.popupParams().onOpenSettings();
    EXPECT_EQ(app.currentSurface(), ShellSurface::settings);
    ASSERT_NE(settingsView(), nullptr);
    EXPECT_EQ(window.geometry().size(), QSize(780, 600));
    EXPECT_EQ(settingsView()->section(), settings::SettingsSection::syncAccount);
    // The same repo object, not a second one on the same files, so changes made in settings reach
    // the running app.
    EXPECT_EQ(settingsView()->params().repo, &repo);
}

TEST_F(SettingsRoads, TheTraysSettingsEntryBringsTheWindowUpOnSettings)
{
    ASSERT_FALSE(app.summoner().visible());
    app.tray().onMenuItemClick(QStringLiteral("settings"));
    EXPECT_TRUE(app.summoner().visible());
    EXPECT_EQ(app.currentSurface(), ShellSurface::settings);
    EXPECT_EQ(window.geometry().size(), QSize(780, 600));
}

TEST_F(SettingsRoads, ClosingGoesBackToThePopupAtThePopupSize)
{
    // Differs from the 440 x 540 the popup has by default, so the size checked at the end can only
    // come from this preference.
    repo.setPopupSize(PopupSize::standard);
    app.tray().onMenuItemClick(QStringLiteral("settings"));
    ASSERT_NE(settingsView(), nullptr);
    settingsView()->params().onClose();
    EXPECT_EQ(app.currentSurface(), ShellSurface::popup);
    // Opened from the tray, the window is hidden again by now, yet it already has the popup's size
    // for the next time it is shown.
    EXPECT_EQ(window.geometry().size(), QSize(520, 680));
}

TEST_F(SettingsRoads, EveryWayOutOfSettingsOpenedFromTheTrayLeavesTheHistoryForTheNextHotkey)
{
    // The lambdas look up the view when they are called, since each round opens settings anew.
    const struct {
        const char* name;
        std::function<void()> leave;
    } ways[] = {
        {"close button", [this] { settingsView()->params().onClose(); }},
        {"escape", [this] { escape(); }},
        {"window manager", [this] { window.close(); }},
    };
    for (const auto& way : ways) {
        app.tray().onMenuItemClick(QStringLiteral("settings"));
        ASSERT_NE(settingsView(), nullptr) << way.name;
        ASSERT_TRUE(window.isVisible()) << way.name;
        way.leave();
        // The popup is put back even though the window is hidden; otherwise the next hotkey would
        // bring up settings.
        EXPECT_EQ(app.currentSurface(), ShellSurface::popup) << way.name;
        EXPECT_FALSE(app.summoner().visible()) << way.name;
        EXPECT_FALSE(window.isVisible()) << way.name << ": the history came up unasked";

        // The press returns true only if a registered hotkey took it, so this also shows that the
        // history chord survived the way out.
        ASSERT_TRUE(hotkeys.press(0x70014, {HotKeyModifier::control, HotKeyModifier::shift})) << way.name;
        EXPECT_TRUE(app.summoner().visible()) << way.name;
        EXPECT_TRUE(window.isVisible()) << way.name;
        EXPECT_EQ(app.currentSurface(), ShellSurface::popup) << way.name;
        EXPECT_EQ(window.geometry().size(), QSize(440, 540)) << way.name;
        // The same chord hides the visible popup, which gives the next round the hidden window it
        // starts from.
        ASSERT_TRUE(hotkeys.press(0x70014, {HotKeyModifier::control, HotKeyModifier::shift})) << way.name;
        EXPECT_FALSE(window.isVisible()) << way.name;
    }
}

TEST_F(SettingsRoads, SettingsOpenedFromTheHistoryGoBackToItUnlessTheWindowIsClosed)
{
    app.summoner().show(Summon::historyHotkey);
    app.popupParams().onOpenSettings();
    // Settings came from the visible history, so its close button leads back there and the window
    // stays up.
    settingsView()->params().onClose();
    EXPECT_EQ(app.currentSurface(), ShellSurface::popup);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(app.summoner().visible());

    app.popupParams().onOpenSettings();
    // Closing the window itself hides it even on this road, but still swaps settings for the popup
    // underneath.
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(app.summoner().visible());
    EXPECT_EQ(app.currentSurface(), ShellSurface::popup);
}

TEST_F(SettingsRoads, SettingsOpenAgainOnTheSectionTheUserLastTurnedTo)
{
    // No vault key: the first opening shows Sync & account.
    app.tray().onMenuItemClick(QStringLiteral("settings"));
    EXPECT_EQ(settingsView()->section(), settings::SettingsSection::syncAccount);
    // From here the user's own choice outweighs the missing vault key, which would otherwise open
    // the sync section again.
    settingsView()->chooseSection(settings::SettingsSection::capture);
    settingsView()->params().onClose();

    app.tray().onMenuItemClick(QStringLiteral("settings"));
    EXPECT_EQ(settingsView()->section(), settings::SettingsSection::capture);
    escape();
    app.summoner().show(Summon::historyHotkey);
    app.popupParams().onOpenSettings();
    // The section is remembered across both ways out, the close button and Escape, and both ways
    // in, the tray and the popup.
    EXPECT_EQ(settingsView()->section(), settings::SettingsSection::capture);
}

TEST_F(SettingsRoads, EscapePopsAPushedPageFirstThenLeavesSettings)
{
    app.tray().onMenuItemClick(QStringLiteral("settings"));
    settingsView()->pushPage(new QWidget);
    escape();
    ASSERT_NE(settingsView(), nullptr);
    // The count includes the settings page itself, so 1 means the pushed page is gone and nothing
    // else.
    EXPECT_EQ(settingsView()->pageCount(), 1);
    escape();
    EXPECT_EQ(app.currentSurface(), ShellSurface::popup);
    EXPECT_EQ(window.geometry().size(), QSize(440, 540));
}

TEST_F(SettingsRoads, LeavingSettingsWhileRecordingGivesTheHotkeysBack)
{
    app.tray().onMenuItemClick(QStringLiteral("settings"));
    settingsView()->chooseSection(settings::SettingsSection::general);
    auto* general = qobject_cast<settings::GeneralPane*>(settingsView()->currentPane());
    ASSERT_NE(general, nullptr);
    // The number of hotkeys in force before recording; the same 9 must be back after leaving.
    ASSERT_EQ(hotkeys.registrations.size(), 9);
    general->recorder().start(settings::HotkeySlot::history);
    // The recorder was started directly and not by a click in the pane, so the pane is told to
    // take up the new state.
    general->refresh();
    EXPECT_TRUE(hotkeys.registrations.isEmpty()) << "recording drops every hotkey";

    escape(); // the window goes back to the popup while the row records
    EXPECT_EQ(app.currentSurface(), ShellSurface::popup);
    // Leaving has to end the recording as well, or the app would be left without any hotkey.
    EXPECT_EQ(hotkeys.registrations.size(), 9);
    EXPECT_TRUE(hotkeys.press(0x70014, {HotKeyModifier::control, HotKeyModifier::shift}));
}

TEST_F(SettingsRoads, ARecordedChordIsTheNewHotkey)
{
    app.tray().onMenuItemClick(QStringLiteral("settings"));
    settingsView()->chooseSection(settings::SettingsSection::general);
    auto* general = qobject_cast<settings::GeneralPane*>(settingsView()->currentPane());
    general->recorder().start(settings::HotkeySlot::history);
    // The keys held are the left Control and left Alt, but the chord is registered with plain
    // control and alt, as the press below shows. The rows passed in are those of the current
    // preferences.
    general->recorder().onKey({0x7000B, QStringLiteral("H"), {hid::leftControl, hid::leftAlt}}, false, false,
                              settings::hotkeyRows(repo.prefs(), {}));
    // Still 9: the new chord takes the old one's place instead of being added, so the old press
    // below finds no taker.
    EXPECT_EQ(hotkeys.registrations.size(), 9);
    EXPECT_TRUE(hotkeys.press(0x7000B, {HotKeyModifier::control, HotKeyModifier::alt}));
    EXPECT_FALSE(hotkeys.press(0x70014, {HotKeyModifier::control, HotKeyModifier::shift}));
}

} // namespace
