// The reminder dialog's choice and its time labels, in a fixed zone.
#include "model/memory_repo.h"
#include "repo_fixture.h"
#include "ui/dialogs/logic/remind_choice.h"

#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

// UTC keeps the expected days and labels the same on machines set to other zones, and no daylight
// saving shift can move an hour.
const QTimeZone kZone = QTimeZone::utc();

// Turns a wall clock time in kZone into milliseconds since the epoch, the unit the reminder calls
// here take. Months count from 1.
qint64 at(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), kZone).toMSecsSinceEpoch();
}

// An empty subclass gives these tests a suite name of their own, which the instantiation at the
// end needs.
class RemindersTest : public RepoTest {};

} // namespace

TEST(RemindChoice, FirstChoiceIsAnHourAheadOnTheNextFiveMinutes)
{
    // Each row is the time now, then the expected day, hour and minute. 14:03 plus an hour is
    // 15:03, which goes up to 15:05, while 15:55 is already on a step and stays. 22:58 becomes
    // 23:58 and rounds into the next day. 14:00:40 gives 15:00, so the odd seconds do not push it
    // to 15:05.
    const struct {
        int h, m, s;
        int day, hour, minute;
        const char* status;
    } cases[] = {
        {14, 3, 0, 5, 15, 5, "Today 3:05 PM"},     {14, 55, 0, 5, 15, 55, "Today 3:55 PM"},
        {14, 56, 0, 5, 16, 0, "Today 4:00 PM"},    {23, 30, 0, 6, 0, 30, "Tomorrow 12:30 AM"},
        {22, 58, 0, 6, 0, 0, "Tomorrow 12:00 AM"}, {14, 0, 40, 5, 15, 0, "Today 3:00 PM"},
    };
    for (const auto& c : cases) {
        const qint64 now = at(2026, 3, 5, c.h, c.m, c.s);
        RemindChoice r(now, kZone);
        SCOPED_TRACE(QStringLiteral("%1:%2:%3").arg(c.h).arg(c.m).arg(c.s).toStdString());
        EXPECT_EQ(r.day(), QDate(2026, 3, c.day));
        EXPECT_EQ(r.hour24(), c.hour);
        EXPECT_EQ(r.minute(), c.minute);
        EXPECT_EQ(r.status(now), QString::fromLatin1(c.status));
    }
}

TEST(RemindChoice, StepsKeepTheHalfAndTheDate)
{
    const qint64 now = at(2026, 3, 5, 10, 0);
    RemindChoice r(now, kZone);
    ASSERT_EQ(r.hour24(), 11);
    r.hourUp();
    EXPECT_EQ(r.hour24(), 0) << "11 AM up is 12 AM of the same day";
    EXPECT_EQ(r.day(), QDate(2026, 3, 5));
    // Midnight of the same day lies ten hours before now, because the wrap left the date alone.
    EXPECT_FALSE(r.isFuture(now));
    EXPECT_EQ(r.status(now), QStringLiteral("Pick a future time"));
    r.hourDown();
    EXPECT_EQ(r.hour24(), 11);
    r.setPm(true);
    EXPECT_EQ(r.hour24(), 23);
    r.hourUp();
    EXPECT_EQ(r.hour24(), 12) << "11 PM up is 12 PM";
    EXPECT_EQ(r.hour12(), 12);
    // 12 PM is already in the afternoon half, so setting it again must not add another twelve
    // hours.
    r.setPm(true);
    EXPECT_EQ(r.hour24(), 12);
    r.setPm(false);
    EXPECT_EQ(r.hour24(), 0);
    // Going down from 0 wraps to 55 without borrowing from the hour, and going up again does not
    // carry into it.
    r.minuteDown();
    EXPECT_EQ(r.minute(), 55);
    EXPECT_EQ(r.hour24(), 0);
    r.minuteUp();
    EXPECT_EQ(r.minute(), 0);
    EXPECT_EQ(r.firstDay(now), QDate(2026, 3, 5));
    EXPECT_EQ(r.lastDay(now), QDate(2027, 3, 5));
    r.setDay(QDate(2026, 3, 7));
    EXPECT_EQ(r.resolvedMs(), at(2026, 3, 7, 0, 0));
}

TEST(RemindChoice, TimeLabels)
{
    // Today and Tomorrow go by calendar date and not by hours elapsed: midnight of March 6 is only
    // ten hours away and still reads Tomorrow.
    const qint64 now = at(2026, 3, 5, 14, 0);
    EXPECT_EQ(formatRemindAt(at(2026, 3, 5, 15, 5), now, kZone), QStringLiteral("Today 3:05 PM"));
    EXPECT_EQ(formatRemindAt(at(2026, 3, 6, 0, 0), now, kZone), QStringLiteral("Tomorrow 12:00 AM"));
    EXPECT_EQ(formatRemindAt(at(2026, 3, 9, 9, 30), now, kZone), QStringLiteral("Mar 9, 9:30 AM"));
    EXPECT_EQ(formatRemindAt(at(2026, 3, 4, 12, 0), now, kZone), QStringLiteral("Mar 4, 12:00 PM"))
        << "a passed reminder shows its date";
}

TEST_P(RemindersTest, AddedRemindersListEarliestFirstAndClear)
{
    VembaRepo& r = make({textVemba(QStringLiteral("a"), QStringLiteral("alpha"))});
    // The later reminder is added first, so a list in order of insertion would fail the check
    // below.
    const auto late = r.addReminder(QStringLiteral("a"), 1'700'000'900'000);
    const auto early = r.addReminder(QStringLiteral("a"), 1'700'000'300'000);
    ASSERT_TRUE(late && early);
    QList<Reminder> list = r.remindersFor(QStringLiteral("a"));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].id, *early);
    r.clearReminder(*early);
    list = r.remindersFor(QStringLiteral("a"));
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].remindAt, 1'700'000'900'000);
}

INSTANTIATE_TEST_SUITE_P(Repos, RemindersTest, ::testing::Values(RepoKind::memory, RepoKind::desk), repoName);
