// The engine's reading of its word-vector file and its fallback from inflected forms
// to the words the vocabulary holds.
#include "word_vectors.h"

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace {

struct Word {
    const char* text;
    float weight;
    std::vector<qint8> values;
};

// A model file of dimension 3: version 2 carries a common direction and each word's
// weight, version 1 neither.
QByteArray modelFile(int version, const std::vector<Word>& words, std::vector<float> common = {0, 0, 0})
{
    QByteArray out(version == 2 ? "MULLWV02" : "MULLWV01");
    auto put = [&](const void* p, size_t n) { out.append(static_cast<const char*>(p), qsizetype(n)); };
    const quint32 dim = 3, count = quint32(words.size());
    put(&dim, 4);
    put(&count, 4);
    const float background[3] = {0, 0, 0};
    put(background, sizeof background);
    if (version == 2)
        put(common.data(), 12);
    for (const Word& w : words) {
        const quint8 len = quint8(strlen(w.text));
        put(&len, 1);
        put(w.text, len);
        const float scale = 1.0f / 127;
        put(&scale, 4);
        if (version == 2)
            put(&w.weight, 4);
        put(w.values.data(), 3);
    }
    return out;
}

std::optional<mull::WordVectors> load(const QByteArray& bytes)
{
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("words.mwv")));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    EXPECT_EQ(mull::WordVectors::looksValid(f.fileName()), true);
    return mull::WordVectors::load(f.fileName());
}

TEST(WordVectors, InflectedFormsFallBackToTheWordsTheVocabularyHolds)
{
    const auto wv = load(modelFile(2, {{"refund", 1, {127, 0, 0}},
                                        {"vaccination", 1, {0, 127, 0}},
                                        {"stop", 1, {0, 0, 127}},
                                        {"city", 1, {90, 90, 0}},
                                        {"lease", 1, {0, 90, 90}}}));
    ASSERT_TRUE(wv);
    const struct {
        const char* text;
        const char* base;
    } cases[] = {{"refunded", "refund"},    {"refunds", "refund"},   {"vaccinations", "vaccination"},
                 {"stopped", "stop"},       {"stopping", "stop"},    {"cities", "city"},
                 {"leased", "lease"},       {"leasing", "lease"}};
    for (const auto& c : cases) {
        const auto v = wv->embed(QString::fromLatin1(c.text));
        const auto base = wv->embed(QString::fromLatin1(c.base));
        ASSERT_TRUE(v && base) << c.text;
        EXPECT_NEAR(mull::dot(*v, *base), 1.0f, 1e-5) << c.text;
    }
    // An ending whose stem is no known word adds nothing: "cited" is not "city".
    EXPECT_FALSE(wv->embed(QStringLiteral("cited")));
}

TEST(WordVectors, APhraseTheVocabularyKnowsCountsAsOneWord)
{
    // "take off" the departure is neither "take" nor "off"; "in" is a stop word alone but
    // part of "log in". Each row here is its own axis, so a text's vector tells which
    // rows it was made of.
    const auto wv = load(modelFile(2, {{"take", 1, {127, 0, 0}},
                                        {"take_off", 1, {0, 127, 0}},
                                        {"log_in", 1, {0, 0, 127}},
                                        {"interest_rate", 1, {0, 0, 127}}}));
    ASSERT_TRUE(wv);
    const struct {
        const char* text;
        mull::Vector expected;
    } cases[] = {
        {"take off", {0, 1, 0}},
        {"taking off", {0, 1, 0}},
        {"when does it take off", {0, 1, 0}},
        {"take, take off", {std::sqrt(0.5f), std::sqrt(0.5f), 0}},
        {"cannot log in", {0, 0, 1}},
        {"logged in", {0, 0, 1}},
        {"interest rates", {0, 0, 1}},
        {"take a break off", {1, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto v = wv->embed(QString::fromLatin1(c.text));
        ASSERT_TRUE(v) << c.text;
        EXPECT_NEAR(mull::dot(*v, c.expected), 1.0f, 1e-4) << c.text;
    }
    // "log" and "rate" alone are unknown words: the phrase is not split to find them.
    EXPECT_FALSE(wv->embed(QStringLiteral("log rate")));
}

TEST(WordVectors, WeightsAndTheCommonDirectionShapeATextsVector)
{
    // "day" is common (small weight), "invoice" rare: their mean leans to "invoice".
    const std::vector<Word> words{{"day", 0.1f, {127, 0, 0}}, {"invoice", 1.0f, {0, 127, 0}}};
    const auto weighted = load(modelFile(2, words));
    const auto plain = load(modelFile(1, words));
    ASSERT_TRUE(weighted && plain);
    const auto invoice = *weighted->embed(QStringLiteral("invoice"));
    EXPECT_GT(mull::dot(*weighted->embed(QStringLiteral("day invoice")), invoice), 0.99f);
    EXPECT_NEAR(mull::dot(*plain->embed(QStringLiteral("day invoice")), invoice), std::sqrt(0.5f), 1e-3);

    // With the first axis as the common direction, "day" alone has nothing left.
    const auto centred = load(modelFile(2, words, {1, 0, 0}));
    ASSERT_TRUE(centred);
    EXPECT_FALSE(centred->embed(QStringLiteral("day")));
    EXPECT_NEAR(mull::dot(*centred->embed(QStringLiteral("day invoice")), invoice), 1.0f, 1e-5);
}

TEST(WordVectors, AFileWithABadWeightIsRefused)
{
    EXPECT_FALSE(load(modelFile(2, {{"day", 0.0f, {127, 0, 0}}})));
    EXPECT_FALSE(load(modelFile(2, {{"day", std::nanf(""), {127, 0, 0}}})));
}

} // namespace
