/*
 * Checks how the search and analysis settings turn stored preferences and the engine's state into
 * status lines, visible rows and button states. The functions take plain values and keep nothing
 * between calls, so the tests change one field at a time and ask again. Later expectations
 * therefore rest on the fields set earlier in the same test.
 */
#include "ui/settings/logic/search_ai_model.h"

#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::settings;

TEST(SearchAiRows, StatusLineForEveryEngineState)
{
    const struct {
        MullStatus status;
        const char* text;
        AnalysisTone tone;
    } cases[] = {
        {MullStatus::unavailable, "Engine not found. Bundle mull", AnalysisTone::hint},
        {MullStatus::off, "Off", AnalysisTone::muted},
        {MullStatus::downloading, "Copying models from the app's files…", AnalysisTone::accent},
        {MullStatus::stageA, "Basic tags now · loading ML models…", AnalysisTone::accent},
        {MullStatus::keywordOnly, "Ready: semantic search off (embeddings disabled)", AnalysisTone::muted},
        {MullStatus::ready, "Ready: full local ML", AnalysisTone::success},
    };
    for (const auto& c : cases) {
        // The expected texts hold characters such as the ellipsis and the middle dot, so they are
        // decoded as UTF-8.
        EXPECT_EQ(analysisStatusLine(c.status).text, QString::fromUtf8(c.text));
        EXPECT_EQ(analysisStatusLine(c.status).tone, c.tone) << c.text;
    }
}

TEST(SearchAiRows, TaggingLineOnlyWhileOnAndItemsWait)
{
    // The count is grouped in thousands: 1234 reads 1,234.
    EXPECT_EQ(taggingLine(true, 1234), std::optional<QString>(QStringLiteral("tagging 1,234 items…")));
    EXPECT_FALSE(taggingLine(true, 0).has_value());
    EXPECT_FALSE(taggingLine(false, 1234).has_value());
}

TEST(SearchAiRows, SpeedSegmentFallsBackToBalanced)
{
    EXPECT_EQ(speedSegment(AnalysisSpeed::full), 2);
    // A stored 7 matches no speed and selects index 1, Balanced.
    EXPECT_EQ(speedSegment(AnalysisSpeed(7)), 1);
    EXPECT_EQ(speedLabels(), (QStringList{"Gentle", "Balanced", "Fast"}));
}

TEST(SearchAiRows, WhichRowsStand)
{
    DeskPreferences prefs;
    AnalysisState noEngine;
    AnalysisRows rows = analysisRows(prefs, noEngine);
    EXPECT_TRUE(rows.options) << "the options follow the stored switch even without an engine";
    EXPECT_FALSE(rows.models);
    EXPECT_FALSE(rows.describeHistory);
    EXPECT_TRUE(rows.clearRanking);

    prefs.describeEverything = true;
    // Describing the history needs three switches together: smart tags, rich captions and describe
    // everything. The steps below turn on the missing one, then take smart tags away.
    EXPECT_FALSE(analysisRows(prefs, noEngine).describeHistory) << "rich captions are off";
    prefs.richCaptions = true;
    EXPECT_TRUE(analysisRows(prefs, noEngine).describeHistory);
    prefs.mlEnrich = false;
    rows = analysisRows(prefs, noEngine);
    EXPECT_FALSE(rows.options);
    EXPECT_FALSE(rows.describeHistory);
    prefs.personalRank = false;
    EXPECT_FALSE(analysisRows(prefs, noEngine).clearRanking);
}

TEST(SearchAiRows, ModelsRowAndItsRemoveButton)
{
    AnalysisState s;
    s.status = MullStatus::off;
    // An unset size means not measured yet, which keeps the row; a measured 0 hides it unless a
    // removal has just finished or a copy is under way.
    EXPECT_TRUE(modelsRowShown(s)) << "size not known yet";
    EXPECT_EQ(modelsSizeText(s.modelsBytes), QStringLiteral("…"));
    s.modelsBytes = 0;
    EXPECT_FALSE(modelsRowShown(s));
    s.justFreed = true;
    EXPECT_TRUE(modelsRowShown(s)) << "it says what the removal freed";
    s.justFreed = false;
    s.downloading = true;
    EXPECT_TRUE(modelsRowShown(s));
    s.downloading = false;
    // Sizes count in steps of 1024, so 3 x 1,048,576 bytes is 3.0 MB.
    s.modelsBytes = 3 * 1'048'576;
    EXPECT_EQ(modelsSizeText(s.modelsBytes), QStringLiteral("3.0 MB"));

    // Removal needs analysis switched off, no removal already running and some bytes to free; each
    // check below breaks one of these.
    EXPECT_TRUE(removeEnabled(false, s));
    EXPECT_FALSE(removeEnabled(true, s)) << "analysis on";
    s.removing = true;
    EXPECT_FALSE(removeEnabled(false, s));
    EXPECT_EQ(removeLabel(true), QStringLiteral("Removing…"));
    s.removing = false;
    s.modelsBytes = 0;
    EXPECT_FALSE(removeEnabled(false, s));

    EXPECT_TRUE(modelsDescription(true).endsWith(QStringLiteral(" Turn off on-device smart tags first.")));
    EXPECT_FALSE(modelsDescription(false).contains(QStringLiteral("Turn off")));
    EXPECT_EQ(freedMessage(2048), QStringLiteral("Freed 2 KB."));
    // Nothing freed gives an empty message, not "Freed 0 KB."
    EXPECT_EQ(freedMessage(0), QString());
}
