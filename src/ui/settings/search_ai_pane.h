#pragma once

#include "ui/settings/logic/search_ai_model.h"
#include "ui/settings/settings_pane.h"

namespace vemba::settings {

// Search & AI: on-device analysis with the engine's state, its options, the space its
// models take with a way to remove them, and personal ranking with a way to forget
// what it learned.
class SearchAiPane final : public SettingsPane {
    Q_OBJECT
  public:
    explicit SearchAiPane(SettingsView& view);

    AnalysisState analysisState() const;
    const QString& freedText() const { return m_freed; }
    bool rankingCleared() const { return m_clearedTimers > 0; }
    // The Remove button and the clear-ranking text.
    void removeModels();
    void clearRanking();

  protected:
    QString shape() const override;
    void build(QVBoxLayout* column) override;

  private:
    QString m_freed;
    int m_clearedTimers = 0;
};

} // namespace vemba::settings
