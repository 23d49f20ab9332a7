/*
 * Builds the reminder card: a calendar, hour and minute steppers, AM/PM buttons, the pending
 * reminders and a footer with a status line. The chosen time lives in m_choice; each control
 * changes it and then calls refresh(), which rebuilds the time row and the reminder list from the
 * current state and updates the footer. The current time comes from the host's clock function, and
 * results leave through the host's callbacks. The list changes only when the host calls
 * setScheduled().
 */
#include "ui/dialogs/remind_dialog.h"

#include "ui/dialogs/dialog_parts.h"
#include "ui/widgets/date_range_calendar.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace vemba {
namespace {

// A box with one value centred in it, as the steppers show their number.
class ValueBox : public Box {
  public:
    ValueBox(const QString& text, QWidget* parent)
        : Box({token(&VembaColors::card), token(&VembaColors::borderStrong), 8, 1}, parent), m_text(text)
    {
        // The height follows the font's metrics, with 16 pixels to spare, and the fixed width
        // keeps the steppers from shifting when the value goes from one digit to two.
        setFixedSize(58, int(QFontMetricsF(monoFont(22)).height()) + 16);
    }

  protected:
    void paintEvent(QPaintEvent* e) override
    {
        // The base class paints first so that the number lands on top of the card fill and
        // outline.
        Box::paintEvent(e);
        QPainter p(this);
        p.setFont(monoFont(22));
        p.setPen(tokenColor(colorsOf(this).text));
        p.drawText(rect(), Qt::AlignCenter, m_text);
    }

  private:
    QString m_text;
};

} // namespace

// m_choice is built by calling m_now, so m_now has to stay declared before m_choice in the class:
// members are initialised in declaration order, not in the order of this list. The host must
// supply a clock, since calling an empty std::function throws.
RemindDialog::RemindDialog(const QString& title, QList<Scheduled> scheduled, std::function<void(qint64)> onSet,
                           std::function<void(qint64)> onClear, std::function<void()> onClose,
                           std::function<qint64()> now, QTimeZone zone, QWidget* parent)
    : DialogCard(340, false, parent), m_scheduled(std::move(scheduled)), m_onSet(std::move(onSet)),
      m_onClear(std::move(onClear)), m_now(std::move(now)), m_zone(zone), m_choice(m_now(), zone)
{
    // The header gets a copy of onClose; the Close button further down takes the original by move,
    // so this has to come first.
    setHeader(new DialogHeader(0xE03A, &VembaColors::textSecondary, QStringLiteral("Remind me"), onClose));
    auto* body = new QWidget;
    auto* l = new QVBoxLayout(body);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    if (!title.isEmpty()) {
        m_showsTitle = true;
        auto* line = new LineText(title, sansFont(12), token(&VembaColors::textSecondary), body);
        auto* wrap = new QHBoxLayout;
        wrap->setContentsMargins(18, 12, 18, 0);
        wrap->addWidget(line);
        l->addLayout(wrap);
    }
    // One reading serves both ends of the calendar's range and its current day. The range is fixed
    // here, and refresh() does not touch the calendar.
    const qint64 t = m_now();
    m_calendar = new DatePicker(m_choice.firstDay(t), m_choice.lastDay(t), m_choice.day(), m_choice.firstDay(t),
                                [this](QDate day) {
                                    m_choice.setDay(day);
                                    refresh();
                                },
                                body);
    auto* calWrap = new QHBoxLayout;
    calWrap->setContentsMargins(12, 8, 12, 4);
    calWrap->addWidget(m_calendar);
    l->addLayout(calWrap);
    l->addWidget(new Divider(body));
    auto* time = new QWidget(body);
    m_timeHolder = new QVBoxLayout(time);
    m_timeHolder->setContentsMargins(16, 14, 16, 14);
    l->addWidget(time);
    auto* sched = new QWidget(body);
    m_scheduledHolder = new QVBoxLayout(sched);
    m_scheduledHolder->setContentsMargins(0, 0, 0, 0);
    m_scheduledHolder->setSpacing(0);
    l->addWidget(sched);
    l->addSpacing(14);
    setBody(body);

    auto* footer = new DialogFooter;
    m_status = new LineText(QString(), sansFont(11), token(&VembaColors::textSecondary), footer);
    m_status->setMinimumWidth(120);
    footer->addLeft(m_status);
    footer->addButton(makeDismissButton(QStringLiteral("Close"), std::move(onClose), footer));
    m_set = new PrimaryAction(
        0xE03A, QStringLiteral("Set"), [this] { set(); }, footer);
    footer->addButton(m_set);
    setFooter(footer);
    // Has to come last: it fills both holders and writes to m_status and m_set, which are null
    // until the lines above have run.
    refresh();
}

// Builds one column of up caret, value and down caret. The value is fixed when the column is
// built, so a step shows only because the tap handler calls refresh(), which builds a new column.
QWidget* RemindDialog::stepper(bool hour)
{
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    // The step is captured by value because the tap handler outlives this call. The glyph is 20
    // pixels, while the widget that takes the tap is 52 by 28.
    auto caret = [this, w](char32_t g, std::function<void()> step) {
        auto* b = new GlyphView(g, 20, token(&VembaColors::textSecondary), 0, w);
        b->setFixedSize(20 + 32, 20 + 8);
        b->setOnTap([this, step] {
            step();
            refresh();
        });
        return b;
    };
    l->addWidget(caret(0xE070, [this, hour] { hour ? m_choice.hourUp() : m_choice.minuteUp(); }), 0, Qt::AlignHCenter);
    // Hours are shown without padding and minutes with two digits, so 9:05 reads "9" and "05".
    const QString value = hour ? QString::number(m_choice.hour12())
                               : QStringLiteral("%1").arg(m_choice.minute(), 2, 10, QLatin1Char('0'));
    l->addWidget(new ValueBox(value, w), 0, Qt::AlignHCenter);
    l->addWidget(caret(0xE06D, [this, hour] { hour ? m_choice.hourDown() : m_choice.minuteDown(); }), 0,
                 Qt::AlignHCenter);
    return w;
}

QWidget* RemindDialog::ampmButton(bool pm)
{
    // The highlight is decided once, when the button is built; after a tap, refresh() builds both
    // buttons again.
    const bool current = m_choice.isPm() == pm;
    auto* b = new Box(current ? BoxLook{token(&VembaColors::accent, 0.16), token(&VembaColors::accent), 8, 1}
                              : BoxLook{token(&VembaColors::card), token(&VembaColors::borderStrong), 8, 1});
    b->setFixedWidth(46);
    auto* l = new QHBoxLayout(b);
    l->setContentsMargins(0, 8, 0, 8);
    l->addWidget(new LineText(pm ? QStringLiteral("PM") : QStringLiteral("AM"), sansFont(12),
                              current ? token(&VembaColors::accent) : token(&VembaColors::textSecondary), b),
                 0, Qt::AlignCenter);
    b->setOnTap([this, pm] {
        // Keeps the clock face and changes only the half of the day: 3 AM becomes 15, and 12 PM
        // becomes 0. Tapping the half already chosen changes nothing.
        m_choice.setPm(pm);
        refresh();
    });
    return b;
}

// Brings the time row, the reminder list and the footer in line with m_choice and m_scheduled.
// Code that changes the choice through choice() has to call this itself, or the widgets go on
// showing the old time.
void RemindDialog::refresh()
{
    clearLayout(m_timeHolder);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addStretch(1);
    row->addWidget(stepper(true));
    row->addSpacing(4);
    row->addWidget(new LineText(QStringLiteral(":"), monoFont(22), token(&VembaColors::text)), 0, Qt::AlignVCenter);
    row->addSpacing(4);
    row->addWidget(stepper(false));
    row->addSpacing(16);
    auto* ampm = new QVBoxLayout;
    ampm->setSpacing(6);
    ampm->addStretch(1);
    ampm->addWidget(ampmButton(false));
    ampm->addWidget(ampmButton(true));
    ampm->addStretch(1);
    row->addLayout(ampm);
    row->addStretch(1);
    m_timeHolder->addLayout(row);

    clearLayout(m_scheduledHolder);
    // With no reminders the divider and the caption are left out too, so the section takes no
    // room.
    if (!m_scheduled.isEmpty()) {
        m_scheduledHolder->addWidget(new Divider);
        auto* cap = new QHBoxLayout;
        cap->setContentsMargins(18, 10, 12, 2);
        cap->addWidget(new LineText(QStringLiteral("SCHEDULED"), monoFont(9, 400, 1.2), token(&VembaColors::textHint)));
        m_scheduledHolder->addLayout(cap);
        // One reading for the whole list, so that no two rows can disagree on "Today" and
        // "Tomorrow" around midnight.
        const qint64 now = m_now();
        for (int i = 0; i < m_scheduled.size(); ++i) {
            auto* line = new QHBoxLayout;
            line->setContentsMargins(18, 2, 8, 2);
            auto* text = new LineText(formatRemindAt(m_scheduled[i].remindAt, now, m_zone), sansFont(12),
                                      token(&VembaColors::text));
            // scheduledTexts() finds the rows by this name, so both strings have to change
            // together.
            text->setObjectName(QStringLiteral("scheduled"));
            line->addWidget(text, 1);
            auto* clear = new GlyphView(0xE1B2, 14, token(&VembaColors::textSecondary), 26);
            // Holds a position, not an id. It stays right because setScheduled() rebuilds the rows
            // whenever it replaces the list.
            clear->setOnTap([this, i] { clearAt(i); });
            line->addWidget(clear);
            m_scheduledHolder->addLayout(line);
        }
        m_scheduledHolder->addSpacing(6);
    }

    // The text, its colour and the Set button are all judged against the same instant, so they
    // can't contradict each other as the chosen time passes.
    const qint64 now = m_now();
    const bool future = m_choice.isFuture(now);
    m_status->setText(m_choice.status(now));
    m_status->setColor(future ? token(&VembaColors::textSecondary) : token(&VembaColors::textHint));
    m_set->setAllowed(future);
    refit();
}

QString RemindDialog::statusText() const
{
    return m_status->text();
}

QStringList RemindDialog::scheduledTexts() const
{
    QStringList out;
    for (const LineText* t : findChildren<LineText*>(QStringLiteral("scheduled")))
        if (!discarded(t))
            out << t->text();
    return out;
}

void RemindDialog::clearAt(int index)
{
    // Only reports the id. The row stays until the host answers with setScheduled(); an index out
    // of range or an empty callback does nothing.
    if (index >= 0 && index < m_scheduled.size() && m_onClear)
        m_onClear(m_scheduled[index].id);
}

void RemindDialog::setScheduled(QList<Scheduled> scheduled)
{
    m_scheduled = std::move(scheduled);
    refresh();
}

void RemindDialog::set()
{
    // Taken afresh: the status line may be a while old.
    if (!m_choice.isFuture(m_now()) || !m_onSet)
        return;
    // Hands over epoch milliseconds and leaves the dialog as it is; closing it or listing the new
    // reminder is up to the host.
    m_onSet(m_choice.resolvedMs());
}

} // namespace vemba
