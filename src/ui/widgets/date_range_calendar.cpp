/*
 * Offers a date filter as a sheet of presets with a month calendar for a custom range, plus a
 * calendar that picks a single day. RangePicker holds the selection rules without drawing
 * anything. MonthGrid lays out, paints and hit-tests one month, and asks its subclasses through
 * look, stepMonth and dayTapped how a day looks and what a click does. DateRangeCalendar hands
 * taps to its picker and then runs refresh, which brings the footer buttons, the size and the
 * painting into line with it. DateFilterSheet swaps its content between rows and calendar and
 * reports either choice through one callback.
 */
#include "ui/widgets/date_range_calendar.h"

#include "search/temporal_parser.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace vemba {

// ---- picking rules ------------------------------------------------------------------------------

RangePicker::RangePicker(std::optional<DateRange> initial, QDate today, QTimeZone zone)
    : m_today(today), m_zone(std::move(zone))
{
    // A range with no lower bound leaves m_start empty and sets only m_end. That end is drawn as
    // an endpoint, but range() gives nothing until a day is tapped, and that tap drops the old
    // end.
    if (initial) {
        if (initial->from)
            m_start = QDateTime::fromSecsSinceEpoch(*initial->from, m_zone).date();
        // The upper bound is exclusive, the midnight after the last day, so one second is taken
        // off to land on the last day itself. A range ending at 00:00 on 11 June shows 10 June as
        // its end, which matches what range() writes.
        m_end = QDateTime::fromSecsSinceEpoch(initial->to - 1, m_zone).date();
        // A range whose end falls before its start collapses to the single start day, because
        // inRange and range() rely on m_start <= m_end.
        if (m_start && m_end && *m_end < *m_start)
            m_end = m_start;
    }
    // Opens on the month of the start, else of the end, else of today. The day is set to 1 because
    // monthGrid expects the first of a month.
    const QDate shown = m_start ? *m_start : (m_end ? *m_end : today);
    m_month = QDate(shown.year(), shown.month(), 1);
}

bool RangePicker::tap(QDate day)
{
    if (!pickable(day))
        return false;
    // A tap begins a new range when there is no start yet or when the last range is complete.
    // Tapping 10, 5 and 7 gives 10 alone, then 5 to 10, then 7 alone.
    if (!m_start || (m_start && m_end)) {
        m_start = day;
        m_end.reset();
    }
    else if (day < *m_start) {
        // The earlier day becomes the start and the old start the end, so tapping backwards still
        // gives an ordered range. The end must be assigned first, or the old start would be lost.
        m_end = m_start;
        m_start = day;
    }
    else {
        // Tapping the start again lands here too and makes a complete range of one day.
        m_end = day;
    }
    return true;
}

bool RangePicker::isEndpoint(QDate day) const
{
    return (m_start && day == *m_start) || (m_end && day == *m_end);
}

bool RangePicker::inRange(QDate day) const
{
    return m_start && m_end && day >= *m_start && day <= *m_end;
}

QString RangePicker::primaryLabel() const
{
    // A start without an end already counts as one day, as range() treats it. Two taps on the same
    // day give the same range but read plain "Apply".
    if (!m_start)
        return QStringLiteral("Pick a date");
    return m_end ? QStringLiteral("Apply") : QStringLiteral("Apply (1 day)");
}

std::optional<DateRange> RangePicker::range() const
{
    if (!m_start)
        return std::nullopt;
    const QDate last = m_end ? *m_end : *m_start;
    const qint64 from = QDateTime(*m_start, QTime(0, 0), m_zone).toSecsSinceEpoch();
    // The bound is the midnight that begins the day after the last one. Adding a calendar day
    // rather than 86400 seconds keeps it right when a clock change makes a day 23 or 25 hours
    // long.
    const qint64 to = QDateTime(last.addDays(1), QTime(0, 0), m_zone).toSecsSinceEpoch();
    return DateRange{from, to};
}

// Lays a month out in whole weeks starting on Monday, with empty cells before and after its days.
// The argument must be the first of the month. June 2025 begins on a Sunday, so it has 6 blanks
// and 30 days, padded from 36 to 42 cells, or 6 rows; a 28-day February that begins on a Monday
// needs only 4.
QList<std::optional<QDate>> RangePicker::monthGrid(QDate firstOfMonth)
{
    QList<std::optional<QDate>> cells;
    // dayOfWeek() counts from 1 for Monday to 7 for Sunday, so a month that begins on a Monday
    // gets no leading blank.
    for (int i = 1; i < firstOfMonth.dayOfWeek(); ++i)
        cells << std::nullopt;
    for (int d = 0; d < firstOfMonth.daysInMonth(); ++d)
        cells << firstOfMonth.addDays(d);
    while (cells.size() % 7 != 0)
        cells << std::nullopt;
    return cells;
}

// ---- month grid ---------------------------------------------------------------------------------

namespace {

constexpr qreal kCell = 34;
constexpr qreal kHeaderH = 26;
constexpr qreal kInsetX = 12;
constexpr qreal kInsetTop = 10;

const QStringList& monthNames()
{
    static const QStringList names = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};
    return names;
}

// The top of the first week: the month header, an 8 px gap, the line of weekday initials and 4 px
// more. paintEvent places the initials with the same terms, so the two must change together.
qreal gridTop()
{
    return kInsetTop + kHeaderH + 8 + QFontMetricsF(monoFont(10)).height() + 4;
}

} // namespace

CalendarFooterButton::CalendarFooterButton(bool primary, QWidget* parent) : Hoverable(parent), m_primary(primary) {}

void CalendarFooterButton::setLabel(const QString& label)
{
    m_label = label;
    update();
}

// An empty action disables the button. paintEvent reads the same state through hasTap(), so a
// primary button loses its accent fill together with its action.
void CalendarFooterButton::setAction(std::function<void()> action)
{
    setOnTap(std::move(action));
    setCursor(hasTap() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void CalendarFooterButton::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool lit = m_primary && hasTap();
    fillRounded(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, tokenColor(lit ? c.accent : c.card),
                tokenColor(c.border));
    p.setFont(monoFont(11.5, 600));
    p.setPen(tokenColor(lit ? c.onAccent : (m_primary ? c.textHint : c.textSecondary)));
    p.drawText(rect(), Qt::AlignCenter, m_label);
}

MonthGrid::MonthGrid(QWidget* parent) : QWidget(parent)
{
    // Without tracking, Qt sends move events only while a button is held, and the cursor could not
    // change on plain hovering.
    setMouseTracking(true);
}

qreal MonthGrid::gridBottom(int rows)
{
    return gridTop() + rows * kCell;
}

int MonthGrid::rows() const
{
    return int(RangePicker::monthGrid(month()).size() / 7);
}

// By default months can be stepped without limit; DatePicker narrows this to its own first and
// last day.
bool MonthGrid::canStep(int) const
{
    return true;
}

QRectF MonthGrid::cellRect(int index) const
{
    const qreal inner = width() - 2 * kInsetX;
    // Spreads the spare width between the 7 columns. At 316 px wide the inner width is 292, the
    // cells take 238, and each of the 6 gaps gets 9. In a narrower widget the gap stops at 0, so
    // cells never overlap but may run past the right edge.
    const qreal gap = std::max<qreal>(0, (inner - 7 * kCell) / 6);
    return QRectF(kInsetX + (index % 7) * (kCell + gap), gridTop() + (index / 7) * kCell, kCell, kCell);
}

QRectF MonthGrid::chevron(int months) const
{
    return months < 0 ? QRectF(kInsetX, kInsetTop, 26, 26) : QRectF(width() - kInsetX - 26, kInsetTop, 26, 26);
}

// Answers an empty rectangle when the day is not in the month shown.
QRectF MonthGrid::dayRect(QDate day) const
{
    const QList<std::optional<QDate>> grid = RangePicker::monthGrid(month());
    for (int i = 0; i < grid.size(); ++i)
        if (grid[i] && *grid[i] == day)
            return cellRect(i);
    return {};
}

void MonthGrid::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF prev = chevron(-1), next = chevron(+1);
    drawGlyph(p, prev, 0xE06E, 15, tokenColor(canStep(-1) ? c.textSecondary : c.textHint));
    drawGlyph(p, next, 0xE06F, 15, tokenColor(canStep(+1) ? c.textSecondary : c.textHint));
    p.setFont(sansFont(12.5, 600));
    p.setPen(tokenColor(c.text));
    const QDate m = month();
    p.drawText(QRectF(prev.right(), kInsetTop, next.left() - prev.right(), kHeaderH), Qt::AlignCenter,
               monthNames()[m.month() - 1] + QLatin1Char(' ') + QString::number(m.year()));
    const QFont dayFont = monoFont(10);
    p.setFont(dayFont);
    p.setPen(tokenColor(c.textHint));
    const QStringList initials = {"M", "T", "W", "T", "F", "S", "S"};
    const qreal ih = QFontMetricsF(dayFont).height();
    // The first seven cell indexes are the seven columns, so each initial lines up with the days
    // below it, blank cells included.
    for (int i = 0; i < 7; ++i)
        p.drawText(QRectF(cellRect(i).left(), kInsetTop + kHeaderH + 8, kCell, ih), Qt::AlignCenter, initials[i]);
    const QList<std::optional<QDate>> grid = RangePicker::monthGrid(m);
    for (int i = 0; i < grid.size(); ++i) {
        if (!grid[i])
            continue;
        const QRectF r = cellRect(i);
        const DayLook l = look(c, *grid[i]);
        // A default QColor is invalid, and look() uses that to say "no fill" or "no border"; a day
        // with neither gets only its number.
        if (l.fill.isValid() || l.border.isValid())
            fillRounded(p, r.adjusted(0.5, 0.5, -0.5, -0.5), 6, l.fill, l.border);
        p.setFont(monoFont(11.5, l.bold ? 700 : 400));
        p.setPen(l.number);
        p.drawText(r, Qt::AlignCenter, QString::number(grid[i]->day()));
    }
}

void MonthGrid::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    // Tests the same areas and conditions as mouseReleaseEvent, so the hand cursor appears just
    // where a click would do something. Keep the two in step.
    bool clickable = (canStep(-1) && chevron(-1).contains(pos)) || (canStep(+1) && chevron(+1).contains(pos));
    const QList<std::optional<QDate>> grid = RangePicker::monthGrid(month());
    for (int i = 0; i < grid.size() && !clickable; ++i)
        clickable = grid[i] && pickable(*grid[i]) && cellRect(i).contains(pos);
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void MonthGrid::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF pos = event->position();
    for (int months : {-1, +1})
        if (chevron(months).contains(pos)) {
            if (canStep(months))
                stepMonth(months);
            // A click on a chevron ends here even when the month cannot be stepped.
            return;
        }
    const QList<std::optional<QDate>> grid = RangePicker::monthGrid(month());
    for (int i = 0; i < grid.size(); ++i)
        if (grid[i] && cellRect(i).contains(pos)) {
            if (pickable(*grid[i]))
                dayTapped(*grid[i]);
            // Stops at the first hit, also because dayTapped may have changed the month and left
            // this grid out of date.
            return;
        }
}

// ---- range calendar -------------------------------------------------------------------------------

DateRangeCalendar::DateRangeCalendar(std::optional<DateRange> initial, QDateTime now, QTimeZone zone,
                                     std::function<void(DateRange)> onApply, std::function<void()> onCancel,
                                     QWidget* parent)
    : MonthGrid(parent), m_picker(initial, now.toTimeZone(zone).date(), zone), m_onApply(std::move(onApply))
{
    // Both buttons must exist before refresh() runs, as it labels and places them.
    m_cancel = new CalendarFooterButton(false, this);
    m_cancel->setLabel(QStringLiteral("Cancel"));
    m_cancel->setAction(std::move(onCancel));
    m_apply = new CalendarFooterButton(true, this);
    refresh();
}

QSize DateRangeCalendar::sizeHint() const
{
    // The height follows the number of weeks in the month shown: the grid, a 10 px gap, the 34 px
    // buttons and 12 px below. Stepping from a 5-week to a 6-week month makes the widget ask for
    // 34 px more.
    return QSize(320, int(gridBottom(rows()) + 10 + 34 + 12));
}

void DateRangeCalendar::stepMonth(int months)
{
    months < 0 ? m_picker.previousMonth() : m_picker.nextMonth();
    refresh();
}

MonthGrid::DayLook DateRangeCalendar::look(const VembaColors& c, QDate day) const
{
    DayLook l;
    // An endpoint wins over the other looks and returns early, so today's border is not drawn on
    // it. A day inside the range keeps that border along with its selection fill.
    if (m_picker.isEndpoint(day)) {
        l.fill = tokenColor(c.accent);
        l.number = tokenColor(c.onAccent);
        l.bold = true;
        return l;
    }
    if (m_picker.inRange(day)) {
        l.fill = tokenColor(c.selection);
        l.number = tokenColor(c.textSelected);
    }
    else {
        l.number = tokenColor(m_picker.pickable(day) ? c.textSecondary : c.textHint);
    }
    if (m_picker.isToday(day))
        l.border = tokenColor(c.borderStrong);
    return l;
}

void DateRangeCalendar::dayTapped(QDate day)
{
    if (m_picker.tap(day))
        refresh();
}

// Brings everything that depends on the picker up to date. It has to run after each change of the
// selection or month, and on a resize because the buttons are placed by hand rather than by a
// layout.
void DateRangeCalendar::refresh()
{
    m_apply->setLabel(m_picker.primaryLabel());
    // An empty function disables Apply while there is nothing to apply. The range is read when the
    // button is pressed, not when the action is set.
    m_apply->setAction(m_picker.canApply() ? std::function<void()>([this] {
        if (const auto r = m_picker.range(); r && m_onApply)
            m_onApply(*r);
    })
                                         : std::function<void()>());
    // The two buttons share the width equally, 8 px apart.
    const int footerTop = sizeHint().height() - 12 - 34;
    // At 320 px wide the inner width is 296 and each button 144: Cancel covers 12 to 156 and Apply
    // 164 to 308. An odd pixel goes into the gap, since Apply is placed from the right edge.
    const int inner = std::max(0, (width() > 0 ? width() : 320) - 24);
    const int half = (inner - 8) / 2;
    m_cancel->setGeometry(12, footerTop, half, 34);
    m_apply->setGeometry(12 + inner - half, footerTop, half, 34);
    updateGeometry();
    update();
}

void DateRangeCalendar::resizeEvent(QResizeEvent*)
{
    refresh();
}

// ---- single day ------------------------------------------------------------------------------------

DatePicker::DatePicker(QDate first, QDate last, QDate selected, QDate today, std::function<void(QDate)> onPick,
                       QWidget* parent)
    : MonthGrid(parent), m_first(first), m_last(last), m_selected(selected), m_today(today),
      m_month(selected.year(), selected.month(), 1), m_onPick(std::move(onPick))
{
    // A plain QWidget takes no keyboard focus, and without it the arrow keys would not reach
    // keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
}

QSize DatePicker::sizeHint() const
{
    // Room for six weeks whatever the month, so the dialog keeps its height.
    return QSize(316, int(gridBottom(6) + 8));
}

bool DatePicker::canStep(int months) const
{
    const QDate target = m_month.addMonths(months);
    // m_month is the first of its month, so a step back is allowed only if days before it are
    // still at or after m_first. With m_first on 10 March, April can step back (1 April is later)
    // but March cannot (1 March is not). A step forward needs the first of the next month to be no
    // later than m_last.
    return months < 0 ? target.addMonths(1) > m_first : target <= m_last;
}

void DatePicker::stepMonth(int months)
{
    m_month = m_month.addMonths(months);
    update();
}

// The one way the selection changes, by mouse or by key. A day that is not pickable changes
// nothing and reports nothing. Otherwise the month follows the day, and the callback runs last,
// when the new state is already in place.
bool DatePicker::select(QDate day)
{
    if (!pickable(day))
        return false;
    m_selected = day;
    m_month = QDate(day.year(), day.month(), 1);
    update();
    if (m_onPick)
        m_onPick(day);
    return true;
}

MonthGrid::DayLook DatePicker::look(const VembaColors& c, QDate day) const
{
    DayLook l;
    if (day == m_selected) {
        l.fill = tokenColor(c.accent);
        l.number = tokenColor(c.onAccent);
        l.bold = true;
        return l;
    }
    l.number = tokenColor(pickable(day) ? c.text : c.textHint);
    if (day == m_today)
        l.border = tokenColor(c.borderStrong);
    return l;
}

void DatePicker::dayTapped(QDate day)
{
    select(day);
}

void DatePicker::keyPressEvent(QKeyEvent* event)
{
    int step = 0;
    switch (event->key()) {
    case Qt::Key_Left: step = -1; break;
    case Qt::Key_Right: step = 1; break;
    case Qt::Key_Up: step = -7; break;
    case Qt::Key_Down: step = 7; break;
    default: QWidget::keyPressEvent(event); return;
    }
    // Each arrow press picks a day at once and runs the callback. Up from 3 March 2025 lands on 24
    // February and turns the page; a step onto an unpickable day leaves the selection alone, and
    // the key still counts as handled.
    select(m_selected.addDays(step));
    event->accept();
}

// ---- the sheet ------------------------------------------------------------------------------------

namespace {

// One line of the sheet: an optional glyph and its label; the whole row is the target.
class SheetRow : public Hoverable {
  public:
    SheetRow(const QString& label, char32_t icon, bool muted, std::function<void()> onTap, QWidget* parent)
        : Hoverable(parent), m_label(label), m_icon(icon), m_muted(muted)
    {
        setOnTap(std::move(onTap));
        setFixedHeight(int(std::ceil(10 + QFontMetricsF(sansFont(12.5)).height() + 10)));
    }
    const QString& label() const { return m_label; }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        qreal x = 14;
        // An icon of 0 means no glyph: the label then starts at 14 instead of 38.
        if (m_icon) {
            drawGlyph(p, QRectF(x, height() / 2.0 - 7, 14, 14), m_icon, 14,
                      tokenColor(m_muted ? c.textMuted : c.accentMuted));
            x += 14 + 10;
        }
        p.setFont(sansFont(12.5));
        p.setPen(tokenColor(m_muted ? c.textMuted : c.text));
        p.drawText(QRectF(x, 0, width() - x - 14, height()), Qt::AlignVCenter | Qt::AlignLeft, m_label);
    }

  private:
    QString m_label;
    char32_t m_icon;
    bool m_muted;
};

class Line : public QWidget {
  public:
    explicit Line(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), tokenColor(colorsOf(this).border));
    }
};

class Tip : public QWidget {
  public:
    explicit Tip(QWidget* parent) : QWidget(parent)
    {
        // Reserves two lines of text with 4 px above and 12 below, the same 16 px that paintEvent
        // takes off the height. A longer tip needs more room here.
        setFixedHeight(int(std::ceil(4 + 2 * QFontMetricsF(monoFont(9.5)).height() + 12)));
    }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(monoFont(9.5));
        p.setPen(tokenColor(colorsOf(this).textHint));
        p.drawText(QRectF(14, 4, width() - 28, height() - 16), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                   QStringLiteral("Tip: type dates in search, like \u201clast week\u201d, \u201cbefore 2025\u201d, "
                                  "\u201cJune 20\u201d."));
    }
};

} // namespace

// Pairs of the label shown and the phrase handed to parseTemporal, so a new phrase must be one
// that the parser understands.
const QList<QPair<QString, QString>>& DateFilterSheet::presets()
{
    static const QList<QPair<QString, QString>> table = {
        {QStringLiteral("Today"), QStringLiteral("today")},
        {QStringLiteral("This week"), QStringLiteral("this week")},
        {QStringLiteral("Last 30 days"), QStringLiteral("last 30 days")},
        {QStringLiteral("This year"), QStringLiteral("this year")},
    };
    return table;
}

DateFilterSheet::DateFilterSheet(std::optional<DateRange> initial, QDateTime now, Pick onPick,
                                 std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), m_initial(initial), m_now(std::move(now)), m_onPick(std::move(onPick)),
      m_onClose(std::move(onClose))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    // The header widget holds only the close button; the icon and title beneath it are painted by
    // the sheet's own paintEvent.
    auto* header = new QWidget(this);
    header->setFixedHeight(12 + 26 + 12);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 12, 10, 12);
    row->addStretch(1);
    row->addWidget(makeGhostIconButton(
        0xE1B2,
        [this] {
            if (m_onClose)
                m_onClose();
        },
        26, 15, QString(), true, header));
    column->addWidget(header);
    column->addWidget(new Line(this));
    rebuild();
}

void DateFilterSheet::showCustom(bool custom)
{
    m_custom = custom;
    rebuild();
}

// Replaces everything below the header line with the view that m_custom selects. The constructor
// must have installed the column layout first. The calendar is made anew from m_initial each time,
// so days tapped before a Cancel are forgotten.
void DateFilterSheet::rebuild()
{
    auto* column = static_cast<QVBoxLayout*>(layout());
    if (m_content) {
        column->removeWidget(m_content);
        m_content->hide();
        // The switch is often started by a tap on a child of this very content, so deleting it at
        // once would destroy a widget whose handler is still running. deleteLater waits for the
        // event loop, and hide() keeps the old view from showing until then.
        m_content->deleteLater();
    }
    // These pointers refer to children of the old content and must not outlive it.
    m_rows.clear();
    m_calendar = nullptr;
    m_content = new QWidget(this);
    auto* l = new QVBoxLayout(m_content);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    if (m_custom) {
        m_calendar = new DateRangeCalendar(
            m_initial, m_now, m_now.timeZone(),
            [this](DateRange r) {
                if (m_onPick)
                    m_onPick(r, std::nullopt);
            },
            [this] { showCustom(false); }, m_content);
        l->addWidget(m_calendar);
    }
    else {
        for (const auto& [label, phrase] : presets()) {
            auto* r = new SheetRow(
                label, 0, false,
                [this, label = label, phrase = phrase] {
                    // The ranges are the date-phrase parser's, so a preset and the same
                    // words typed in the search agree.
                    const TemporalParse parsed = parseTemporal(phrase, m_now);
                    // A preset passes its label with the range, a custom range passes no label,
                    // and clearing passes neither. Presets are worked out from m_now, the time
                    // given to the sheet when it was made.
                    if (m_onPick)
                        m_onPick(parsed.range, label);
                },
                m_content);
            m_rows << r;
            l->addWidget(r);
        }
        auto* custom = new SheetRow(
            QStringLiteral("Custom range\u2026"), 0xE2BD, false, [this] { showCustom(true); }, m_content);
        m_rows << custom;
        l->addWidget(custom);
        l->addWidget(new Line(m_content));
        auto* clear = new SheetRow(
            QStringLiteral("Clear date filter"), 0xE1B2, true,
            [this] {
                if (m_onPick)
                    m_onPick(std::nullopt, std::nullopt);
            },
            m_content);
        m_rows << clear;
        l->addWidget(clear);
        l->addWidget(new Tip(m_content));
    }
    column->addWidget(m_content);
    // A child created while its parent is already on screen starts hidden.
    m_content->show();
    // The host centres the sheet again at its new size.
    updateGeometry();
    update();
}

QSize DateFilterSheet::sizeHint() const
{
    // The 1 px margins at top and bottom, the header of 12 + 26 + 12 and the line under it; these
    // repeat the constructor's numbers and must change with them.
    int h = 2 + 50 + 1;
    if (m_content)
        h += m_content->sizeHint().height();
    return QSize(320, h);
}

void DateFilterSheet::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fillRounded(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, tokenColor(c.surface), tokenColor(c.border));
    drawGlyph(p, QRectF(15, 12 + 13 - 7.5, 15, 15), 0xE063, 15, tokenColor(c.accent));
    p.setFont(sansFont(13, 600));
    p.setPen(tokenColor(c.text));
    p.drawText(QRectF(15 + 15 + 8, 12, width() - 100, 26), Qt::AlignVCenter | Qt::AlignLeft,
               m_custom ? QStringLiteral("Custom range") : QStringLiteral("Filter by date"));
}

} // namespace vemba
