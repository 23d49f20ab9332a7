/*
 * Drives the tray menu through a fake host and checks its entries, the pause timers and the
 * actions behind the clicks. A click goes by key to the item's id and into the host's click
 * handler, and the callbacks given to TrayMenu write a word into calls. Menus are compared as
 * lists of strings. The pause timers run on a manual scheduler, so a ten-minute pause ends at an
 * exact millisecond of test time.
 */
#include "shell/tray_menu.h"
#include "shell_fakes.h"

#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

QStringList labels(const QList<TrayMenuItem>& menu)
{
    QStringList out;
    for (const TrayMenuItem& item : menu) {
        QString label = item.separator ? QStringLiteral("---") : item.label;
        if (!item.enabled && !item.separator)
            label += QStringLiteral(" (disabled)");
        if (!item.submenu.isEmpty())
            label += QStringLiteral(" > [") + labels(item.submenu).join(QStringLiteral(", ")) + QLatin1Char(']');
        out << label;
    }
    return out;
}

class Tray : public ::testing::Test {
  protected:
    Tray()
        : scheduler(clock),
          tray(host, clock, scheduler,
               {[this] { calls << "toggle"; }, [this] { calls << "history"; }, [this] { calls << "connect"; },
                [this] { calls << "check"; }, [this] { calls << "install"; }, [this] { calls << "quit"; },
                [this] { return syncOn; }, [this] { ++rebuilds; }, [this] { calls << "settings"; }})
    {
    }
    const TrayMenuItem* byKey(const QString& key) const
    {
        // Tries the ids 1 to 19; an item with a higher id would count as missing. Look the item up
        // again after each menu change instead of keeping the pointer.
        for (int id = 1; id < 20; ++id)
            if (const TrayMenuItem* item = findTrayMenuItem(host.menu, id); item && item->key == key)
                return item;
        return nullptr;
    }
    void click(const QString& key)
    {
        const TrayMenuItem* item = byKey(key);
        // The assertion leaves click() for an unknown key, before the null pointer is used.
        ASSERT_NE(item, nullptr) << key.toStdString();
        host.onMenuClick(item->id);
    }

    ManualClock clock;
    ManualScheduler scheduler;
    FakeTrayHost host;
    QStringList calls;
    bool syncOn = false;
    int rebuilds = 0;
    // Stands last: it is built from the clock, scheduler and host above, and its callbacks use
    // calls, syncOn and rebuilds, which therefore outlive it.
    TrayMenu tray;
};

TEST_F(Tray, MenuFollowsPauseSyncAndUpdateState)
{
    tray.applyVisibility(true);
    EXPECT_EQ(labels(host.menu),
              QStringList({"Open history", "Settings…", "Pause capture > [For 10 minutes, For 1 hour, Until I resume it]",
                           "Connect to sync…", "---", "Quit Vemba"}));
    syncOn = true;
    tray.setUpdateChecks(true);
    tray.setPaused(true);
    EXPECT_EQ(labels(host.menu), QStringList({"Open history", "Settings…", "Resume capture", "Sync: connected", "Check for updates…",
                                              "---", "Quit Vemba"}));
    // A known update turns "Check for updates…" into the install entry and adds the status text as
    // a line that cannot be clicked.
    tray.setUpdate(QStringLiteral("1.5.0"), QStringLiteral("Checked 09:30"));
    EXPECT_EQ(labels(host.menu),
              QStringList({"Open history", "Settings…", "Resume capture", "Sync: connected", "Install update 1.5.0",
                           "Checked 09:30 (disabled)", "---", "Quit Vemba"}));
}

TEST_F(Tray, TheSyncEntryFollowsAConnectionThatCameAfterTheMenu)
{
    tray.applyVisibility(true);
    ASSERT_TRUE(byKey(QStringLiteral("connect")));
    EXPECT_EQ(byKey(QStringLiteral("connect"))->label, QStringLiteral("Connect to sync…"));
    // A copy, since host.menu is replaced whenever the tray sets a menu.
    const QList<TrayMenuItem> before = host.menu;
    tray.followSyncState();
    EXPECT_EQ(labels(host.menu), labels(before)) << "nothing changed";
    // The connection kept from the last run is resumed after the menu was built.
    syncOn = true;
    tray.followSyncState();
    EXPECT_EQ(byKey(QStringLiteral("connect"))->label, QStringLiteral("Sync: connected"));
    syncOn = false;
    tray.followSyncState();
    EXPECT_EQ(byKey(QStringLiteral("connect"))->label, QStringLiteral("Connect to sync…"));
}

TEST_F(Tray, TimedPauseResumesByItself)
{
    tray.applyVisibility(true);
    EXPECT_EQ(host.toolTip, "Vemba: capturing");
    click(QStringLiteral("pause_10"));
    EXPECT_TRUE(tray.paused());
    EXPECT_TRUE(tray.pausedSignal().value());
    EXPECT_EQ(tray.pausedUntilMs(), clock.nowMs() + 600'000);
    EXPECT_EQ(host.toolTip, "Vemba: paused");
    EXPECT_NE(byKey(QStringLiteral("resume")), nullptr);
    EXPECT_EQ(byKey(QStringLiteral("pause_10")), nullptr);

    // Ten minutes are 600,000 ms: the pause holds at 599,999 and ends with the next millisecond.
    scheduler.advance(599'999);
    EXPECT_TRUE(tray.paused());
    scheduler.advance(1);
    EXPECT_FALSE(tray.paused());
    EXPECT_EQ(tray.pausedUntilMs(), std::nullopt);
    EXPECT_EQ(host.toolTip, "Vemba: capturing");
    EXPECT_NE(byKey(QStringLiteral("pause_10")), nullptr);
    // One for the pause and one for the resume; showing the icon asked for none.
    EXPECT_EQ(rebuilds, 2);
}

TEST_F(Tray, ResumingEarlyCancelsTheTimer)
{
    // Works without applyVisibility(): click() reads host.menu, so the host must have its menu
    // from construction on.
    click(QStringLiteral("pause_10"));
    // Half of the ten minutes. Had the timer survived the resume, it would fire five minutes into
    // the next pause, well within the hour advanced below.
    scheduler.advance(300'000);
    click(QStringLiteral("resume"));
    EXPECT_FALSE(tray.paused());
    // A later pause is not ended by the first pause's timer.
    click(QStringLiteral("pause_inf"));
    scheduler.advance(3'600'000);
    EXPECT_TRUE(tray.paused());
    EXPECT_EQ(tray.pausedUntilMs(), std::nullopt);
    // A pause without an end leaves no timer waiting.
    EXPECT_EQ(scheduler.pendingCount(), 0);
}

TEST_F(Tray, AnHourPauseEndsAfterAnHour)
{
    click(QStringLiteral("pause_60"));
    scheduler.advance(3'599'999);
    EXPECT_TRUE(tray.paused());
    scheduler.advance(1);
    EXPECT_FALSE(tray.paused());
}

TEST_F(Tray, ClicksRunTheirActions)
{
    tray.applyVisibility(true);
    click(QStringLiteral("show"));
    click(QStringLiteral("settings"));
    click(QStringLiteral("connect"));
    host.onMenuClick(999); // not in the menu
    // Each button sends a down and an up, but the pair may act only once: the left one adds a
    // single "toggle", the right one a single pop-up.
    host.onEvent(TrayIconHost::Event::leftDown);
    host.onEvent(TrayIconHost::Event::leftUp);
    host.onEvent(TrayIconHost::Event::rightDown);
    host.onEvent(TrayIconHost::Event::rightUp);
    click(QStringLiteral("quit"));
    EXPECT_EQ(calls, QStringList({"history", "settings", "connect", "toggle", "quit"}));
    EXPECT_EQ(host.popUps, 1);
    EXPECT_FALSE(host.iconShown); // removed before the app ends
}

TEST_F(Tray, WithoutATrayHostTheMenuStillWorks)
{
    host.available = false;
    tray.applyVisibility(true);
    EXPECT_FALSE(tray.iconShown());
    // Goes to the tray by key, without the host's click handler, and the menu is then read from
    // the tray itself.
    tray.onMenuItemClick(QStringLiteral("pause_inf"));
    EXPECT_TRUE(tray.paused());
    // Index 2 is the pause entry, after "Open history" and "Settings…".
    EXPECT_EQ(labels(tray.menu()).at(2), "Resume capture");
}

TEST_F(Tray, TurningTheTraySettingOffRemovesTheIcon)
{
    tray.applyVisibility(true);
    EXPECT_TRUE(host.iconShown);
    tray.applyVisibility(false);
    EXPECT_FALSE(host.iconShown);
    tray.setPaused(true, 1000); // a pause still ends by its timer
    scheduler.advance(1000);
    EXPECT_FALSE(tray.paused());
}

} // namespace
