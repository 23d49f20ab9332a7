#pragma once

#include "analysis/mull_result.h"
#include "desk/preferences.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vemba::settings {

// What the Search & AI pane reads of the controller besides the settings.
struct AnalysisState {
    MullStatus status = MullStatus::unavailable;
    // Items still waiting for analysis, as the last cycle counted them.
    int waiting = 0;
    bool downloading = false;
    bool removing = false;
    // Absent until the window has read it.
    std::optional<qint64> modelsBytes;
    // The pane says what a removal just freed.
    bool justFreed = false;

    bool engineFound() const { return status != MullStatus::unavailable; }
};

// The colour of a status text.
enum class AnalysisTone { hint, muted, accent, success };
struct AnalysisStatusLine {
    QString text;
    AnalysisTone tone;
};
// The analysis row's status line for each engine state.
AnalysisStatusLine analysisStatusLine(MullStatus status);
// "tagging 1,234 items…" while analysis is on and items wait; nothing otherwise.
std::optional<QString> taggingLine(bool mlEnrich, int waiting);

// The analysis speed segments and the one a stored value selects (Balanced when it
// is none of them).
const QList<AnalysisSpeed>& speedValues();
QStringList speedLabels();
int speedSegment(AnalysisSpeed speed);

// The models row: shown only with an engine, and left out once its size is known to
// be 0 while no copy runs, unless it still says what a removal freed.
bool modelsRowShown(const AnalysisState& state);
QString modelsTitle();
// Its size text: "…" until known.
QString modelsSizeText(const std::optional<qint64>& bytes);
// Its description, which asks to turn analysis off first while it is on.
QString modelsDescription(bool mlEnrich);
// Remove works only with analysis off, no download or removal running and something
// on disk.
bool removeEnabled(bool mlEnrich, const AnalysisState& state);
QString removeLabel(bool removing);
// After a removal: "Freed 12 MB." when anything was freed, else no message.
QString freedMessage(qint64 freed);

// Which option rows stand under the analysis row.
struct AnalysisRows {
    bool options = false;          // image text, content tags, semantic search, describe, speed
    bool describeHistory = false;  // also needs rich captions on
    bool models = false;
    bool clearRanking = false;     // personal ranking on
};
AnalysisRows analysisRows(const DeskPreferences& prefs, const AnalysisState& state);

} // namespace vemba::settings
