#pragma once

#include "core/json.h"
#include "model/vemba.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace vemba {

// The per-item analysis result, stored locally and exchanged between devices so an
// item is analysed once. `att` absent means "not part of this result", empty means
// "the attachments yield no text".
struct AiRecord {
    QString uid;
    qint64 aiAt = 0;
    int level = 0;
    OptString by;
    OptString title;
    QStringList tags;
    OptString text;
    OptString att;

    // Nothing worth storing: no title, no tags, no text, no attachment text.
    bool isEmpty() const;
    AiRecord copyWith(const OptString& newAtt) const;
    // The wire map: "title", "tags", "text", "att", cut to the byte budgets.
    Json toPayload() const;
    // A record from a sync envelope ("uid", "ai_at", "level", "device") and its opened
    // payload. Throws VembaError when "uid" is not a text or "ai_at" not a number.
    static AiRecord fromWire(const Json& envelope, const Json& payload);

    bool operator==(const AiRecord&) const = default;
};

// Per-text budget on the wire and in the store, in UTF-8 bytes.
inline constexpr int kAiTextBudget = 24576;
// The whole encoded payload before "att" and then "text" are dropped.
inline constexpr int kAiPayloadLimit = 33792;

// The text trimmed and cut to `budget` UTF-8 bytes at a code-point boundary, with "…"
// appended when cut; nothing for an absent or blank text or a budget below 64.
OptString aiTextForWire(const OptString& text, int budget = kAiTextBudget);

struct AiMerge {
    OptString content;
    QStringList tags;
    OptString title;
};

// What applying a record does to an item: new machine tags appended unless present
// (any case) or suppressed, a label as title, extracted text as content.
AiMerge mergeAiRecord(const Vemba& item, const AiRecord& record, const QSet<QString>& suppressed);
OptString titleAfterLabel(const OptString& label, const OptString& title, Kind kind);
OptString contentAfterExtract(const OptString& content, Kind kind, const OptString& extracted);

} // namespace vemba
