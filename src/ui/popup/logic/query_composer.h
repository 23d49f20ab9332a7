#pragma once

#include "core/clock.h"
#include "core/scheduler.h"
#include "model/query_types.h"
#include "search/temporal_parser.h"
#include "ui/popup/logic/search_field.h"

#include <QStringList>
#include <QTimeZone>
#include <functional>
#include <optional>

namespace vemba::popup {

// One query as the repository receives it.
struct ComposedQuery {
    QString text;
    Scope scope = Scope::all;
    std::optional<DateRange> range;
    SortMode sort = SortMode::relevance;
    bool operator==(const ComposedQuery&) const = default;
};

// Order words in the free text ("newest invoice", "oldest notes") pick the sort of this
// query only and leave the text; newest wins when both kinds occur.
struct OrderedText {
    QString text;
    SortMode sort = SortMode::relevance;
    bool operator==(const OrderedText&) const = default;
};
OrderedText applyOrderWords(const QString& text, SortMode sort);

// Turns the search text, tag chips, date filter or date phrase, scope and sort into one
// repository query. Typing is debounced so that a burst of keys sends one query.
class QueryComposer {
  public:
    static constexpr qint64 kDebounceMs = 140;

    struct Hooks {
        // The repository's setQuery.
        std::function<void(const ComposedQuery&)> send;
        // Runs first in every application: it empties the multi-selection.
        std::function<void()> applying;
        // The debounce and every control that changes the query put the cursor on row 0.
        std::function<void()> cursorToTop;
        // Scope and date changes recount the collection tags.
        std::function<void()> collectionsChanged;
        // The query the running pause will send if nothing else changes, told at once.
        std::function<void(const ComposedQuery&)> ahead;
    };

    QueryComposer(SearchField& field, Scheduler& scheduler, const Clock& clock, QTimeZone zone, Hooks hooks);
    ~QueryComposer();
    QueryComposer(const QueryComposer&) = delete;
    QueryComposer& operator=(const QueryComposer&) = delete;

    // The field's text changed: the query runs kDebounceMs after the last change, with
    // the text the field holds then.
    void searchChanged();
    void cancelDebounce();
    bool debouncePending() const;
    // A pending debounce runs now, as if its time had come; answers whether one was
    // pending. Enter right after typing picks from the query that was typed.
    bool flushDebounce();

    // Composes the query from the current state and sends it.
    ComposedQuery apply();

    void toggleTag(const QString& tag);
    // The active-filter strip's "Clear": every tag filter goes, the date filter stays.
    void clearTags();
    void cycleSort();
    void setScope(Scope scope);
    // The date filter sheet's pick: a range with its label, or none to clear it.
    void pickDateFilter(std::optional<DateRange> range, std::optional<QString> label);
    // The date chip's clear: drops the explicit filter, or else removes the typed
    // date phrase from the field; the query runs at once.
    void clearDateFilter();
    // Back to the initial query state and one new query; nothing when already clean.
    // Answers whether it reset anything.
    bool reset();

    Scope scope() const { return m_scope; }
    SortMode sort() const { return m_sort; }
    const QStringList& activeTags() const { return m_activeTags; }
    const std::optional<DateRange>& dateFilter() const { return m_dateFilter; }
    const std::optional<QString>& dateFilterLabel() const { return m_dateFilterLabel; }
    const std::optional<TemporalParse>& temporal() const { return m_temporal; }
    // The explicit date filter, else the range of the typed date phrase.
    std::optional<DateRange> effectiveRange() const;
    // Text, a tag chip or a date range narrows the list.
    bool searching() const;
    // Anything differs from a fresh popup.
    bool dirty() const;

  private:
    void run(const std::function<void()>& hook) const;
    // The query the current state composes, with the date phrase read from the text.
    std::pair<ComposedQuery, TemporalParse> compose() const;
    void debounceDue();

    SearchField& m_field;
    Scheduler& m_scheduler;
    const Clock& m_clock;
    QTimeZone m_zone;
    Hooks m_hooks;

    Scope m_scope = Scope::all;
    SortMode m_sort = SortMode::relevance;
    QStringList m_activeTags;
    std::optional<DateRange> m_dateFilter;
    std::optional<QString> m_dateFilterLabel;
    std::optional<TemporalParse> m_temporal;
    std::optional<Scheduler::TimerId> m_debounce;
};

} // namespace vemba::popup
