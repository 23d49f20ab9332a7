#include "store/vemba_db.h"

#include "search/query_text.h"
#include "store/schema_sql.h"

#include <QCryptographicHash>

// The tag manager's operations over the whole store, and the reminders table.

namespace vemba {

namespace {

// The column of machine or user tags; only these two names are ever put into SQL.
QString tagColumn(bool user)
{
    return user ? QStringLiteral("user_tags") : QStringLiteral("tags");
}

QString visibleRows(bool vaultOnly)
{
    return vaultOnly ? QStringLiteral("held_by IS NULL AND promoted = 1") : QStringLiteral("held_by IS NULL");
}

// The tag index lists, for each tag, the items whose tags column or user_tags column holds
// it, compared as a tag filter's LIKE pattern compares ("%\"tag\"%", ASCII letters
// without case). The two agree for a column that is a compact JSON list of strings
// without a backslash, as the store writes them: a quote then only begins or ends a tag,
// so the pattern finds a whole tag (or, for a tag of commas and blanks, the gap between
// two, which such filters do not look up). Any other value (not JSON, another shape, an
// escape, not text) gives its item the one row of schema::kUnlistedTagsKey instead.

// Whether the column value `x` is other than NULL or such a list. Written as nested CASEs:
// SQLite may evaluate both sides of an AND or OR, and JSON functions fail on what is not JSON.
QString unlisted(const QString& x)
{
    return QStringLiteral("CASE WHEN %1 IS NULL THEN 0 WHEN typeof(%1) <> 'text' OR NOT json_valid(%1) THEN 1 "
                          "WHEN json(%1) <> %1 OR json_type(%1) <> 'array' OR instr(%1, '\\') > 0 THEN 1 "
                          "ELSE EXISTS (SELECT 1 FROM json_each(%1) WHERE type <> 'text') END")
        .arg(x);
}

// The index rows of the item `item` ("new", or a row of vembas named so in `from`, those
// rows narrowed by the condition `only` when it is given).
QString tagRowsOf(const QString& item, const QString& from, const QString& only = QString())
{
    const QString odd =
        QStringLiteral("((%1) OR (%2))")
            .arg(unlisted(item + QStringLiteral(".tags")), unlisted(item + QStringLiteral(".user_tags")));
    const QString source = from.isEmpty() ? QString() : from + QStringLiteral(", ");
    const QString narrowed = only.isEmpty() ? QString() : QStringLiteral(" AND (%1)").arg(only);
    QString out = QStringLiteral("SELECT %1 AS tag, %2.rowid AS row %3WHERE %4%5")
                      .arg(QLatin1String(schema::kUnlistedTagsKey), item,
                           from.isEmpty() ? QString() : QStringLiteral("FROM %1 ").arg(from), odd, narrowed);
    for (const QString& column : {QStringLiteral("tags"), QStringLiteral("user_tags")})
        out += QStringLiteral(" UNION SELECT lower(j.value), %1.rowid FROM %2json_each(CASE WHEN %3 THEN NULL "
                              "ELSE %1.%4 END) AS j%5")
                   .arg(item, source, odd, column,
                        only.isEmpty() ? QString() : QStringLiteral(" WHERE %1").arg(only));
    return out;
}

// Removes the index rows of the item as it was ("old"): those of any tag its columns
// name, whatever their shape, and the key of unlisted tags.
QString removeTagRowsOfOld()
{
    QString keys = QStringLiteral("SELECT ") + QLatin1String(schema::kUnlistedTagsKey);
    for (const QString& column : {QStringLiteral("old.tags"), QStringLiteral("old.user_tags")})
        keys += QStringLiteral(" UNION ALL SELECT lower(value) FROM json_each(CASE WHEN typeof(%1) = 'text' AND "
                               "json_valid(%1) THEN CASE json_type(%1) WHEN 'array' THEN %1 END END)")
                    .arg(column);
    return QStringLiteral("DELETE FROM tag_rows WHERE row = old.rowid AND tag IN (%1);").arg(keys);
}

Reminder toReminder(const sql::Statement& st)
{
    return Reminder{st.int64(0), st.text(1), st.int64(2), st.optText(3)};
}

} // namespace

TagFrequencies VembaDb::tagFrequencies(bool vaultOnly)
{
    sql::Statement st =
        select(QStringLiteral("SELECT tags, user_tags FROM vembas WHERE %1").arg(visibleRows(vaultOnly)));
    TagFrequencies out;
    while (next(st)) {
        for (const QString& t : stringListFromJsonText(st.text(0)))
            ++out.machine[t];
        for (const QString& t : stringListFromJsonText(st.text(1)))
            ++out.user[t];
    }
    return out;
}

int VembaDb::countTag(const QString& tag, bool vaultOnly)
{
    const QString lower = tag.toLower();
    if (!vaultOnly && querytext::tagIndexKey(lower) && tagRowsUsable()) {
        // The index's rows of the tag less the held items among them, as the popup's count
        // of a tag filter: no item row is read but the held ones'. Testing each tagged
        // item's row took 0.2 s for the popup's collections at 100,000 items and 1.3 s at
        // a million, and the strip came up well after the list.
        TagConditions rows;
        tagCondition(lower, QStringLiteral("t."), Candidates::join, rows);
        TagConditions held;
        tagCondition(lower, QStringLiteral("r."), Candidates::test, held);
        sql::Statement st = stmt(QStringLiteral("SELECT (SELECT COUNT(*) FROM %1) - "
                                                "(SELECT COUNT(*) FROM vembas r WHERE r.held_by IS NOT NULL AND %2)")
                                     .arg(rows.from, held.conditions.front()));
        st.bindEach(0, rows.values + held.values);
        return int(scalar(std::move(st)));
    }
    TagConditions tagged;
    tagCondition(lower, QString(), Candidates::drive, tagged);
    sql::Statement st = stmt(QStringLiteral("SELECT COUNT(*) FROM vembas WHERE %1 AND %2")
                                 .arg(visibleRows(vaultOnly), tagged.conditions.front()));
    st.bindEach(0, tagged.values);
    return int(scalar(std::move(st)));
}

QMap<QString, int> VembaDb::countTags(const QStringList& tags, bool vaultOnly, QByteArray* mark)
{
    const sql::ReadSnapshot snapshot(m_db);
    if (mark)
        *mark = tagCountsMark();
    QMap<QString, int> out;
    for (const QString& tag : tags)
        if (const int n = countTag(tag, vaultOnly); n > 0)
            out.insert(tag, n);
    return out;
}

QByteArray VembaDb::tagCountsMark()
{
    try {
        // The structure record changes with every write of an item's words, its tags
        // among them; the held items leave the counts without touching them.
        sql::Statement st = stmt(QStringLiteral("SELECT (SELECT block FROM vembas_fts_data WHERE id = 10), "
                                                "(SELECT max(rowid) FROM vembas), "
                                                "(SELECT count(*) FROM vembas WHERE held_by IS NOT NULL)"));
        if (!next(st) || st.isNull(0))
            return {};
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(st.blob(0));
        hash.addData(QByteArray::number(st.int64(1)) + ' ' + QByteArray::number(st.int64(2)));
        return hash.result().toHex();
    }
    catch (const StoreError&) {
        // Without a mark nothing is kept or taken for these counts.
        return {};
    }
}

int VembaDb::rewriteTagLists(const QString& tag, bool user, const std::function<QStringList(const QStringList&)>& edit,
                             const std::function<std::optional<QString>()>& suppress, std::optional<qint64> pushAt)
{
    const QString old = tag.toLower();
    const QString column = tagColumn(user);
    struct Row {
        QString uid;
        QString tags;
        qint64 updatedAt = 0;
    };
    QList<Row> rows;
    {
        // Not escaped: a wildcard in the tag only widens the candidates, which the exact
        // comparison below narrows again.
        sql::Statement st = select(
            QStringLiteral("SELECT uid, %1, updated_at FROM vembas WHERE held_by IS NULL AND lower(%1) LIKE ?")
                .arg(column),
            QStringLiteral("%\"") + old + QStringLiteral("\"%"));
        while (next(st))
            rows << Row{st.text(0), st.text(1), st.int64(2)};
    }
    int count = 0;
    inTransaction([&] {
        for (const Row& row : rows) {
            const QStringList list = stringListFromJsonText(row.tags);
            if (std::none_of(list.begin(), list.end(), [&](const QString& t) { return t.toLower() == old; }))
                continue;
            if (pushAt) {
                // Later than every stamp the item had, or the devices holding the old tags
                // would keep them.
                const qint64 stamp = std::max(*pushAt, row.updatedAt + 1);
                write(QStringLiteral("UPDATE vembas SET %1 = ?, updated_at = ? WHERE uid = ?").arg(column),
                      stringListToJsonText(edit(list)), stamp, row.uid);
                queueOpInTxn(row.uid, QString::fromLatin1(kOpPush), stamp);
            }
            else {
                write(QStringLiteral("UPDATE vembas SET %1 = ? WHERE uid = ?").arg(column),
                      stringListToJsonText(edit(list)), row.uid);
            }
            if (!user) {
                if (const auto suppressed = suppress()) {
                    QStringList current = suppressedTags(row.uid);
                    if (!current.contains(*suppressed)) {
                        current << *suppressed;
                        setSuppressedTags(row.uid, current);
                    }
                }
            }
            reindexFts(row.uid);
            ++count;
        }
    });
    return count;
}

int VembaDb::renameTag(const QString& from, const QString& to, bool user, std::optional<qint64> pushAt)
{
    const QString old = from.toLower();
    return rewriteTagLists(
        from, user,
        [&](const QStringList& list) {
            QStringList out;
            for (const QString& t : list) {
                const QString entry = t.toLower() == old ? to : t;
                if (!entry.isEmpty() && !out.contains(entry))
                    out << entry;
            }
            return out;
        },
        // A machine tag renamed to another name stays away from this item afterwards.
        [&]() -> std::optional<QString> { return to.toLower() != old ? std::optional<QString>(old) : std::nullopt; },
        pushAt);
}

int VembaDb::deleteTag(const QString& tag, bool user, std::optional<qint64> pushAt)
{
    const QString old = tag.toLower();
    return rewriteTagLists(
        tag, user,
        [&](const QStringList& list) {
            QStringList out;
            for (const QString& t : list)
                if (t.toLower() != old)
                    out << t;
            return out;
        },
        [&]() -> std::optional<QString> { return old; }, pushAt);
}

qint64 VembaDb::addReminder(const QString& uid, qint64 remindAt)
{
    write(QStringLiteral("INSERT INTO reminders (vemba_uid, remind_at, note, fired) VALUES (?, ?, NULL, 0)"), uid,
          remindAt);
    return m_db.lastInsertRowid();
}

QList<Reminder> VembaDb::remindersFor(const QString& uid)
{
    sql::Statement st = select(QStringLiteral("SELECT id, vemba_uid, remind_at, note FROM reminders "
                                              "WHERE vemba_uid = ? AND fired = 0 ORDER BY remind_at ASC"),
                               uid);
    QList<Reminder> out;
    while (next(st))
        out << toReminder(st);
    return out;
}

QList<Reminder> VembaDb::dueReminders(qint64 now)
{
    sql::Statement st = select(QStringLiteral("SELECT id, vemba_uid, remind_at, note FROM reminders "
                                              "WHERE fired = 0 AND remind_at <= ? ORDER BY remind_at ASC"),
                               now);
    QList<Reminder> out;
    while (next(st))
        out << toReminder(st);
    return out;
}

void VembaDb::markReminderFired(qint64 id)
{
    write(QStringLiteral("UPDATE reminders SET fired = 1 WHERE id = ?"), id);
}

void VembaDb::clearReminder(qint64 id)
{
    write(QStringLiteral("DELETE FROM reminders WHERE id = ?"), id);
}

void VembaDb::buildTagRows()
{
    dropTagRowsTriggers();
    exec(QStringLiteral("DROP TABLE IF EXISTS tag_rows"));
    exec(QString::fromLatin1(schema::kCreateTagRows));
    createTagRowsTriggers();
    exec(QStringLiteral("INSERT OR IGNORE INTO tag_rows (tag, row) %1")
             .arg(tagRowsOf(QStringLiteral("v"), QStringLiteral("vembas v"))));
    m_tagRowsPresent.reset();
}

void VembaDb::dropTagRowsTriggers()
{
    for (const char* trigger : schema::kTagRowsTriggers)
        exec(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(QLatin1String(trigger)));
}

void VembaDb::createTagRowsTriggers()
{
    const QString addNew = QStringLiteral("INSERT OR IGNORE INTO tag_rows (tag, row) %1;")
                               .arg(tagRowsOf(QStringLiteral("new"), QString()));
    // A row replaced on its uid (INSERT OR REPLACE) is deleted first: its rows go by the
    // delete trigger, as recursive triggers are on (see the constructor).
    exec(QStringLiteral("CREATE TRIGGER %1 AFTER INSERT ON vembas BEGIN %2 END")
             .arg(QLatin1String(schema::kTagRowsTriggers[0]), addNew));
    // An item copied again within the second of a later one moves to a new rowid (touch).
    exec(QStringLiteral("CREATE TRIGGER %1 AFTER UPDATE OF rowid, tags, user_tags ON vembas WHEN old.rowid <> new.rowid "
                        "OR old.tags IS NOT new.tags OR old.user_tags IS NOT new.user_tags BEGIN %2 %3 END")
             .arg(QLatin1String(schema::kTagRowsTriggers[1]), removeTagRowsOfOld(), addNew));
    exec(QStringLiteral("CREATE TRIGGER %1 AFTER DELETE ON vembas BEGIN %2 END")
             .arg(QLatin1String(schema::kTagRowsTriggers[2]), removeTagRowsOfOld()));
}

bool VembaDb::holdTagRows()
{
    if (m_heldTagRows || !m_bulk || !m_bulk->m_begun || !tagRowsPresent())
        return false;
    dropTagRowsTriggers();
    m_heldTagRows.emplace();
    return true;
}

void VembaDb::releaseTagRows()
{
    if (!m_heldTagRows)
        return;
    const std::vector<qint64> rows = std::move(*m_heldTagRows);
    m_heldTagRows.reset();
    // The new rowids follow one another; each run of them is one statement.
    const QString addRun = QStringLiteral("INSERT OR IGNORE INTO tag_rows (tag, row) %1")
                               .arg(tagRowsOf(QStringLiteral("v"), QStringLiteral("vembas v"),
                                              QStringLiteral("v.rowid BETWEEN ?1 AND ?2")));
    for (size_t from = 0; from < rows.size();) {
        size_t to = from + 1;
        while (to < rows.size() && rows[to] == rows[to - 1] + 1)
            ++to;
        write(addRun, rows[from], rows[to - 1]);
        from = to;
    }
    createTagRowsTriggers();
}

bool VembaDb::tagRowsPresent()
{
    if (!m_tagRowsPresent) {
        sql::Statement st = stmt(QStringLiteral(
            "SELECT count(*) FROM sqlite_schema WHERE (type = 'table' AND name = 'tag_rows') OR (type = 'trigger' "
            "AND tbl_name = 'vembas' AND name IN (?, ?, ?))"));
        st.bind(1, QString::fromLatin1(schema::kTagRowsTriggers[0]))
            .bind(2, QString::fromLatin1(schema::kTagRowsTriggers[1]))
            .bind(3, QString::fromLatin1(schema::kTagRowsTriggers[2]));
        m_tagRowsPresent = scalar(std::move(st)) == 1 + qint64(std::size(schema::kTagRowsTriggers));
    }
    return *m_tagRowsPresent;
}

bool VembaDb::tagRowsUsable()
{
    return m_fts.aligned && tagRowsPresent();
}

} // namespace vemba
