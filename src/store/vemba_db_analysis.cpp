/*
 * Keeps one analysis record per item in ai_records, apart from the item's own row in vembas, and
 * decides which of two competing results stays. A new result goes through putAiRecord, which
 * compares it with the stored one, fills its gaps and sets the pushed flag that
 * aiRecordsNeedingPush selects on. The enrich_level of the item row is moved separately, and
 * aiRecordsUnapplied finds items whose record is ahead of it. The rest maintains suppressed tags
 * and attachment text, where NULL means not yet extracted and an empty string means extracted
 * without result.
 */
#include "store/vemba_db.h"

// Analysis records, enrich levels, suppressed machine tags and attachment text. None of
// these writes opens a transaction: each statement commits by itself.

namespace vemba {

namespace {

// Columns are found by name because the callers use SELECT *. The optional fields keep NULL apart
// from an empty string, which the merge in putAiRecord depends on.
AiRecord toAiRecord(const sql::Statement& st)
{
    AiRecord r;
    r.uid = st.text(st.columnIndex("uid"));
    r.aiAt = st.int64(st.columnIndex("ai_at"));
    r.level = int(st.int64(st.columnIndex("ai_level")));
    r.by = st.optText(st.columnIndex("ai_by"));
    r.title = st.optText(st.columnIndex("title"));
    r.tags = stringListFromJsonText(st.text(st.columnIndex("tags")));
    r.text = st.optText(st.columnIndex("ai_text"));
    r.att = st.optText(st.columnIndex("att_text"));
    return r;
}

// Reads that select items by a condition skip held rows: they belong to another account.
const QString kVisible = QStringLiteral("held_by IS NULL");

} // namespace

std::optional<AiRecord> VembaDb::aiRecord(const QString& uid)
{
    sql::Statement st = select(QStringLiteral("SELECT * FROM ai_records WHERE uid = ?"), uid);
    if (!next(st))
        return std::nullopt;
    return toAiRecord(st);
}

// Level decides first: a level 3 result replaces a level 2 one whatever their times. At equal
// levels the time rule depends on who made them: with the stored record at 100, a candidate at 200
// wins if both carry the same id and loses if the ids differ.
bool VembaDb::aiResultWins(const AiRecord& candidate, const std::optional<AiRecord>& stored)
{
    if (!stored)
        return true;
    if (candidate.level != stored->level)
        return candidate.level > stored->level;
    // An equal time also wins, so a device can write its own result again. Two missing ids do not
    // count as the same device.
    if (candidate.by && candidate.by == stored->by)
        return candidate.aiAt >= stored->aiAt;
    // Results of different devices converge on the earliest, ties to the lower id.
    if (candidate.aiAt != stored->aiAt)
        return candidate.aiAt < stored->aiAt;
    // The defaults sort a missing id lowest for the candidate and highest for the stored record,
    // so at equal times a candidate wins when both ids are missing.
    const QString mine = candidate.by.value_or(QString());
    const QString theirs = stored->by.value_or(QString(QChar(0xFFFF)));
    return mine < theirs;
}

// Returns false, with nothing written, when the stored record wins.
bool VembaDb::putAiRecord(const AiRecord& record, bool queuePush)
{
    const std::optional<AiRecord> stored = aiRecord(record.uid);
    if (!aiResultWins(record, stored))
        return false;
    AiRecord r = record;
    // The winner inherits only what it lacks. A title or text that is present but empty counts as
    // given and replaces the stored one.
    if (stored) {
        if (!r.title)
            r.title = stored->title;
        if (!r.text)
            r.text = stored->text;
        if (!r.att)
            r.att = stored->att;
        // Tags have no absent state, so an empty list keeps the stored tags and cannot clear them.
        if (r.tags.isEmpty())
            r.tags = stored->tags;
    }
    // Attachment text that is present stays non-NULL even if aiTextForWire yields nothing, so it
    // is not mistaken for text never extracted.
    OptString attText;
    if (r.att)
        attText = aiTextForWire(r.att).value_or(QString(""));
    // The flag is overwritten too: storing with queuePush false takes the record out of the push
    // list, even if the replaced row was still waiting.
    write(QStringLiteral("INSERT INTO ai_records (uid, ai_at, ai_level, ai_by, title, tags, ai_text, att_text, pushed) "
                         "VALUES (?,?,?,?,?,?,?,?,?) ON CONFLICT(uid) DO UPDATE SET ai_at = excluded.ai_at, "
                         "ai_level = excluded.ai_level, ai_by = excluded.ai_by, title = excluded.title, "
                         "tags = excluded.tags, ai_text = excluded.ai_text, att_text = excluded.att_text, "
                         "pushed = excluded.pushed"),
          r.uid, r.aiAt, qint64(r.level), r.by, r.title, stringListToJsonText(r.tags), aiTextForWire(r.text), attText,
          qint64(queuePush ? 0 : 1));
    return true;
}

// Reading does not mark anything as pushed, so the same oldest 25 come back until their flag
// changes.
QList<AiRecord> VembaDb::aiRecordsNeedingPush()
{
    sql::Statement st = select(QStringLiteral("SELECT * FROM ai_records WHERE pushed = 0 ORDER BY ai_at ASC LIMIT 25"));
    QList<AiRecord> out;
    while (next(st))
        out << toAiRecord(st);
    return out;
}

QStringList VembaDb::aiRecordsUnapplied()
{
    // The join leaves out records whose item does not exist here. The comparison is strict: a
    // level 3 record for an item already at 3 counts as applied.
    sql::Statement st = select(QStringLiteral("SELECT a.uid FROM ai_records a JOIN vembas v ON v.uid = a.uid "
                                              "WHERE v.held_by IS NULL AND a.ai_level > v.enrich_level "
                                              "ORDER BY a.ai_at ASC LIMIT 200"));
    QStringList out;
    while (next(st))
        out << st.text(0);
    return out;
}

// Creates records, queued for push, for items enriched to level 3 or higher that have none, so a
// second run adds no duplicates. Items with no title, tags or text are passed over; for kind
// 'string' the content neither counts nor is copied.
int VembaDb::seedAiRecordsFromVembas(const QString& deviceId)
{
    // substr counts characters, as the cut of records made before the byte budgets did.
    return write(
        QStringLiteral("INSERT INTO ai_records (uid, ai_at, ai_level, ai_by, title, tags, ai_text, att_text, pushed) "
                       "SELECT v.uid, v.created_at, v.enrich_level, ?, v.title, COALESCE(v.tags, '[]'), "
                       "CASE WHEN v.kind != 'string' THEN substr(v.content, 1, 24576) ELSE NULL END, "
                       "substr(v.attachment_text, 1, 24576), 0 FROM vembas v "
                       "WHERE v.held_by IS NULL AND v.enrich_level >= 3 "
                       "AND NOT EXISTS (SELECT 1 FROM ai_records a WHERE a.uid = v.uid) "
                       "AND (TRIM(COALESCE(v.title, '')) != '' "
                       "OR (v.kind != 'string' AND TRIM(COALESCE(v.content, '')) != '') "
                       "OR TRIM(COALESCE(v.attachment_text, '')) != '' "
                       "OR (v.tags IS NOT NULL AND v.tags != '' AND v.tags != '[]'))"),
        deviceId);
}

std::optional<int> VembaDb::enrichLevelOf(const QString& uid)
{
    sql::Statement st = select(QStringLiteral("SELECT enrich_level FROM vembas WHERE uid = ?"), uid);
    if (!next(st))
        return std::nullopt;
    return int(st.int64(0));
}

// Sets the level unconditionally, so it can also lower it and bring the item back into
// needingEnrich.
void VembaDb::setEnrichLevel(const QString& uid, int level)
{
    write(QStringLiteral("UPDATE vembas SET enrich_level = ? WHERE uid = ?"), qint64(level), uid);
}

// The comparison is part of the UPDATE, so no separate read is needed: raising to 3 leaves an item
// at 4 untouched.
void VembaDb::raiseEnrichLevel(const QString& uid, int level)
{
    write(QStringLiteral("UPDATE vembas SET enrich_level = ? WHERE uid = ? AND enrich_level < ?"), qint64(level), uid,
          qint64(level));
}

// Items leave this list only when their level or held state changes, so a repeated call can return
// the same 12. Its condition must match that of countNeedingEnrich, which has no limit.
QList<Vemba> VembaDb::needingEnrich(int level, qsizetype textChars)
{
    sql::Statement st = select(QStringLiteral("SELECT %1 FROM vembas WHERE %2 AND enrich_level < ? "
                                              "ORDER BY created_at DESC, rowid DESC LIMIT 12")
                                   .arg(textChars > 0 ? textStartColumns() : QStringLiteral("*"), kVisible),
                               qint64(level));
    return readItems(st, textBytesFor(textChars));
}

int VembaDb::countNeedingEnrich(int level)
{
    return int(scalar(select(QStringLiteral("SELECT COUNT(*) FROM vembas WHERE %1 AND enrich_level < ?").arg(kVisible),
                             qint64(level))));
}

QStringList VembaDb::suppressedTags(const QString& uid)
{
    sql::Statement st = select(QStringLiteral("SELECT suppressed_tags FROM vembas WHERE uid = ?"), uid);
    if (!next(st))
        return {};
    QStringList tags = stringListFromJsonText(st.text(0));
    for (QString& t : tags)
        t = t.toLower();
    return tags;
}

void VembaDb::setSuppressedTags(const QString& uid, const QStringList& tags)
{
    // Duplicates are judged after lowering: "Work", "work", "Home" is stored as "work", "home". An
    // empty list is stored as NULL.
    QStringList lowered;
    for (const QString& t : tags)
        if (const QString l = t.toLower(); !lowered.contains(l))
            lowered << l;
    write(QStringLiteral("UPDATE vembas SET suppressed_tags = ? WHERE uid = ?"),
          lowered.isEmpty() ? OptString() : OptString(stringListToJsonText(lowered)), uid);
}

bool VembaDb::applyAttachmentText(const QString& uid, const QString& text)
{
    // Only the NULL test is fetched, not the text itself.
    sql::Statement st = select(QStringLiteral("SELECT attachment_text IS NULL FROM vembas WHERE uid = ?"), uid);
    if (!next(st))
        return false;
    const bool missing = st.int64(0) != 0;
    // The SELECT was stepped once and not run to its end, so it is released before the same row is
    // updated.
    st = sql::Statement();
    // An extracted text, even an empty one, is never replaced by a remote record.
    if (!missing)
        return false;
    setAttachmentText(uid, text);
    return true;
}

void VembaDb::setAttachmentText(const QString& uid, const QString& text)
{
    // The row is written first, as reindexFts is given only the uid and not the new text.
    write(QStringLiteral("UPDATE vembas SET attachment_text = ? WHERE uid = ?"), text, uid);
    reindexFts(uid);
}

// Back at NULL, the item can be listed by attachmentsNeedingText and filled by applyAttachmentText
// again.
void VembaDb::clearAttachmentText(const QString& uid)
{
    write(QStringLiteral("UPDATE vembas SET attachment_text = NULL WHERE uid = ?"), uid);
    reindexFts(uid); // a missing row has no index rows to rewrite
}

QStringList VembaDb::attachmentsNeedingText()
{
    sql::Statement st = select(QStringLiteral("SELECT uid FROM vembas WHERE %1 AND attachments IS NOT NULL "
                                              "AND attachments != '' AND attachment_text IS NULL "
                                              "ORDER BY created_at DESC, rowid DESC LIMIT 500")
                                   .arg(kVisible));
    QStringList out;
    while (next(st))
        out << st.text(0);
    return out;
}

QList<Vemba> VembaDb::filesNeedingText()
{
    // Unlike attachment text, empty content counts as missing here, so a file stays listed until
    // its content is non-empty.
    sql::Statement st = select(QStringLiteral("SELECT * FROM vembas WHERE %1 AND kind = 'file' AND have_blob = 1 "
                                              "AND (content IS NULL OR content = '') "
                                              "ORDER BY created_at DESC, rowid DESC LIMIT 500")
                                   .arg(kVisible));
    return readItems(st);
}

} // namespace vemba
