#pragma once

#include "word_vectors.h"

#include <QList>
#include <QString>
#include <nlohmann/json.hpp>

namespace mull {

// Category tags: a fixed set of tags, each described by a few words. A text gets the
// tag whose description lies closest to it, when that one clearly leads the others and
// reaches the tag's own cut-off; otherwise none, since a wrong tag misleads more than a
// missing one.
class TagTable {
  public:
    explicit TagTable(const WordVectors& words);

    struct Scored {
        QString tag;
        float score = 0;
    };
    // Every tag by similarity to the vector, best first. The descriptions are compared
    // centred (less what all of them share), so that no tag is close to every text.
    QList<Scored> ranked(const Vector& v) const;
    // The tag of a text whose vector (from `words`) is `v`: at most one.
    QStringList tagsFor(const WordVectors& words, const QString& text, const Vector& v) const;
    // {"dim": n, "tags": [{"tag": ..., "vec": [...]}, ...]}: the descriptions' own vectors.
    nlohmann::ordered_json vectorsJson() const;

    // How far the best tag must lead the runner-up.
    static constexpr float kLead = 0.06f;
    // What a text that is mostly links, paths, code or numbers needs more: its words are
    // few and often borrowed ("select", "commit", "com"), so only a clear topic counts.
    static constexpr float kStructuredRaise = 0.10f;
    // How many of the text's words must lean to the tag on their own (have it among their
    // two closest tags): a text whose one word happens to point somewhere ("arrive" in
    // "the package will arrive on Thursday") is not about that.
    static constexpr int kCarryingWords = 2;
    // The share of a text's pieces (between spaces) that read as plain words: low for
    // links, paths, code, numbers and single identifiers.
    static double proseShare(const QString& text);

  private:
    // The start of a long text says what kind of text it is and what it is about.
    static constexpr qsizetype kLooked = 20'000;
    // How many distinct words of the text have the tag among their two closest, counted
    // up to kCarryingWords.
    int wordsCarrying(const WordVectors& words, const QString& text, int tag) const;

    struct Entry {
        QString tag;
        Vector described; // the description's vector, as the app's search compares it
        Vector centred;
        float cut = 0;
    };
    int m_dim = 0;
    QList<Entry> m_tags;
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
