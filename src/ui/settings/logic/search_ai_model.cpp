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
        return {QStringLiteral("Downloading models (~750 MB, one-time)…"), AnalysisTone::accent};
    case MullStatus::stageA:
        return {QStringLiteral("Basic tags now · loading ML models…"), AnalysisTone::accent};
    case MullStatus::keywordOnly:
        return {QStringLiteral("Ready: semantic search off (embeddings disabled)"), AnalysisTone::muted};
    case MullStatus::ready:
        return {QStringLiteral("Ready: full local ML"), AnalysisTone::success};
    }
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
    return segmentIndex(speedValues(), speed, 1);
}

bool modelsRowShown(const AnalysisState& state)
{
    if (!state.engineFound())
        return false;
    return !(state.modelsBytes && *state.modelsBytes == 0 && !state.downloading);
}

QString modelsSizeText(const std::optional<qint64>& bytes)
{
    return bytes ? fmtBytes(*bytes) : QStringLiteral("…");
}

QString modelsDescription(bool mlEnrich)
{
    QString text = QStringLiteral("Power smart tags and semantic search. Remove them to reclaim the space; they "
                                  "re-download if you turn smart tags back on.");
    if (mlEnrich)
        text += QStringLiteral(" Turn off on-device smart tags first.");
    return text;
}

bool removeEnabled(bool mlEnrich, const AnalysisState& state)
{
    return !mlEnrich && !state.downloading && !state.removing && state.modelsBytes.value_or(0) > 0;
}

QString removeLabel(bool removing)
{
    return removing ? QStringLiteral("Removing…") : QStringLiteral("Remove");
}

QString freedMessage(qint64 freed)
{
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
