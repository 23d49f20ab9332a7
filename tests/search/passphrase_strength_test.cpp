#include "search/passphrase_strength.h"
#include "search/wordlist.h"

#include <QSet>
#include <cmath>
#include <gtest/gtest.h>

using namespace vemba;

namespace {

TEST(EffShortWordList, HasItsPublishedLengthPrefixesAndOrder)
{
    const QStringList& words = effShortWords();
    ASSERT_EQ(words.size(), 1296);
    EXPECT_EQ(words.first(), "aardvark");
    EXPECT_EQ(words.last(), "zucchini");
    QSet<QString> prefixes;
    int hyphenated = 0;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& w = words[i];
        EXPECT_GE(w.size(), 3) << w.toStdString();
        EXPECT_LE(w.size(), 10) << w.toStdString();
        for (const QChar ch : w)
            EXPECT_TRUE((ch >= 'a' && ch <= 'z') || ch == '-') << w.toStdString();
        hyphenated += w.contains('-') ? 1 : 0;
        prefixes.insert(w.left(3));
        if (i > 0)
            EXPECT_LT(words[i - 1], w) << "out of order at " << i;
    }
    EXPECT_EQ(prefixes.size(), 1296);
    EXPECT_EQ(hyphenated, 1);
    EXPECT_EQ(effShortWordSet().size(), 1296);
}

TEST(PassphraseStrength, BitsAndBandsForATableOfPassphrases)
{
    const struct {
        QString text;
        double bits;
        PassphraseBand band;
    } cases[] = {
        {"", 0, PassphraseBand::weak},
        {"123456789012", 39.86, PassphraseBand::weak},
        {"1234567890123", 43.19, PassphraseBand::okay},
        {"football", 18.80, PassphraseBand::weak}, // a weak-set entry of 8 lower-case letters, halved
        {"Football", 22.80, PassphraseBand::weak}, // capitals still match, but enlarge the pool
        {"aardvark", 18.80, PassphraseBand::weak}, // a list word alone, halved
        {"aardvark abandoned abbreviate abdomen abhorrence", 48 * std::log2(59.0), PassphraseBand::excellent},
        {"Tr0ub4dor&3", 11 * std::log2(95.0), PassphraseBand::strong},
        {"correct horse battery", 21 * std::log2(59.0), PassphraseBand::excellent},
    };
    for (const auto& c : cases) {
        const PassphraseStrength s = estimatePassphrase(c.text);
        EXPECT_NEAR(s.bits, c.bits, 0.01) << c.text.toStdString();
        EXPECT_EQ(s.band, c.band) << c.text.toStdString();
    }
    EXPECT_NEAR(dicewareBits("aardvark"), 10.34, 0.01);
    EXPECT_NEAR(dicewareBits("  Aardvark   yo-yo "), 2 * std::log2(1296.0), 1e-9);
    EXPECT_EQ(dicewareBits("aardvark notaword"), 0);
    // Blanks around raise the character estimate, never the word estimate.
    EXPECT_GT(charClassBits(" aardvark "), charClassBits("aardvark"));
    EXPECT_EQ(passphraseBandName(PassphraseBand::okay), "PassphraseBand.okay");
}

TEST(PassphraseStrength, MeterFractionIsBitsOverEightyWithinZeroAndOne)
{
    EXPECT_DOUBLE_EQ((PassphraseStrength{100, PassphraseBand::excellent}.fraction()), 1.0);
    EXPECT_DOUBLE_EQ((PassphraseStrength{20, PassphraseBand::weak}.fraction()), 0.25);
    EXPECT_DOUBLE_EQ((PassphraseStrength{0, PassphraseBand::weak}.fraction()), 0.0);
}

TEST(PassphraseStrength, SuggestionsAreFiveListWordsAndVary)
{
    QSet<QString> seen;
    for (int i = 0; i < 20; ++i) {
        const QString s = suggestPassphrase();
        EXPECT_EQ(s.count(' '), 4);
        for (const QString& w : s.split(' '))
            EXPECT_TRUE(effShortWordSet().contains(w)) << w.toStdString();
        EXPECT_GT(dicewareBits(s), 51.69);
        seen.insert(s);
    }
    EXPECT_GT(seen.size(), 15); // 1296^5 possibilities: repeats would mean a broken source
}

} // namespace
