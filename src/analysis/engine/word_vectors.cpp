/*
 * Turns text into unit vectors with a table of quantised word vectors read from a binary file. The
 * loader fills the object once, in the order the bytes lie in the file, and the const methods then
 * only read it. A text is split into tokens, and at each position a phrase is tried before a
 * single word, both falling back on guessed base forms. The rows found are averaged by weight,
 * cleared of what texts share and normalised. Long texts go through the same path window by
 * window.
 */
#include "word_vectors.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <cmath>
#include <cstring>

namespace mull {

namespace {

// Version 1 files carry no weights and no common direction; version 2 files carry both.
constexpr char kMagicV1[] = "MULLWV01";
constexpr char kMagicV2[] = "MULLWV02";
constexpr float kBackgroundWeight = 0.7f;

// Words that carry no topic: left out so a text's vector is what it is about.
const QSet<QString>& stopWords()
{
    static const QSet<QString> words{
        "a",     "an",   "the",   "and",   "or",    "but",    "of",   "to",    "in",   "on",    "at",    "by",
        "for",   "with", "from",  "as",    "is",    "are",    "was",  "were",  "be",   "been",  "it",    "its",
        "this",  "that", "these", "those", "i",     "you",    "he",   "she",   "we",   "they",  "me",    "my",
        "your",  "our",  "their", "his",   "her",   "them",   "us",   "do",    "does", "did",   "have",  "has",
        "had",   "not",  "no",    "so",    "if",    "then",   "than", "there", "here", "what",  "which", "who",
        "whom",  "will", "would", "can",   "could", "should", "may",  "might", "must", "shall", "am",    "into",
        "about", "up",   "out",   "just",  "also",  "very"};
    return words;
}

// Reads the file through a small buffer: the whole file held in memory beside the rows
// made from it would double the engine's peak while it loads.
struct Reader {
    QFile& file;
    QByteArray buffer = QByteArray(1 << 16, Qt::Uninitialized);
    qsizetype at = 0, filled = 0;
    // Copies exactly `n` bytes, refilling the buffer as often as needed, so a value may straddle
    // two refills. False when the file ends or fails first; `out` may then be partly written.
    bool take(void* out, size_t n)
    {
        char* to = static_cast<char*>(out);
        while (n > 0) {
            if (at == filled) {
                filled = file.read(buffer.data(), buffer.size());
                at = 0;
                if (filled <= 0) {
                    // A failed read answers -1; back at 0 it equals `at`, so a later call reads
                    // again instead of taking a negative count for buffered bytes.
                    filled = 0;
                    return false;
                }
            }
            const size_t part = std::min(n, size_t(filled - at));
            std::memcpy(to, buffer.constData() + at, part);
            at += qsizetype(part);
            to += part;
            n -= part;
        }
        return true;
    }
    // Both halves are needed: the file can be read to its end while the buffer still holds bytes
    // nobody took.
    bool atEnd() const { return at == filled && file.atEnd(); }
};

} // namespace

float dot(const Vector& a, const Vector& b)
{
    float sum = 0;
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

std::optional<WordVectors> WordVectors::load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Reader in{file};
    char magic[8];
    quint32 dim = 0, count = 0;
    // The numbers are copied byte for byte, so the file must use the machine's own byte order. The
    // bounds are checked before `dim` and `count` size any allocation.
    if (!in.take(magic, 8) || !in.take(&dim, 4) || !in.take(&count, 4) || dim == 0 || dim > 4096 ||
        count > 10'000'000)
        return std::nullopt;
    const bool v2 = std::memcmp(magic, kMagicV2, 8) == 0;
    if (!v2 && std::memcmp(magic, kMagicV1, 8) != 0)
        return std::nullopt;
    WordVectors wv;
    wv.m_dim = int(dim);
    wv.m_background.resize(dim);
    if (!in.take(wv.m_background.data(), dim * sizeof(float)))
        return std::nullopt;
    if (v2) {
        wv.m_common.resize(dim);
        if (!in.take(wv.m_common.data(), dim * sizeof(float)))
            return std::nullopt;
        double norm = 0;
        for (float x : wv.m_common)
            norm += double(x) * x;
        // `norm` is the squared length, so this drops a direction shorter than about 1e-6; an
        // empty `m_common` makes embedTokens skip that step. A direction that is kept is not
        // rescaled, and the projection there counts on unit length.
        if (norm < 1e-12)
            wv.m_common.clear();
    }
    wv.m_scales.resize(count);
    // Version 1 rows keep this 1.0, which makes their mean a plain, unweighted one.
    wv.m_weights.assign(count, 1.0f);
    wv.m_rows.resize(size_t(count) * dim);
    wv.m_index.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        quint8 len = 0;
        // The length is one byte, at most 255, so any word fits. It is not zero-terminated; every
        // use has to pass `len`.
        char word[256];
        if (!in.take(&len, 1) || !in.take(word, len) || !in.take(&wv.m_scales[i], 4) ||
            (v2 && !in.take(&wv.m_weights[i], 4)) || !in.take(wv.m_rows.data() + size_t(i) * dim, dim))
            return std::nullopt;
        // embedTokens divides by the sum of the weights and takes a sum of 0 to mean that no word
        // was known, so each weight must be finite and above zero.
        if (!std::isfinite(wv.m_weights[i]) || wv.m_weights[i] <= 0)
            return std::nullopt;
        // A word listed twice ends up pointing at its later row, and words() counts it once.
        wv.m_index.insert(QString::fromUtf8(word, len), int(i));
        wv.m_hasPhrases = wv.m_hasPhrases || std::memchr(word, '_', len) != nullptr;
    }
    // Bytes left after the last row mean the header and the rows disagree, so the whole file is
    // refused.
    if (!in.atEnd())
        return std::nullopt;
    return wv;
}

bool WordVectors::looksValid(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Only the 16 header bytes are read and the file's size compared, which stays cheap for a big
    // file; the rows themselves are checked by load.
    const QByteArray head = file.read(16);
    quint32 dim = 0, count = 0;
    if (head.size() != 16)
        return false;
    const bool v2 = std::memcmp(head.constData(), kMagicV2, 8) == 0;
    if (!v2 && std::memcmp(head.constData(), kMagicV1, 8) != 0)
        return false;
    std::memcpy(&dim, head.constData() + 8, 4);
    std::memcpy(&count, head.constData() + 12, 4);
    // Each row: a length byte, at least one byte of word, the scale, (the weight,) the
    // int8 values.
    const qint64 vectors = v2 ? 2 : 1;
    // For version 2 with `dim` 4 and `count` 2: 16 + 2 * 4 * 4 + 2 * (1 + 1 + 4 + 4 + 4) = 76
    // bytes at least.
    const qint64 least = 16 + vectors * qint64(dim) * 4 + qint64(count) * (1 + 1 + 4 + (v2 ? 4 : 0) + dim);
    return dim > 0 && file.size() >= least;
}

QStringList WordVectors::tokens(const QString& text)
{
    // The text is lower-cased first because the pattern knows only small ASCII letters. "Don't
    // re-use" gives "don't", "re", "use". An underscore splits too, so no token can contain the
    // "_" that joins phrases.
    static const QRegularExpression word(QStringLiteral("[a-z0-9]+(?:'[a-z]+)?"));
    QStringList out;
    const QString lower = text.toLower();
    for (auto it = word.globalMatch(lower); it.hasNext();)
        out << it.next().captured(0);
    return out;
}

// Yields candidates, not checked words: "wolves" gives "wolf", "wolv", "wolve", and the callers
// take the first one the vocabulary holds. The order of the rules therefore decides which base
// form wins.
QStringList WordVectors::baseForms(const QString& token)
{
    // The vocabulary comes from dictionary text, which holds mostly base forms, while
    // copied texts are full of "refunded", "renews" and "vaccinations".
    struct Rule {
        QLatin1String suffix, replacement;
    };
    static const Rule rules[] = {
        {QLatin1String("ies"), QLatin1String("y")}, {QLatin1String("ves"), QLatin1String("f")},
        {QLatin1String("es"), QLatin1String("")},   {QLatin1String("s"), QLatin1String("")},
        {QLatin1String("ied"), QLatin1String("y")}, {QLatin1String("ed"), QLatin1String("")},
        {QLatin1String("ed"), QLatin1String("e")},  {QLatin1String("ing"), QLatin1String("")},
        {QLatin1String("ing"), QLatin1String("e")}, {QLatin1String("ly"), QLatin1String("")},
        {QLatin1String("er"), QLatin1String("")},   {QLatin1String("'s"), QLatin1String("")},
    };
    QStringList out;
    for (const Rule& rule : rules) {
        // At least three characters must remain before the ending: "ties" fails "ies" and "es" but
        // passes "s", giving "tie".
        if (!token.endsWith(rule.suffix) || token.size() - rule.suffix.size() < 3)
            continue;
        const QString stem = token.left(token.size() - rule.suffix.size()) + rule.replacement;
        out << stem;
        // "stopped", "planning": the doubled consonant goes with the ending.
        const bool doubles = rule.suffix == QLatin1String("ed") || rule.suffix == QLatin1String("ing") ||
                             rule.suffix == QLatin1String("er");
        // The minimum of four keeps short stems whole: "adding" gives "add", never "ad".
        if (doubles && rule.replacement.isEmpty() && stem.size() >= 4 && stem.back() == stem[stem.size() - 2])
            out << stem.chopped(1);
    }
    return out;
}

int WordVectors::rowOf(const QString& token) const
{
    // The exact form goes first, so an inflected word with a row of its own keeps its own vector.
    const auto found = m_index.constFind(token);
    if (found != m_index.cend())
        return *found;
    for (const QString& stem : baseForms(token)) {
        if (const auto hit = m_index.constFind(stem); hit != m_index.cend())
            return *hit;
    }
    return -1;
}

int WordVectors::phraseAt(const QStringList& tokens, qsizetype at, qsizetype to, qsizetype* length) const
{
    if (!m_hasPhrases)
        return -1;
    const QChar joint(u'_');
    for (qsizetype n = 3; n >= 2; --n) {
        // A phrase may not reach past `to`, or a window would take in words that lie outside it.
        if (at + n > to)
            continue;
        QStringList words = tokens.mid(at, n);
        const auto lookup = [&](const QStringList& parts) {
            const auto hit = m_index.constFind(parts.join(joint));
            return hit == m_index.cend() ? -1 : *hit;
        };
        int row = lookup(words);
        // "interest rates", "logged in": an inflected first or last word of a phrase.
        for (qsizetype end : {n - 1, qsizetype(0)}) {
            if (row >= 0)
                break;
            const QString original = words[end];
            // For "logged in" the last word has no base forms; the first then gives "logg_in" and
            // "log_in", and the first hit ends the search.
            for (const QString& stem : baseForms(original)) {
                words[end] = stem;
                if ((row = lookup(words)) >= 0)
                    break;
            }
            // Put back before the other end is tried: only one word of a phrase is changed at a
            // time.
            words[end] = original;
        }
        if (row >= 0) {
            *length = n;
            return row;
        }
    }
    return -1;
}

std::optional<Vector> WordVectors::embedTokens(const QStringList& tokens, qsizetype from, qsizetype to) const
{
    std::vector<float> sum(size_t(m_dim), 0.0f);
    double weights = 0;
    for (qsizetype t = from, length = 1; t < to; t += length) {
        // Reset each round, since phraseAt writes the length only on a hit and the last phrase's
        // length would otherwise skip tokens.
        length = 1;
        // A phrase the vocabulary knows ("take off", "sore throat") counts as one word,
        // stop words inside it included.
        int row = phraseAt(tokens, t, to, &length);
        if (row < 0) {
            const QString& token = tokens[t];
            if (stopWords().contains(token))
                continue;
            row = rowOf(token);
        }
        if (row < 0)
            continue;
        // The scale turns the int8 values back into floats, but only the weight enters the
        // divisor. With weight 2, scale 0.01 and value 50, a lone word adds 1.0 and the division
        // by 2 restores 0.5.
        const float w = m_weights[size_t(row)] * m_scales[size_t(row)];
        const qint8* values = m_rows.data() + size_t(row) * size_t(m_dim);
        for (int i = 0; i < m_dim; ++i)
            sum[size_t(i)] += w * float(values[i]);
        weights += m_weights[size_t(row)];
    }
    if (weights <= 0)
        return std::nullopt;
    for (int i = 0; i < m_dim; ++i)
        sum[size_t(i)] = float(sum[size_t(i)] / weights) - kBackgroundWeight * m_background[size_t(i)];
    if (!m_common.empty()) {
        // Taken once, before the loop changes `sum`. For `sum` (3, 4) and a common direction (1,
        // 0), `along` is 3 and (0, 4) remains.
        const float along = dot(sum, m_common);
        for (int i = 0; i < m_dim; ++i)
            sum[size_t(i)] -= along * m_common[size_t(i)];
    }
    double norm = 0;
    for (float x : sum)
        norm += double(x) * x;
    norm = std::sqrt(norm);
    // What is left can be almost zero even when words were known; it has no direction to
    // normalise, so the answer is nothing.
    if (norm <= 1e-9)
        return std::nullopt;
    for (float& x : sum)
        x = float(x / norm);
    return sum;
}

std::optional<Vector> WordVectors::embed(const QString& text) const
{
    const QStringList words = tokens(text);
    return embedTokens(words, 0, words.size());
}

std::vector<Vector> WordVectors::chunks(const QString& text) const
{
    const QStringList words = tokens(text);
    std::vector<Vector> out;
    if (words.size() <= kChunkTokens)
        return out;
    // The cap counts the vectors made, not the windows tried: a window without a known word adds
    // nothing, so a position in the result does not tell where in the text it came from.
    for (qsizetype from = 0; from < words.size() && int(out.size()) < kMaxChunks; from += kChunkStride) {
        const qsizetype to = std::min(words.size(), from + kChunkTokens);
        if (auto v = embedTokens(words, from, to))
            out.push_back(std::move(*v));
        // With 220 tokens the windows are 0-120 and 100-220; without this stop a third, 200-220,
        // would repeat words the second already covers.
        if (to == words.size())
            break;
    }
    return out;
}

} // namespace mull
