/*
 * Checks the desktop notices the shell posts: their wording, when several become one, how often
 * one may repeat and what a click on one does. The fixture gives ShellNotices a fake notification
 * service and a manual clock. Tests compare the service's posted list as "title / body" strings
 * and play a click by the notice's index in that list. What the clicks lead to ends up in opened
 * and windowOpens.
 */
#include "shell/shell_notices.h"
#include "shell_fakes.h"

#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

class Notices : public ::testing::Test {
  protected:
    Notices() : notices(service, clock) {}

    QStringList posted() const
    {
        QStringList out;
        for (const auto& n : service.posted)
            out << n.title + QStringLiteral(" / ") + n.body;
        return out;
    }
    // Looks items up in store; a uid that is not there gives no item, which is how a test plays a
    // reminder whose item is gone. Opening an item and opening the window are recorded apart, so a
    // test can tell which one a click chose.
    void due(const QList<Reminder>& reminders)
    {
        notices.remindersDue(
            reminders,
            [this](const QString& uid) -> std::optional<Vemba> {
                for (const Vemba& v : store)
                    if (v.uid == uid)
                        return v;
                return std::nullopt;
            },
            [this](const Vemba& v) { opened << v.uid; }, [this] { ++windowOpens; });
    }

    ManualClock clock;
    FakeNotificationService service;
    // Stands after clock and service because its constructor is given both.
    ShellNotices notices;
    QList<Vemba> store;
    QStringList opened;
    int windowOpens = 0;
};

Reminder reminder(const QString& uid, std::optional<QString> note = std::nullopt)
{
    return Reminder{0, uid, 0, std::move(note)};
}

TEST_F(Notices, TooLargeIsToldAtMostOnceAnHour)
{
    EXPECT_TRUE(notices.tooLarge(100));
    clock.advanceMs(10 * 60'000);
    EXPECT_FALSE(notices.tooLarge(100));
    // 10 min + 50 min - 1 ms is one millisecond short of the hour. The refused call at 10 minutes
    // must not have restarted the count, or the call at the full hour would be refused as well.
    clock.advanceMs(50 * 60'000 - 1);
    EXPECT_FALSE(notices.tooLarge(100));
    clock.advanceMs(1); // an hour after the first notice
    EXPECT_TRUE(notices.tooLarge(5));
    EXPECT_EQ(posted(), QStringList({"Too large to capture / The limit is 100 MB. You can raise it in Settings.",
                                     "Too large to capture / The limit is 5 MB. You can raise it in Settings."}));
}

TEST_F(Notices, UpToThreeRemindersGetANoticeEachForItemsStillThere)
{
    store = {textItem("a", "Buy milk"), textItem("c", "Call Ann")};
    // The note becomes the title once trimmed: "  Shopping " gives "Shopping", while one of blanks
    // alone falls back to "Reminder", as a missing note does. The uid "gone" is not in store and
    // gets no notice, so "c" is the second one posted, at index 1.
    due({reminder("a", QStringLiteral("  Shopping ")), reminder("gone"), reminder("c", QStringLiteral("   "))});
    EXPECT_EQ(posted(), QStringList({"Shopping / Buy milk", "Reminder / Call Ann"}));

    // A click copies the item and brings up the window; it does not paste.
    ASSERT_TRUE(service.click(1));
    EXPECT_EQ(opened, QStringList({"c"}));
    EXPECT_EQ(windowOpens, 0);
}

TEST_F(Notices, FourOrMoreRemindersGetOneSummary)
{
    // None of the four is in store, yet the summary says 4: it counts the reminders due, not the
    // items found.
    due({reminder("gone1"), reminder("gone2"), reminder("gone3"), reminder("gone4")});
    EXPECT_EQ(posted(), QStringList({"Vemba reminders / You have 4 reminders due."}));
    ASSERT_TRUE(service.click(0));
    EXPECT_EQ(windowOpens, 1);
    EXPECT_TRUE(opened.isEmpty());

    service.posted.clear();
    due({});
    EXPECT_TRUE(service.posted.isEmpty());
}

TEST_F(Notices, ASecretItemIsNeverShownByItsContent)
{
    Vemba secret = textItem("s", "hunter2-password", {QStringLiteral("secret")});
    // The password is in both content and preview, so showing either one would fail the test.
    secret.preview = QStringLiteral("hunter2-password");
    // The copy keeps the secret tag. Its title may be shown, trimmed, in place of the word
    // "Secret".
    Vemba titled = secret;
    titled.uid = QStringLiteral("t");
    titled.title = QStringLiteral("  Bank login ");
    store = {secret, titled};
    due({reminder("s"), reminder("t")});
    EXPECT_EQ(posted(), QStringList({"Reminder / Secret", "Reminder / Bank login"}));
}

TEST_F(Notices, FixedTextsOfTheShell)
{
    notices.stillRunning(HotkeyBinding{true, true, false, false, 0x70014, QStringLiteral("Q")}, true);
    notices.promoted();
    EXPECT_EQ(posted(), QStringList({"Vemba is still running / It lives in your system tray. Press Ctrl + Shift + Q "
                                     "to open it anytime.",
                                     "Promoted to Vault / Vemba saved it to your Vault."}));
    // Every notice is a notification of its own.
    EXPECT_NE(service.posted.at(0).id, service.posted.at(1).id);
}

TEST_F(Notices, AHistoryHotkeyHeldByAnotherProgramIsNeverOfferedAsTheWayBack)
{
    // The same binding as in the test above; only the last argument differs, and with false the
    // text no longer names the keys.
    notices.stillRunning(HotkeyBinding{true, true, false, false, 0x70014, QStringLiteral("Q")}, false);
    EXPECT_EQ(posted(), QStringList({"Vemba is still running / It lives in your system tray. The Open history "
                                     "shortcut could not register. Another app may already use it; pick a different "
                                     "one in Settings > General."}));
}

TEST_F(Notices, AServiceThatFailsTakesNothingDown)
{
    service.unavailable = true;
    int failures = 0;
    service.setFailureHandler([&](const DesktopNotification&) { ++failures; });
    // Has to return normally: the failure reaches the handler once and does not come out as an
    // exception.
    notices.couldNotPaste();
    EXPECT_EQ(failures, 1);
}

} // namespace
