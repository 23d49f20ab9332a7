/*
 * Folds the field's text, tags, date filter, scope and sort into one query and hands it to the
 * send hook. The control methods follow one path: change a member, put the cursor on top, then
 * call apply, which composes and sends at once. Typing reaches the same apply through a timer that
 * restarts with each change. apply also stores the date parse it composed with, so effectiveRange
 * and clearDateFilter speak of the last applied text, not of keys typed since.
 */
#include "ui/popup/logic/query_composer.h"

#include "core/ecma_regex.h"

namespace vemba::popup {

// Matches whole words in any letter case. When newest wins, a word of the other kind stays behind
// as a search term: "oldest latest notes" sorts by newest and still searches for oldest and notes.
OrderedText applyOrderWords(const QString& text, SortMode sort)
{
    static const EcmaRegex newest(QStringLiteral("\\b(latest|newest|most recent)\\b"), EcmaRegex::IgnoreCase);
    static const EcmaRegex oldest(QStringLiteral("\\b(oldest|earliest)\\b"), EcmaRegex::IgnoreCase);
    // Only the ends are trimmed: "oldest latest notes" keeps its inner blanks.
    if (newest.test(text))
        return {newest.replaceAll(text, QStringLiteral(" ")).trimmed(), SortMode::newest};
    if (oldest.test(text))
        return {oldest.replaceAll(text, QStringLiteral(" ")).trimmed(), SortMode::oldest};
    return {text, sort};
}

QueryComposer::QueryComposer(SearchField& field, Scheduler& scheduler, const Clock& clock, QTimeZone zone, Hooks hooks)
    : m_field(field), m_scheduler(scheduler), m_clock(clock), m_zone(std::move(zone)), m_hooks(std::move(hooks))
{
}

QueryComposer::~QueryComposer()
{
    // The timer's callback captures this, so it must not outlive the composer.
    cancelDebounce();
}

void QueryComposer::run(const std::function<void()>& hook) const
{
    if (hook)
        hook();
}

void QueryComposer::searchChanged()
{
    cancelDebounce();
    m_debounce = m_scheduler.singleShot(kDebounceMs, [this] {
        // The id is dropped before the hooks run; dropped afterwards, it would also forget a timer
        // that a hook had just started.
        m_debounce.reset();
        debounceDue();
    });
    if (m_hooks.ahead)
        m_hooks.ahead(compose().first);
}

void QueryComposer::debounceDue()
{
    run(m_hooks.cursorToTop);
    apply();
}

bool QueryComposer::flushDebounce()
{
    if (!debouncePending())
        return false;
    // Cancelled first, or the timer would later send the same query again.
    cancelDebounce();
    debounceDue();
    return true;
}

void QueryComposer::cancelDebounce()
{
    if (m_debounce)
        m_scheduler.cancel(*m_debounce);
    m_debounce.reset();
}

bool QueryComposer::debouncePending() const
{
    return m_debounce && m_scheduler.isActive(*m_debounce);
}

std::optional<DateRange> QueryComposer::effectiveRange() const
{
    if (m_dateFilter)
        return m_dateFilter;
    if (m_temporal && m_temporal->hasRange())
        return m_temporal->range;
    return std::nullopt;
}

ComposedQuery QueryComposer::apply()
{
    run(m_hooks.applying);
    auto [query, temporal] = compose();
    // Stored before send, so a receiver that asks for the effective range gets the one belonging
    // to this query.
    m_temporal = std::move(temporal);
    if (m_hooks.send)
        m_hooks.send(query);
    return query;
}

std::pair<ComposedQuery, TemporalParse> QueryComposer::compose() const
{
    QString s = m_field.text().trimmed();
    TemporalParse temporal = parseTemporal(s, QDateTime::fromMSecsSinceEpoch(m_clock.nowMs(), m_zone));
    // With an explicit filter the typed phrase stays in the text and the filter alone
    // sets the range.
    if (!m_dateFilter && temporal.hasRange())
        s = temporal.rest;
    const OrderedText ordered = applyOrderWords(s, m_sort);

    // With tags work and home and the text "newest invoice" the result is "tag:work tag:home
    // invoice", sorted by newest.
    QStringList terms;
    for (const QString& tag : m_activeTags)
        terms << QStringLiteral("tag:") + tag;
    if (!ordered.text.isEmpty())
        terms << ordered.text;

    const std::optional<DateRange> range = m_dateFilter ? m_dateFilter : temporal.range;
    return {ComposedQuery{terms.join(QLatin1Char(' ')), m_scope, range, ordered.sort}, std::move(temporal)};
}

void QueryComposer::toggleTag(const QString& tag)
{
    if (!m_activeTags.removeOne(tag))
        m_activeTags.append(tag);
    run(m_hooks.cursorToTop);
    apply();
}

void QueryComposer::clearTags()
{
    m_activeTags.clear();
    run(m_hooks.cursorToTop);
    apply();
}

void QueryComposer::cycleSort()
{
    // An order word in the text overrides m_sort in compose, so with "oldest" typed the cycle
    // moves on while the sent sort stays oldest.
    m_sort = m_sort == SortMode::relevance ? SortMode::newest
             : m_sort == SortMode::newest  ? SortMode::oldest
                                           : SortMode::relevance;
    run(m_hooks.cursorToTop);
    apply();
}

void QueryComposer::setScope(Scope scope)
{
    m_scope = scope;
    run(m_hooks.cursorToTop);
    apply();
    run(m_hooks.collectionsChanged);
}

void QueryComposer::pickDateFilter(std::optional<DateRange> range, std::optional<QString> label)
{
    m_dateFilter = range;
    m_dateFilterLabel = label;
    run(m_hooks.cursorToTop);
    apply();
    run(m_hooks.collectionsChanged);
}

void QueryComposer::clearDateFilter()
{
    // With both a filter and a typed phrase, the first clear drops the filter and apply lets the
    // phrase's range take over; a second clear then takes the phrase out of the text.
    if (m_dateFilter) {
        m_dateFilter.reset();
        m_dateFilterLabel.reset();
    }
    else if (m_temporal && m_temporal->hasRange()) {
        m_field.setText(m_temporal->rest);
    }
    run(m_hooks.cursorToTop);
    apply();
    run(m_hooks.collectionsChanged);
}

bool QueryComposer::searching() const
{
    return !m_field.text().trimmed().isEmpty() || !m_activeTags.isEmpty() || effectiveRange().has_value();
}

bool QueryComposer::dirty() const
{
    // The untrimmed text is tested too: a field of blanks alone is not a search, yet reset must
    // still empty it.
    return searching() || m_scope != Scope::all || m_sort != SortMode::relevance || !m_field.text().isEmpty();
}

bool QueryComposer::reset()
{
    // Text emptied within the typing pause leaves nothing to reset, yet the query it
    // waits to send must go now: cancelled, it left the list on the earlier text's
    // matches under an empty field, summon after summon.
    const bool waiting = debouncePending();
    cancelDebounce();
    if (!dirty()) {
        if (waiting)
            apply();
        return false;
    }
    m_field.setText(QString());
    m_activeTags.clear();
    m_dateFilter.reset();
    m_dateFilterLabel.reset();
    m_temporal.reset();
    m_scope = Scope::all;
    m_sort = SortMode::relevance;
    run(m_hooks.cursorToTop);
    apply();
    run(m_hooks.collectionsChanged);
    return true;
}

} // namespace vemba::popup
