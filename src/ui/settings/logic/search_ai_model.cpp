/*
 * Decides what the Search & AI pane shows from the preferences and an AnalysisState handed in:
 * status lines, labels, which rows stand and whether Remove can be pressed. The functions remember
 * nothing between calls except the fixed list of speeds, so a caller has to ask again after a
 * change. analysisRows() gathers the choice of rows and leaves the models row to modelsRowShown().
 */
#include "ui/settings/logic/search_ai_model.h"

#include "ui/settings/logic/control_math.h"
#include "ui/settings/logic/settings_format.h"

namespace vemba::settings {

AnalysisStatusLine analysisStatusLine(MullStatus status)
{
    switch (status) {
    case MullStatus::unavailable:
        return {QStringLiteral("Engine not found. Bundle mull"), AnalysisTone::hint};
    case MullStatus::off:
        return {QStringLiteral("Off"), AnalysisTone::muted};
    case MullStatus::downloading:
        // The engine ships its models and copies them into place; nothing is fetched.
        return {QStringLiteral("Copying models from the app's files…"), AnalysisTone::accent};
    case MullStatus::stageA:
        return {QStringLiteral("Basic tags now · loading ML models…"), AnalysisTone::accent};
    case MullStatus::keywordOnly:
        return {QStringLiteral("Ready: semantic search off (embeddings disabled)"), AnalysisTone::muted};
    case MullStatus::ready:
        return {QStringLiteral("Ready: full local ML"), AnalysisTone::success};
    }
    // Reached only by a value that no case names. With no default label, compilers can warn when a
    // new state is left out of the switch.
    return {QString(), AnalysisTone::muted};
}

std::optional<QString> taggingLine(bool mlEnrich, int waiting)
{
    if (!mlEnrich || waiting <= 0)
        return std::nullopt;
    return QStringLiteral("tagging ") + fmtCount(waiting) + QStringLiteral(" items…");
}

const QList<AnalysisSpeed>& speedValues()
{
    static const QList<AnalysisSpeed> values{AnalysisSpeed::gentle, AnalysisSpeed::balanced, AnalysisSpeed::full};
    return values;
}

QStringList speedLabels()
{
    return {QStringLiteral("Gentle"), QStringLiteral("Balanced"), QStringLiteral("Fast")};
}

int speedSegment(AnalysisSpeed speed)
{
    // The fallback 1 is the index of balanced; speedLabels() relies on the order of speedValues()
    // too.
    return segmentIndex(speedValues(), speed, 1);
}

// A size not yet read keeps the row, since the inner test needs a known value of 0. With a known 0
// the row goes, unless a copy runs or justFreed is set.
bool modelsRowShown(const AnalysisState& state)
{
    if (!state.engineFound())
        return false;
    // A removal that emptied the folder leaves the row while it says what was freed.
    return state.justFreed || !(state.modelsBytes && *state.modelsBytes == 0 && !state.downloading);
}

QString modelsSizeText(const std::optional<qint64>& bytes)
{
    return bytes ? fmtBytes(*bytes) : QStringLiteral("…");
}

QString modelsTitle()
{
    return QStringLiteral("Local ML models");
}

QString modelsDescription(bool mlEnrich)
{
    // What the folder holds and what Remove does, as this build has it: a copy of the
    // word vectors that ship with the app, made again when smart tags are turned on.
    QString text = QStringLiteral("Word vectors for smart tags and semantic search, copied from the app's own files. "
                                  "Remove the copy to reclaim the space; it is copied again when you turn smart tags "
                                  "back on. Your own tag rules stay.");
    if (mlEnrich)
        text += QStringLiteral(" Turn off on-device smart tags first.");
    return text;
}

bool removeEnabled(bool mlEnrich, const AnalysisState& state)
{
    // An unread size counts as 0 here, so Remove stays disabled until the size is known.
    return !mlEnrich && !state.downloading && !state.removing && state.modelsBytes.value_or(0) > 0;
}

QString removeLabel(bool removing)
{
    return removing ? QStringLiteral("Removing…") : QStringLiteral("Remove");
}

QString freedMessage(qint64 freed)
{
    // Nothing freed gives an empty string rather than "Freed 0 B."; 1536 bytes give "Freed 2 KB.".
    if (freed < 1)
        return {};
    return QStringLiteral("Freed ") + fmtBytes(freed) + QStringLiteral(".");
}

AnalysisRows analysisRows(const DeskPreferences& prefs, const AnalysisState& state)
{
    AnalysisRows rows;
    rows.options = prefs.mlEnrich;
    rows.describeHistory = prefs.mlEnrich && prefs.richCaptions;
    rows.models = modelsRowShown(state);
    rows.clearRanking = prefs.personalRank;
    return rows;
}

} // namespace vemba::settings
