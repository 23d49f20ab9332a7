/*
 * Exercises the shared building blocks of the interface: buttons, painted shapes and shadows,
 * toasts, small dialogs, labels and text blocks. Looks are checked through returned colours,
 * pixels drawn into an image or reported rectangles, and behaviour through simulated clicks and
 * keys whose callbacks raise counters. The tests share the Kit fixture, whose themed window owns
 * the widgets made with new, so they are not deleted by hand. Toast timing runs on a manual
 * scheduler.
 */
#include "theme/vemba_theme.h"
#include "ui/dialogs/small_dialogs.h"
#include "ui/popup/logic/toast_queue.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/text_block.h"
#include "ui/widgets/toast_stack.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace vemba;

namespace {

const bool kWidgetsApp = (qputenv("VEMBA_TEST_APP", "widgets"), true);

class Kit : public ::testing::Test {
  protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        VembaTheme::install(window.get(), VembaColors::dark);
        window->resize(440, 540);
        window->show();
    }
    std::unique_ptr<QWidget> window;
    // The same table the window is themed with, so the expected colours follow any change to the
    // theme.
    const VembaColors& c = VembaColors::dark;
};

// Without a label the button comes out as a 28 x 28 square; with one it grows in width. Fields not
// set here keep their defaults.
GhostButtonSpec spec(GhostStyle style, QString label = {})
{
    GhostButtonSpec s;
    s.icon = 0xE09E;
    s.label = std::move(label);
    s.height = 28;
    s.style = style;
    return s;
}

} // namespace

TEST_F(Kit, ButtonLooksFollowTheStyleHoverAndAction)
{
    struct Case {
        GhostStyle style;
        bool hovered, enabled;
        QRgb bg, fg;
    };
    // Each row gives style, hovered, enabled, then background and foreground. A background of 0 is
    // fully transparent. A disabled ghost button keeps its hover background and dims only the icon
    // and text, while a disabled filled one loses its accent as well.
    const QList<Case> cases = {
        {GhostStyle::ghost, false, true, 0, c.textSecondary},
        {GhostStyle::ghost, true, true, c.ghostHover, c.text},
        {GhostStyle::ghost, true, false, c.ghostHover, c.textHint},
        {GhostStyle::filled, false, true, c.accent, c.onAccent},
        {GhostStyle::filled, true, true, c.accentText, c.onAccent},
        {GhostStyle::filled, true, false, c.track, c.textHint},
        {GhostStyle::danger, true, true, c.dangerBg, c.dangerText},
        {GhostStyle::dangerTint, false, true, c.dangerBg, c.dangerText},
        {GhostStyle::active, false, true, c.selection, c.accent},
    };
    for (const Case& k : cases) {
        const GhostColors got = ghostColors(c, k.style, k.hovered, k.enabled);
        // A default-made QColor is invalid and its rgba() reads as opaque black, so "no
        // background" has to be a real transparent colour to equal 0.
        EXPECT_EQ(got.background.rgba(), k.bg) << int(k.style) << k.hovered << k.enabled;
        EXPECT_EQ(got.foreground.rgba(), k.fg) << int(k.style) << k.hovered << k.enabled;
    }
}

TEST_F(Kit, ButtonGeometryAndTapsThatStayWithTheButton)
{
    auto* square = new GhostButton(spec(GhostStyle::ghost), {}, window.get());
    EXPECT_EQ(square->size(), QSize(28, 28));
    // The empty callback is what makes the button inert, and the arrow cursor shows it.
    EXPECT_FALSE(square->isActionable());
    EXPECT_EQ(square->cursor().shape(), Qt::ArrowCursor);

    // A button inside a tappable row: the row never sees the button's click.
    struct Row : QWidget {
        int taps = 0;
        using QWidget::QWidget;
        // Counts the releases that reach the row. Qt passes a mouse event that a child ignores on
        // to its parent, so a click leaking through the button would show up here.
        void mouseReleaseEvent(QMouseEvent*) override { ++taps; }
        // QWidget ignores presses by default; accepting it keeps the whole click with the row.
        void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    };
    auto* row = new Row(window.get());
    row->setGeometry(0, 100, 400, 76);
    int pressed = 0;
    auto* labelled = new GhostButton(
        spec(GhostStyle::filled, QStringLiteral("Apply")), [&] { ++pressed; }, row);
    labelled->setSwallowTap(true);
    labelled->move(300, 20);
    row->show();
    EXPECT_GT(labelled->width(), 10 + 14 + 6 + 10);
    EXPECT_EQ(labelled->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(labelled, Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(row->taps, 0);
    // Left of the button, which starts at x = 300. This shows that the row does count clicks, so
    // the 0 above means something.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(row->taps, 1);
}

TEST_F(Kit, TheGemStrokesInGridUnits)
{
    // At 2 px per unit the image spans a grid of 24 units.
    QImage img(48, 48, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    paintGem(p, QRectF(0, 0, 48, 48), Qt::black, false);
    p.end();
    // Outline: the centre of the gem stays empty; the top edge (y = 4 units = 8 px) is inked.
    EXPECT_EQ(qAlpha(img.pixel(24, 20)), 0);
    // More than half opaque, which leaves room for antialiasing at the edge of the stroke.
    EXPECT_GT(qAlpha(img.pixel(24, 8)), 128);
}

TEST_F(Kit, ABoxShadowFadesEvenlyOnEverySideOfAWideBox)
{
    // A box wider than it is tall, so that rows and columns read the wrong way show.
    QImage img(100, 80, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    // The box covers pixel columns 20 to 79 and rows 20 to 59. With no offset the shadow must
    // mirror as x to 99 - x (20 + 79) and y to 79 - y (20 + 59).
    drawBoxShadow(p, QRectF(20, 20, 60, 40), 4, QColor(0, 0, 0, 200), QPointF(0, 0), 8, 0);
    p.end();
    auto alpha = [&](int x, int y) { return qAlpha(img.pixel(x, y)); };
    // Solid at the centre, nothing beyond the blur's reach.
    EXPECT_GT(alpha(50, 40), 150);
    // 15 px outside the left edge; the next check is as far above the top one.
    EXPECT_EQ(alpha(5, 40), 0);
    EXPECT_EQ(alpha(50, 5), 0);
    // Mirrored across both axes of the box, within rounding.
    for (int y = 10; y < 70; y += 3)
        for (int x = 10; x < 90; x += 7) {
            EXPECT_NEAR(alpha(x, y), alpha(99 - x, y), 1) << x << "," << y;
            EXPECT_NEAR(alpha(x, y), alpha(x, 79 - y), 1) << x << "," << y;
        }
    // Fading outwards from the edges, the same way across the top edge as across the left.
    for (int d = 0; d < 8; ++d) {
        // Walks from the edge at 20 out to 12, one pixel at a time, and the shadow may not grow
        // darker on the way.
        EXPECT_GE(alpha(20 - d, 40), alpha(20 - d - 1, 40)) << d;
        EXPECT_GE(alpha(50, 20 - d), alpha(50, 20 - d - 1)) << d;
        EXPECT_NEAR(alpha(20 - d, 40), alpha(50, 20 - d), 2) << d;
    }
    EXPECT_GT(alpha(18, 40), 0);
    // 2 px outside against 2 px inside: the blur spreads to both sides of the edge instead of
    // starting at it.
    EXPECT_LT(alpha(18, 40), alpha(22, 40));
}

TEST_F(Kit, ToastsStackOldestFirstAndOnlyTheChipActs)
{
    ManualClock clock(0);
    ManualScheduler scheduler(clock);
    popup::ToastQueue queue(scheduler);
    auto* stack = new ToastStack(queue, window.get());
    stack->place(440, 540);
    EXPECT_FALSE(stack->isVisible());
    // An empty queue takes no room, so the stack cannot cover or catch clicks meant for the window
    // below.
    EXPECT_EQ(stack->height(), 0);

    int undone = 0;
    queue.show(popup::makeToast({QStringLiteral("one"), popup::ToastSeverity::success, 0xE226}));
    queue.show(popup::makeToast({QStringLiteral("Deleted"), popup::ToastSeverity::neutral, 0xE18E,
                                 popup::ToastArt::glyph, QStringLiteral("Undo"), [&] { ++undone; }, 5000}));
    ASSERT_EQ(stack->boxes().size(), 2);
    // Both references are last read to aim the click on Undo, before that click changes the queue.
    // Fetch the boxes again if you need them later.
    const auto& first = stack->boxes()[0];
    const auto& second = stack->boxes()[1];
    EXPECT_LT(first.rect.bottom(), second.rect.top());
    // These rectangles are QRectF, whose bottom() is the true edge, so the gap needs no
    // correction. The integer geometry() below ends one pixel short of its edge, hence the + 1.
    EXPECT_EQ(second.rect.top() - first.rect.bottom(), 8);
    EXPECT_EQ(first.rect.left(), 14);
    EXPECT_EQ(stack->geometry().bottom() + 1, 540);
    EXPECT_TRUE(first.chipRect.isNull());

    QTest::mouseClick(stack, Qt::LeftButton, {}, first.rect.center().toPoint()); // a toast is not a button
    EXPECT_EQ(queue.items().size(), 2);
    QTest::mouseClick(stack, Qt::LeftButton, {}, second.chipRect.center().toPoint());
    EXPECT_EQ(undone, 1);
    EXPECT_EQ(queue.items().size(), 1);
    // Undo already removed the second toast, so only the first is left. It set no duration of its
    // own and must be gone by now, which hides the stack.
    scheduler.advance(2400);
    EXPECT_FALSE(stack->isVisible());
}

TEST_F(Kit, ConfirmationRunsCancelFromBothButtonsAndShrinksInANarrowHost)
{
    int confirmed = 0, cancelled = 0;
    auto* dialog = new ConfirmDialog(
        QStringLiteral("Delete from Vault?"), QStringLiteral("Sure?"), QStringLiteral("Delete"), true,
        [&] { ++confirmed; }, [&] { ++cancelled; }, window.get());
    dialog->resize(dialog->sizeWithin(QSize(404, 504)));
    dialog->show();
    // Cancelling only runs the callback. The dialog itself stays, which is why the same one can
    // take the next two clicks.
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    QTest::mouseClick(dialog->header()->closeButton(), Qt::LeftButton);
    EXPECT_EQ(cancelled, 2);
    EXPECT_EQ(confirmed, 0);
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    EXPECT_EQ(confirmed, 1);
    EXPECT_EQ(dialog->confirmButton()->spec().style, GhostStyle::dangerTint);
    EXPECT_EQ(dialog->sizeWithin(QSize(404, 504)).width(), 380);
    // The width is the smaller of 380 and what the host offers.
    EXPECT_EQ(dialog->sizeWithin(QSize(300, 504)).width(), 300);
}

TEST_F(Kit, BulkTagAppliesTheTagRuleAndIgnoresBlanks)
{
    QStringList applied;
    int closed = 0;
    auto* dialog = new BulkTagDialog(
        1, [&](const QString& t) { applied << t; }, [&] { ++closed; }, window.get());
    dialog->show();
    EXPECT_EQ(dialog->header()->title(), "Tag 1 items");
    dialog->field()->setText(QStringLiteral("   "));
    // Three spaces reduce to an empty tag, and an empty tag must not reach the callback.
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    EXPECT_TRUE(applied.isEmpty());
    dialog->field()->setText(QStringLiteral("  Client \t Work "));
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    // The ends are trimmed, letters lowered, and the run of space, tab, space becomes a single
    // hyphen.
    EXPECT_EQ(applied, QStringList{"client-work"});
    // Applying a tag does not close the dialog by itself.
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(normalizeTag(QStringLiteral("A  b\nC")), "a-b-c");
}

TEST_F(Kit, ADimmedPrimaryActionDoesNothing)
{
    int ran = 0;
    auto* action = new PrimaryAction(
        std::nullopt, QStringLiteral("Save"), [&] { ++ran; }, window.get());
    action->show();
    // Both clicks hit the same button, so only this flag differs. The first click is dropped, not
    // kept for later: the count ends at 1, not 2.
    action->setAllowed(false);
    QTest::mouseClick(action->button(), Qt::LeftButton);
    EXPECT_EQ(ran, 0);
    action->setAllowed(true);
    QTest::mouseClick(action->button(), Qt::LeftButton);
    EXPECT_EQ(ran, 1);
}

TEST_F(Kit, FieldLabelsShowInCapitals)
{
    FieldLabel label(QStringLiteral("Extracted text"));
    // The label makes the capitals itself; callers pass ordinary text.
    EXPECT_EQ(label.shownText(), "EXTRACTED TEXT");
}

TEST_F(Kit, TextBlocksBreakLinesWhereTheTextDoes)
{
    // A long copied text is shown read-only in a text block: its lines must not run together.
    const QFont font = window->font();
    // The height of one line, used as the unit below: a text of n lines must measure n times this.
    // The sample lines are short enough not to wrap at 400 px.
    const qreal oneLine = TextBlock::measure(QStringLiteral("one"), font, 400, 0);
    struct Case {
        QString text;
        QStringList lines;
    };
    // A carriage return plus newline is one break and leaves no stray character or extra line. An
    // empty line still counts, so "a\n\nb" is three lines high.
    const QList<Case> cases = {
        {QStringLiteral("no break here"), {QStringLiteral("no break here")}},
        {QStringLiteral("line 0\nline 1\nline 2"), {QStringLiteral("line 0"), QStringLiteral("line 1"), QStringLiteral("line 2")}},
        {QStringLiteral("dos\r\nline"), {QStringLiteral("dos"), QStringLiteral("line")}},
        {QStringLiteral("a\n\nb"), {QStringLiteral("a"), QString(), QStringLiteral("b")}},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(TextBlock::wrappedLines(k.text, font, 400, 10), k.lines) << k.text.toStdString();
        EXPECT_DOUBLE_EQ(TextBlock::measure(k.text, font, 400, 0), oneLine * k.lines.size()) << k.text.toStdString();
    }
    // The block is as wide as its widest line, not as all of them in a row.
    TextBlock block(QStringLiteral("short\nshort"), font, &VembaColors::text);
    // The colour is given as a pointer to member, so it names an entry that can be looked up in
    // either the dark or the light table.
    TextBlock single(QStringLiteral("short"), font, &VembaColors::text);
    EXPECT_EQ(block.sizeHint().width(), single.sizeHint().width());
}
