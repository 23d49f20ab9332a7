// The popup over the desk controller on a temporary store: what it shows after an undo
// under a search, and the collection counts that the controller's reader hands in later.
#include "desk/desk_test_support.h"
#include "theme/vemba_theme.h"
#include "ui/popup/chrome.h"
#include "ui/popup/popup_bars.h"
#include "ui/popup/popup_view.h"
#include "ui/popup/result_list.h"

#include <QApplication>
#include <QTest>

using namespace vemba;
using namespace vemba::popup;
using namespace vemba::testing;

namespace {

// The widget tests need a QApplication; the shared test main makes one when asked.
const bool kWidgetsApp = (qputenv("VEMBA_TEST_APP", "widgets"), true);

// Tests seed the store, obtain a desk and only then call makePopup, since the popup takes its
// repository at construction. The window belongs to the derived class, so it is destroyed before
// anything DeskTest holds.
class PopupOnDesk : public DeskTest {
  protected:
    std::unique_ptr<QWidget> window;
    PopupView* view = nullptr;

    // The popup in a themed window, refreshed on every change of the controller as the
    // shell refreshes it.
    void makePopup(LocalDeskRepo& d)
    {
        window = std::make_unique<QWidget>();
        VembaTheme::install(window.get(), VembaColors::dark);
        PopupParams params;
        params.repo = &d;
        params.onClose = [] {};
        params.onOpenSettings = [] {};
        view = new PopupView(params, PopupServices{}, scheduler, clock, QTimeZone::utc(), window.get());
        // The view is the context object, so Qt drops this connection when it is destroyed and the
        // lambda can't refresh a dead popup.
        QObject::connect(&d, &LocalDeskRepo::changed, view, [this] { view->refresh(); });
        window->resize(440, 540);
        view->resize(440, 540);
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
    // Searches both button groups of the row and stops at the first remove button, so one call
    // clicks once. A row without that button fails the test, but FAIL leaves only this helper and
    // the caller runs on.
    void deleteRow(int index)
    {
        const RowLayout L = view->list()->fullLayout(index);
        for (const RowButton& b : L.cluster + L.resting)
            if (b.hit == RowHit::remove) {
                QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, b.rect.center().toPoint());
                return;
            }
        FAIL() << "row " << index << " has no delete button";
    }
};

} // namespace

TEST_F(PopupOnDesk, UndoingADeleteUnderAReRankedSearchShowsTheItemAgain)
{
    ASSERT_TRUE(kWidgetsApp);
    seed({textItem(QStringLiteral("a"), 1000, QStringLiteral("alpha one")),
          textItem(QStringLiteral("b"), 1001, QStringLiteral("alpha two")),
          textItem(QStringLiteral("c"), 1002, QStringLiteral("something else"))});
    HeldRerankDesk& d = loadDesk();
    makePopup(d);
    QTest::keyClicks(view->searchEdit(), QStringLiteral("alpha"));
    // The debounce passes on the test's scheduler, so the typed text becomes a query without real
    // waiting.
    scheduler.advance(QueryComposer::kDebounceMs);
    ASSERT_FALSE(d.reranks.isEmpty());
    // Answers the newest request, as typing may have raised earlier ones. The order b, a given
    // here is what the undo checks below rely on.
    d.reranks.last().done(QStringList{QStringLiteral("b"), QStringLiteral("a")});
    ASSERT_EQ(shownUids(), (QStringList{"b", "a"}));

    // Row 0 is deleted twice: from b, a the first pass leaves a and the second leaves nothing.
    for (const QStringList& left : {QStringList{"a"}, QStringList{}}) {
        deleteRow(0);
        EXPECT_EQ(shownUids(), left);
    }
    EXPECT_TRUE(view->emptyView()->isVisible());
    // Each undo puts its item back in its place of the ranked list.
    QTest::keyClick(view->searchEdit(), Qt::Key_Z, Qt::ControlModifier);
    // Undo runs newest first: a was deleted last and returns first, then b goes in above it and
    // not at the end.
    EXPECT_EQ(shownUids(), QStringList{"a"});
    QTest::keyClick(view->searchEdit(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(shownUids(), (QStringList{"b", "a"}));
    EXPECT_FALSE(view->emptyView()->isVisible());
    // Ctrl+Z in a line edit normally takes back typing; the unchanged text shows that it undid the
    // deletions instead.
    EXPECT_EQ(view->searchEdit()->text(), QStringLiteral("alpha"));
}

TEST_F(PopupOnDesk, CollectionsCountedByTheReaderShowOnTheFirstOpeningAndAfterTheVault)
{
    ASSERT_TRUE(kWidgetsApp);
    Vemba link = textItem(QStringLiteral("l"), 1000, QStringLiteral("https://example.com"));
    link.tags = {QStringLiteral("url")};
    Vemba code = textItem(QStringLiteral("k"), 1001, QStringLiteral("int main() {}"));
    code.tags = {QStringLiteral("code")};
    // Only this item is promoted, which is why code is the sole tag expected under the vault
    // scope.
    code.promoted = true;
    seed({link, code});
    HeldRerankDesk& d = makeDesk();
    // Switched on before load so that the first read already runs this way. The counts may then
    // arrive after the popup is built, hence the settleEvents around the checks.
    d.setBackgroundReads(true);
    d.load();
    makePopup(d);
    CollectionsStrip* strip = view->collectionsStrip();
    const auto shownTags = [&] {
        QStringList out;
        for (const Collection& c : strip->shown())
            out << c.tag;
        return out;
    };
    ASSERT_TRUE(settleEvents([&] { return shownTags().size() == 2; })) << shownTags().join(",").toStdString();

    QueryComposer& q = view->state().query();
    q.setScope(Scope::vault);
    EXPECT_TRUE(settleEvents([&] { return shownTags() == QStringList{"code"}; }))
        << shownTags().join(",").toStdString();
    q.setScope(Scope::all);
    EXPECT_TRUE(settleEvents([&] { return shownTags().size() == 2; })) << shownTags().join(",").toStdString();

    // A copy made later counts too, with no search or scope changed.
    EXPECT_TRUE(d.captureText(QStringLiteral("https://example.org/more")));
    // The seeded link gives url a count of 1 and the captured address makes it 2.
    EXPECT_TRUE(settleEvents([&] { return strip->counts().value(QStringLiteral("url")) == 2; }))
        << strip->counts().value(QStringLiteral("url"));
}
