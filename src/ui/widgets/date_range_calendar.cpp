#include "ui/widgets/date_range_calendar.h"

#include "search/temporal_parser.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace vemba {

// ---- picking rules ------------------------------------------------------------------------------

RangePicker::RangePicker(std::optional<DateRange> initial, QDate today, QTimeZone zone)
    : m_today(today), m_zone(std::move(zone))
{
    if (initial) {
        if (initial->from)
            m_start = QDateTime::fromSecsSinceEpoch(*initial->from, m_zone).date();
        m_end = QDateTime::fromSecsSinceEpoch(initial->to - 1, m_zone).date();
        if (m_start && m_end && *m_end < *m_start)
            m_end = m_start;
    }
    const QDate shown = m_start ? *m_start : (m_end ? *m_end : today);
    m_month = QDate(shown.year(), shown.month(), 1);
}

bool RangePicker::tap(QDate day)
{
    if (!pickable(day))
        return false;
    if (!m_start || (m_start && m_end)) {
        m_start = day;
        m_end.reset();
    }
    else if (day < *m_start) {
        m_end = m_start;
        m_start = day;
    }
    else {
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
    const qint64 to = QDateTime(last.addDays(1), QTime(0, 0), m_zone).toSecsSinceEpoch();
    return DateRange{from, to};
}

QList<std::optional<QDate>> RangePicker::monthGrid(QDate firstOfMonth)
{
    QList<std::optional<QDate>> cells;
    for (int i = 1; i < firstOfMonth.dayOfWeek(); ++i)
        cells << std::nullopt;
    for (int d = 0; d < firstOfMonth.daysInMonth(); ++d)
        cells << firstOfMonth.addDays(d);
    while (cells.size() % 7 != 0)
        cells << std::nullopt;
    return cells;
}

// ---- calendar -------------------------------------------------------------------------------------

namespace {

constexpr qreal kCell = 34;
constexpr qreal kHeaderH = 26;

GhostButton* footerButton(const QString& label, bool primary, std::function<void()> onTap, QWidget* parent)
{
    GhostButtonSpec spec;
    spec.label = label;
    spec.height = 34;
    spec.fontSize = 11.5;
    spec.style = primary ? GhostStyle::filled : GhostStyle::ghost;
    return new GhostButton(spec, std::move(onTap), parent);
}

const QStringList& monthNames()
{
    static const QStringList names = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};
    return names;
}

} // namespace

DateRangeCalendar::DateRangeCalendar(std::optional<DateRange> initial, QDateTime now, QTimeZone zone,
                                     std::function<void(DateRange)> onApply, std::function<void()> onCancel,
                                     QWidget* parent)
    : QWidget(parent), m_picker(initial, now.toTimeZone(zone).date(), zone), m_onApply(std::move(onApply))
{
    setMouseTracking(true);
    m_cancel = footerButton(QStringLiteral("Cancel"), false, std::move(onCancel), this);
    m_apply = footerButton(QString(), true, {}, this);
    refresh();
}

int DateRangeCalendar::rows() const
{
    return int(RangePicker::monthGrid(m_picker.month()).size() / 7);
}

QSize DateRangeCalendar::sizeHint() const
{
    const int h = int(10 + kHeaderH + 8 + QFontMetricsF(monoFont(10)).height() + 4 + rows() * kCell + 10 + 34 + 12);
    return QSize(320, h);
}

QRectF DateRangeCalendar::cellRect(int index) const
{
    const qreal inner = width() - 24;
    const qreal gap = std::max<qreal>(0, (inner - 7 * kCell) / 6);
    const qreal top = 10 + kHeaderH + 8 + QFontMetricsF(monoFont(10)).height() + 4;
    return QRectF(12 + (index % 7) * (kCell + gap), top + (index / 7) * kCell, kCell, kCell);
}

QRectF DateRangeCalendar::dayRect(QDate day) const
{
    const QList<std::optional<QDate>> grid = RangePicker::monthGrid(m_picker.month());
    for (int i = 0; i < grid.size(); ++i)
        if (grid[i] && *grid[i] == day)
            return cellRect(i);
    return {};
}

void DateRangeCalendar::refresh()
{
    GhostButtonSpec spec = m_apply->spec();
    spec.label = m_picker.primaryLabel();
    m_apply->setSpec(spec);
    m_apply->setOnPressed(m_picker.canApply() ? std::function<void()>([this] {
        if (const auto r = m_picker.range(); r && m_onApply)
            m_onApply(*r);
    })
                                              : std::function<void()>());
    const int footerTop = int(sizeHint().height() - 12 - 34);
    const int inner = std::max(0, (width() > 0 ? width() : 320) - 24);
    const int half = (inner - 8) / 2;
    m_cancel->setGeometry(12, footerTop, half, 34);
    m_apply->setGeometry(12 + half + 8, footerTop, inner - half - 8, 34);
    updateGeometry();
    update();
}

void DateRangeCalendar::resizeEvent(QResizeEvent*)
{
    refresh();
}

void DateRangeCalendar::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Month header with its two chevrons.
    const QRectF prev(12, 10, 26, 26), next(width() - 12 - 26, 10, 26, 26);
    drawGlyph(p, prev, 0xE06E, 15, tokenColor(c.textSecondary));
    drawGlyph(p, next, 0xE06F, 15, tokenColor(c.textSecondary));
    p.setFont(sansFont(12.5, 600));
    p.setPen(tokenColor(c.text));
    const QDate m = m_picker.month();
    p.drawText(QRectF(prev.right(), 10, next.left() - prev.right(), 26), Qt::AlignCenter,
               monthNames()[m.month() - 1] + QLatin1Char(' ') + QString::number(m.year()));
    // Weekday initials.
    const QFont dayFont = monoFont(10);
    p.setFont(dayFont);
    p.setPen(tokenColor(c.textHint));
    const QStringList initials = {"M", "T", "W", "T", "F", "S", "S"};
    const qreal ih = QFontMetricsF(dayFont).height();
    for (int i = 0; i < 7; ++i) {
        const QRectF cell = cellRect(i);
        p.drawText(QRectF(cell.left(), 10 + kHeaderH + 8, kCell, ih), Qt::AlignCenter, initials[i]);
    }
    const QList<std::optional<QDate>> grid = RangePicker::monthGrid(m);
    for (int i = 0; i < grid.size(); ++i) {
        if (!grid[i])
            continue;
        const QDate day = *grid[i];
        const QRectF r = cellRect(i);
        const bool endpoint = m_picker.isEndpoint(day);
        QColor fill, number;
        if (endpoint) {
            fill = tokenColor(c.accent);
            number = tokenColor(c.onAccent);
        }
        else if (m_picker.inRange(day)) {
            fill = tokenColor(c.selection);
            number = tokenColor(c.textSelected);
        }
        else {
            number = tokenColor(m_picker.pickable(day) ? c.textSecondary : c.textHint);
        }
        const QColor border = (!endpoint && m_picker.isToday(day)) ? tokenColor(c.borderStrong) : QColor();
        if (fill.isValid() || border.isValid())
            fillRounded(p, r.adjusted(0.5, 0.5, -0.5, -0.5), 6, fill, border);
        p.setFont(monoFont(11.5, endpoint ? 700 : 400));
        p.setPen(number);
        p.drawText(r, Qt::AlignCenter, QString::number(day.day()));
    }
}

void DateRangeCalendar::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    bool clickable = QRectF(12, 10, 26, 26).contains(pos) || QRectF(width() - 38, 10, 26, 26).contains(pos);
    const QList<std::optional<QDate>> grid = RangePicker::monthGrid(m_picker.month());
    for (int i = 0; i < grid.size() && !clickable; ++i)
        clickable = grid[i] && m_picker.pickable(*grid[i]) && cellRect(i).contains(pos);
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void DateRangeCalendar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF pos = event->position();
    if (QRectF(12, 10, 26, 26).contains(pos)) {
        m_picker.previousMonth();
        refresh();
        return;
    }
    if (QRectF(width() - 38, 10, 26, 26).contains(pos)) {
        m_picker.nextMonth();
        refresh();
        return;
    }
    const QList<std::optional<QDate>> grid = RangePicker::monthGrid(m_picker.month());
    for (int i = 0; i < grid.size(); ++i)
        if (grid[i] && cellRect(i).contains(pos)) {
            if (m_picker.tap(*grid[i]))
                refresh();
            return;
        }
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

void DateFilterSheet::rebuild()
{
    auto* column = static_cast<QVBoxLayout*>(layout());
    if (m_content) {
        column->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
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
    m_content->show();
    // The host centres the sheet again at its new size.
    updateGeometry();
    update();
}

QSize DateFilterSheet::sizeHint() const
{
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
