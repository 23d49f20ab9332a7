#pragma once

#include "model/query_types.h"
#include "theme/tokens.h"
#include "ui/widgets/controls.h"

#include <QDate>
#include <QDateTime>
#include <QColor>
#include <QList>
#include <QTimeZone>
#include <QWidget>
#include <functional>
#include <optional>

namespace vemba {


// The calendar's picking rules, without pixels: a range is its first and last local
// day, tapped in either order; a third tap starts a new range.
class RangePicker {
  public:
    RangePicker(std::optional<DateRange> initial, QDate today, QTimeZone zone);

    QDate month() const { return m_month; }
    void previousMonth() { m_month = m_month.addMonths(-1); }
    void nextMonth() { m_month = m_month.addMonths(1); }
    std::optional<QDate> start() const { return m_start; }
    std::optional<QDate> end() const { return m_end; }

    // Days after today cannot be picked: their taps are ignored (answers false).
    bool tap(QDate day);
    bool pickable(QDate day) const { return day <= m_today; }
    bool isEndpoint(QDate day) const;
    bool inRange(QDate day) const;
    bool isToday(QDate day) const { return day == m_today; }

    // "Pick a date", "Apply (1 day)" or "Apply"; enabled once a start is picked.
    QString primaryLabel() const;
    bool canApply() const { return m_start.has_value(); }
    // Local midnight of the start to local midnight after the last day.
    std::optional<DateRange> range() const;

    // The month's grid from Monday: blanks before the first day, the days, blanks to
    // fill the last week.
    static QList<std::optional<QDate>> monthGrid(QDate firstOfMonth);

  private:
    QDate m_today;
    QTimeZone m_zone;
    QDate m_month;
    std::optional<QDate> m_start;
    std::optional<QDate> m_end;
};

// The month grid both calendars draw: the month's name between two chevrons, the
// weekday initials from Monday and 34 px day cells spread across the width. What a
// day looks like and what a tap on it does is the subclass's.
class MonthGrid : public QWidget {
  public:
    struct DayLook {
        QColor fill;   // none: no fill
        QColor number;
        QColor border; // none: no border
        bool bold = false;
    };
    explicit MonthGrid(QWidget* parent = nullptr);
    // The cell of `day` in this widget's coordinates, or an empty rectangle.
    QRectF dayRect(QDate day) const;
    virtual QDate month() const = 0;

  protected:
    virtual bool canStep(int months) const;
    virtual void stepMonth(int months) = 0;
    virtual bool pickable(QDate day) const = 0;
    virtual DayLook look(const VembaColors& colors, QDate day) const = 0;
    virtual void dayTapped(QDate day) = 0;
    // The height down to the grid's last row when it has `rows` weeks.
    static qreal gridBottom(int rows);
    int rows() const;

    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QRectF cellRect(int index) const;
    QRectF chevron(int months) const;
};

// One of the custom range's two footer buttons: a bordered box sharing the width, the
// label centred in bold mono; the primary one is filled with the accent while enabled.
class CalendarFooterButton : public Hoverable {
  public:
    CalendarFooterButton(bool primary, QWidget* parent);
    const QString& label() const { return m_label; }
    void setLabel(const QString& label);
    // No action: disabled, the default cursor and the hint colour.
    void setAction(std::function<void()> action);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool m_primary;
    QString m_label;
};

// The month-grid picker of a custom date range.
class DateRangeCalendar : public MonthGrid {
  public:
    DateRangeCalendar(std::optional<DateRange> initial, QDateTime now, QTimeZone zone,
                      std::function<void(DateRange)> onApply, std::function<void()> onCancel,
                      QWidget* parent = nullptr);
    RangePicker& picker() { return m_picker; }
    QDate month() const override { return m_picker.month(); }
    CalendarFooterButton* applyButton() const { return m_apply; }
    CalendarFooterButton* cancelButton() const { return m_cancel; }
    QSize sizeHint() const override;
    // Draws the picker's state again (after taps made through picker()).
    void refresh();

  protected:
    void stepMonth(int months) override;
    bool pickable(QDate day) const override { return m_picker.pickable(day); }
    DayLook look(const VembaColors& colors, QDate day) const override;
    void dayTapped(QDate day) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    RangePicker m_picker;
    std::function<void(DateRange)> m_onApply;
    CalendarFooterButton* m_cancel;
    CalendarFooterButton* m_apply;
};

// A single day picked from a month grid, between a first and a last pickable day; the
// arrow keys move the day too (a week up and down).
class DatePicker : public MonthGrid {
  public:
    DatePicker(QDate first, QDate last, QDate selected, QDate today, std::function<void(QDate)> onPick,
               QWidget* parent = nullptr);
    QDate selected() const { return m_selected; }
    QDate month() const override { return m_month; }
    // Picks `day` when it lies within the range and shows its month.
    bool select(QDate day);
    QSize sizeHint() const override;
    // Never squeezed below six weeks: a host short of height scrolls instead of cutting off
    // the month's last rows.
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    bool canStep(int months) const override;
    void stepMonth(int months) override;
    bool pickable(QDate day) const override { return day >= m_first && day <= m_last; }
    DayLook look(const VembaColors& colors, QDate day) const override;
    void dayTapped(QDate day) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QDate m_first, m_last, m_selected, m_today, m_month;
    std::function<void(QDate)> m_onPick;
};

// The sheet of the date button: four presets, a custom range and clearing the filter.
class DateFilterSheet : public QWidget {
  public:
    using Pick = std::function<void(std::optional<DateRange>, std::optional<QString> label)>;
    DateFilterSheet(std::optional<DateRange> initial, QDateTime now, Pick onPick, std::function<void()> onClose,
                    QWidget* parent = nullptr);
    bool custom() const { return m_calendar != nullptr; }
    void showCustom(bool custom);
    DateRangeCalendar* calendar() const { return m_calendar; }
    // The tappable rows of the preset list, in order ("Today" … "Clear date filter").
    QList<QWidget*> rows() const { return m_rows; }
    QSize sizeHint() const override;

    // The presets: label shown and returned, and the date phrase it stands for.
    static const QList<QPair<QString, QString>>& presets();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void rebuild();
    std::optional<DateRange> m_initial;
    QDateTime m_now;
    Pick m_onPick;
    std::function<void()> m_onClose;
    QWidget* m_content = nullptr;
    DateRangeCalendar* m_calendar = nullptr;
    QList<QWidget*> m_rows;
    bool m_custom = false;
};

} // namespace vemba
