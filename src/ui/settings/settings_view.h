#pragma once

#include "analysis/mull_result.h"
#include "ui/settings/logic/settings_sections.h"
#include "ui/settings/settings_params.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

class QStackedWidget;
class QScrollArea;

namespace vemba {
class MarkedLine;
}

namespace vemba::settings {

class SettingsPane;
class SectionList;

// The settings window: a 740 x 560 panel in the 780 x 600 window with a header, the
// list of six sections on the left and the chosen section's pane on the right. Every
// value is read from the controller and written through its setters; the shown pane
// reads afresh on every change notification.
//
// It also keeps what the window loads on opening (the app's version, the models'
// size on disk, whether synthetic input is available), which the panes show, and the
// page stack for full pages pushed over it.
class SettingsView final : public QWidget {
    Q_OBJECT
  public:
    SettingsView(SettingsParams params, SettingsServices services, QWidget* parent = nullptr);
    ~SettingsView() override;

    // A rebuild of the root view with what it hands the window now.
    void setParams(SettingsParams params);
    // Turns to the sync section with the connect dialog on the server whose address the
    // shell hands over, when it has one.
    void takeServerAddress();
    const SettingsParams& params() const { return m_params; }
    const SettingsServices& services() const { return m_services; }
    LocalDeskRepo& repo() const { return *m_params.repo; }

    SettingsSection section() { return m_choice.current(m_params.startOnSync, m_params.lastSection); }
    // A tap on a section entry; the already chosen one changes nothing.
    void chooseSection(SettingsSection section);
    // The pane of the section shown (made on first use).
    SettingsPane* currentPane() const { return m_panes.value(int(m_shownSection)); }
    SettingsPane* paneOf(SettingsSection section) const { return m_panes.value(int(section)); }

    // What the window loaded: empty until the version is known.
    const QString& appVersion() const { return m_appVersion; }
    // Absent until the first answer.
    std::optional<bool> inputInjectionAllowed() const { return m_axGranted; }
    MullStatus lastStatus() const { return m_lastStatus; }
    // Absent until loaded.
    std::optional<qint64> modelsBytes() const { return m_modelsBytes; }
    // Asks again whether synthetic input is available; the shown pane follows.
    void refreshAccessibility();
    // Reads the models' size again; `done` runs once it is stored, if the view is
    // still there.
    void loadModelsBytes(std::function<void()> done = {});
    // Runs `fn` after `ms` unless the window has gone by then.
    void later(qint64 ms, std::function<void()> fn);
    // The shown pane reads the controller afresh.
    void refreshPane();

    // Full pages over the settings (drill-in screens); Escape or their back button
    // removes the top one.
    void pushPage(QWidget* page);
    // Removes the top pushed page; false when none is shown.
    bool popPage();
    int pageCount() const;

    // The view's own settings panel (the first page).
    QWidget* panel() const { return m_panel; }
    // The line that says a change was not saved; hidden while every change was.
    QWidget* notSavedLine() const { return m_notSaved; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void onRepo();
    void showNotSaved();
    void showSection(SettingsSection section);
    void loadVersion();
    void restyleScrollBars();

    SettingsParams m_params;
    SettingsServices m_services;
    SectionChoice m_choice;
    SettingsSection m_shownSection = SettingsSection::general;
    QStackedWidget* m_pages;
    QWidget* m_panel;
    SectionList* m_list;
    QStackedWidget* m_paneStack;
    QWidget* m_notSaved;
    MarkedLine* m_notSavedText;
    QHash<int, SettingsPane*> m_panes;
    QHash<int, QScrollArea*> m_scrolls;

    QString m_appVersion;
    std::optional<bool> m_axGranted;
    MullStatus m_lastStatus;
    std::optional<qint64> m_modelsBytes;
    QList<Scheduler::TimerId> m_timers;
    QMetaObject::Connection m_repoConnection;
    QMetaObject::Connection m_appStateConnection;
    QPointer<QObject> m_theme;
    QMetaObject::Connection m_themeConnection;
};

} // namespace vemba::settings
