/*
 * These tests drive the periodic sweep that hands due reminders to a callback, using a hand-moved
 * scheduler and clock instead of real waiting. With the setting on at load, the sweep begins after
 * a delay of five seconds; switching it on later sweeps at once. Due reminders stay stored until a
 * callback is there to receive them, and each sweep passes on what is due as one batch.
 */
#include "desk_test_support.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

class DeskRemindersTest : public DeskTest {
  protected:
    void deliverTo(LocalDeskRepo& d)
    {
        // Each call appends one list of ids, so a test can check how reminders were grouped and
        // not just which ones arrived.
        d.onRemindersDue = [this](const QList<Reminder>& due) {
            QList<qint64> ids;
            for (const Reminder& r : due)
                ids << r.id;
            deliveries << ids;
        };
    }

    // A negative argument gives a time already past, which makes a reminder overdue from the
    // start.
    qint64 inSeconds(qint64 s) const { return clock.nowMs() + s * 1000; }

    QList<QList<qint64>> deliveries;
};

} // namespace

TEST_F(DeskRemindersTest, SweepStartsFiveSecondsAfterLoadingAndDeliversEarliestFirst)
{
    writeFile("prefs.json", R"({"feature_reminders":true})");
    LocalDeskRepo& d = loadDesk();
    deliverTo(d);
    // The times are added out of order on purpose, so that insertion order cannot pass for the
    // sorting by due time.
    const qint64 r60 = *d.addReminder("a", inSeconds(60));
    const qint64 r30 = *d.addReminder("a", inSeconds(30));
    const qint64 r80 = *d.addReminder("b", inSeconds(80));
    const qint64 r70 = *d.addReminder("c", inSeconds(70));
    EXPECT_EQ(d.remindersFor("a").size(), 2);
    EXPECT_EQ(d.remindersFor("a").first().id, r30);

    scheduler.advance(4'999);
    EXPECT_FALSE(d.reminderSweepRunning());
    scheduler.advance(1); // 5 s: the sweep starts and runs once at once
    EXPECT_TRUE(d.reminderSweepRunning());
    EXPECT_TRUE(deliveries.isEmpty());

    // At 50 s just the 30 s reminder is due. Those for 60, 70 and 80 s fall between two sweeps and
    // arrive together at 95 s, sorted by time across their items.
    scheduler.advance(45'000); // 50 s
    EXPECT_EQ(deliveries, (QList<QList<qint64>>{{r30}}));
    scheduler.advance(45'000); // 95 s
    EXPECT_EQ(deliveries, (QList<QList<qint64>>{{r30}, {r60, r70, r80}}));
    scheduler.advance(450'000);
    EXPECT_EQ(deliveries.size(), 2); // each reminder is delivered once
    EXPECT_TRUE(d.remindersFor("a").isEmpty());
}

TEST_F(DeskRemindersTest, DueRemindersWaitForTheShellsCallback)
{
    writeFile("prefs.json", R"({"feature_reminders":true})");
    LocalDeskRepo& d = loadDesk();
    // Both are already due when the sweep first runs at 5 s, so they must survive sweeps that have
    // no receiver.
    const qint64 first = *d.addReminder("a", inSeconds(1));
    const qint64 second = *d.addReminder("b", inSeconds(2));
    scheduler.advance(50'000);
    EXPECT_EQ(d.remindersFor("a").size(), 1); // nothing marked without a receiver

    deliverTo(d);
    scheduler.advance(45'000);
    EXPECT_EQ(deliveries, (QList<QList<qint64>>{{first, second}}));
}

TEST_F(DeskRemindersTest, TheSettingStartsAndStopsTheSweep)
{
    // No preferences file is written here, so this relies on reminders being off by default.
    LocalDeskRepo& d = loadDesk();
    deliverTo(d);
    const qint64 due = *d.addReminder("a", inSeconds(-10));
    scheduler.advance(60'000);
    EXPECT_FALSE(d.reminderSweepRunning()); // off at load: nothing scheduled
    EXPECT_TRUE(deliveries.isEmpty());

    d.setReminders(true);
    EXPECT_TRUE(d.reminderSweepRunning());
    // The scheduler has not moved since the switch, so this delivery happened inside setReminders
    // itself.
    EXPECT_EQ(deliveries, (QList<QList<qint64>>{{due}})); // swept at once
    EXPECT_TRUE(DeskPreferences::readFile(path("prefs.json")).reminders);

    d.setReminders(false);
    EXPECT_FALSE(d.reminderSweepRunning());
    d.addReminder("a", inSeconds(1));
    scheduler.advance(100'000);
    EXPECT_EQ(deliveries.size(), 1);
}

TEST_F(DeskRemindersTest, TurnedOffBeforeTheDelayedStartNoSweepBegins)
{
    writeFile("prefs.json", R"({"feature_reminders":true})");
    LocalDeskRepo& d = loadDesk();
    // Two seconds is still inside the five-second delay; the next advance goes to 12 s, well past
    // the planned start.
    scheduler.advance(2'000);
    d.setReminders(false);
    scheduler.advance(10'000);
    EXPECT_FALSE(d.reminderSweepRunning());
}

TEST_F(DeskRemindersTest, ClearedRemindersAreNeverDelivered)
{
    writeFile("prefs.json", R"({"feature_reminders":true})");
    LocalDeskRepo& d = loadDesk();
    deliverTo(d);
    const qint64 id = *d.addReminder("a", inSeconds(10));
    d.clearReminder(id);
    scheduler.advance(100'000);
    EXPECT_TRUE(deliveries.isEmpty());
    EXPECT_TRUE(d.remindersFor("a").isEmpty());
}
