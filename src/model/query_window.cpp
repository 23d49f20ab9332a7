/*
 * Narrows a list of items to those that match a query and hands the result out in growing pages.
 * The free filter does all the matching and sorting, while the window holds the query, the bounds
 * and the limit, and runs the filter over its source on each read.
 */
#include "model/query_window.h"

#include "core/ecma_regex.h"

#include <algorithm>

namespace vemba {

namespace {

const EcmaRegex& tagTermPattern()
{
    static const EcmaRegex re(QStringLiteral("tag:(\\S+)"));
    return re;
}

const EcmaRegex& whiteSpaceRun()
{
    static const EcmaRegex re(QStringLiteral("\\s+"));
    return re;
}

QString searchableText(const Vemba& item)
{
    QStringList parts = {item.content.value_or(QString()), item.title.value_or(QString()),
                         item.preview.value_or(QString()), item.filename.value_or(QString()),
                         item.note.value_or(QString())};
    parts << item.allTags();
    // The space between the fields keeps a word from matching across the end of one and the start
    // of the next.
    return parts.join(QLatin1Char(' ')).toLower();
}

// `term` must come in lower case, since only the tag is lowered here.
bool hasTagContaining(const Vemba& item, const QString& term)
{
    const QStringList tags = item.allTags();
    return std::any_of(tags.begin(), tags.end(), [&](const QString& t) { return t.toLower().contains(term); });
}

} // namespace

QList<Vemba> filterVembas(const QList<Vemba>& items, const QString& query, Scope scope, std::optional<qint64> from,
                          std::optional<qint64> to, SortMode sort)
{
    QList<Vemba> out;
    out.reserve(items.size());
    for (const Vemba& v : items) {
        if (scope == Scope::vault && !v.promoted)
            continue;
        if (from && v.createdAt < *from)
            continue;
        if (to && v.createdAt >= *to)
            continue;
        out << v;
    }

    const QString text = query.trimmed().toLower();
    if (!text.isEmpty()) {
        // Each term must hit some tag: "tag:wo tag:inv" keeps an item tagged Work and invoice. A
        // "tag:" with nothing attached is no term and stays among the words below.
        for (const QRegularExpressionMatch& m : tagTermPattern().matchAll(text)) {
            const QString term = m.captured(1);
            out.removeIf([&](const Vemba& v) { return !hasTagContaining(v, term); });
        }
        const QString rest = tagTermPattern().replaceAll(text, QStringLiteral(" ")).trimmed();
        if (!rest.isEmpty()) {
            QStringList words = whiteSpaceRun().split(rest);
            words.removeAll(QString());
            out.removeIf([&](const Vemba& v) {
                const QString hay = searchableText(v);
                return !std::all_of(words.begin(), words.end(), [&](const QString& w) { return hay.contains(w); });
            });
        }
    }

    // Relevance sorts as newest does. Items with equal times keep their source order in both
    // directions.
    const bool oldestFirst = sort == SortMode::oldest;
    std::stable_sort(out.begin(), out.end(), [oldestFirst](const Vemba& a, const Vemba& b) {
        return oldestFirst ? a.createdAt < b.createdAt : a.createdAt > b.createdAt;
    });
    return out;
}

void QueryWindow::setQuery(const QString& query, Scope scope, std::optional<qint64> from, std::optional<qint64> to,
                           SortMode sort)
{
    m_query = query;
    m_scope = scope;
    m_from = from;
    m_to = to;
    m_sort = sort;
    // A new query starts at the first page again, whatever loadMore had added.
    m_limit = pageSize;
}

QList<Vemba> QueryWindow::matches() const
{
    // An empty source function reads as no items, because calling it would throw.
    return filterVembas(m_source ? m_source() : QList<Vemba>(), m_query, m_scope, m_from, m_to, m_sort);
}

QList<Vemba> QueryWindow::visible() const
{
    return matches().mid(0, m_limit);
}

int QueryWindow::matchCount() const
{
    return int(matches().size());
}

bool QueryWindow::hasMore() const
{
    return m_limit < matchCount();
}

QueryWindow::Page QueryWindow::page() const
{
    // With 120 matches and a limit of 50 this gives 50 items, a count of 120 and more to come.
    const QList<Vemba> all = matches();
    return Page{all.mid(0, m_limit), int(all.size()), m_limit < all.size()};
}

int QueryWindow::loadMore()
{
    m_limit += pageSize;
    return m_limit;
}

} // namespace vemba
