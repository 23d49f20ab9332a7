#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace vemba {

// One stored embedding chunk of an item.
struct VectorRow {
    int chunk = 0;
    QString uid;
    QList<float> vec;
    bool operator==(const VectorRow&) const = default;
};

// One entry of the tag vocabulary as the analysis jobs hand it to the engine.
struct TagVocabRow {
    QString tag;
    qint64 count = 0;
    QList<double> vec; // empty when the tag has no vector
    // {"tag": ..., "count": ..., "vec": [...]}
    Json toJson() const;
    bool operator==(const TagVocabRow&) const = default;
};

// Vectors are stored as IEEE-754 single-precision floats in little-endian byte order.
QByteArray floatBytes(const QList<double>& vector);
// `dim` floats from the start of the bytes; nothing when the bytes are too short.
std::optional<QList<float>> floatsFromBytes(const QByteArray& bytes, qint64 dim);

} // namespace vemba
