#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace mull {

using Vector = std::vector<float>;

// The word vectors of the model file: unit vectors stored as int8 rows with a per-row
// scale and a weight, a background vector and a common direction; the vocabulary holds
// phrases too, their words joined by "_". A text's vector is
// the weighted mean of its known words' and phrases' vectors (rare words weigh more than common
// ones) minus part of the background (what every text shares) and without its share of
// the common direction, normalised to unit length, so the dot product of two text
// vectors is their cosine similarity.
class WordVectors {
  public:
    // Nothing when the file is missing or not a well-formed model file.
    static std::optional<WordVectors> load(const QString& path);
    // Whether the file at `path` is a well-formed model file (header and size).
    static bool looksValid(const QString& path);

    int dim() const { return m_dim; }
    int words() const { return int(m_index.size()); }

    // Lower-case word tokens of a text.
    static QStringList tokens(const QString& text);
    // Nothing when no word of the text is known.
    std::optional<Vector> embed(const QString& text) const;
    std::optional<Vector> embedTokens(const QStringList& tokens, qsizetype from, qsizetype to) const;
    // Chunk vectors of a long text (windows of 120 tokens, 100 apart, at most 32);
    // empty for a text of at most 120 tokens.
    std::vector<Vector> chunks(const QString& text) const;

    static constexpr int kChunkTokens = 120;
    static constexpr int kChunkStride = 100;
    static constexpr int kMaxChunks = 32;

  private:
    // Base forms an inflected token may come from ("renews" -> "renew"), likeliest first.
    static QStringList baseForms(const QString& token);
    // The row of a token, or of its stem when the token is an inflected form the
    // vocabulary lacks; -1 when neither is known.
    int rowOf(const QString& token) const;
    // The row of the longest known phrase of two or three tokens starting at `at` (its
    // words joined by "_" in the vocabulary), its token count in `length`; -1 when none.
    int phraseAt(const QStringList& tokens, qsizetype at, qsizetype to, qsizetype* length) const;

    int m_dim = 0;
    std::vector<float> m_background;
    std::vector<float> m_common; // empty when the file has none
    std::vector<float> m_scales;
    std::vector<float> m_weights;
    std::vector<qint8> m_rows;
    QHash<QString, int> m_index;
    bool m_hasPhrases = false;
};

float dot(const Vector& a, const Vector& b);

} // namespace mull
