// The in-memory vectors of the meaning search: replacing, removing and compacting keep
// each item's own vectors, and the rounded similarities stay within a hair of the exact.
#include "analysis/vector_store.h"
#include "analysis_test_support.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

QList<double> unit(QRandomGenerator& rng, int dim)
{
    QList<double> v(dim);
    double n = 0;
    for (double& x : v) {
        x = rng.generateDouble() * 2 - 1;
        n += x * x;
    }
    for (double& x : v)
        x /= std::sqrt(n);
    return v;
}

QList<float> floats(const QList<double>& v)
{
    return QList<float>(v.cbegin(), v.cend());
}

double dot(const QList<double>& a, const QList<double>& b)
{
    double s = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        s += a[i] * b[i];
    return s;
}

TEST(VectorStoreTest, ItemsKeepTheirOwnVectorsThroughReplacementRemovalAndCompaction)
{
    VectorStore store;
    QRandomGenerator rng(3);
    QHash<QString, QList<QList<float>>> expected;
    // Loading order: chunks of one item arrive one by one.
    for (int i = 0; i < 3000; ++i) {
        const QString uid = QStringLiteral("u%1").arg(i);
        for (int c = 0; c < 1 + i % 3; ++c) {
            const QList<float> v = floats(unit(rng, 8));
            store.append(uid, v);
            expected[uid] << v;
        }
    }
    // Replace a third, remove a half: enough to give the space back.
    for (int i = 0; i < 3000; i += 3) {
        const QString uid = QStringLiteral("u%1").arg(i);
        expected[uid] = {floats(unit(rng, 4))};
        store.put(uid, expected[uid]);
    }
    for (int i = 1; i < 3000; i += 2) {
        store.remove(QStringLiteral("u%1").arg(i));
        expected.remove(QStringLiteral("u%1").arg(i));
    }
    // A chunk added to an item that is no longer the last one.
    expected["u0"] << floats(unit(rng, 4));
    store.append("u0", expected["u0"].last());

    ASSERT_EQ(store.size(), expected.size());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        ASSERT_TRUE(sameVectors(store.value(it.key()), it.value())) << it.key().toStdString();
    EXPECT_FALSE(store.contains("u1"));
    EXPECT_TRUE(store.value("u1").isEmpty());

    store.put("u0", QList<QList<float>>{});
    EXPECT_FALSE(store.contains("u0"));
    store.clear();
    EXPECT_TRUE(store.isEmpty());
}

TEST(VectorStoreTest, BestMatchesAreTheExactSimilaritiesWithinAHair)
{
    VectorStore store;
    QRandomGenerator rng(5);
    QHash<QString, QList<QList<double>>> items;
    for (int i = 0; i < 500; ++i) {
        const QString uid = QStringLiteral("i%1").arg(i);
        items[uid] = {unit(rng, 200), unit(rng, 200)};
        if (i % 7 == 0)
            items[uid] << unit(rng, 50); // another model's length: never compared
        store.put(uid, items[uid]);
    }
    const QList<double> q = unit(rng, 200);
    const auto hits = store.bestMatches(q, -1.0, std::nullopt);
    ASSERT_EQ(hits.size(), 500);
    for (const auto& [score, uid] : hits) {
        const double exact = std::max(dot(q, items[uid][0]), dot(q, items[uid][1]));
        EXPECT_NEAR(score, exact, 0.003) << uid.toStdString();
    }

    // The cut and the allowed set.
    const auto some = store.bestMatches(q, 0.05, QSet<QString>{"i1", "i2", "i3", "gone"});
    for (const auto& [score, uid] : some) {
        EXPECT_GE(score, 0.05);
        EXPECT_TRUE(QSet<QString>({"i1", "i2", "i3"}).contains(uid));
    }
    EXPECT_TRUE(store.bestMatches(unit(rng, 3), -0.5, std::nullopt).isEmpty()); // no vector of that length
}

} // namespace
