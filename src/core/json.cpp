#include "core/json.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace vemba {

std::string dumpJson(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

QByteArray dumpJsonBytes(const Json& value)
{
    const std::string s = dumpJson(value);
    return QByteArray(s.data(), qsizetype(s.size()));
}

std::string dumpJsonPretty(const Json& value, int indent)
{
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Deeper documents are refused before they are parsed: a value nested hundreds of
// thousands of levels deep is copied recursively as its object grows and ends the app
// on stack overflow. Nothing this app reads nests more than a dozen levels.
constexpr int kMaxJsonDepth = 128;

bool nestsTooDeep(const char* begin, const char* end)
{
    int depth = 0;
    bool inString = false;
    for (const char* p = begin; p != end; ++p) {
        const char c = *p;
        if (inString) {
            if (c == '\\') {
                if (++p == end)
                    break;
            }
            else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > kMaxJsonDepth)
                return true;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace

std::optional<Json> parseJson(const std::string& text)
{
    if (nestsTooDeep(text.data(), text.data() + text.size()))
        return std::nullopt;
    Json out = Json::parse(text, nullptr, false);
    if (out.is_discarded())
        return std::nullopt;
    return out;
}

std::optional<Json> parseJson(const QByteArray& text)
{
    // Straight from the bytes: a large document (a backup's manifest) is not copied first.
    if (nestsTooDeep(text.constData(), text.constData() + text.size()))
        return std::nullopt;
    Json out = Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (out.is_discarded())
        return std::nullopt;
    return out;
}

std::optional<QString> jsonString(const Json& obj, const char* key)
{
    if (!obj.is_object())
        return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        return std::nullopt;
    return fromStd(it->get<std::string>());
}

std::optional<bool> jsonBool(const Json& obj, const char* key)
{
    if (!obj.is_object())
        return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

std::optional<double> jsonNumber(const Json& obj, const char* key)
{
    if (!obj.is_object())
        return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

std::optional<qint64> jsonInt(const Json& obj, const char* key)
{
    if (!obj.is_object())
        return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number())
        return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(u);
    }
    if (it->is_number_integer())
        return it->get<qint64>();
    // Converting a double outside the 64-bit range is undefined, and a file may hold
    // any number: such a value reads as no integer at all.
    const double d = std::trunc(it->get<double>());
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(d);
}

QStringList stringListFromJson(const Json& value)
{
    QStringList out;
    if (!value.is_array())
        return out;
    for (const auto& el : value)
        if (el.is_string())
            out << fromStd(el.get<std::string>());
    return out;
}

QStringList stringListFromJsonText(const QString& text)
{
    if (text.isEmpty())
        return {};
    auto parsed = parseJson(text.toStdString());
    if (!parsed)
        return {};
    return stringListFromJson(*parsed);
}

Json stringListToJson(const QStringList& list)
{
    Json arr = Json::array();
    for (const QString& s : list)
        arr.push_back(toStd(s));
    return arr;
}

QString stringListToJsonText(const QStringList& list)
{
    return fromStd(dumpJson(stringListToJson(list)));
}

} // namespace vemba
