/*
 * Exercises a date range picker with its calendar, cover image scaling, a passphrase field,
 * tooltips, and drag-out data with its guard. The picker, image and drag tests call plain objects
 * directly, while the Widgets fixture gives the others a themed window to use as parent and as
 * bounds. Tests that depend on time use a fixed noon in Berlin or a manual clock moved by
 * advance(). Callbacks and providers are lambdas that store or count, so a test sees when
 * something was asked for as well as what came back.
 */
#include "core/clock.h"
#include "core/scheduler.h"
#include "theme/vemba_theme.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/date_range_calendar.h"
#include "ui/widgets/kit_tooltip.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/passphrase_field.h"
#include "ui/widgets/vemba_drag.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

using namespace vemba;

namespace {

// The comma expression runs qputenv() while globals are initialised, ahead of main(), so the
// variable is set before a QApplication is built. The bool only gives the call a place to run.
const bool kWidgetsApp = (qputenv("VEMBA_TEST_APP", "widgets"), true);

// Must stay above kNow, which is built from it: globals in one file are initialised from top to
// bottom.
const QTimeZone kBerlin("Europe/Berlin");
// Wednesday 15 May 2024, noon in Berlin.
const QDateTime kNow(QDate(2024, 5, 15), QTime(12, 0), kBerlin);

// Epoch seconds of the day's first moment in Berlin, not in UTC: 10 May 2024 gives 22:00 UTC on 9
// May, and 30 January gives 23:00 UTC on the 29th.
qint64 midnight(QDate d)
{
    return QDateTime(d, QTime(0, 0), kBerlin).toSecsSinceEpoch();
}

TEST(RangePicker, MonthGridsStartOnMonday)
{
    // July 2024 begins on a Monday: no leading blanks.
    auto grid = RangePicker::monthGrid(QDate(2024, 7, 1));
    EXPECT_EQ(grid.first(), QDate(2024, 7, 1));
    EXPECT_EQ(grid.size() % 7, 0);
    // February 2021: 28 days from a Monday, exactly four rows.
    EXPECT_EQ(RangePicker::monthGrid(QDate(2021, 2, 1)).size(), 28);
    // May 2024 begins on a Wednesday: two blanks, then the 1st.
    grid = RangePicker::monthGrid(QDate(2024, 5, 1));
    EXPECT_FALSE(grid[0]);
    EXPECT_FALSE(grid[1]);
    EXPECT_EQ(grid[2], QDate(2024, 5, 1));
    // 2 blanks + 31 days = 33 cells, padded at the end to five full weeks.
    EXPECT_EQ(grid.size(), 35);
}

TEST(RangePicker, FirstAndLastDayInEitherOrderAndNoFutureDays)
{
    RangePicker p(std::nullopt, kNow.date(), kBerlin);
    EXPECT_EQ(p.month(), QDate(2024, 5, 1));
    EXPECT_EQ(p.primaryLabel(), "Pick a date");
    EXPECT_FALSE(p.canApply());
    EXPECT_FALSE(p.tap(QDate(2024, 5, 16))); // tomorrow
    EXPECT_FALSE(p.start());

    EXPECT_TRUE(p.tap(QDate(2024, 5, 10)));
    EXPECT_EQ(p.primaryLabel(), "Apply (1 day)");
    // The upper bound is exclusive: a range that ends on the 10th stops at midnight of the 11th,
    // so the whole last day counts.
    EXPECT_EQ(p.range(), (DateRange{midnight(QDate(2024, 5, 10)), midnight(QDate(2024, 5, 11))}));
    p.tap(QDate(2024, 5, 3)); // earlier: becomes the start
    EXPECT_EQ(p.start(), QDate(2024, 5, 3));
    EXPECT_EQ(p.end(), QDate(2024, 5, 10));
    EXPECT_EQ(p.primaryLabel(), "Apply");
    EXPECT_TRUE(p.inRange(QDate(2024, 5, 7)));
    EXPECT_TRUE(p.isEndpoint(QDate(2024, 5, 3)));
    EXPECT_EQ(p.range(), (DateRange{midnight(QDate(2024, 5, 3)), midnight(QDate(2024, 5, 11))}));
    p.tap(QDate(2024, 5, 12)); // a third tap starts anew
    EXPECT_EQ(p.start(), QDate(2024, 5, 12));
    EXPECT_FALSE(p.end());
    // With a start and no end, this tap sets the end to the same day. The label loses its "(1
    // day)", which marks a range still waiting for a second tap, but the range stays one day long.
    p.tap(QDate(2024, 5, 12)); // the same day twice: one day
    EXPECT_EQ(p.primaryLabel(), "Apply");
    EXPECT_EQ(p.range(), (DateRange{midnight(QDate(2024, 5, 12)), midnight(QDate(2024, 5, 13))}));
}

TEST(RangePicker, OpensOnTheRangeInEffect)
{
    // A range without a start marks only its last day; "to" on a midnight ends the day before.
    RangePicker open(DateRange{std::nullopt, midnight(QDate(2024, 3, 9))}, kNow.date(), kBerlin);
    EXPECT_FALSE(open.start());
    EXPECT_EQ(open.end(), QDate(2024, 3, 8));
    EXPECT_EQ(open.month(), QDate(2024, 3, 1));
    EXPECT_TRUE(open.isEndpoint(QDate(2024, 3, 8)));
    // Without a start there is no span to be inside of, so the marked end day is an endpoint but
    // not in range.
    EXPECT_FALSE(open.inRange(QDate(2024, 3, 8)));
    EXPECT_EQ(open.primaryLabel(), "Pick a date");
    // A tap does not complete a range that has only an end. It starts a new one and drops the old
    // end.
    open.tap(QDate(2024, 3, 20));
    EXPECT_EQ(open.start(), QDate(2024, 3, 20));
    EXPECT_FALSE(open.end());

    RangePicker both(DateRange{midnight(QDate(2024, 1, 30)), midnight(QDate(2024, 2, 3))}, kNow.date(), kBerlin);
    EXPECT_EQ(both.start(), QDate(2024, 1, 30));
    EXPECT_EQ(both.end(), QDate(2024, 2, 2));
    // With both ends known the picker opens on the month of the start; above, with no start, it
    // took the month of the end.
    EXPECT_EQ(both.month(), QDate(2024, 1, 1));
}

// Gives each test a fresh themed window. Widgets on a test's stack may use it as parent: they are
// destroyed when the test body ends, before the fixture releases the window, so Qt does not delete
// them a second time.
class Widgets : public ::testing::Test {
  protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        VembaTheme::install(window.get(), VembaColors::dark);
        window->resize(440, 540);
        window->show();
    }
    std::unique_ptr<QWidget> window;
};

TEST(CoverImages, DecodeKeepsTheProportionsAndFillsTheBox)
{
    // The box is 34 x 34 at a pixel ratio of 2, so 68 x 68 real pixels, and the larger ratio wins.
    // For 400 x 200 that is 68/200 = 0.34 over 68/400 = 0.17, which gives 136 x 68.
    const struct {
        QSize full;
        QSize decoded;
    } cases[] = {
        {{400, 200}, {136, 68}}, // wide: the height meets the box, the sides are cropped
        {{100, 300}, {68, 204}}, // tall
        {{500, 500}, {68, 68}},
        {{20, 10}, {20, 10}}, // smaller than the box: never blown up at decode
    };
    for (const auto& c : cases)
        EXPECT_EQ(coverDecodeSize(c.full, QSizeF(34, 34), 2), c.decoded) << c.full.width() << "x" << c.full.height();

    // Drawn into a square, a wide red-green image shows only its middle, unstretched.
    QImage wide(40, 10, QImage::Format_ARGB32);
    wide.fill(Qt::red);
    for (int y = 0; y < 10; ++y)
        for (int x = 18; x < 22; ++x)
            wide.setPixelColor(x, y, Qt::green);
    QImage out(20, 20, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so without this an unpainted spot could pass for a
    // painted one.
    out.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter p(&out);
        drawImageCover(p, QRectF(0, 0, 20, 20), wide, 0);
    }
    // Scaled by 2 the image is 80 x 20, of which source columns 15 to 24 stay visible. Green
    // columns 18 to 21 therefore land on x = 6 to 13.
    EXPECT_EQ(out.pixelColor(10, 10), QColor(Qt::green)); // the middle quarter, scaled by 2: red, green, red
    EXPECT_EQ(out.pixelColor(1, 10), QColor(Qt::red));
    EXPECT_EQ(out.pixelColor(10, 1), QColor(Qt::green)) << "covers the whole height";
}

TEST_F(Widgets, CalendarTapsPickDaysAndFutureMonthsOfferNone)
{
    std::optional<DateRange> applied;
    DateRangeCalendar cal(
        std::nullopt, kNow, kBerlin, [&](DateRange r) { applied = r; }, [] {}, window.get());
    cal.resize(cal.sizeHint());
    cal.show();
    EXPECT_FALSE(cal.applyButton()->hasTap());
    // The two footer buttons share the inner width equally, 8 px apart.
    EXPECT_EQ(cal.cancelButton()->width(), cal.applyButton()->width());
    EXPECT_EQ(cal.cancelButton()->geometry().left(), 12);
    // QRect::right() is left + width - 1, hence the extra 1 here and in the gap below.
    EXPECT_EQ(cal.applyButton()->geometry().right(), cal.width() - 12 - 1);
    EXPECT_EQ(cal.applyButton()->geometry().left() - cal.cancelButton()->geometry().right() - 1, 8);
    QTest::mouseClick(&cal, Qt::LeftButton, {}, cal.dayRect(QDate(2024, 5, 16)).center().toPoint());
    EXPECT_FALSE(cal.picker().start());
    QTest::mouseClick(&cal, Qt::LeftButton, {}, cal.dayRect(QDate(2024, 5, 14)).center().toPoint());
    EXPECT_EQ(cal.applyButton()->label(), "Apply (1 day)");
    QTest::mouseClick(cal.applyButton(), Qt::LeftButton);
    ASSERT_TRUE(applied);
    EXPECT_EQ(*applied, (DateRange{midnight(QDate(2024, 5, 14)), midnight(QDate(2024, 5, 15))}));
    // The next-month chevron.
    QTest::mouseClick(&cal, Qt::LeftButton, {}, QPoint(cal.width() - 25, 23));
    // Moving to a future month is allowed; only its days refuse the tap.
    EXPECT_EQ(cal.picker().month(), QDate(2024, 6, 1));
    QTest::mouseClick(&cal, Qt::LeftButton, {}, cal.dayRect(QDate(2024, 6, 3)).center().toPoint());
    EXPECT_EQ(cal.picker().start(), QDate(2024, 5, 14)); // unchanged
}

TEST_F(Widgets, PassphraseFieldMeterWarningAndSuggestion)
{
    // On the heap and deleted by hand at the end: the field adopts the line edit while it lives,
    // but has to hand it back without a parent instead of deleting it as a child.
    auto* edit = new QLineEdit;
    QLineEdit confirm;
    {
        VaultPassphraseField field(edit, &confirm, "Choose a vault passphrase", window.get());
        field.resize(380, 140);
        field.show();
        EXPECT_TRUE(field.obscured());
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(field.meterShown());
        EXPECT_FALSE(field.warningShown());
        EXPECT_EQ(edit->placeholderText(), "Choose a vault passphrase");

        const struct {
            const char* text;
            const char* band;
            bool warning;
        } cases[] = {
            {"hunter", "Weak", true},
            {"1234567890123", "Okay", false},
            {"Tr0ub4dor&3", "Strong", false},
            {"aardvark abandoned abbreviate", "Excellent", false},
        };
        for (const auto& c : cases) {
            edit->setText(c.text);
            EXPECT_TRUE(field.meterShown()) << c.text;
            EXPECT_EQ(field.shownBandLabel(), c.band) << c.text;
            EXPECT_EQ(field.warningShown(), c.warning) << c.text;
        }
        // Relies on the last case of the loop still being in the field.
        EXPECT_DOUBLE_EQ(field.strength().fraction(), 1.0);

        // A half-typed confirmation could not match the suggested passphrase, so taking the
        // suggestion must empty it.
        confirm.setText("half-typ");
        QTest::mouseClick(field.suggestButton(), Qt::LeftButton);
        EXPECT_FALSE(field.obscured());
        EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
        EXPECT_TRUE(confirm.text().isEmpty());
        // Four spaces separate five words.
        EXPECT_EQ(edit->text().count(' '), 4);
        EXPECT_EQ(field.shownBandLabel(), "Excellent");
        edit->setText(edit->text() + "x"); // editing keeps it in clear
        EXPECT_FALSE(field.obscured());
        field.eyeButton()->click();
        EXPECT_TRUE(field.obscured());
        // The tooltip names what the next click does, not the present state.
        EXPECT_EQ(field.eyeButton()->toolTip(), "Show");
    }
    // The host's line edit outlives the field.
    EXPECT_EQ(edit->parent(), nullptr);
    delete edit;
}

TEST_F(Widgets, KitTooltipsStayInsideTheirWindow)
{
    auto* button = new QWidget(window.get());
    button->setGeometry(400, 500, 30, 30);
    button->show();
    const QString text = QStringLiteral("Search operators & shortcuts, a tooltip longer than the room left");
    // The first point leaves 25 px to the right and bottom edges, far less than the text needs, so
    // the tooltip has to be moved. The others try the opposite corner and the middle.
    for (const QPoint local : {QPoint(415, 515), QPoint(5, 5), QPoint(220, 270)}) {
        showKitTooltip(button, window->mapToGlobal(local), text);
        EXPECT_EQ(kitTooltipText(), text);
        // In the window's own coordinates, although the position was passed in global ones; the
        // contains() check depends on that.
        const QRect tip = kitTooltipGeometry();
        EXPECT_TRUE(window->rect().contains(tip)) << tip.x() << "," << tip.y() << " " << tip.width();
    }
    hideKitTooltip();
    EXPECT_TRUE(kitTooltipText().isEmpty());
}

TEST(DragOut, EachKindOffersItsTypesProducedOnlyWhenAsked)
{
    int textAsks = 0, pathAsks = 0;
    DragProviders providers;
    providers.text = [&] {
        ++textAsks;
        return std::optional<QString>("hello");
    };
    providers.filePath = [&] {
        ++pathAsks;
        return std::optional<QString>("/run/user/1000/vemba/shot.png");
    };
    providers.png = [] { return std::optional<QByteArray>("\x89PNG"); };

    Vemba text;
    text.uid = "t";
    VembaDragData t(text, providers);
    EXPECT_EQ(textAsks, 0);
    // Answered from the item's kind alone. A call to the provider here would make textAsks 2 after
    // text() below.
    EXPECT_TRUE(t.hasFormat("text/plain"));
    EXPECT_FALSE(t.hasFormat("text/uri-list"));
    EXPECT_EQ(t.text(), "hello");
    EXPECT_EQ(textAsks, 1);
    EXPECT_EQ(pathAsks, 0);

    Vemba photo;
    photo.uid = "p";
    photo.kind = Kind::photo;
    VembaDragData p(photo, providers);
    // The order is part of the check, since QStringList compares element by element.
    EXPECT_EQ(p.formats(), (QStringList{"text/uri-list", "image/png"}));
    EXPECT_EQ(p.urls(), QList<QUrl>{QUrl::fromLocalFile("/run/user/1000/vemba/shot.png")});
    EXPECT_EQ(p.data("image/png"), QByteArray("\x89PNG"));
    // A repeated request must reuse the path from the first one instead of calling the provider
    // again.
    p.urls();
    EXPECT_EQ(pathAsks, 1); // one copy per drag

    Vemba file;
    file.uid = "f";
    file.kind = Kind::file;
    DragProviders none = providers;
    none.filePath = [] { return std::optional<QString>(); };
    VembaDragData f(file, none);
    // The type is still offered, because the formats are settled before the provider has been
    // asked.
    EXPECT_EQ(f.formats(), QStringList{"text/uri-list"});
    EXPECT_TRUE(f.urls().isEmpty()); // blob unavailable: nothing in that type

    Vemba secret = text;
    secret.tags = {"secret"};
    EXPECT_FALSE(vembaDraggable(secret));
}

TEST(DragOut, TheGuardClearsAtTheEndOrSixtySecondsAfterTheStart)
{
    ManualClock clock{1'000'000};
    ManualScheduler scheduler{clock};
    InteractionFlags flags;
    DragGuard guard(scheduler, clock, flags);
    guard.began();
    EXPECT_TRUE(flags.dragInProgress);
    scheduler.advance(1000);
    guard.ended();
    EXPECT_FALSE(flags.dragInProgress);
    EXPECT_EQ(flags.dragEndedAtMs, 1'001'000);
    // This brings the clock to 1,060,000, just when the first timer is due. A timer that acted
    // would replace the end time with that value.
    scheduler.advance(59'000); // the first drag's timer finds the flag down and does nothing
    EXPECT_EQ(flags.dragEndedAtMs, 1'001'000);

    guard.began(); // an end that is never reported
    // The second drag began at 1,060,000, so its limit is 1,120,000; this stops one millisecond
    // short.
    scheduler.advance(59'999);
    EXPECT_TRUE(flags.dragInProgress);
    scheduler.advance(1);
    EXPECT_FALSE(flags.dragInProgress);
    EXPECT_EQ(flags.dragEndedAtMs, clock.nowMs());
}

} // namespace
