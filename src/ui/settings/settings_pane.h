#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace vemba {
class LocalDeskRepo;
}

namespace vemba::settings {

class SettingsView;

// One section's pane: a column of rows that starts at the left edge. A pane builds
// its rows once and keeps them while its shape (which rows exist) stays the same; on
// every change of the controller it only puts the stored values into them through
// the updates it bound, so switches slide and the pointer's hover stays. When the
// shape changes, the rows are built anew.
//
// A pane lives as long as the window, also while another section is shown, so what
// it keeps (an open picker, a message) is found as it was on coming back.
class SettingsPane : public QWidget {
    Q_OBJECT
  public:
    explicit SettingsPane(SettingsView& view, QWidget* parent = nullptr);

    // Reads the controller afresh: rebuilds when the shape changed, else runs the
    // bound updates. The view calls it on every change notification and whenever the
    // pane comes into view.
    void refresh();
    // The pane goes out of view (another section, or the window closes). Work that
    // must not outlast the view ends here.
    virtual void leaving() {}

  protected:
    // What decides which rows exist; a different answer rebuilds the rows.
    virtual QString shape() const { return {}; }
    // Adds the rows to the column, reading the controller as it is now.
    virtual void build(QVBoxLayout* column) = 0;
    // An update that puts a stored value into a row built by build(); it runs on every
    // refresh until the rows are built anew.
    void bind(std::function<void()> update);
    // Builds the rows anew on the next turn of the event loop's refresh, whatever the
    // shape says (a pane's own state changed what it shows).
    void rebuild();
    // Keeps the pane where the user scrolled it while rows are built anew: the rows
    // taken away and the new ones not yet shown leave the column short for a moment, and
    // the scroll bar would fall back towards the top. The place holds until the user
    // scrolls.
    void keepScroll();
    // The control that takes the keyboard once the rows being built are in place (a panel
    // that asks for typing has just opened). Called from build().
    void focusAfterBuild(QWidget* target) { m_focusTarget = target; }
    // A widget the pane scrolls into view once the rows being built are laid out (a panel
    // that has just opened where the user may not be looking). Called from build().
    void revealAfterBuild(QWidget* target) { m_revealTarget = target; }

    SettingsView& view() const { return m_view; }
    LocalDeskRepo& repo() const;

  private:
    // The rows' widgets that Tab stops at, in the order they were made.
    QList<QWidget*> keyboardStops() const;

    SettingsView& m_view;
    QVBoxLayout* m_column;
    QList<std::function<void()>> m_updates;
    std::optional<QString> m_shape;
    QPointer<QWidget> m_focusTarget;
    QPointer<QWidget> m_revealTarget;
};

} // namespace vemba::settings
