/*
 * Gives a text at most one category by comparing its vector with short tag descriptions, and maps
 * freely emitted tags onto a known vocabulary. The TagTable constructor embeds the descriptions,
 * subtracts their mean and normalises them. Ranking scores a vector against those centred forms,
 * and tagsFor then puts the winner through a lead check, a cut-off and a count of supporting
 * words. The text's vector must come from the same word model as the table, or the scores mean
 * nothing. bindTags works without the table and compares uncentred vectors by cosine.
 */
#include "tags.h"

#include <QSet>
#include <algorithm>
#include <cmath>

namespace mull {

namespace {

struct Described {
    const char* tag;
    const char* words;
    float cut; // the centred similarity a text needs to get the tag
};

// Each tag is described by words that texts about it tend to use. The cut-offs are set on
// the paraphrase set's snippets by tests/analysis/data/paraphrase/tune_tag_cuts.py: a
// category that the set shows coming up for texts about something else needs more.
constexpr Described kDescribed[] = {
    {"finance", "money payment invoice bank account price cost budget tax salary loan credit debit transfer", 0.60f},
    {"shopping", "buy purchase order shop store cart product delivery discount sale customer retail", 0.36f},
    {"travel", "trip flight airport hotel booking passport journey vacation train ticket luggage destination", 0.44f},
    {"food", "recipe cooking meal dinner lunch breakfast ingredient restaurant kitchen bake dish flavor", 0.64f},
    {"health", "doctor medicine hospital patient symptom treatment disease illness health clinic prescription", 0.36f},
    {"fitness", "exercise workout gym running training muscle sport fitness athlete stretch", 0.36f},
    {"work", "meeting project deadline manager team colleague office task report schedule agenda", 0.36f},
    {"email", "email mail message inbox reply sender recipient subject attachment forward", 0.70f},
    {"legal", "contract agreement law legal court attorney clause liability terms lawsuit", 0.36f},
    {"education", "school student teacher lesson course university exam study homework lecture learning", 0.50f},
    {"science", "research experiment scientist theory physics chemistry biology hypothesis laboratory", 0.50f},
    {"music", "song music album band guitar melody concert singer lyrics rhythm", 0.50f},
    {"movies", "film movie actor cinema director scene theater screenplay", 0.36f},
    {"books", "book novel author chapter reading library story writer publisher", 0.36f},
    {"sports", "game team player score match football basketball tournament league coach", 0.70f},
    {"weather", "weather rain snow forecast temperature storm wind sunny climate cloud", 0.64f},
    {"family", "family mother father child parent brother sister son daughter wife husband", 0.50f},
    {"home", "house home apartment furniture room garden rent repair kitchen bedroom", 0.40f},
    {"vehicles", "car vehicle engine drive driver road truck motorcycle fuel garage", 0.36f},
    {"nature", "animal plant tree forest flower bird river mountain ocean wildlife", 0.42f},
    {"technology", "computer software hardware device network internet server program digital", 0.54f},
    {"security", "password login security authentication encryption key access credentials lock", 0.44f},
    {"error", "error failure exception crash bug fault problem warning failed", 0.50f},
    {"art", "painting art artist drawing design color sculpture gallery portrait", 0.36f},
    {"politics", "government election politics president vote parliament policy minister party", 0.36f},
    {"religion", "church god religion prayer faith worship temple spiritual", 0.50f},
    {"history", "history ancient war century empire historical king battle", 0.50f},
    {"language", "language word grammar translation sentence vocabulary dictionary meaning", 0.70f},
    {"social", "friend party invitation celebration birthday wedding guest event", 0.36f},
    {"news", "news report article journalist headline announcement press media", 0.70f},
};

Vector fromJsonList(const nlohmann::json& list)
{
    Vector v;
    if (!list.is_array())
        return v;
    v.reserve(list.size());
    for (const auto& x : list) {
        // One bad element empties the whole vector instead of shortening it, so bindTags falls
        // back to embedding the tag itself.
        if (!x.is_number())
            return {};
        v.push_back(x.get<float>());
    }
    return v;
}

// Divides by both lengths, so vectors from a request need not be normalised: (3,4) and (6,8) give
// 50 / sqrt(25 * 100) = 1. Vectors that are empty, all zero or of different lengths score 0, which
// is below both cut-offs, so they neither bind nor merge.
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

// Both cut-offs are inclusive. Merging two vocabulary tags asks for more closeness than binding an
// emitted tag to one.
constexpr float kBindCut = 0.8f;
constexpr float kMergeCut = 0.86f;

} // namespace

TagTable::TagTable(const WordVectors& words) : m_dim(words.dim())
{
    // The tag's own name is embedded along with its words. A description that yields no vector is
    // left out, so positions in m_tags need not match those in kDescribed.
    for (const auto& d : kDescribed)
        if (auto v = words.embed(QString::fromLatin1(d.tag) + QLatin1Char(' ') + QString::fromLatin1(d.words)))
            m_tags.append({QString::fromLatin1(d.tag), std::move(*v), {}, d.cut});
    if (m_tags.isEmpty())
        return;
    // What every description shares (the vocabulary of copied texts in general: "account",
    // "message", "order") made some tags come up for nearly any text.
    Vector mean(size_t(m_dim), 0.0f);
    for (const Entry& e : m_tags)
        for (size_t i = 0; i < mean.size() && i < e.described.size(); ++i)
            mean[i] += e.described[i] / float(m_tags.size());
    for (Entry& e : m_tags) {
        // The uncentred vector is kept as well, because vectorsJson hands that one out.
        e.centred = e.described;
        double norm = 0;
        for (size_t i = 0; i < e.centred.size(); ++i) {
            e.centred[i] -= mean[i];
            norm += double(e.centred[i]) * e.centred[i];
        }
        // Unit length makes the scores comparable between tags. With two descriptions (1,0) and
        // (0,1) the mean is (0.5,0.5), and the first becomes (0.5,-0.5), then about (0.71,-0.71).
        // A description that all but equals the mean turns into zeros, since dividing by a zero
        // length would put NaN into the scores and upset the sort.
        norm = std::sqrt(norm);
        for (float& x : e.centred)
            x = norm > 1e-9 ? float(x / norm) : 0.0f;
    }
}

QList<TagTable::Scored> TagTable::ranked(const Vector& v) const
{
    QList<Scored> out;
    for (const Entry& e : m_tags)
        out.append({e.tag, dot(v, e.centred)});
    // Equal scores are ordered by name, so the ranking does not depend on how the sort treats
    // ties.
    std::sort(out.begin(), out.end(),
              [](const Scored& a, const Scored& b) { return a.score != b.score ? a.score > b.score : a.tag < b.tag; });
    return out;
}

QStringList TagTable::tagsFor(const WordVectors& words, const QString& text, const Vector& v) const
{
    const QList<Scored> scored = ranked(v);
    // Scores of 0.62 and 0.58 lie only 0.04 apart, so the text gets no tag even if both would
    // reach their cut-offs.
    if (scored.size() < 2 || scored[0].score - scored[1].score < kLead)
        return {};
    // The ranking carries only names and scores, so the entry is looked up again for its cut-off
    // and its index. It is always found, as the ranked names come from m_tags.
    const auto best = std::find_if(m_tags.cbegin(), m_tags.cend(),
                                   [&](const Entry& e) { return e.tag == scored[0].tag; });
    // With less than half plain words the bar rises: "finance" then needs 0.70 instead of 0.60.
    const float need = best->cut + (proseShare(text) < 0.5 ? kStructuredRaise : 0.0f);
    // The word count comes last because it embeds the text's words one by one; a score that is too
    // low skips it.
    if (scored[0].score < need || wordsCarrying(words, text, int(best - m_tags.cbegin())) < kCarryingWords)
        return {};
    return {best->tag};
}

int TagTable::wordsCarrying(const WordVectors& words, const QString& text, int tag) const
{
    const QStringList tokens = WordVectors::tokens(QStringView(text).left(kLooked).toString());
    QSet<QString> seen;
    int carrying = 0;
    for (const QString& token : tokens) {
        if (seen.contains(token))
            continue;
        // Repeats count once, so a text that says "invoice" ten times still has one supporting
        // word.
        seen.insert(token);
        const auto v = words.embedTokens({token}, 0, 1);
        if (!v)
            continue;
        const float own = dot(*v, m_tags[tag].centred);
        int closer = 0;
        // Counts the tags strictly closer to the word than this one; ties do not count against it.
        // If its own score is 0.30 and the others reach 0.45 and 0.31, two are closer and the word
        // gives no support; with only the 0.45 it would.
        for (const Entry& e : m_tags)
            closer += dot(*v, e.centred) > own;
        if (closer < 2 && ++carrying >= kCarryingWords)
            break;
    }
    return carrying;
}

// "Don't open /usr/bin now" has four pieces, three of them plain words, and gives 0.75.
double TagTable::proseShare(const QString& text)
{
    // A plain word: letters, capitalised at most, perhaps with an apostrophe ending
    // ("don't"), between quotes or brackets, before punctuation.
    const auto plainWord = [](QStringView piece) {
        static const QString before = QStringLiteral("\"'(");
        static const QString after = QStringLiteral("\"'),.;:!?");
        // Only one opening mark is dropped, but any number of closing ones: end.") is reduced to a
        // plain word, while a word behind two opening marks is not.
        if (!piece.isEmpty() && before.contains(piece.front()))
            piece = piece.mid(1);
        while (!piece.isEmpty() && after.contains(piece.back()))
            piece.chop(1);
        // Only ASCII letters count, so "café" and words in other scripts are not plain, and a text
        // made of them meets the raised cut-off in tagsFor.
        const auto isLower = [](QChar c) { return c >= u'a' && c <= u'z'; };
        if (piece.isEmpty() || !(isLower(piece.front()) || (piece.front() >= u'A' && piece.front() <= u'Z')))
            return false;
        qsizetype i = 1;
        while (i < piece.size() && isLower(piece[i]))
            ++i;
        // One apostrophe is allowed and a lower-case letter must follow it: "it'll" passes,
        // "O'Neil" and "rock'n'roll" do not. Capitals after the first letter fail too, as in
        // "NASA".
        if (i < piece.size() && piece[i] == u'\'') {
            const qsizetype at = ++i;
            while (i < piece.size() && isLower(piece[i]))
                ++i;
            if (i == at)
                return false;
        }
        return i == piece.size();
    };
    const QStringView start = QStringView(text).left(kLooked);
    qsizetype pieces = 0, words = 0;
    for (qsizetype i = 0; i < start.size();) {
        while (i < start.size() && start[i].isSpace())
            ++i;
        const qsizetype from = i;
        while (i < start.size() && !start[i].isSpace())
            ++i;
        if (i > from) {
            ++pieces;
            words += plainWord(start.mid(from, i - from));
        }
    }
    // Empty or blank text has no pieces and gives 0, which also avoids dividing by zero.
    return pieces > 0 ? double(words) / double(pieces) : 0.0;
}

nlohmann::ordered_json TagTable::vectorsJson() const
{
    nlohmann::ordered_json tags = nlohmann::ordered_json::array();
    for (const Entry& e : m_tags)
        tags.push_back({{"tag", e.tag.toStdString()}, {"vec", vectorJson(e.described)}});
    return {{"dim", m_dim}, {"tags", tags}};
}

nlohmann::ordered_json vectorJson(const Vector& v)
{
    // Starts as an explicit array, so an empty vector is written as [] and not as null.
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
            // Without a usable vector in the request the tag is embedded here. If that fails too,
            // the entry stays with an empty vector and can be matched by its exact name only.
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
        // A stable sort keeps the request's order among tags with equal counts, so the earlier one
        // is the one kept.
        std::stable_sort(byCount.begin(), byCount.end(),
                         [](const Entry& a, const Entry& b) { return a.count > b.count; });
        QList<const Entry*> kept;
        // Each tag is compared only with tags already kept and goes to the first that is close
        // enough, not to the closest. With "trip" counted 9 times and "travel" 5, a cosine of 0.90
        // maps "travel" onto "trip". The kept pointers refer into byCount, so that list must not
        // change while they are in use.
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
            // The mapping is keyed by this trimmed, lower-case form, so " Hiking " is answered
            // under "hiking".
            const QString tag = QString::fromStdString(t.get<std::string>()).trimmed().toLower();
            // A tag that was merged above or emitted before keeps its first mapping, which also
            // keeps repeats out of the added list.
            if (tag.isEmpty() || mapping.contains(tag.toStdString()))
                continue;
            const auto v = tagVector(words, tag);
            const Entry* best = nullptr;
            float bestScore = 0;
            for (const Entry& e : vocabulary) {
                // An exact name wins at once, whatever the vectors say, and works for a tag that
                // has none.
                if (e.tag == tag) {
                    best = &e;
                    bestScore = 1;
                    break;
                }
                const float s = v ? cosine(*v, e.vec) : 0;
                // Strictly greater, so the earlier entry wins a tie and a score of 0 selects
                // nothing.
                if (s > bestScore) {
                    best = &e;
                    bestScore = s;
                }
            }
            if (best && bestScore >= kBindCut) {
                mapping[tag.toStdString()] = best->tag.toStdString();
            }
            else {
                // A new tag maps to itself, so the caller finds it in the mapping like a bound
                // one. It does not join the vocabulary here: two new tags close to each other in
                // one request both come back as added.
                mapping[tag.toStdString()] = tag.toStdString();
                added.push_back(
                    {{"tag", tag.toStdString()}, {"vec", v ? vectorJson(*v) : nlohmann::ordered_json::array()}});
            }
        }
    return {{"mapping", mapping}, {"added", added}};
}

} // namespace mull
