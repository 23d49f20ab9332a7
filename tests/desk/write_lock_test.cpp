// Another process holds the store's write lock: the controller's writes that follow a
// copy or a timer (pruning by age, due reminders, a cleared reminder or memory, the
// capture hotkey on a text already stored) return at once and are made by the store's
// worker once the lock is released, none on the controller's thread in the meantime.
#include "capture_test_support.h"
#include "desk/store_worker.h"
#include "desk/exclusive_holder.h"

#include <sqlite3.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

// The two types refer to each other: LockedWrite's callbacks take a LockedWrites&, and
// LockedWrites has LockedWrite as its test parameter. References need only the declared name, so
// this line is enough to break the circle.
class LockedWrites;

// One kind of write, given as steps that the test body runs in the order prefs, before, act,
// written. The predicate is asked several times: it must be false after before and stay false
// under the lock, or the case proves nothing about waiting.
struct LockedWrite {
    const char* name;
    // Left empty by the cases that need no preference changed; the test hands it to start() as it
    // is.
    std::function<void(DeskPreferences&)> prefs;
    // Before the lock: what the write will change.
    std::function<void(LockedWrites&, LocalDeskRepo&)> before;
    // Under the lock: the call that writes.
    std::function<void(LockedWrites&, LocalDeskRepo&)> act;
    // Whether the store (or what follows the write) shows it.
    std::function<bool(LockedWrites&)> written;
};

// The using declarations make these base members public here, because the callbacks in the
// parameter list are plain lambdas and not members of the fixture.
class LockedWrites : public CaptureTest, public ::testing::WithParamInterface<LockedWrite> {
  public:
    using CaptureTest::advanceSecs;
    using CaptureTest::clock;
    using CaptureTest::nowSecs;
    using CaptureTest::peek;
    using CaptureTest::rows;
    using CaptureTest::scheduler;
    // One inner list for each onRemindersDue call, so the outer size counts deliveries and an
    // unwanted second one shows even if it carries the same ids.
    QList<QList<qint64>> deliveries;
};

TEST_P(LockedWrites, ReturnAtOnceAndAreWrittenOnceTheLockIsReleased)
{
    const LockedWrite& c = GetParam();
    LocalDeskRepo& d = start(c.prefs);
    // Set for every case, though only DueReminders looks at what it collects.
    d.onRemindersDue = [this](const QList<Reminder>& due) {
        QList<qint64> ids;
        for (const Reminder& r : due)
            ids << r.id;
        deliveries << ids;
    };
    c.before(*this, d);
    // Guards against a predicate that already holds before the write, which would make the final
    // check pass with nothing written.
    ASSERT_FALSE(c.written(*this));
    // Attached after the setup, so before() does not go through this worker. It is given the same
    // database file that is locked below; with another path the lock would hold nothing up.
    d.setStoreWorker(threadStoreWorker(path("vembas.db"), desk.get()));

    ExclusiveHolder other(path("vembas.db"));
    // Without the lock the write could go through at once, and the checks below would say nothing
    // about waiting.
    ASSERT_TRUE(other.held);
    // Waiting here for the lock would end after the busy time-out with the write failed.
    EXPECT_NO_THROW(c.act(*this, d));
    EXPECT_FALSE(c.written(*this)) << "nothing is written while the lock is held";
    // The worker keeps trying while the lock stays: the write is still to come.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Asked again after up to 50 ms of event handling, so that a result posted back to this thread
    // has had a chance to arrive.
    EXPECT_FALSE(c.written(*this));
    other.release();

    // The write comes from another thread at a time the test cannot fix, so the predicate is
    // handed over to be waited on instead of being read once.
    EXPECT_TRUE(settleEvents([&] { return c.written(*this); }));
}

INSTANTIATE_TEST_SUITE_P(
    Writes, LockedWrites,
    ::testing::Values(LockedWrite{"PruningByAge",
                                  {},
                                  [](LockedWrites&, LocalDeskRepo& d) {
                                      // Three rows, so that pruning has to remove all of them
                                      // before rows() is empty.
                                      for (const char* text : {"one", "two", "three"})
                                          ASSERT_TRUE(d.captureText(QString::fromLatin1(text)));
                                  },
                                  [](LockedWrites& t, LocalDeskRepo& d) {
                                      // The rows become 259,200 seconds old against a limit of one
                                      // day, or 86,400 seconds, so all three are past it when
                                      // setRetainDays starts the pruning.
                                      t.advanceSecs(3 * 86'400);
                                      d.setRetainDays(1);
                                  },
                                  [](LockedWrites& t) { return t.rows().isEmpty(); }},
                      LockedWrite{"DueReminders", [](DeskPreferences& p) { p.reminders = true; },
                                  [](LockedWrites& t, LocalDeskRepo& d) {
                                      ASSERT_TRUE(d.captureText(QStringLiteral("call back")));
                                      const QString uid = t.rows().first().uid;
                                      // One second ahead of the clock, so the reminder is stored
                                      // but not yet due when the setup ends.
                                      ASSERT_TRUE(d.addReminder(uid, t.clock.nowMs() + 1'000));
                                  },
                                  [](LockedWrites& t, LocalDeskRepo&) {
                                      t.scheduler.advance(LocalDeskRepo::reminderSweepMs);
                                      // Delivered only once marked: a sweep meanwhile does not deliver them twice.
                                      t.scheduler.advance(LocalDeskRepo::reminderSweepMs);
                                      // Two sweeps have run by now, but the mark cannot be stored
                                      // while the lock is held, so nothing may have been handed
                                      // out.
                                      EXPECT_TRUE(t.deliveries.isEmpty());
                                  },
                                  [](LockedWrites& t) {
                                      // Both halves matter: exactly one delivery although two
                                      // sweeps ran under the lock, and a store that no longer
                                      // lists the reminder as due.
                                      return t.deliveries.size() == 1 &&
                                             t.peek->dueReminders(t.clock.nowMs()).isEmpty();
                                  }},
                      LockedWrite{"ClearedReminder",
                                  {},
                                  [](LockedWrites& t, LocalDeskRepo& d) {
                                      ASSERT_TRUE(d.captureText(QStringLiteral("call back")));
                                      const QString uid = t.rows().first().uid;
                                      // A minute ahead, and this case never advances the clock
                                      // itself, so it is the clearing that has to remove the
                                      // reminder.
                                      ASSERT_TRUE(d.addReminder(uid, t.clock.nowMs() + 60'000));
                                  },
                                  [](LockedWrites& t, LocalDeskRepo& d) {
                                      // These lookups run while the lock is held and must still
                                      // find the row and its reminder; only the clearing has to
                                      // wait.
                                      const QString uid = t.rows().first().uid;
                                      d.clearReminder(d.remindersFor(uid).first().id);
                                  },
                                  [](LockedWrites& t) { return t.peek->remindersFor(t.rows().first().uid).isEmpty(); }},
                      LockedWrite{"ClearedMemory", [](DeskPreferences& p) { p.personalRank = true; },
                                  [](LockedWrites& t, LocalDeskRepo& d) {
                                      ASSERT_TRUE(d.captureText(QStringLiteral("picked")));
                                      // With personalRank on, this has to leave a use factor for
                                      // the row. Otherwise useFactors would be empty from the
                                      // start and the ASSERT_FALSE before the lock would fail.
                                      d.putOnClipboard(t.rows().first());
                                  },
                                  [](LockedWrites&, LocalDeskRepo& d) { d.clearPersonalMemory(); },
                                  [](LockedWrites& t) {
                                      return t.peek->useFactors({t.rows().first().uid}, t.nowSecs()).isEmpty();
                                  }},
                      LockedWrite{"CaptureHotkeyOnAStoredText",
                                  {},
                                  [](LockedWrites& t, LocalDeskRepo& d) {
                                      // The order matters: "stored before" must not be the top row
                                      // at first, or half of the final predicate would hold
                                      // already.
                                      ASSERT_TRUE(d.captureText(QStringLiteral("stored before")));
                                      ASSERT_TRUE(d.captureText(QStringLiteral("newer")));
                                      // Gives the repeated capture a later time than "newer", so
                                      // that the old text can move to the top.
                                      t.advanceSecs(60);
                                  },
                                  [](LockedWrites&, LocalDeskRepo& d) {
                                      const auto target = d.captureForAnnotate(std::nullopt, std::nullopt,
                                                                               QStringLiteral("stored before"));
                                      // The target must come back while the store is still locked,
                                      // so its promoted flag is checked on the returned item,
                                      // ahead of the stored row.
                                      ASSERT_TRUE(target);
                                      EXPECT_TRUE(target->item.promoted) << "the editor opens it as a Vault item";
                                  },
                                  [](LockedWrites& t) {
                                      const Vemba top = t.rows().first();
                                      // Checks both effects of the hotkey on the existing row: it
                                      // moved above "newer", and it is now promoted in the store
                                      // as well.
                                      return top.content == "stored before" && top.promoted;
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
