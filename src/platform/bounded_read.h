#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace vemba {

// Reads a file named on the clipboard without letting it hold up the caller: only a
// regular file is read, it is opened so that a read that would wait (a kernel log, a
// device behind a regular-looking name) fails at once, and no more than `maxBytes` are
// taken however much the file claims or produces.
struct BoundedRead {
    enum class Result { ok, tooLarge, failed };
    Result result = Result::failed;
    QByteArray bytes; // the whole file when ok
};

BoundedRead readFileBounded(const QString& path, qint64 maxBytes);

// A small state file's JSON object, read as above; nothing when the file is missing, not a
// plain file, larger than `maxBytes`, or not one JSON object.
std::optional<Json> readJsonObjectBounded(const QString& path, qint64 maxBytes);

} // namespace vemba
