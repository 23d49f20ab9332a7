#include "model/memory_repo.h"
#include "ui/popup/logic/bulk_actions.h"
#include "ui/popup/logic/popup_chrome_rules.h"

#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::popup;

namespace {

constexpr qint64 kNow = 1'700'000'000'000;

TEST(PausedBanner, MinutesLeftAreCutTowardZeroPlusOne)
{
    const struct {
        std::optional<qint64> until;
        const char* text;
    } cases[] = {
        {std::nullopt, "Capture paused"},
        {kNow + 30 * 60'000 + 20'000, "Capture paused for 31 min"},
        {kNow + 53 * 60'000 + 59'000, "Capture paused for 54 min"},
        {kNow + 54 * 60'000, "Capture paused for about an hour"},
        {kNow + 40'000, "Capture paused for 1 min"},
        {kNow - 40'000, "Capture paused for 1 min"},
        {kNow - 3 * 60'000, "Capture paused"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pausedBannerText(c.until, kNow), QString::fromUtf8(c.text));
}

TEST(CoachCallout, PlacedUnderTheTargetOrAboveItAndNeverOutsideTheMargins)
{
    const QSizeF popup(440, 540);
    // No target: centred.
    EXPECT_EQ(placeCallout(popup, std::nullopt), QPointF((440 - 268) / 2.0, (540 - 148) / 2.0));
    // Under the search field, centred on it.
    EXPECT_EQ(placeCallout(popup, QRectF(40, 50, 300, 30)), QPointF(190 - 134, 80 + 12));
    // Near the left edge: 12 from it.
    EXPECT_EQ(placeCallout(popup, QRectF(0, 50, 20, 20)).x(), 12);
    // Near the right edge: 12 from it.
    EXPECT_EQ(placeCallout(popup, QRectF(420, 50, 20, 20)).x(), 440 - 268 - 12);
    // Near the bottom: above the target.
    EXPECT_EQ(placeCallout(popup, QRectF(40, 460, 300, 40)).y(), 460 - 148 - 12);
}

TEST(CoachCallout, TinyOverlaysStillGetAPlaceInsideOrAtTheirEdge)
{
    // The mini picker: 340 x 84, the search field across its top.
    const QPointF mini = placeCallout(QSizeF(340, 84), QRectF(0, 0, 340, 40));
    EXPECT_EQ(mini.x(), 36);
    EXPECT_EQ(mini.y(), 0); // too low to fit: from the top edge, the title shows
    // Narrower than the callout: from the left edge.
    EXPECT_EQ(placeCallout(QSizeF(200, 600), QRectF(10, 10, 50, 20)).x(), 0);
    // Narrower than callout plus margins but wider than the callout: centred.
    EXPECT_EQ(placeCallout(QSizeF(280, 600), QRectF(10, 10, 50, 20)).x(), 6);
    // Without a target in a tiny overlay: from the top-left corner.
    EXPECT_EQ(placeCallout(QSizeF(200, 84), std::nullopt), QPointF(0, 0));
}

TEST(CoachSteps, FourStepsOverSearchComposeFirstRowAndSettings)
{
    ASSERT_EQ(coachSteps().size(), 4);
    EXPECT_EQ(coachSteps()[0].target, CoachTarget::search);
    EXPECT_EQ(coachSteps()[2].title, "Tag & describe for recall");
    EXPECT_TRUE(coachSteps()[0].body.contains("\"that receipt\" or \"the api key\""));
    EXPECT_EQ(coachSteps()[3].target, CoachTarget::settings);
}

TEST(CoachSteps, TheHotkeyStepNamesTheHistoryHotkeyOnlyWhenItWorks)
{
    const struct {
        const char* name;
        std::optional<SummonHotkey> hotkey;
        QString body;
    } cases[] = {
        {"unknown", std::nullopt,
         "Set the global hotkey to summon Vemba from anywhere, plus capture preferences and more, in Settings."},
        {"working", SummonHotkey{"Ctrl + Alt + H", false},
         "Press Ctrl + Alt + H to summon Vemba from anywhere. Change that hotkey, plus capture preferences and more, "
         "in Settings."},
        {"taken", SummonHotkey{"Ctrl + Shift + Q", true},
         "The Open history shortcut, which summons Vemba from anywhere, could not register. Another app may already "
         "use it; pick a different one in Settings > General."},
    };
    for (const auto& c : cases) {
        const QList<CoachStep> steps = coachSteps(c.hotkey);
        ASSERT_EQ(steps.size(), 4) << c.name;
        EXPECT_EQ(steps[3].title, "Hotkeys & settings") << c.name;
        EXPECT_EQ(steps[3].body, c.body) << c.name;
        EXPECT_EQ(steps[0].body, coachSteps()[0].body) << c.name;
    }
}

TEST(Collections, PresentOnesInTableOrderAndSortLooks)
{
    ASSERT_EQ(collections().size(), 36);
    const QList<Collection> present = presentCollections({{"env", 2}, {"url", 5}, {"code", 0}, {"nope", 3}});
    ASSERT_EQ(present.size(), 2);
    EXPECT_EQ(present[0].label, "Links");
    EXPECT_EQ(present[1].label, "Config");
    EXPECT_EQ(sortLook(SortMode::relevance).label, "Best");
    EXPECT_FALSE(sortLook(SortMode::relevance).active);
    EXPECT_EQ(sortLook(SortMode::oldest).label, "Oldest");
    EXPECT_TRUE(sortLook(SortMode::newest).active);
}

Vemba text(const char* uid, const char* content)
{
    Vemba v;
    v.uid = QString::fromLatin1(uid);
    v.content = QString::fromLatin1(content);
    return v;
}

TEST(JoinSelectedText, ListOrderSkipsNonTextEmptyAndSecretsInAMerge)
{
    MemoryRepo repo;
    Vemba photo;
    photo.uid = "p";
    photo.kind = Kind::photo;
    Vemba empty = text("e", "");
    Vemba secret = text("s", "sk_live_123");
    secret.tags = {"secret"};
    const QList<Vemba> results = {text("a", "alpha"), text("b", "beta"), photo, empty, secret, text("c", "gamma")};
    Vemba gone = text("g", "gone");

    // Clicked c, a, photo, gone: texts come in list order, the departed one last.
    auto joined = joinSelectedText(repo, {results[5], results[0], photo, gone}, results, ", ");
    ASSERT_TRUE(joined);
    EXPECT_EQ(*joined, (JoinedText{"alpha, gamma, gone", false, 3, 1}));

    // An empty text counts as skipped; a secret among others stays out of the merge.
    joined = joinSelectedText(repo, {results[1], empty, secret}, results, "\n");
    ASSERT_TRUE(joined);
    EXPECT_EQ(*joined, (JoinedText{"beta", false, 1, 2}));

    // Chosen alone, the secret goes to the clipboard, written as sensitive.
    joined = joinSelectedText(repo, {secret}, results, "\n");
    ASSERT_TRUE(joined);
    EXPECT_EQ(*joined, (JoinedText{"sk_live_123", true, 1, 0}));

    EXPECT_FALSE(joinSelectedText(repo, {photo, empty}, results, "\n"));
    EXPECT_FALSE(joinSelectedText(repo, {}, results, "\n"));
}

TEST(CombineSeparator, CyclesNewlineSpaceComma)
{
    QString sep = "\n";
    QStringList labels;
    for (int i = 0; i < 4; ++i) {
        labels << combineSeparatorLabel(sep);
        sep = nextCombineSeparator(sep);
    }
    EXPECT_EQ(labels, (QStringList{"newline", "space", "comma", "newline"}));
    EXPECT_EQ(nextCombineSeparator(" "), ", ");
}

TEST(HelpSheet, KeyColumnFitsTheLongestKeyAndLeavesTheDescriptionsRoom)
{
    const qreal inner = 400 - 2 - 32;
    const struct {
        QList<qreal> keys;
        qreal column;
    } cases[] = {
        {{}, 128},
        {{40, 90, 116}, 128},            // short keys: the usual column
        {{60, 116.5}, 129},              // just over: the gap is kept, rounded up
        {{60, 132.4, 80}, 145},          // "Ctrl + Shift + Space": widened to the longest
        {{300}, inner - 160},            // descriptions keep their room
    };
    for (const auto& c : cases)
        EXPECT_EQ(helpKeyColumnWidth(c.keys, inner), c.column);
    // A body too narrow for both never shrinks the column below its usual width.
    EXPECT_EQ(helpKeyColumnWidth({200}, 200), 128);
}

} // namespace
