/*
 * Rewrites one row's tag lists for the upgrade steps that VembaDb::migrateFileTypes runs in order.
 * Each rewrite builds a new list and leaves its inputs alone, so later steps can compare the
 * result with the stored tags and skip needless writes. The detected tags come from running the
 * tagger on the row's text, and are empty for a row without text.
 */
#include "store/tag_migrations.h"

#include "model/vemba.h"

namespace vemba::tagmigration {

namespace {

const QString kSecret = QStringLiteral("secret");
const QString kJwt = QStringLiteral("jwt");

// Folds the tag only, so the entries of `lowerSet` must already be lower case.
bool lowerIn(const QString& tag, const QStringList& lowerSet)
{
    return lowerSet.contains(tag.toLower());
}

// Keeps the stored order; a tagger-owned tag stays only while the tagger still finds it.
QStringList withoutUndetected(const QStringList& stored, const QStringList& detected, const QStringList& vocabulary)
{
    QStringList out;
    for (const QString& t : stored) {
        // The vocabulary test is exact: with "url" in it and nothing detected, "url" goes but
        // "URL" stays.
        if (t == kSecret || t == kJwt || !vocabulary.contains(t) || detected.contains(t))
            out << t;
    }
    return out;
}

} // namespace

QStringList withFileChips(const QStringList& chips, const QStringList& stored)
{
    static const QStringList generic = {QStringLiteral("file"), QStringLiteral("archive"), QStringLiteral("binary")};
    QStringList out;
    for (const QString& c : chips)
        if (!out.contains(c))
            out << c;
    // Only stored tags pass the generic filter: chips {"zip", "archive"} with stored {"Archive",
    // "work"} give {"zip", "archive", "work"}.
    for (const QString& t : stored)
        if (!lowerIn(t, generic) && !out.contains(t))
            out << t;
    return out;
}

QStringList withoutTextFormatTags(const QStringList& stored)
{
    static const QStringList formats = {QStringLiteral("code"), QStringLiteral("json"), QStringLiteral("markdown")};
    QStringList out;
    for (const QString& t : stored)
        if (!lowerIn(t, formats))
            out << t;
    return out;
}

const QStringList& numericAndSocialTags()
{
    static const QStringList tags = {"number", "currency",    "percent", "duration",
                                     "time",   "measurement", "handle",  "hashtag"};
    return tags;
}

const QStringList& referenceAndFormatTags()
{
    static const QStringList tags = {
        "doi",    "arxiv",   "orcid",    "paper", "iban",   "bank",     "ssn",    "vin",   "vehicle", "postcode",
        "base64", "geo",     "location", "table", "csv",    "markdown", "isbn",   "book",  "swift",   "commit",
        "port",   "hexdump", "env",      "math",  "ticket", "routing",  "coupon", "color", "currency"};
    return tags;
}

QStringList appendDetected(const QStringList& stored, const QStringList& detected, const QStringList& allowed)
{
    QStringList out = stored;
    // Only ever appends, so the caller takes an unchanged size to mean an unchanged list.
    for (const QString& t : detected)
        if (allowed.contains(t) && !out.contains(t))
            out << t;
    return out;
}

const QStringList& numericTags()
{
    // The eight tags of step 4 plus "color", which step 6 may have added.
    static const QStringList tags = {"currency", "percent", "duration", "time", "measurement",
                                     "number",   "handle",  "hashtag",  "color"};
    return tags;
}

QStringList dropUndetectedNumeric(const QStringList& stored, const QStringList& detected)
{
    QStringList out;
    // With nothing detected, every numeric tag goes.
    for (const QString& t : stored)
        if (!numericTags().contains(t) || detected.contains(t))
            out << t;
    return out;
}

QStringList retagText(const QStringList& stored, const QStringList& detected, const QStringList& suppressed,
                      const QStringList& vocabulary)
{
    QStringList out = withoutUndetected(stored, detected, vocabulary);
    // Checking `out` as well keeps a tag detected twice from being appended twice.
    for (const QString& t : detected) {
        if (t == kSecret || t == kJwt || stored.contains(t) || out.contains(t) || suppressed.contains(t))
            continue;
        out << t;
    }
    return out;
}

QStringList retagAnyKind(const QStringList& stored, const QStringList& detected, bool isText,
                         const QStringList& vocabulary)
{
    // Undetected tags must go before case forms are merged: from {"url", "URL"} with "url"
    // undetected, "URL" survives, while merging first would lose both.
    return firstOfEachLowerCase(isText ? stored : withoutUndetected(stored, detected, vocabulary));
}

} // namespace vemba::tagmigration
