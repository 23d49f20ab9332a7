#include "tags.h"

#include <algorithm>
#include <cmath>

namespace mull {

namespace {

struct Described {
    const char* tag;
    const char* words;
};

// Each tag is described by words that texts about it tend to use.
constexpr Described kDescribed[] = {
    {"finance", "money payment invoice bank account price cost budget tax salary loan credit debit transfer"},
    {"shopping", "buy purchase order shop store cart product delivery discount sale customer retail"},
    {"travel", "trip flight airport hotel booking passport journey vacation train ticket luggage destination"},
    {"food", "recipe cooking meal dinner lunch breakfast ingredient restaurant kitchen bake dish flavor"},
    {"health", "doctor medicine hospital patient symptom treatment disease illness health clinic prescription"},
    {"fitness", "exercise workout gym running training muscle sport fitness athlete stretch"},
    {"work", "meeting project deadline manager team colleague office task report schedule agenda"},
    {"email", "email mail message inbox reply sender recipient subject attachment forward"},
    {"legal", "contract agreement law legal court attorney clause liability terms lawsuit"},
    {"education", "school student teacher lesson course university exam study homework lecture learning"},
    {"science", "research experiment scientist theory physics chemistry biology hypothesis laboratory"},
    {"music", "song music album band guitar melody concert singer lyrics rhythm"},
    {"movies", "film movie actor cinema director scene theater screenplay"},
    {"books", "book novel author chapter reading library story writer publisher"},
    {"sports", "game team player score match football basketball tournament league coach"},
    {"weather", "weather rain snow forecast temperature storm wind sunny climate cloud"},
    {"family", "family mother father child parent brother sister son daughter wife husband"},
    {"home", "house home apartment furniture room garden rent repair kitchen bedroom"},
    {"vehicles", "car vehicle engine drive driver road truck motorcycle fuel garage"},
    {"nature", "animal plant tree forest flower bird river mountain ocean wildlife"},
    {"technology", "computer software hardware device network internet server program digital"},
    {"security", "password login security authentication encryption key access credentials lock"},
    {"error", "error failure exception crash bug fault problem warning failed"},
    {"art", "painting art artist drawing design color sculpture gallery portrait"},
    {"politics", "government election politics president vote parliament policy minister party"},
    {"religion", "church god religion prayer faith worship temple spiritual"},
    {"history", "history ancient war century empire historical king battle"},
    {"language", "language word grammar translation sentence vocabulary dictionary meaning"},
    {"social", "friend party invitation celebration birthday wedding guest event"},
    {"news", "news report article journalist headline announcement press media"},
};

Vector fromJsonList(const nlohmann::json& list)
{
    Vector v;
    if (!list.is_array())
        return v;
    v.reserve(list.size());
    for (const auto& x : list) {
        if (!x.is_number())
            return {};
        v.push_back(x.get<float>());
    }
    return v;
}

float cosine(const Vector& a, const Vector& b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? float(ab / std::sqrt(aa * bb)) : 0;
}

// Emitted tags are words or short phrases: "hiking-trip" and "hiking trip" alike.
std::optional<Vector> tagVector(const WordVectors& words, const QString& tag)
{
    QString spaced = tag;
    spaced.replace(QLatin1Char('-'), QLatin1Char(' ')).replace(QLatin1Char('_'), QLatin1Char(' '));
    return words.embed(spaced);
}

constexpr float kBindCut = 0.8f;
constexpr float kMergeCut = 0.86f;

} // namespace

TagTable::TagTable(const WordVectors& words) : m_dim(words.dim())
{
    for (const auto& d : kDescribed)
        if (auto v = words.embed(QString::fromLatin1(d.tag) + QLatin1Char(' ') + QString::fromLatin1(d.words)))
            m_tags.append({QString::fromLatin1(d.tag), std::move(*v)});
}

QList<TagTable::Scored> TagTable::ranked(const Vector& v) const
{
    QList<Scored> out;
    for (const auto& [tag, tv] : m_tags)
        out.append({tag, dot(v, tv)});
    std::sort(out.begin(), out.end(),
              [](const Scored& a, const Scored& b) { return a.score != b.score ? a.score > b.score : a.tag < b.tag; });
    return out;
}

QStringList TagTable::tagsFor(const Vector& v, int max) const
{
    QStringList out;
    for (const Scored& s : ranked(v)) {
        if (s.score < kTagCut || out.size() >= max)
            break;
        out << s.tag;
    }
    return out;
}

nlohmann::ordered_json TagTable::vectorsJson() const
{
    nlohmann::ordered_json tags = nlohmann::ordered_json::array();
    for (const auto& [tag, v] : m_tags)
        tags.push_back({{"tag", tag.toStdString()}, {"vec", vectorJson(v)}});
    return {{"dim", m_dim}, {"tags", tags}};
}

nlohmann::ordered_json vectorJson(const Vector& v)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (float x : v)
        out.push_back(std::round(double(x) * 1e5) / 1e5);
    return out;
}

nlohmann::ordered_json bindTags(const WordVectors& words, const nlohmann::json& request, bool reconcile)
{
    struct Entry {
        QString tag;
        qint64 count = 0;
        Vector vec;
    };
    QList<Entry> vocabulary;
    if (request.contains("vocabulary") && request["vocabulary"].is_array())
        for (const auto& e : request["vocabulary"]) {
            if (!e.is_object() || !e.contains("tag") || !e["tag"].is_string())
                continue;
            Entry entry{QString::fromStdString(e["tag"].get<std::string>()), 0, {}};
            if (e.contains("count") && e["count"].is_number())
                entry.count = e["count"].get<qint64>();
            if (e.contains("vec"))
                entry.vec = fromJsonList(e["vec"]);
            if (entry.vec.empty())
                if (auto v = tagVector(words, entry.tag))
                    entry.vec = *v;
            vocabulary.append(std::move(entry));
        }

    nlohmann::ordered_json mapping = nlohmann::ordered_json::object();
    nlohmann::ordered_json added = nlohmann::ordered_json::array();
    if (reconcile) {
        // Most emitted first, so a tag merges onto the more common of two close tags.
        QList<Entry> byCount = vocabulary;
        std::stable_sort(byCount.begin(), byCount.end(),
                         [](const Entry& a, const Entry& b) { return a.count > b.count; });
        QList<const Entry*> kept;
        for (const Entry& e : byCount) {
            const Entry* onto = nullptr;
            for (const Entry* k : kept)
                if (!e.vec.empty() && cosine(e.vec, k->vec) >= kMergeCut) {
                    onto = k;
                    break;
                }
            if (onto)
                mapping[e.tag.toStdString()] = onto->tag.toStdString();
            else
                kept.append(&e);
        }
    }
    if (request.contains("emitted") && request["emitted"].is_array())
        for (const auto& t : request["emitted"]) {
            if (!t.is_string())
                continue;
            const QString tag = QString::fromStdString(t.get<std::string>()).trimmed().toLower();
            if (tag.isEmpty() || mapping.contains(tag.toStdString()))
                continue;
            const auto v = tagVector(words, tag);
            const Entry* best = nullptr;
            float bestScore = 0;
            for (const Entry& e : vocabulary) {
                if (e.tag == tag) {
                    best = &e;
                    bestScore = 1;
                    break;
                }
                const float s = v ? cosine(*v, e.vec) : 0;
                if (s > bestScore) {
                    best = &e;
                    bestScore = s;
                }
            }
            if (best && bestScore >= kBindCut) {
                mapping[tag.toStdString()] = best->tag.toStdString();
            }
            else {
                mapping[tag.toStdString()] = tag.toStdString();
                added.push_back(
                    {{"tag", tag.toStdString()}, {"vec", v ? vectorJson(*v) : nlohmann::ordered_json::array()}});
            }
        }
    return {{"mapping", mapping}, {"added", added}};
}

} // namespace mull
