#pragma once

#include "model/query_types.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QTimeZone>
#include <QWidget>
#include <functional>
#include <optional>

namespace vemba {

class GhostButton;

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

// The month-grid picker of a custom date range.
class DateRangeCalendar : public QWidget {
  public:
    DateRangeCalendar(std::optional<DateRange> initial, QDateTime now, QTimeZone zone,
                      std::function<void(DateRange)> onApply, std::function<void()> onCancel,
                      QWidget* parent = nullptr);
    RangePicker& picker() { return m_picker; }
    // The cell of `day` in this widget's coordinates, or an empty rectangle.
    QRectF dayRect(QDate day) const;
    GhostButton* applyButton() const { return m_apply; }
    QSize sizeHint() const override;
    // Draws the picker's state again (after taps made through picker()).
    void refresh();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QRectF cellRect(int index) const;
    int rows() const;

    RangePicker m_picker;
    std::function<void(DateRange)> m_onApply;
    GhostButton* m_cancel;
    GhostButton* m_apply;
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
