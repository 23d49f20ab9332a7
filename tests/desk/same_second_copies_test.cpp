// Two copies within one second share their time (kept in whole seconds): the second
// copy is still the newest, for the list, quick paste and promoting the last capture,
// also after the controller starts again.
#include "capture_test_support.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

class SameSecondCopiesTest : public CaptureTest {
  protected:
    // Joins the contents in list order, so one comparison covers both the order and the number of
    // items.
    static std::string visibleContents(const LocalDeskRepo& d)
    {
        QStringList out;
        for (const Vemba& v : d.visible())
            out << v.content.value_or(QString());
        return out.join(QStringLiteral(" | ")).toStdString();
    }
    // The marker keeps a missing item apart from an item without content, which gives an empty
    // string.
    static std::string contentOf(const std::optional<Vemba>& item)
    {
        return item ? item->content.value_or(QString()).toStdString() : "<none>";
    }
};

TEST_F(SameSecondCopiesTest, TheLaterCopyIsFirstForTheListQuickPasteAndPromoteLast)
{
    LocalDeskRepo& d = start();
    ASSERT_TRUE(d.captureText("copied first"));
    ASSERT_TRUE(d.captureText("copied second"));
    // The rest proves nothing unless the two stored times are equal, so a difference ends the test
    // here.
    ASSERT_EQ(row(d.visible().value(0).uid).createdAt, row(d.visible().value(1).uid).createdAt) << "one second";

    EXPECT_EQ(visibleContents(d), "copied second | copied first");
    // Counting starts at 1, the newest.
    EXPECT_EQ(contentOf(d.nthMostRecent(1)), "copied second");
    EXPECT_EQ(contentOf(d.nthMostRecent(2)), "copied first");

    // Both are let go before the second start, so the order checked next has to come from the
    // store and not from memory.
    desk.reset();
    peek.reset();
    LocalDeskRepo& again = start();
    EXPECT_EQ(visibleContents(again), "copied second | copied first");
    EXPECT_EQ(contentOf(again.nthMostRecent(1)), "copied second");
    ASSERT_TRUE(again.promoteLast());
    // Checks both rows: the later copy is promoted and the earlier one is not.
    for (const Vemba& v : rows())
        EXPECT_EQ(v.promoted, v.content == "copied second") << v.content->toStdString();
}

TEST_F(SameSecondCopiesTest, CopyingTheOlderAgainWithinTheSecondMakesItTheNewest)
{
    LocalDeskRepo& d = start();
    ASSERT_TRUE(d.captureText("A"));
    ASSERT_TRUE(d.captureText("B"));
    EXPECT_FALSE(d.captureText("A")) << "moved to the top, not stored again";
    // Two entries, not three: A changed places with B although no time has passed between the
    // copies.
    EXPECT_EQ(visibleContents(d), "A | B");
    EXPECT_EQ(contentOf(d.nthMostRecent(1)), "A");
}

TEST_F(SameSecondCopiesTest, AnExportImportedElsewhereKeepsTheLaterCopyFirst)
{
    LocalDeskRepo& d = start();
    ASSERT_TRUE(d.captureText("copied first"));
    ASSERT_TRUE(d.captureText("copied second"));
    // Gives the third copy a later time, so the export mixes a tied pair with an item that time
    // alone can place.
    advanceSecs(1);
    ASSERT_TRUE(d.captureText("copied later"));
    const QString exported = d.exportVault(path("exports"), false).path;

    QTemporaryDir other;
    // Has its own empty folder but shares the clock, so all it shows comes from the import.
    HeldRerankDesk fresh(platform, other.path(), clock, &scheduler);
    fresh.load();
    EXPECT_EQ(fresh.importVault(exported).imported, 3);
    // Times put "copied later" first; the order of the other two, whose times are equal, has to
    // travel with the export.
    EXPECT_EQ(visibleContents(fresh), "copied later | copied second | copied first");
    EXPECT_EQ(contentOf(fresh.nthMostRecent(2)), "copied second");
}

} // namespace
