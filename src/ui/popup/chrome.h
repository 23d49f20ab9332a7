#pragma once

#include "model/query_types.h"
#include "ui/popup/logic/search_field.h"
#include "ui/widgets/controls.h"

#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace vemba::popup {

class SyncChip;

// A 24 px square header button: filled when primary, else active while `active`. An
// icon alone does not say what it does: the tooltip does.
GhostButton* makeHeaderButton(char32_t glyph, const QString& tooltip, std::function<void()> onTap, bool active,
                              bool primary, QWidget* parent = nullptr);

// The full popup's header row: brand, then compose, tags, pin (when the shell offers
// pinning), settings and close.
class PopupHeader : public QWidget {
  public:
    struct Callbacks {
        std::function<void()> onOpenSettings;
        std::function<void()> onClose;
        std::function<void()> onTags;
        std::function<void()> onCompose;
        std::function<void()> onTogglePin; // no pin button without it
    };
    PopupHeader(Callbacks callbacks, bool pinned, QWidget* parent = nullptr);
    void setPinned(bool pinned);
    GhostButton* composeButton() const { return m_compose; }
    GhostButton* settingsButton() const { return m_settings; }
    GhostButton* pinButton() const { return m_pin; }
    // Every button, left to right (the pin only when offered).
    QList<GhostButton*> buttons() const;
    SyncChip* syncChip() const { return m_syncChip; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    SyncChip* m_syncChip;
    GhostButton* m_compose;
    GhostButton* m_tags;
    GhostButton* m_settings;
    GhostButton* m_close;
    GhostButton* m_pin = nullptr;
};

// A small key label: "Esc", "?".
class Keycap : public Hoverable {
  public:
    Keycap(QString text, std::function<void()> onTap, QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString m_text;
};

// The search input: monospaced text, no border, an accent caret.
class SearchLineEdit : public QLineEdit {
    Q_OBJECT
  public:
    explicit SearchLineEdit(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void restartBlink();
    QTimer m_blink;
    bool m_caretOn = true;
};

// The search row: the search icon (accent while focused or holding text), the input,
// the "?" keycap when there is help, and the "Esc" keycap.
class SearchBar : public QWidget {
    Q_OBJECT
  public:
    SearchBar(std::function<void()> onHelp, QWidget* parent = nullptr);
    SearchLineEdit* edit() const { return m_edit; }
    void setHelp(std::function<void()> onHelp);

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    SearchLineEdit* m_edit;
    Keycap* m_help;
    Keycap* m_esc;
};

// The logic's view of the search field, over the line edit.
class LineEditSearchField final : public SearchField {
  public:
    explicit LineEditSearchField(QLineEdit& edit) : m_edit(edit) {}
    QString text() const override { return m_edit.text(); }
    int selectionStart() const override;
    int selectionEnd() const override;
    bool hasFocus() const override { return m_edit.hasFocus(); }
    void setText(const QString& text) override;
    void setSelection(int start, int end) override;
    void focus() override;

  private:
    QLineEdit& m_edit;
};

// The two scopes as segments of a recessed box.
class ScopeBar : public QWidget {
  public:
    ScopeBar(std::function<void(Scope)> onChanged, QWidget* parent = nullptr);
    void setScope(Scope scope);
    Scope scope() const { return m_scope; }
    QRectF segmentRect(Scope scope) const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    Scope m_scope = Scope::all;
    std::function<void(Scope)> m_onChanged;
};

// The empty result area: no matches for a search, an empty history, or the mini
// picker's one-line notice.
class EmptyView : public QWidget {
  public:
    enum class Mode { noMatches, empty, miniNoMatches, miniEmpty };
    explicit EmptyView(QWidget* parent = nullptr);
    void setMode(Mode mode, const QString& term = QString());
    Mode mode() const { return m_mode; }
    // The title line as drawn ("No results for “foo”").
    QString title() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Mode m_mode = Mode::empty;
    QString m_term;
};

} // namespace vemba::popup
