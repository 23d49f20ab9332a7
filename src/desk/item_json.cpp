/*
 * Turns one JSON object into a Vemba, checking the type of each key it reads. The small readers
 * share present(), which treats a missing key and a null alike, and typeError(), which throws with
 * the key's name. itemFromJson then decides which keys are required and what stands in for an
 * absent one.
 */
#include "desk/item_json.h"

#include "core/error.h"

#include <cmath>

namespace vemba {

namespace {

[[noreturn]] void typeError(const char* key)
{
    throw VembaError(QStringLiteral("item key \"%1\" has the wrong type").arg(QLatin1String(key)));
}

// The pointer leads into obj, so it must not outlive it.
const Json* present(const Json& obj, const char* key)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return nullptr;
    return &*it;
}

std::optional<qint64> number(const Json& obj, const char* key)
{
    const Json* v = present(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_number())
        typeError(key);
    // Integers skip the double below, which would round large ones past 2^53.
    if (v->is_number_integer())
        return v->get<qint64>();
    const double d = v->get<double>();
    // The bound lies just under the qint64 limit of about 9.22e18, so the cast below cannot
    // overflow. Fractions are cut toward zero: 12.9 gives 12 and -12.9 gives -12.
    if (!std::isfinite(d) || std::fabs(d) > 9.0e18)
        typeError(key);
    return qint64(std::trunc(d));
}

OptString text(const Json& obj, const char* key)
{
    const Json* v = present(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        typeError(key);
    return fromStd(v->get<std::string>());
}

// An absent key gives an empty list, but a single element that is not a string fails the whole
// item.
QStringList texts(const Json& obj, const char* key)
{
    const Json* v = present(obj, key);
    if (!v)
        return {};
    if (!v->is_array())
        typeError(key);
    QStringList out;
    for (const Json& el : *v) {
        if (!el.is_string())
            typeError(key);
        out << fromStd(el.get<std::string>());
    }
    return out;
}

} // namespace

Vemba itemFromJson(const Json& object)
{
    if (!object.is_object())
        throw VembaError(QStringLiteral("item is not a JSON object"));
    Vemba v;
    const OptString uid = text(object, "uid");
    const auto createdAt = number(object, "created_at");
    // A missing required key ends in the same error as one of the wrong type.
    if (!uid)
        typeError("uid");
    if (!createdAt)
        typeError("created_at");
    v.uid = *uid;
    v.createdAt = *createdAt;
    // Without "updated_at" the item counts as last changed when it was made.
    v.updatedAt = number(object, "updated_at").value_or(v.createdAt);
    v.kind = kindFromName(text(object, "kind"));
    v.source = sourceFromName(text(object, "source"));
    // Only true or false is accepted, so a 0 or 1 is an error; an absent key leaves the default of
    // Vemba.
    if (const Json* p = present(object, "promoted")) {
        if (!p->is_boolean())
            typeError("promoted");
        v.promoted = p->get<bool>();
    }
    // An absent size becomes 0; it is not worked out from the content.
    v.byteSize = number(object, "byte_size").value_or(0);
    v.device = text(object, "device");
    v.mime = text(object, "mime");
    v.filename = text(object, "filename");
    v.blobKey = text(object, "blob_key");
    v.tags = texts(object, "tags");
    v.userTags = texts(object, "user_tags");
    v.title = text(object, "title");
    v.note = text(object, "note");
    v.content = text(object, "content");
    v.preview = text(object, "preview");
    if (const Json* a = present(object, "attachments"))
        v.attachments = Attachment::listFrom(*a);
    return v;
}

} // namespace vemba
