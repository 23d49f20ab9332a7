#pragma once

#include "word_vectors.h"

#include <QList>
#include <QString>
#include <nlohmann/json.hpp>

namespace mull {

// Category tags: a fixed set of tags, each described by a few words; a text carries the
// tags whose description's vector lies close to its own.
class TagTable {
  public:
    explicit TagTable(const WordVectors& words);

    struct Scored {
        QString tag;
        float score = 0;
    };
    // Every tag by similarity to the vector, best first.
    QList<Scored> ranked(const Vector& v) const;
    // At most `max` tags at or above the cut, best first.
    QStringList tagsFor(const Vector& v, int max = 2) const;
    // {"dim": n, "tags": [{"tag": ..., "vec": [...]}, ...]}
    nlohmann::ordered_json vectorsJson() const;

    static constexpr float kTagCut = 0.36f;

  private:
    int m_dim = 0;
    QList<std::pair<QString, Vector>> m_tags;
};

// Binds newly emitted tags to a vocabulary: a tag close to a vocabulary tag maps onto
// it, any other tag is new and comes back with its vector. With `reconcile`, close
// vocabulary tags are merged onto the one emitted most often.
// Input {"vocabulary": [{"tag", "count", "vec"}], "emitted": [...]};
// answer {"mapping": {tag: canonical}, "added": [{"tag", "vec"}]}.
nlohmann::ordered_json bindTags(const WordVectors& words, const nlohmann::json& request, bool reconcile);

// A vector as a JSON list, rounded to five decimals so lines stay short.
nlohmann::ordered_json vectorJson(const Vector& v);

} // namespace mull
