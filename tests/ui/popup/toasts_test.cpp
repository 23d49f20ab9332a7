/*
 * Checks the popup's toasts: how long each stays, what its button does, how undo hangs on it, and
 * what it says. Time is simulated: showing a toast sets a timer on a ManualScheduler, and nothing
 * expires until a test calls advance(). PendingUndos sits on top of the queue and pairs each
 * deletion toast with a restore function, which runs from the toast's button or from undoNewest()
 * and is dropped when the toast expires. The table tests at the end need neither queue nor clock
 * and compare finished texts, icons and durations.
 */
#include "ui/popup/logic/pending_undos.h"
#include "ui/popup/logic/popup_toasts.h"
#include "ui/popup/logic/row_decisions.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

using namespace vemba;
using namespace vemba::popup;

namespace {

// Has no label and no action, so such a toast can leave by its timer or by dismiss().
Toast plain(const QString& text, qint64 ms = 2400)
{
    return makeToast(ToastMsg{text, ToastSeverity::neutral, glyph::info, ToastArt::glyph, std::nullopt, {}, ms});
}

QStringList texts(const ToastQueue& q)
{
    QStringList out;
    for (const Toast& t : q.items())
        out << t->text;
    return out;
}

// The member order matters: the scheduler is built on the clock and the queue on the scheduler,
// and destruction runs the other way round.
class Toasts : public ::testing::Test {
  protected:
    ManualClock clock{0};
    ManualScheduler scheduler{clock};
    ToastQueue queue{scheduler};
    // Counts the queue's changed signals, so a test can also prove that nothing happened.
    int changes = 0;
    void SetUp() override
    {
        QObject::connect(&queue, &ToastQueue::changed, [this] { ++changes; });
    }
};

TEST_F(Toasts, StackOldestFirstAndLeaveEachAfterItsOwnDuration)
{
    // The toasts start at 0, 300 and 600 ms, so they are due at 2400, 5300 and 3000: "c" leaves
    // before the older "b".
    queue.show(plain("a", 2400));
    scheduler.advance(300);
    queue.show(plain("b", 5000));
    scheduler.advance(300);
    queue.show(plain("c", 2400));
    EXPECT_EQ(texts(queue), (QStringList{"a", "b", "c"}));

    scheduler.advance(1800); // t = 2400
    EXPECT_EQ(texts(queue), (QStringList{"b", "c"}));
    scheduler.advance(600); // t = 3000
    EXPECT_EQ(texts(queue), (QStringList{"b"}));
    // Stops 1 ms short of 5300 to show that "b" does not leave early.
    scheduler.advance(2299); // t = 5299
    EXPECT_EQ(texts(queue), (QStringList{"b"}));
    scheduler.advance(1);
    EXPECT_TRUE(queue.items().isEmpty());
    // Three toasts shown and three expired, with one signal for each.
    EXPECT_EQ(changes, 6);
}

TEST_F(Toasts, TheSameToastShownTwiceIsQueuedTwice)
{
    const Toast t = plain("twice");
    queue.show(t);
    // The two entries share one toast object but keep their own timers, due at 2400 and 3400. The
    // first timer must take away one entry, not both.
    scheduler.advance(1000);
    queue.show(t);
    scheduler.advance(1400);
    EXPECT_EQ(queue.items().size(), 1);
    scheduler.advance(1000);
    EXPECT_TRUE(queue.items().isEmpty());
}

TEST_F(Toasts, ADismissedToastsTimerFindsNothingAndStaysQuiet)
{
    const Toast t = plain("gone");
    queue.show(t);
    EXPECT_TRUE(queue.dismiss(t));
    EXPECT_FALSE(queue.dismiss(t));
    // Read after the dismissal, so a later difference could come only from the timer that is still
    // to fire.
    const int before = changes;
    scheduler.advance(5000);
    EXPECT_EQ(changes, before);
}

TEST_F(Toasts, TheChipDismissesItsToastBeforeItsActionRuns)
{
    // Starts as true so that the test also fails if the action never runs.
    bool wasQueuedDuringAction = true;
    // Declared before it is assigned because the action refers to it. Capturing by reference also
    // keeps the toast from owning itself through its own action.
    Toast t;
    t = makeToast(ToastMsg{"x", ToastSeverity::neutral, glyph::info, ToastArt::glyph, QStringLiteral("Go"),
                           [&] { wasQueuedDuringAction = queue.contains(t.get()); }, 2400});
    queue.show(t);
    queue.pressAction(t);
    EXPECT_FALSE(wasQueuedDuringAction);
    EXPECT_TRUE(queue.items().isEmpty());

    // A chip without an action only dismisses.
    const Toast inert =
        makeToast(ToastMsg{"y", ToastSeverity::neutral, glyph::info, ToastArt::glyph, QStringLiteral("Go"), {}, 2400});
    queue.show(inert);
    queue.pressAction(inert);
    EXPECT_TRUE(queue.items().isEmpty());
}

TEST(ToastLifetime, TimersOutlivingTheQueueDoNothing)
{
    ManualClock clock{0};
    ManualScheduler scheduler{clock};
    {
        ToastQueue queue{scheduler};
        queue.show(plain("late"));
    }
    // Moves past the 2400 ms at which the toast would have expired; the timer must run without
    // touching the destroyed queue.
    scheduler.advance(5000);
    EXPECT_EQ(scheduler.pendingCount(), 0);
}

// A store of item names that deletions remove and undos put back.
class Undos : public Toasts {
  protected:
    // Bound to the base fixture's queue, which is built before it and destroyed after it.
    PendingUndos undos{queue};
    QStringList store{"a", "b", "c", "d"};

    // Deletes the names from the store at once and returns the toast that can bring them back.
    Toast remove(const QStringList& names)
    {
        for (const QString& n : names)
            store.removeAll(n);
        // The names are captured by value because the restore runs after this call has returned.
        // Sorting makes the store comparable whatever the order of the undos.
        return undos.offer(toasts::deletedText(int(names.size()), names.size() > 1), [this, names] {
            store << names;
            store.sort();
        });
    }
};

TEST_F(Undos, TheToastsUndoRestoresTheDeletionAndLeaves)
{
    const Toast t = remove({"b"});
    EXPECT_EQ(t->text, "Deleted");
    EXPECT_EQ(t->actionLabel, "Undo");
    EXPECT_EQ(t->durationMs, 5000);
    EXPECT_TRUE(undos.pending());
    // One press does three things: it restores the name, removes the toast and clears the pending
    // undo.
    queue.pressAction(t);
    EXPECT_EQ(store, (QStringList{"a", "b", "c", "d"}));
    EXPECT_TRUE(queue.items().isEmpty());
    EXPECT_FALSE(undos.pending());
}

TEST_F(Undos, EachToastRestoresItsOwnDeletion)
{
    const Toast first = remove({"a"});
    scheduler.advance(1000);
    const Toast second = remove({"b", "c"});
    EXPECT_EQ(second->text, "2 deleted");

    // The older toast's Undo brings back what it announced, not the newer deletion.
    queue.pressAction(first);
    // "a" is back while "b" and "c" stay deleted, since each restore holds its own names.
    EXPECT_EQ(store, (QStringList{"a", "d"}));
    EXPECT_EQ(queue.items(), (QList<Toast>{second}));
    EXPECT_TRUE(undos.pending());

    queue.pressAction(second);
    EXPECT_EQ(store, (QStringList{"a", "b", "c", "d"}));
}

TEST_F(Undos, TheUndoKeyRestoresTheNewestFirst)
{
    remove({"a"});
    remove({"b"});
    EXPECT_TRUE(undos.undoNewest());
    // "b" was deleted last and returns first; "a" is still missing.
    EXPECT_EQ(store, (QStringList{"b", "c", "d"}));
    EXPECT_EQ(texts(queue), (QStringList{"Deleted"}));
    // The older toast is still up, so its deletion is next.
    EXPECT_TRUE(undos.undoNewest());
    EXPECT_EQ(store, (QStringList{"a", "b", "c", "d"}));
    // Both undos are used up, so a third call reports that there was nothing to restore.
    EXPECT_FALSE(undos.undoNewest());
}

TEST_F(Undos, AnExpiredToastTakesItsUndoWithIt)
{
    const Toast t = remove({"d"});
    // The undo lives exactly as long as its toast: available at 4999 ms, gone at 5000.
    scheduler.advance(4999);
    EXPECT_TRUE(undos.pending());
    scheduler.advance(1);
    EXPECT_FALSE(undos.pending());
    EXPECT_FALSE(undos.undoNewest());
    EXPECT_EQ(store, (QStringList{"a", "b", "c"}));
}

TEST_F(Undos, ARestoreRunsOnceWhicheverWayItIsAsked)
{
    int restores = 0;
    const Toast t = undos.offer("Deleted", [&] { ++restores; });
    // The test keeps its own handle to the toast, so the action can still be called after the undo
    // has run. All three routes together must count one restore.
    ASSERT_TRUE(undos.undoNewest());
    t->action(); // a stale press on the same toast
    queue.pressAction(t);
    EXPECT_EQ(restores, 1);
}

TEST(ToastTable, TextsLooksAndDurations)
{
    struct Row {
        Toast toast;
        const char* text;
        ToastSeverity severity;
        Glyph icon;
        // Defaults to the plain glyph, so only the rows with other art have to name it.
        ToastArt art = ToastArt::glyph;
    };
    const Row rows[] = {
        {toasts::copied(Kind::photo), "Image copied", ToastSeverity::success, 0xE226},
        {toasts::copied(Kind::string), "Copied to clipboard", ToastSeverity::success, 0xE226},
        {toasts::copiedAs("UPPERCASE"), "Copied as UPPERCASE", ToastSeverity::success, 0xE226},
        {toasts::promoted(true), "Promoted to Vault", ToastSeverity::accent, 0xE242, ToastArt::gemMark},
        {toasts::promoted(false), "Removed from Vault", ToastSeverity::accent, 0xE242, ToastArt::gemMark},
        {toasts::removedFromVault(), "Removed from Vault", ToastSeverity::neutral, 0xE18E},
        {toasts::saved("Saved to Vault"), "Saved to Vault", ToastSeverity::success, 0xE226},
        {toasts::attachmentsKept(toasts::kAttachmentsTooLarge), "Attachments kept as they were: over the size limit.",
         ToastSeverity::neutral, 0xE0F9},
        {toasts::warning(toasts::kCouldntOpenLink), "Couldn't open link", ToastSeverity::warning, 0xE193},
        {toasts::warning(toasts::kCouldntCreate), "Couldn\u2019t create. Too large or empty", ToastSeverity::warning,
         0xE193},
        {toasts::savedPathCopied(), "Saved \u00b7 path copied", ToastSeverity::success, 0xE0B2},
        {toasts::created(true), "Created in Vault", ToastSeverity::success, 0xE06C},
        {toasts::created(false), "Created", ToastSeverity::success, 0xE06C},
        {toasts::retrying(3), "Retrying 3 items", ToastSeverity::neutral, 0xE145},
        {toasts::reminderSet(90'000, 0), "Reminder set for 1 minute from now", ToastSeverity::success, 0xE03A},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // The expected texts contain curly quotes and middle dots, so they are read as UTF-8.
        EXPECT_EQ(r.toast->text, QString::fromUtf8(r.text));
        EXPECT_EQ(r.toast->severity, r.severity);
        EXPECT_EQ(r.toast->icon, r.icon);
        EXPECT_EQ(r.toast->art, r.art);
        // These toasts all share the short duration and have no button, unlike the deletion toast
        // with its 5000 ms and "Undo".
        EXPECT_EQ(r.toast->durationMs, 2400);
        EXPECT_FALSE(r.toast->actionLabel.has_value());
    }
}

TEST(ToastTable, ReminderTimesReadAsTheFirstTwoUnits)
{
    const qint64 minute = 60'000;
    const qint64 day = 1440 * minute;
    struct Case {
        qint64 ms;
        const char* want;
    };
    // Units that are zero are skipped, as in "2 days, 5 minutes", and anything after the second is
    // dropped: 31 days and 190 minutes read as "1 month, 1 day". A month counts as 30 days, so 65
    // days give 2 months and 5 days. Times already past read as less than a minute.
    const Case cases[] = {
        {90'000, "1 minute from now"},
        {31 * day + 190 * minute, "1 month, 1 day from now"},
        {30'000, "less than a minute from now"},
        {-5 * minute, "less than a minute from now"},
        {60 * minute, "1 hour from now"},
        {2 * day + 5 * minute, "2 days, 5 minutes from now"},
        {3 * 60 * minute + 7 * minute, "3 hours, 7 minutes from now"},
        {65 * day, "2 months, 5 days from now"},
    };
    // The first argument is the target time and the second is the present, both in milliseconds.
    for (const Case& c : cases)
        EXPECT_EQ(relativeFromNow(1'000'000 + c.ms, 1'000'000), QString::fromLatin1(c.want)) << c.ms;
}

TEST(ToastTable, TheVaultDeleteQuestionNamesASecretOnlyByItsTitle)
{
    Vemba secret;
    secret.tags = {"secret"};
    secret.content = QStringLiteral("hunter2-password");
    // Without a title the question says "Secret" and keeps the content out of the dialog.
    EXPECT_EQ(
        vaultDeleteMessage(secret),
        QStringLiteral("This permanently removes \u201cSecret\u201d from your vault. This can\u2019t be undone."));
    secret.title = QStringLiteral("Bank login");
    EXPECT_TRUE(vaultDeleteMessage(secret).contains(QStringLiteral("\u201cBank login\u201d")));

    // An item that is not secret may be named by its content when it has no title.
    Vemba note;
    note.content = QStringLiteral("shopping list");
    EXPECT_TRUE(vaultDeleteMessage(note).contains(QStringLiteral("\u201cshopping list\u201d")));
}

} // namespace
