/*
 * Builds a real popup over an in-memory repository and lets a test drive it with simulated keys
 * and clicks. A test sets the switches it needs, calls make once, then acts through the input
 * helpers. What the popup does in return is read from the results and toasts in its state, from
 * the queries the repository recorded, or from the counters and lists that the callbacks and
 * services fill in.
 */
#pragma once

#include "core/error.h"
#include "model/memory_repo.h"
#include "platform/fake_platform_bridge.h"
#include "theme/vemba_theme.h"
#include "ui/popup/chrome.h"
#include "ui/popup/overlays.h"
#include "ui/popup/popup_view.h"
#include "ui/popup/result_list.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/toast_stack.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace vemba::popup::testing {

// The widget tests need a QApplication; the shared test main makes one when asked.
inline const bool kWidgetsApp = (qputenv("VEMBA_TEST_APP", "widgets"), true);

// The in-memory repository with a record of the queries it was sent.
class RecordingRepo : public MemoryRepo {
  public:
    using MemoryRepo::MemoryRepo;
    // The fields stand in the order of setQuery's arguments because it fills them by position;
    // from and to share a type, so swapping them would still compile.
    struct Query {
        QString text;
        Scope scope;
        std::optional<qint64> from, to;
        SortMode sort;
    };
    QList<Query> queries;
    QSet<QString> blocked;
    bool remindersOn = false;

    // Records the query before passing it on, so anything the base call sets off already finds it
    // in the list, and the results still change as in the plain repository.
    void setQuery(const QString& query, Scope scope, std::optional<qint64> from, std::optional<qint64> to,
                  SortMode sort) override
    {
        queries << Query{query, scope, from, to, sort};
        MemoryRepo::setQuery(query, scope, from, to, sort);
    }
    VembaSync vembaSync(const Vemba& item) const override
    {
        return blocked.contains(item.uid) ? VembaSync::blocked : VembaSync::synced;
    }
    bool reminders() const override { return remindersOn; }

    bool combineOn = false;
    // Starts as seen; a test that wants the coach marks sets it to false before make.
    bool coachSeen = true;
    int coachMarks = 0;
    bool multiCombine() const override { return combineOn; }
    bool coachMarksSeen() const override { return coachSeen; }
    void markCoachMarksSeen() override
    {
        // Counts each call, even when the marks were already seen, so a repeated report shows up
        // as 2.
        ++coachMarks;
        coachSeen = true;
    }
};

inline Vemba textItem(const QString& uid, qint64 createdAt, const QString& content)
{
    Vemba v;
    v.uid = uid;
    v.createdAt = v.updatedAt = createdAt;
    v.content = v.preview = content;
    return v;
}

// A popup in a themed window over a recording in-memory repository, on virtual time.
class PopupFixture : public ::testing::Test {
  protected:
    // Declaration order matters: the scheduler and repository are built from the clock, and the
    // repository from the bridge. Members are destroyed in reverse, so the window goes before all
    // of these.
    ManualClock clock{1'700'000'000'000};
    ManualScheduler scheduler{clock};
    FakePlatformBridge bridge;
    RecordingRepo repo{&bridge, clock};
    std::unique_ptr<QWidget> window;
    PopupView* view = nullptr;
    int closes = 0;
    int pastes = 0;
    QList<bool> dialogReports;
    QStringList opened; // what the services were asked to open or save
    bool openThrows = false; // the view folder refuses the copy
    bool mini = false;
    bool withPaste = true;
    // Last changes to the parameters before the popup is made.
    std::function<void(PopupParams&)> tweak;

    // Reads withPaste, mini and tweak once, so they must be set beforehand. openThrows is looked
    // up at each openFile call and can be changed later.
    void make(const QList<Vemba>& items, QSize size = {440, 540})
    {
        repo.setItems(items);
        window = std::make_unique<QWidget>();
        VembaTheme::install(window.get(), VembaColors::dark);
        PopupParams params;
        params.repo = &repo;
        params.onClose = [this] { ++closes; };
        params.onOpenSettings = [] {};
        if (withPaste)
            params.onPasted = [this] { ++pastes; };
        params.onDialogChanged = [this](bool open) { dialogReports << open; };
        params.onExpandFromMini = [] {};
        params.miniMode = mini;
        // Runs after the defaults and before the view is built, so it can override any parameter
        // set above.
        if (tweak)
            tweak(params);
        PopupServices services;
        // A refused copy throws before anything is recorded, so opened then gains no "file:"
        // entry.
        services.openFile = [this](const Vemba& v) {
            if (openThrows)
                throw VembaError(QStringLiteral("couldn\u2019t write the copy"));
            opened << QStringLiteral("file:") + v.uid;
            return false;
        };
        services.unavailableMessage = [](const Vemba&) { return QStringLiteral("Couldn't open this file"); };
        services.saveFile = [this](const Vemba& v) {
            opened << QStringLiteral("save:") + v.uid;
            return QStringLiteral("/tmp/saved-") + v.uid;
        };
        services.openUrl = [this](const QUrl& url) {
            opened << url.toString();
            return true;
        };
        view = new PopupView(params, services, scheduler, clock, QTimeZone::utc(), window.get());
        window->resize(size);
        view->resize(size);
        window->show();
        QApplication::setActiveWindow(window.get());
        view->searchEdit()->setFocus();
        QApplication::processEvents();
    }

    QStringList shownUids() const
    {
        QStringList out;
        for (const Vemba& v : view->state().results())
            out << v.uid;
        return out;
    }
    QStringList toastTexts() const
    {
        QStringList out;
        for (const Toast& t : view->state().toasts().items())
            out << t->text;
        return out;
    }
    // Without a target the key goes to the widget that has focus, or to the view when none has.
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier, QWidget* target = nullptr)
    {
        QWidget* w = target ? target : QApplication::focusWidget();
        QTest::keyClick(w ? w : view, Qt::Key(k), mods);
    }
    // Clicks the control `hit` of row `index` of the full list.
    void clickRowControl(int index, RowHit hit, Qt::MouseButton button = Qt::LeftButton)
    {
        // The first matching button wins, and a null rectangle means none was found. The assertion
        // then returns before the click, but the calling test continues.
        const RowLayout L = view->list()->fullLayout(index);
        QRectF r;
        for (const RowButton& b : L.cluster + L.resting)
            if (b.hit == hit && r.isNull())
                r = b.rect;
        ASSERT_FALSE(r.isNull()) << "row " << index << " has no such control";
        QTest::mouseClick(view->list()->viewport(), button, {}, r.center().toPoint());
    }
    // Clicks 120 right of and 20 below the entry's top left corner: an entry at (0, 60) is hit at
    // (120, 80).
    void clickRow(int index, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers mods = {})
    {
        const QRectF r = view->list()->entryRect(index);
        QTest::mouseClick(view->list()->viewport(), button, mods, QPoint(int(r.left() + 120), int(r.top() + 20)));
    }
};

} // namespace vemba::popup::testing
