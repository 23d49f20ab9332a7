/*
 * Checks the format that joins a note's attachments into one byte array with no separators or
 * index. A part is found only by adding up the sizes listed before it, so list and bundle must be
 * in the same order. A part that does not lie wholly inside the bundle is reported as unavailable.
 */
#include "model/bundle.h"

#include <gtest/gtest.h>
#include <limits>

using namespace vemba;

namespace {

// The parts start at 0, 3 and 3: the empty "b" takes no room, so "c" covers bytes 3 to 7.
const QList<Attachment> kList = {
    Attachment{"a", "a.txt", std::nullopt, 3},
    Attachment{"b", "empty", std::nullopt, 0},
    Attachment{"c", "c.bin", std::nullopt, 5},
};

} // namespace

TEST(NoteBundle, PacksPartsBackToBackAndSlicesThemAgain)
{
    const QByteArray bundle = packBundle({"abc", "", "12345"});
    EXPECT_EQ(bundle, QByteArray("abc12345"));

    const auto c = sliceAttachment(bundle, kList, "c");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->toByteArray(), QByteArray("12345"));
    // Being a view, the slice is valid only as long as the bundle's bytes are.
    EXPECT_EQ(c->constData(), bundle.constData() + 3) << "a view into the bundle, not a copy";

    const auto b = sliceAttachment(bundle, kList, "b");
    ASSERT_TRUE(b);
    // An empty part is found and has no bytes, which differs from an unknown id, where nothing is
    // returned.
    EXPECT_TRUE(b->isEmpty());
    EXPECT_EQ(b->constData(), bundle.constData() + 3);

    EXPECT_FALSE(sliceAttachment(bundle, kList, "zzz"));
    EXPECT_TRUE(packBundle({}).isEmpty());
}

TEST(NoteBundle, TruncatedBundleGivesTheWholePartsOnly)
{
    const QByteArray seven("abc1234");
    EXPECT_EQ(sliceAttachment(seven, kList, "a")->toByteArray(), QByteArray("abc"));
    EXPECT_TRUE(sliceAttachment(seven, kList, "b"));
    // "c" would end at byte 8 and only 7 are there, so it is refused instead of being returned
    // short.
    EXPECT_FALSE(sliceAttachment(seven, kList, "c"));
    // Extra bytes after the last part are ignored.
    EXPECT_EQ(sliceAttachment(QByteArray("abc12345xyz"), kList, "c")->toByteArray(), QByteArray("12345"));
}

TEST(NoteBundle, NegativeSizeFromADamagedRowMakesLaterPartsUnavailable)
{
    const QList<Attachment> damaged = {Attachment{"a", "a", std::nullopt, -2}, Attachment{"b", "b", std::nullopt, 2}};
    EXPECT_FALSE(sliceAttachment("abcd", damaged, "a"));
    // "b" has a valid size, but its start depends on the size before it, so it cannot be placed
    // either.
    EXPECT_FALSE(sliceAttachment("abcd", damaged, "b"));
}

TEST(NoteBundle, SizesBeyondAnyBundleMakeLaterPartsUnavailable)
{
    // Sizes as a foreign export may state them: their running sum leaves the 64-bit range.
    const qint64 most = std::numeric_limits<qint64>::max();
    // In the second case each half is 2^62, and two of them make 2^63, one more than a qint64
    // holds. In the third, 1 plus the largest value does the same. A wrapped sum must not pass for
    // a small offset into the four bytes.
    const struct {
        const char* name;
        QList<Attachment> list;
    } cases[] = {
        {"the largest size first", {Attachment{"a", "a", std::nullopt, most}, Attachment{"b", "b", std::nullopt, 2}}},
        {"two halves", {Attachment{"a", "a", std::nullopt, most / 2 + 1}, Attachment{"z", "z", std::nullopt, most / 2 + 1},
                        Attachment{"b", "b", std::nullopt, 2}}},
        {"a size that wraps the sum to the start",
         {Attachment{"x", "x", std::nullopt, 1}, Attachment{"a", "a", std::nullopt, most},
          Attachment{"b", "b", std::nullopt, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(sliceAttachment("abcd", c.list, "a"));
        EXPECT_FALSE(sliceAttachment("abcd", c.list, "b"));
    }
}
