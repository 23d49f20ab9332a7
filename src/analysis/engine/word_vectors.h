#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace mull {

using Vector = std::vector<float>;

// The word vectors of the model file: unit vectors stored as int8 rows with a per-row
// scale, and a background vector. A text's vector is the mean of its known words'
// vectors minus part of the background (what every text shares), normalised to unit
// length, so the dot product of two text vectors is their cosine similarity.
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
    int m_dim = 0;
    std::vector<float> m_background;
    std::vector<float> m_scales;
    std::vector<qint8> m_rows;
    QHash<QString, int> m_index;
};

float dot(const Vector& a, const Vector& b);

} // namespace mull
