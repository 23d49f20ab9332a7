/*
 * Turns the engine's JSON answers into typed results, all or nothing. A top-level key that is
 * absent or null leaves its field at the default, while a known key of the wrong type rejects the
 * whole answer, so a caller never gets a half-read one. Keys not looked for are ignored. Both
 * parsers share the number-list reader, whose empty optional they pass on as their own failure.
 */
#include "analysis/mull_result.h"

namespace vemba {

// An empty array is a valid, empty list; a single element that is not a number, null included,
// rejects it all.
std::optional<QList<double>> numberList(const Json& value)
{
    if (!value.is_array())
        return std::nullopt;
    QList<double> out;
    out.reserve(qsizetype(value.size()));
    for (const Json& x : value) {
        if (!x.is_number())
            return std::nullopt;
        out.append(x.get<double>());
    }
    return out;
}

namespace {

std::optional<QStringList> stringList(const Json& value)
{
    if (!value.is_array())
        return std::nullopt;
    QStringList out;
    for (const Json& x : value) {
        if (!x.is_string())
            return std::nullopt;
        out << fromStd(x.get<std::string>());
    }
    return out;
}

// Reads an optional string key: true when absent or a string, false for another type.
bool readString(const Json& obj, const char* key, std::optional<QString>& out)
{
    // The order matters: `obj` is const, so indexing cannot add a missing key, and the key has to
    // be known to exist first.
    if (!obj.contains(key) || obj[key].is_null())
        return true;
    if (!obj[key].is_string())
        return false;
    out = fromStd(obj[key].get<std::string>());
    return true;
}

} // namespace

std::optional<MullResult> MullResult::fromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    MullResult r;
    // The pairs hold pointers into `r`, so one loop fills both lists by the same rule.
    for (auto [key, list] : {std::pair{"vemba_tags", &r.tags}, std::pair{"label_tags", &r.labelTags}}) {
        if (!value.contains(key) || value[key].is_null())
            continue;
        auto read = stringList(value[key]);
        if (!read)
            return std::nullopt;
        *list = *read;
    }
    std::optional<QString> preview;
    if (!readString(value, "extracted_text", r.extractedText) || !readString(value, "caption", r.caption) ||
        !readString(value, "preview", preview))
        return std::nullopt;
    // `preview` is a plain string: absent, null and empty look the same afterwards, unlike the two
    // optional texts above.
    r.preview = preview.value_or(QString());
    if (value.contains("embeddings") && !value["embeddings"].is_null()) {
        const Json& e = value["embeddings"];
        if (!e.is_object())
            return std::nullopt;
        if (e.contains("text") && !e["text"].is_null()) {
            const Json& t = e["text"];
            if (!t.is_object())
                return std::nullopt;
            if (t.contains("vector") && !t["vector"].is_null()) {
                // Null was ruled out just before, so no list here can only mean a malformed
                // vector.
                r.vector = numberList(t["vector"]);
                if (!r.vector)
                    return std::nullopt;
            }
            if (t.contains("chunks") && !t["chunks"].is_null()) {
                if (!t["chunks"].is_array())
                    return std::nullopt;
                QList<QList<double>> chunks;
                for (const Json& c : t["chunks"]) {
                    auto v = numberList(c);
                    if (!v)
                        return std::nullopt;
                    chunks.append(*v);
                }
                // An empty array still sets `chunks`, to an empty list; only a missing or null key
                // leaves it unset.
                r.chunks = chunks;
            }
        }
    }
    return r;
}

std::optional<TagBoundResult> TagBoundResult::fromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    TagBoundResult r;
    if (value.contains("mapping") && !value["mapping"].is_null()) {
        if (!value["mapping"].is_object())
            return std::nullopt;
        for (const auto& [tag, canonical] : value["mapping"].items()) {
            if (!canonical.is_string())
                return std::nullopt;
            r.mapping.insert(fromStd(tag), fromStd(canonical.get<std::string>()));
        }
    }
    if (value.contains("added") && !value["added"].is_null()) {
        if (!value["added"].is_array())
            return std::nullopt;
        for (const Json& entry : value["added"]) {
            // Inside an entry nothing is optional: a missing or null "tag" or "vec" rejects the
            // whole answer.
            if (!entry.is_object() || !entry.contains("tag") || !entry["tag"].is_string() || !entry.contains("vec"))
                return std::nullopt;
            auto vec = numberList(entry["vec"]);
            if (!vec)
                return std::nullopt;
            // When a tag is listed twice, the later vector replaces the earlier.
            r.added.insert(fromStd(entry["tag"].get<std::string>()), *vec);
        }
    }
    return r;
}

} // namespace vemba
