/*
 * Drives a PageStack in a real, shown window: pages are pushed over a fixed root and leave by pop,
 * by close or by a click on their frame's back button. Every test gets a fresh window and stack
 * from the fixture. Callbacks handed to push record how often and in what order pages close. The
 * last two tests cover finding the stack from a widget inside it, and the scroll bar style a frame
 * takes on once it is placed.
 */
#include "theme/vemba_theme.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/page_stack.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace vemba;

namespace {

// The comma expression runs qputenv and then yields true, so the variable is set during static
// initialisation, ahead of the tests.
const bool kWidgetsApp = (qputenv("VEMBA_TEST_APP", "widgets"), true);

class Pages : public ::testing::Test {
  protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        VembaTheme::install(window.get(), VembaColors::dark);
        stack = new PageStack(new QLabel(QStringLiteral("root")), window.get());
        window->resize(520, 620);
        window->show();
    }
    // The back button of a page's DrillShell frame.
    static void pressBack(QWidget* page)
    {
        // The page may be the frame itself or merely contain one. The ASSERTs below leave only
        // this helper, so a caller carries on after a failure.
        auto* frame = qobject_cast<DrillShell*>(page);
        if (!frame)
            frame = page->findChild<DrillShell*>();
        ASSERT_NE(frame, nullptr);
        // Looked up by type alone, so this relies on the back button being the first GhostButton
        // found in the frame.
        auto* back = frame->findChild<GhostButton*>();
        ASSERT_NE(back, nullptr);
        QTest::mouseClick(back, Qt::LeftButton, {}, back->rect().center());
    }
    std::unique_ptr<QWidget> window;
    PageStack* stack = nullptr;
};

} // namespace

TEST_F(Pages, PushShowsTheNewestAndPopGoesBackToTheRootOnly)
{
    int closedA = 0, closedB = 0;
    auto* a = new QLabel(QStringLiteral("a"));
    auto* b = new QLabel(QStringLiteral("b"));
    stack->push(a, [&] { ++closedA; });
    stack->push(b, [&] { ++closedB; });
    EXPECT_EQ(stack->currentWidget(), b);
    // The root isn't counted in the depth.
    EXPECT_EQ(stack->depth(), 2);

    EXPECT_TRUE(stack->pop());
    EXPECT_EQ(stack->currentWidget(), a);
    EXPECT_EQ(closedB, 1);
    EXPECT_EQ(closedA, 0);
    EXPECT_TRUE(stack->pop());
    EXPECT_EQ(stack->currentWidget(), stack->root());
    EXPECT_FALSE(stack->pop()) << "the root page never leaves";
    EXPECT_EQ(closedA, 1);
    EXPECT_EQ(closedB, 1);
}

TEST_F(Pages, ClosingAPageClosesThosePushedAfterItNewestFirst)
{
    QStringList order;
    auto* a = new QLabel;
    stack->push(a, [&] { order << "a"; });
    stack->push(new QLabel, [&] { order << "b"; });
    stack->push(new QLabel, [&] { order << "c"; });
    // The page closed is the lowest of three, so c and b have to go before it.
    EXPECT_TRUE(stack->close(a));
    EXPECT_EQ(order, (QStringList{"c", "b", "a"}));
    EXPECT_EQ(stack->currentWidget(), stack->root());
    EXPECT_FALSE(stack->close(stack->root()));
}

TEST_F(Pages, TheFramesBackButtonClosesItsPageOnceAndDeletesItLater)
{
    int closed = 0;
    // A frame directly on the stack, and one wrapped inside a page of its own.
    auto* direct = new DrillShell(QStringLiteral("Devices"), {}, new QLabel, false);
    auto* wrapper = new QWidget;
    auto* inner = new DrillShell(QStringLiteral("Recovery kit"), {}, new QLabel, false, wrapper);
    Q_UNUSED(inner);
    stack->push(direct, [&] { ++closed; });
    stack->push(wrapper, [&] { ++closed; });
    // QPointer turns null when the widget is destroyed, which makes the moment of deletion
    // visible.
    QPointer<QWidget> wrapperAlive = wrapper;

    pressBack(wrapper);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(stack->currentWidget(), direct);
    EXPECT_FALSE(wrapperAlive.isNull()) << "deleted only once the event loop runs again";
    // Deferred deletes are sent explicitly, as no event loop is running here to handle them.
    // Deleting at once would destroy the button while its own click is still being delivered.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(wrapperAlive.isNull());

    pressBack(direct);
    EXPECT_EQ(closed, 2);
    EXPECT_EQ(stack->currentWidget(), stack->root());
}

TEST_F(Pages, APageFindsItsStack)
{
    auto* page = new QWidget;
    auto* child = new QLabel(page);
    stack->push(page);
    EXPECT_EQ(pageStackOf(child), stack);
    // The window lies above the stack, so it has none to find.
    EXPECT_EQ(pageStackOf(window.get()), nullptr);
}

TEST_F(Pages, AFramesScrollBarTakesTheKitLookOncePlacedUnderTheTheme)
{
    // Made before it is placed, as the settings window's pushed pages are.
    auto* frame = new DrillShell(QStringLiteral("Open-source licenses"), {}, new QLabel, false);
    auto* scroll = frame->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // Still unstyled here, which shows that the look checked below comes from being placed.
    EXPECT_TRUE(scroll->verticalScrollBar()->styleSheet().isEmpty());
    stack->push(frame);
    // Lets events queued by the push run before the style is read.
    QApplication::processEvents();
    EXPECT_TRUE(scroll->verticalScrollBar()->styleSheet().contains(QStringLiteral("QScrollBar::handle:vertical")))
        << "the system's own scroll bar is drawn on the dark page";
}
