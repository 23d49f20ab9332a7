#pragma once

#include <QStringList>

// The tag rewrites of the store's versioned migration steps, as pure functions of one
// row's lists so that each rule can be checked on its own. Comparisons are exact unless
// a rule says it folds case.
namespace vemba::tagmigration {

// Step 1: a file's type chips first, then its stored tags without the old generic
// "file", "archive" and "binary" tags (any case) and without exact repeats.
QStringList withFileChips(const QStringList& chips, const QStringList& stored);

// Step 2: a file's tags without "code", "json" and "markdown" (any case).
QStringList withoutTextFormatTags(const QStringList& stored);

// The tags that steps 4 and 6 let the tagger add to stored texts.
const QStringList& numericAndSocialTags();
const QStringList& referenceAndFormatTags();

// Steps 4 and 6: the stored tags, then each detected tag of `allowed` not yet present.
QStringList appendDetected(const QStringList& stored, const QStringList& detected, const QStringList& allowed);

// Step 8: the numeric set, whose tags only stay where the tagger still finds them.
const QStringList& numericTags();
QStringList dropUndetectedNumeric(const QStringList& stored, const QStringList& detected);

// Step 9, for text items: tagger-owned tags (`vocabulary`) the tagger no longer finds
// go ("secret" and "jwt" always stay); newly detected tags are appended unless the user
// removed them before (`suppressed`); "secret" and "jwt" are never added.
QStringList retagText(const QStringList& stored, const QStringList& detected, const QStringList& suppressed,
                      const QStringList& vocabulary);

// Step 10, any kind: other kinds lose undetected tagger-owned tags as in step 9 (text
// items keep theirs); then only the first tag of each lower-case form stays.
QStringList retagAnyKind(const QStringList& stored, const QStringList& detected, bool isText,
                         const QStringList& vocabulary);

} // namespace vemba::tagmigration
