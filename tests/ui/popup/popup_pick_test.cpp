// Enter right after typing picks from the typed query's list without reading it on the UI
// thread: the pick waits for the list, and what happens meanwhile decides whether it is made.
#include "desk/desk_test_support.h"
#include "popup_fixture.h"
#include "ui/popup/logic/popup_state.h"

using namespace vemba;
using namespace vemba::popup;
using namespace vemba::testing;

namespace {

// The popup's state over a repository whose pages come later, as the controller's reader
// answers them.
class WaitingPick : public ::testing::Test {
  protected:
    ManualClock clock{1'700'000'000'000};
    ManualScheduler scheduler{clock};
    PlainSearchField field;
    QList<Vemba> store{textItem("1", 10, "invoice march"), textItem("2", 20, "invoice april"),
                       textItem("3", 30, "api key"), textItem("4", 40, "grocery list")};
    std::vector<ComposedQuery> queries;
    QStringList copied;
    int closes = 0;
    // True from the moment a query is sent until answer() has delivered its page. The settle hook
    // looks at it to decide whether a callback runs now or is parked.
    bool reading = false;
    std::vector<std::function<void()>> settling;
    // Declared last so that it is destroyed first, before the field, scheduler and clock it was
    // built on.
    std::unique_ptr<PopupState> popup;

    void SetUp() override { make(); }
    // Also called between the cases of one test. Parked callbacks are dropped along with the old
    // counters, so a pick left over from one case cannot be made in the next. The first list is
    // set without a query, which leaves `reading` false.
    void make()
    {
        queries.clear();
        copied.clear();
        settling.clear();
        closes = 0;
        reading = false;
        field.setText(QString());
        PopupState::Hooks hooks;
        // Only records the query. No page comes back from inside the call, so the old list stays
        // up until the test calls answer().
        hooks.sendQuery = [this](const ComposedQuery& q) {
            queries.push_back(q);
            reading = true;
        };
        hooks.copy = [this](const Vemba& v) { copied << v.uid; };
        hooks.close = [this] { ++closes; };
        // The settle contract: with nothing being read the callback runs before the hook returns,
        // otherwise it waits for answer().
        hooks.settleResults = [this](std::function<void()> settled) {
            if (reading)
                settling.push_back(std::move(settled));
            else
                settled();
        };
        popup = std::make_unique<PopupState>(field, scheduler, clock, QTimeZone::utc(), hooks);
        popup->setResults(store);
    }
    // The page of the query sent last arrives.
    void answer()
    {
        // Filters by the last query alone, since a newer query replaces any earlier one that was
        // never answered. "invoice" gives rows 1 and 2, "grocery" only row 4.
        QList<Vemba> page;
        for (const Vemba& v : store)
            if (v.content->contains(queries.back().text))
                page << v;
        // One test destroys the popup before the page comes. The callbacks below still run then,
        // without a list to set.
        if (popup)
            popup->setResults(page);
        // Cleared after the new list is in place and before the callbacks run, so they see the new
        // rows and a query sent by one of them sets the flag again.
        reading = false;
        // The exchange empties `settling` first. A callback that parks another one adds to the
        // fresh vector, not to the one being walked.
        for (const std::function<void()>& settled : std::exchange(settling, {}))
            settled();
    }
    void type(const QString& text)
    {
        field.setText(text);
        popup->searchEdited();
    }
    bool press(int key) { return popup->handleKey(KeyPress{key, {}, {}, false, false}); }
};

TEST_F(WaitingPick, EnterRightAfterTypingCopiesTheTypedQuerysRowOnceItsListHasCome)
{
    // Puts the cursor on uid 3, so a pick from the old list would copy "3" where the typed query
    // gives "4".
    popup->setCursor(2);
    type(QStringLiteral("grocery"));
    ASSERT_TRUE(press(Qt::Key_Return));
    // The scheduler was never advanced, so it is Return itself that sent the pending query.
    ASSERT_FALSE(queries.empty());
    EXPECT_EQ(queries.back().text, QStringLiteral("grocery"));
    EXPECT_TRUE(copied.isEmpty()) << "not the cursor row of the list still shown";
    EXPECT_TRUE(popup->pickWaiting());
    answer();
    EXPECT_EQ(copied, QStringList{"4"});
    EXPECT_FALSE(popup->pickWaiting());

    // Nothing being read: the row under the cursor goes at once.
    ASSERT_TRUE(press(Qt::Key_Return));
    EXPECT_EQ(copied, QStringList({"4", "4"}));
}

// Each case types "invoice", presses Return and then runs its own step before the page arrives.
// Left alone, the pick takes uid 1, the first match. A second Return adds no second copy, and
// every other step drops the pick.
TEST_F(WaitingPick, WhatHappensWhileThePickWaitsDecidesWhetherItIsMade)
{
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        QStringList copied;
        int closes;
    };
    const std::vector<Case> cases = {
        {"nothing", [] {}, {"1"}, 0},
        {"Enter again: one copy", [this] { press(Qt::Key_Return); }, {"1"}, 0},
        {"a key typed", [this] { type(QStringLiteral("invoice a")); }, {}, 0},
        {"the scope changed", [this] { popup->query().setScope(Scope::vault); }, {}, 0},
        {"Esc closed the popup", [this] { press(Qt::Key_Escape); }, {}, 1},
        {"the popup hidden", [this] { popup->resetSearch(); }, {}, 0},
        {"the popup shown again", [this] { popup->summoned(); }, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        type(QStringLiteral("invoice"));
        ASSERT_TRUE(press(Qt::Key_Return));
        c.meanwhile();
        // A step may send a query of its own, so pages are answered until nothing is being read
        // and no callback is left.
        while (reading || !settling.empty())
            answer();
        EXPECT_EQ(copied, c.copied);
        EXPECT_EQ(closes, c.closes);
        // A dropped pick must clear the waiting state too, just like one that was made.
        EXPECT_FALSE(popup->pickWaiting());
    }

    // The popup goes while the pick waits: the list that comes later copies nothing.
    make();
    type(QStringLiteral("invoice"));
    ASSERT_TRUE(press(Qt::Key_Return));
    // The parked callback outlives the popup here, so running it must not reach into the destroyed
    // object.
    popup.reset();
    answer();
    EXPECT_TRUE(copied.isEmpty());
}

// The popup over the controller with its background reader, as the app runs them.
class PickOverTheController : public DeskTest {
  protected:
    // Parent of the view and so its owner: resetting the window deletes the popup, and the
    // QPointer below turns null.
    std::unique_ptr<QWidget> window;
    QPointer<PopupView> view;
    int pastes = 0;

    void SetUp() override
    {
        // Every third item is a budget one: 100 of the 300, with 200 meeting notes between them.
        QList<Vemba> items;
        for (int i = 0; i < 300; ++i)
            items << textItem(QStringLiteral("i%1").arg(i, 3, 10, QLatin1Char('0')), 1000 + i,
                              i % 3 ? QStringLiteral("meeting notes %1").arg(i) : QStringLiteral("budget %1").arg(i));
        seed(items);
        makeDesk().setBackgroundReads(true);
        desk->load();
        desk->markCoachMarksSeen();
        // The load finishes through the event loop, so the popup is built only once all 300 items
        // are counted.
        ASSERT_TRUE(settleEvents([&] { return desk->matchCount() == 300; }));

        window = std::make_unique<QWidget>();
        VembaTheme::install(window.get(), VembaColors::dark);
        PopupParams params;
        params.repo = desk.get();
        params.onClose = [] {};
        params.onOpenSettings = [] {};
        params.onPasted = [this] { ++pastes; };
        view = new PopupView(params, PopupServices{}, scheduler, clock, QTimeZone::utc(), window.get());
        // As the shell does: every change of the controller rebuilds the popup.
        QObject::connect(desk.get(), &LocalDeskRepo::changed, view, [this] { view->refresh(); });
        window->resize(440, 540);
        view->resize(440, 540);
        window->show();
        QApplication::setActiveWindow(window.get());
        view->searchEdit()->setFocus();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        // The view reads the controller, so it has to go first.
        window.reset();
        desk.reset();
    }
    QueryWindowPage pageOf(const QString& text)
    {
        return store()->queryWindow(text, Scope::all, 50, true, std::nullopt, std::nullopt, false);
    }
};

TEST_F(PickOverTheController, EnterRightAfterTypingPastesTheTypedQuerysFirstRowReadOnTheReader)
{
    const QStringList before = uidsOf(view->state().results());
    const std::optional<QString> clipboard = platform.clipboardText();
    QTest::keyClicks(view->searchEdit(), QStringLiteral("budget"));
    QTest::keyClick(view->searchEdit(), Qt::Key_Return);
    // The typed query was sent, and its page is the reader's to read.
    EXPECT_EQ(pastes, 0);
    EXPECT_TRUE(view->state().pickWaiting());
    EXPECT_EQ(uidsOf(view->state().results()), before);
    EXPECT_EQ(platform.clipboardText(), clipboard);
    ASSERT_TRUE(settleEvents([&] { return pastes == 1; }));
    const QueryWindowPage budget = pageOf(QStringLiteral("budget"));
    ASSERT_FALSE(budget.items.isEmpty());
    EXPECT_EQ(platform.clipboardText(), budget.items[0].content);

    // The popup goes while the pick waits: nothing is pasted, and nothing breaks.
    QTest::keyClicks(view->searchEdit(), QStringLiteral(" 9"));
    QTest::keyClick(view->searchEdit(), Qt::Key_Return);
    ASSERT_TRUE(view->state().pickWaiting());
    window.reset();
    const QueryWindowPage later = pageOf(QStringLiteral("budget 9"));
    // The wait below watches for the match count to change. With equal counts it would end at
    // once, before the late page had landed, and the checks after it would prove nothing.
    ASSERT_NE(later.count, budget.count);
    ASSERT_TRUE(settleEvents([&] { return desk->matchCount() == later.count; }));
    EXPECT_EQ(pastes, 1);
    EXPECT_EQ(platform.clipboardText(), budget.items[0].content);
}

} // namespace
