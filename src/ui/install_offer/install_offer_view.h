#pragma once

#include "ui/widgets/controls.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class QLabel;
class QVBoxLayout;

namespace vemba {

class TextBlock;

// The one window of an app that runs from a place it cannot stay (a read-only mount):
// it offers to install the app into the applications folder and reopen from there, and
// after a failed copy it tells how to do it by hand. Quit is the only other way out.
class InstallOfferView : public QWidget {
    Q_OBJECT
  public:
    struct Params {
        QString location; // "diskImage", "translocated" or "settled"
        // Copies the app over, schedules the relaunch and ends the process; answers
        // false when the copy failed and nothing else happened.
        std::function<QCoro::Task<bool>()> install;
        std::function<void()> revealApplicationsFolder;
        std::function<void()> onQuit;
    };

    explicit InstallOfferView(Params params, QWidget* parent = nullptr);
    ~InstallOfferView() override;

    // The reason line for a location.
    static QString why(const QString& location);

    bool installing() const { return m_installing; }
    bool manual() const { return m_manual; }
    GhostButton* primaryButton() const { return m_primary; }
    GhostButton* quitButton() const { return m_quit; }
    QString headerText() const;
    QString reasonText() const;
    QString noteText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QCoro::Task<> runInstall();
    void rebuild();

    Params m_params;
    bool m_installing = false;
    bool m_manual = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QLabel* m_header = nullptr;
    TextBlock* m_reason = nullptr;
    TextBlock* m_note = nullptr;
    QWidget* m_noteIcon = nullptr;
    GhostButton* m_primary = nullptr;
    GhostButton* m_quit = nullptr;
    class Spinner;
    Spinner* m_spinner = nullptr;
};

} // namespace vemba
