#pragma once

#include "core/json.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vemba {

// The engine's answer to one classify request.
struct MullResult {
    QStringList tags;      // "vemba_tags"
    QStringList labelTags; // "label_tags"
    std::optional<QString> extractedText;
    std::optional<QString> caption;
    QString preview;
    std::optional<QList<double>> vector;        // "embeddings" → "text" → "vector"
    std::optional<QList<QList<double>>> chunks; // "embeddings" → "text" → "chunks"
    // The engine met its memory limit on this item (error "memory limit"): trying again
    // would meet it again.
    bool overLimit = false;

    static constexpr const char* kMemoryLimitError = "memory limit";
    static MullResult memoryLimit()
    {
        MullResult r;
        r.overLimit = true;
        return r;
    }

    // Nothing when a known key holds a value of another type.
    static std::optional<MullResult> fromJson(const Json& value);
};

// The engine's answer to a tag binding: emitted tag → canonical tag, and the vectors of
// tags new to the vocabulary.
struct TagBoundResult {
    QHash<QString, QString> mapping;
    QHash<QString, QList<double>> added;

    static std::optional<TagBoundResult> fromJson(const Json& value);
};

// The engine's state as the settings window shows it.
enum class MullStatus { unavailable, off, downloading, stageA, keywordOnly, ready };

// A JSON list of numbers as doubles; nothing for any other value.
std::optional<QList<double>> numberList(const Json& value);

} // namespace vemba
