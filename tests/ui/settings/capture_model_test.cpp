/*
 * Checks the logic behind the capture settings without any widget: the size limit and the
 * blocklist become display text, and a picker of running apps goes from closed through loading to
 * loaded and closed again.
 */
#include "ui/settings/logic/capture_model.h"

#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::settings;

TEST(CaptureRows, SizeTextShowsTheStoredNumberEvenOutsideTheSlider)
{
    EXPECT_EQ(maxSizeText(1), QStringLiteral("1 MB"));
    EXPECT_EQ(maxSizeText(100), QStringLiteral("100 MB"));
    // The slider ends at 100, yet a stored 250 must not be clamped here, or the row would show a
    // limit that isn't the stored one.
    EXPECT_EQ(maxSizeText(250), QStringLiteral("250 MB"));
}

TEST(CaptureRows, BlockedKeysShowSortedWhateverTheOrderAdded)
{
    EXPECT_EQ(blockedChips({"keepassxc", "bitwarden", "firefox"}), (QStringList{"bitwarden", "firefox", "keepassxc"}));
}

TEST(BlockPicker, OpensLoadingThenOffersTheAppsNotBlocked)
{
    BlockPicker picker;
    EXPECT_FALSE(picker.open());
    EXPECT_TRUE(picker.startLoading());
    EXPECT_TRUE(picker.open());
    EXPECT_TRUE(picker.loading());
    // The refresh mark does nothing while the apps are read.
    EXPECT_FALSE(picker.startLoading());

    picker.loaded({{"bitwarden", "Bitwarden"}, {"firefox", "Firefox"}, {"xterm", "xterm"}});
    EXPECT_FALSE(picker.loading());
    // The blocked keys are filtered per call, not cut from the loaded list.
    const QList<RunningApp> offered = picker.candidates({"firefox"});
    ASSERT_EQ(offered.size(), 2);
    EXPECT_EQ(offered.at(0).key, QStringLiteral("bitwarden"));
    EXPECT_EQ(offered.at(1).key, QStringLiteral("xterm"));
    // An app removed from the blocklist is offered again.
    EXPECT_EQ(picker.candidates({}).size(), 3);

    picker.close();
    EXPECT_FALSE(picker.open());
    EXPECT_EQ(picker.candidates({}).size(), 3) << "closing keeps the list";
    EXPECT_TRUE(picker.startLoading());
}
