#pragma once

#include "sync/supabase_provider.h"
#include "theme/tokens.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QVariantAnimation;

namespace vemba {

// A widget that knows whether the pointer is over it and, when it has a tap action,
// shows the click cursor and runs the action on a click released inside it. Without
// an action it ignores the mouse, so clicks reach what lies beneath. A child's click
// never reaches an enclosing row: Qt hands the press to the innermost widget that
// accepts it, which is what a swallowing tap is for.
class Hoverable : public QWidget {
    Q_OBJECT
  public:
    explicit Hoverable(QWidget* parent = nullptr);

    // Under the pointer, or holding the keyboard when it can be pressed from it.
    bool hovered() const { return m_hovered || showsKeyboard(); }
    // Holds the keyboard, which the user moved here with Tab (or a screen handed over).
    // The keyboard that a window gives its first control on opening is not shown, so that
    // nothing looks hovered before the user touches the keyboard.
    bool showsKeyboard() const { return m_keyboardTap && hasFocus() && m_keyboardShown; }
    void setOnTap(std::function<void()> onTap);
    bool hasTap() const { return bool(m_onTap); }
    // Reachable with Tab and pressed with Space or Enter, shown as hovered while it holds
    // the keyboard; off by default, where the keyboard belongs to a search field.
    void setKeyboardTap(bool on);
    // Every Hoverable with a tap action under root becomes reachable from the keyboard when
    // it is shown, also those made after this call; a widget inside can turn its own part
    // off again. The nearest widget that says either way decides.
    static void setKeyboardTapsWithin(QWidget* root, bool on);
    // Kept for the callers that say which buttons sit inside tappable rows; every
    // Hoverable with a tap action already keeps its clicks to itself.
    void setSwallowTap(bool swallow) { m_swallowTap = swallow; }
    bool swallowTap() const { return m_swallowTap; }
    // Space and Enter press it only when the user moved the keyboard to it with Tab or
    // Shift+Tab. The keyboard that falls to it by itself (a window coming back with the
    // control that held it gone, its first control on opening) types nothing into it: for
    // a button that closes what the user is typing into.
    void setKeyboardTapOnlyWhenTabbedTo(bool on) { m_tabbedOnly = on; }

  signals:
    void hoveredChanged(bool hovered);

  protected:
    bool event(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    virtual void onHoverChanged() { update(); }

  private:
    void tap();
    void takeKeyboardIfAsked();

    bool m_hovered = false;
    bool m_keyboardTap = false;
    bool m_keyboardShown = false;
    bool m_pressed = false;
    bool m_swallowTap = false;
    bool m_tabbedOnly = false;
    bool m_tabbedTo = false;
    std::function<void()> m_onTap;
};

enum class GhostStyle { ghost, filled, danger, dangerTint, active };

// The colours of a kit button in one state.
struct GhostColors {
    QColor background;
    QColor foreground;
};
GhostColors ghostColors(const VembaColors& colors, GhostStyle style, bool hovered, bool enabled);

// Draws the icon of a button instead of its glyph; answers false to fall back to the glyph.
using IconBuilder = std::function<bool(QPainter& p, const QRectF& box, qreal size, const QColor& color)>;

// What a kit button shows; the painted result rows draw their buttons from the same
// description with paintGhostButton.
struct GhostButtonSpec {
    std::optional<char32_t> icon;
    IconBuilder iconBuilder;
    QString label;
    qreal height = 28;
    GhostStyle style = GhostStyle::ghost;
    QString tooltip;
    qreal radius = 8;
    std::optional<qreal> iconSize; // half the height when unset
    qreal fontSize = 12.5;

    qreal effectiveIconSize() const { return iconSize.value_or(height / 2); }
    bool hasIcon() const { return icon.has_value() || bool(iconBuilder); }
};
// The button's width: square without a label, else its content plus 10 px each side.
qreal ghostButtonWidth(const GhostButtonSpec& spec);
void paintGhostButton(QPainter& p, const QRectF& rect, const GhostButtonSpec& spec, const GhostColors& colors);

// The one button primitive of every screen. No action means disabled: it keeps its
// hover fill (except the filled look) but shows the hint colour and the default cursor.
class GhostButton : public Hoverable {
    Q_OBJECT
  public:
    explicit GhostButton(GhostButtonSpec spec, std::function<void()> onPressed = {}, QWidget* parent = nullptr);

    const GhostButtonSpec& spec() const { return m_spec; }
    void setSpec(GhostButtonSpec spec);
    void setOnPressed(std::function<void()> onPressed);
    bool isActionable() const { return hasTap(); }
    // The colours as drawn now (after the 120 ms transition).
    GhostColors currentColors() const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void onHoverChanged() override;

  private:
    GhostColors targetColors() const;
    void retarget();

    GhostButtonSpec m_spec;
    GhostColors m_from;
    GhostColors m_to;
    qreal m_progress = 1;
    bool m_colorsKnown = false;
    QVariantAnimation* m_animation;
};

// The filled button of dialog footers and forms.
GhostButton* makePrimaryButton(std::optional<char32_t> icon, const QString& label, std::function<void()> onPressed,
                               qreal height, QWidget* parent = nullptr);
// A ghost icon-only button.
GhostButton* makeGhostIconButton(char32_t icon, std::function<void()> onPressed, qreal height,
                                 std::optional<qreal> iconSize = std::nullopt, const QString& tooltip = QString(),
                                 bool swallowTap = false, QWidget* parent = nullptr);

// A see-through layer over a window that draws a box shadow under one child (a
// popover): a widget cannot paint outside itself, so its shadow is its layer's.
class ShadowLayer : public QWidget {
  public:
    struct Shadow {
        QRgb VembaColors::*color;
        qreal radius;
        QPointF offset;
        qreal blur;
        qreal spread = 0;
    };
    ShadowLayer(Shadow shadow, QWidget* parent);
    // The child the shadow lies under.
    void setCaster(QWidget* caster);

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    Shadow m_shadow;
    QPointer<QWidget> m_caster;
};

// The Vault mark: the gem, filled or outlined.
class VembaMark : public QWidget {
  public:
    VembaMark(qreal size, QColor color, bool filled, QWidget* parent = nullptr);
    void setLook(QColor color, bool filled);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    qreal m_size;
    QColor m_color;
    bool m_filled;
};

// The app icon: "assets/beautiful-icon.png" when it ships, else the gem on an accent
// tile drawn in its place.
class VembaIcon : public QWidget {
  public:
    explicit VembaIcon(qreal size, QWidget* parent = nullptr);
    static void paint(QPainter& p, const QRectF& box, const VembaColors& colors);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// The icon and the word "VEMBA".
class VembaWordmark : public QWidget {
  public:
    VembaWordmark(qreal size, QColor color, QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    qreal m_size;
    QColor m_color;
};


// The full-width sign-in button of one browser sign-in provider.
class OAuthButton : public Hoverable {
  public:
    OAuthButton(SupabaseProvider provider, std::function<void()> onPressed, QWidget* parent = nullptr);
    static QString labelFor(SupabaseProvider provider);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    SupabaseProvider m_provider;
};

// The frame of a drill-in page: a back button that leaves the page, its title, header
// actions and a scrolling body at most 560 wide.
class DrillShell : public QWidget {
    Q_OBJECT
  public:
    DrillShell(const QString& title, QList<QWidget*> actions, QWidget* body, bool centerBody,
               QWidget* parent = nullptr);

  signals:
    // The back button; the page stack the shell sits in removes it (no-op on the first page).
    void backRequested();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void goBack();
};

// Installs what every screen relies on: the bundled fonts and the tooltip timing and
// look of the kit. Call once after the application object exists.
void installWidgetKit(const VembaColors& colors);
// Re-colours the shared tooltip look for a palette.
void applyTooltipLook(const VembaColors& colors);

// The palette of the nearest theme holder above `w`.
const VembaColors& colorsOf(const QWidget* w);

} // namespace vemba
