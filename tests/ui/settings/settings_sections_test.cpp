/*
 * Checks the fixed list of sections and the rule that settles which one is shown. The first
 * current() call decides from its flag, true giving Sync & account and false General; later flags
 * no longer move the choice, while choose() does.
 */
#include "ui/settings/logic/settings_sections.h"

#include <gtest/gtest.h>

using namespace vemba::settings;

TEST(SettingsSections, ListsTheSixSectionsInOrder)
{
    QStringList labels;
    for (const SectionEntry& e : settingsSections())
        labels << e.label;
    EXPECT_EQ(labels, (QStringList{"General", "Capture", "Search & AI", "Vault & storage", "Sync & account", "About"}));
    EXPECT_EQ(sectionEntry(SettingsSection::about).icon, char32_t(0xE0F9));
}

TEST(SettingsSections, TheFirstReadDecidesAndLaterRebuildsKeepIt)
{
    SectionChoice withoutKey;
    EXPECT_FALSE(withoutKey.decided());
    EXPECT_EQ(withoutKey.current(true), SettingsSection::syncAccount);
    // A connect made meanwhile: the shell would now pass false.
    EXPECT_EQ(withoutKey.current(false), SettingsSection::syncAccount);

    SectionChoice withKey;
    EXPECT_EQ(withKey.current(false), SettingsSection::general);
    EXPECT_EQ(withKey.current(true), SettingsSection::general);
}

TEST(SettingsSections, ChoosingTheShownSectionChangesNothing)
{
    SectionChoice choice;
    // This read settles the choice on General, so the choose() below names the section already
    // shown and reports false.
    choice.current(false);
    EXPECT_FALSE(choice.choose(SettingsSection::general));
    EXPECT_TRUE(choice.choose(SettingsSection::capture));
    EXPECT_EQ(choice.current(true), SettingsSection::capture);
}
