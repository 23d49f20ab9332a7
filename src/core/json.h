#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace vemba {

// Key order is part of several file formats (items, settings, hotkeys), so every
// JSON document this app writes is an ordered_json.
using Json = nlohmann::ordered_json;

inline std::string toStd(const QString& s) { return s.toStdString(); }
inline QString fromStd(const std::string& s) { return QString::fromStdString(s); }

// Compact text, no spaces between tokens; invalid UTF-8 in strings becomes U+FFFD
// instead of throwing.
std::string dumpJson(const Json& value);
QByteArray dumpJsonBytes(const Json& value);
// Two-space indentation for files people may read (settings).
std::string dumpJsonPretty(const Json& value, int indent = 2);

// Parses text; a malformed document, or one nested deeper than any this app writes,
// answers nothing, never throws.
std::optional<Json> parseJson(const std::string& text);
std::optional<Json> parseJson(const QByteArray& text);

// Reads of loosely typed values: wrong types answer nothing.
std::optional<QString> jsonString(const Json& obj, const char* key);
std::optional<bool> jsonBool(const Json& obj, const char* key);
// Integer part of any number (fractions truncate toward zero); a number outside the
// 64-bit range answers nothing.
std::optional<qint64> jsonInt(const Json& obj, const char* key);
std::optional<double> jsonNumber(const Json& obj, const char* key);

// The store keeps tag lists as JSON arrays of strings; NULL, empty or malformed
// text reads as an empty list, non-string elements are skipped.
QStringList stringListFromJsonText(const QString& text);
QStringList stringListFromJson(const Json& value);
Json stringListToJson(const QStringList& list);
QString stringListToJsonText(const QStringList& list);

} // namespace vemba
