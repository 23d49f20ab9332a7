/*
 * Checks that collapseDuplicates folds items of equal text into one row, keeping the order in
 * which the texts first appear. Items are built by text(), and rows are compared by uid: the front
 * item through rowUids, the folded ones through uids.
 */
#include "search/result_grouping.h"

#include <gtest/gtest.h>

using namespace vemba;

namespace {

Vemba text(const QString& uid, const QString& content, bool vault = false, OptString device = std::nullopt)
{
    Vemba v;
    v.uid = uid;
    v.content = content;
    v.promoted = vault;
    v.device = device;
    return v;
}

QStringList uids(const QList<Vemba>& items)
{
    QStringList out;
    for (const Vemba& v : items)
        out << v.uid;
    return out;
}

QStringList rowUids(const QList<GroupedVemba>& rows)
{
    QStringList out;
    for (const GroupedVemba& r : rows)
        out << r.item.uid;
    return out;
}

} // namespace

TEST(CollapseDuplicates, SameTextApartFromBlanksIsOneRowInArrivalOrder)
{
    const auto rows = collapseDuplicates(
        {text("a", "hello"), text("x", "other"), text("b", "  hello\n"), text("c", "hello "), text("y", "Hello")});
    EXPECT_EQ(rowUids(rows), QStringList({"a", "x", "y"}));
    EXPECT_EQ(uids(rows[0].dups), QStringList({"b", "c"}));
    EXPECT_TRUE(rows[1].dups.isEmpty());
}

TEST(CollapseDuplicates, FirstVaultItemFrontsTheRowWithoutMovingIt)
{
    const auto rows = collapseDuplicates(
        {text("x", "first"), text("a", "t"), text("b", "t", true), text("c", "t", true), text("d", "t")});
    ASSERT_EQ(rows.size(), 2);
    // The first promoted item, b, takes the front from a, but the row stays second, where a opened
    // it. The later promoted c stays among the duplicates in arrival order.
    EXPECT_EQ(rowUids(rows), QStringList({"x", "b"}));
    EXPECT_EQ(uids(rows[1].dups), QStringList({"a", "c", "d"}));
}

TEST(CollapseDuplicates, ItemsWithoutAGroupingKeyStandAlone)
{
    Vemba photo1 = text("p1", "same");
    photo1.kind = Kind::photo;
    Vemba photo2 = photo1;
    photo2.uid = "p2";
    Vemba fileText = text("f", "shared");
    fileText.blobKey = "k";
    Vemba noContent;
    noContent.uid = "n";
    // Photos, blank texts, items with a blobKey and items without content do not join a row:
    // fileText and s share their text yet stay apart, and noContent given twice makes two rows.
    const auto rows = collapseDuplicates(
        {photo1, photo2, text("b1", "  "), text("b2", "  "), fileText, text("s", "shared"), noContent, noContent});
    EXPECT_EQ(rowUids(rows), QStringList({"p1", "p2", "b1", "b2", "f", "s", "n", "n"}));
    for (const auto& r : rows)
        EXPECT_TRUE(r.dups.isEmpty()) << r.item.uid.toStdString();
}

TEST(CollapseDuplicates, DupDevicesListsLabelsAndBlanksForMissingOnes)
{
    const auto rows = collapseDuplicates(
        {text("a", "t", false, "Mac"), text("b", "t", false, "Laptop"), text("c", "t"), text("d", "t", false, "")});
    ASSERT_EQ(rows.size(), 1);
    // The front item's Mac is not listed; a missing label and an empty one both give an empty
    // string.
    EXPECT_EQ(rows[0].dupDevices(), QStringList({"Laptop", "", ""}));
}
