#include "search/result_grouping.h"

#include <QHash>

namespace vemba {

namespace {

// Text copied on several devices or with stray blanks around it is still one text.
OptString groupingKey(const Vemba& v)
{
    // A text cut short for a list cannot be told apart from another by its start: it
    // stands alone.
    if (v.kind != Kind::string || v.blobKey || !v.content || v.contentCut)
        return std::nullopt;
    const QString key = v.content->trimmed();
    if (key.isEmpty())
        return std::nullopt;
    return key;
}

} // namespace

QStringList GroupedVemba::dupDevices() const
{
    QStringList out;
    out.reserve(dups.size());
    for (const Vemba& d : dups)
        out << d.device.value_or(QString());
    return out;
}

QList<GroupedVemba> collapseDuplicates(const QList<Vemba>& items)
{
    QList<GroupedVemba> rows;
    QHash<QString, qsizetype> rowOfKey;
    for (const Vemba& v : items) {
        const OptString key = groupingKey(v);
        const auto found = key ? rowOfKey.constFind(*key) : rowOfKey.constEnd();
        if (!key || found == rowOfKey.constEnd()) {
            if (key)
                rowOfKey.insert(*key, rows.size());
            rows.append(GroupedVemba{v, {}});
            continue;
        }
        GroupedVemba& row = rows[*found];
        if (!v.promoted || row.item.promoted) {
            row.dups.append(v);
        }
        else {
            // The kept copy is the one the user sees, so it fronts the row.
            row.dups.append(row.item);
            row.item = v;
        }
    }
    return rows;
}

} // namespace vemba
