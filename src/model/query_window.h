#pragma once

#include "model/query_types.h"
#include "model/vemba.h"

#include <QList>
#include <functional>
#include <optional>

namespace vemba {

// The plain filter of in-memory repositories: scope, date range, "tag:" terms and
// words (substring matches over the item's texts and display tags), newest first
// unless the order is oldest.
QList<Vemba> filterVembas(const QList<Vemba>& items, const QString& query, Scope scope, std::optional<qint64> from,
                          std::optional<qint64> to, SortMode sort);

// Paging over a repository's current items. Nothing is cached: every read filters the
// source afresh, so a change to the repository's list shows at the next read.
class QueryWindow {
  public:
    static constexpr int pageSize = 50;
    using Source = std::function<QList<Vemba>()>;

    explicit QueryWindow(Source source) : m_source(std::move(source)) {}

    void setQuery(const QString& query, Scope scope, std::optional<qint64> from, std::optional<qint64> to,
                  SortMode sort);
    QList<Vemba> visible() const;
    int matchCount() const;
    bool hasMore() const;

    // The three answers of one read, from one pass of the filter.
    struct Page {
        QList<Vemba> visible;
        int matchCount = 0;
        bool hasMore = false;
    };
    Page page() const;
    // Raises the page by 50 (without an upper bound) and answers the new limit.
    int loadMore();

    const QString& query() const { return m_query; }
    Scope scope() const { return m_scope; }
    SortMode sort() const { return m_sort; }
    std::optional<qint64> from() const { return m_from; }
    std::optional<qint64> to() const { return m_to; }
    int limit() const { return m_limit; }

  private:
    QList<Vemba> matches() const;

    Source m_source;
    QString m_query;
    Scope m_scope = Scope::all;
    SortMode m_sort = SortMode::relevance;
    std::optional<qint64> m_from;
    std::optional<qint64> m_to;
    int m_limit = pageSize;
};

} // namespace vemba
