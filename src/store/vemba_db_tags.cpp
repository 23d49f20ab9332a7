#include "store/vemba_db.h"

#include "search/query_text.h"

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
    TagConditions tagged;
    tagCondition(tag.toLower(), QString(), Candidates::drive, tagged);
    sql::Statement st = stmt(QStringLiteral("SELECT COUNT(*) FROM vembas WHERE %1 AND %2")
                                 .arg(visibleRows(vaultOnly), tagged.conditions.front()));
    st.bindEach(0, tagged.values);
    return int(scalar(std::move(st)));
}

int VembaDb::rewriteTagLists(const QString& tag, bool user, const std::function<QStringList(const QStringList&)>& edit,
                             const std::function<std::optional<QString>()>& suppress)
{
    const QString old = tag.toLower();
    const QString column = tagColumn(user);
    struct Row {
        QString uid;
        QString tags;
    };
    QList<Row> rows;
    {
        // Not escaped: a wildcard in the tag only widens the candidates, which the exact
        // comparison below narrows again.
        sql::Statement st =
            select(QStringLiteral("SELECT uid, %1 FROM vembas WHERE held_by IS NULL AND lower(%1) LIKE ?").arg(column),
                   QStringLiteral("%\"") + old + QStringLiteral("\"%"));
        while (next(st))
            rows << Row{st.text(0), st.text(1)};
    }
    int count = 0;
    inTransaction([&] {
        for (const Row& row : rows) {
            const QStringList list = stringListFromJsonText(row.tags);
            if (std::none_of(list.begin(), list.end(), [&](const QString& t) { return t.toLower() == old; }))
                continue;
            write(QStringLiteral("UPDATE vembas SET %1 = ? WHERE uid = ?").arg(column),
                  stringListToJsonText(edit(list)), row.uid);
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

int VembaDb::renameTag(const QString& from, const QString& to, bool user)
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
        [&]() -> std::optional<QString> { return to.toLower() != old ? std::optional<QString>(old) : std::nullopt; });
}

int VembaDb::deleteTag(const QString& tag, bool user)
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
        [&]() -> std::optional<QString> { return old; });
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

} // namespace vemba
