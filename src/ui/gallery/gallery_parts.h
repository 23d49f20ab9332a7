#pragma once

#include "theme/tokens.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/spinner.h"

#include <QFont>
#include <QString>
#include <QWidget>
#include <optional>

class QVBoxLayout;

namespace vemba::gallery {

// A colour of the current palette, named by its field.
using Token = QRgb VembaColors::*;

// A text drawn in a palette token, read when painted, so a palette switch only needs a
// repaint. Wraps within its width when asked.
class TokenLabel : public QWidget {
    Q_OBJECT
  public:
    TokenLabel(const QString& text, const QFont& font, Token color, QWidget* parent = nullptr,
               Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter, bool wrap = false);

    const QString& text() const { return m_text; }
    void setText(const QString& text);
    void setColor(Token color);
    Token color() const { return m_color; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_wrap; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int flags() const;

    QString m_text;
    Token m_color;
    Qt::Alignment m_align;
    bool m_wrap;
};

// The screen frame of the mock screens and the connect form: the page colour, square
// corners, a hairline on every side and a soft drop shadow, which is drawn in a margin
// around the frame. Content goes into `content()`.
class MockFrame : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kShadowPad = 40;

    // `width` and `height` are the frame's own; no height: as high as its content.
    MockFrame(int width, std::optional<int> height, QWidget* parent = nullptr);
    QVBoxLayout* content() const { return m_content; }
    // A fixed shadow colour instead of the palette's window shadow.
    void setShadow(QRgb shadow) { m_shadow = shadow; }
    // A thin accent bar across the top.
    void setAccentBar(bool on) { m_accentBar = on; }
    QRect frameRect() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QVBoxLayout* m_content;
    std::optional<QRgb> m_shadow;
    bool m_accentBar = false;
};

// The brand icon and "VEMBA" in the mono face, semi-bold, widely spaced, muted.
class Wordmark : public QWidget {
    Q_OBJECT
  public:
    explicit Wordmark(qreal gem = 20, qreal text = 14, QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QFont font() const;
    qreal m_gem;
    qreal m_text;
};

// A drawn passphrase field (nothing can be typed): a row of dots in a rounded box, an
// optional icon before them and the eye icon after them.
class DrawnField : public QWidget {
    Q_OBJECT
  public:
    struct Look {
        int dots = 12;
        Token border = &VembaColors::borderStrong;
        bool thick = false;
        bool glow = false;
        std::optional<char32_t> leading;
        bool eye = true;
    };
    explicit DrawnField(Look look, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    const Look& look() const { return m_look; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Look m_look;
};

// The set-up screens' field: twelve dots, focused in a thicker accent border with a glow.
class PassField : public DrawnField {
    Q_OBJECT
  public:
    explicit PassField(bool focused = false, std::optional<char32_t> leading = {}, QWidget* parent = nullptr);
    bool focused() const { return look().thick; }
};

// The lock screen's field: ten dots in an accent border with a glow, or eight dots in a
// danger border when the passphrase was wrong.
class LockField : public DrawnField {
    Q_OBJECT
  public:
    explicit LockField(bool showError, QWidget* parent = nullptr);
    int dots() const { return look().dots; }
};

// A full-width button face with its label centred; it never acts.
class AmberButton : public QWidget {
    Q_OBJECT
  public:
    explicit AmberButton(const QString& label, bool enabled = true, QWidget* parent = nullptr);
    const QString& label() const { return m_label; }
    bool looksEnabled() const { return m_enabled; }
    void setLooksEnabled(bool enabled);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString m_label;
    bool m_enabled;
};

// A field's label: upper-cased, small, mono, muted.
TokenLabel* fieldLabel(const QString& text, QWidget* parent = nullptr);
// A large semi-bold title, and the muted line under it (wrapping).
TokenLabel* title(const QString& text, QWidget* parent = nullptr);
TokenLabel* subtitle(const QString& text, QWidget* parent = nullptr, Qt::Alignment align = Qt::AlignLeft);

// A rounded tile in `fill` with a faint `border` (and an optional glow in it) holding
// one icon in `iconColor`.
class IconTile : public QWidget {
    Q_OBJECT
  public:
    IconTile(char32_t icon, Token fill, Token border, Token iconColor, int size = 44, bool glow = false,
             QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    char32_t m_icon;
    Token m_fill;
    Token m_border;
    Token m_iconColor;
    bool m_glow;
};

// One icon glyph in a palette token.
class GlyphLabel : public QWidget {
    Q_OBJECT
  public:
    GlyphLabel(char32_t glyph, qreal px, Token color, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    char32_t m_glyph;
    qreal m_px;
    Token m_color;
};

// The busy indicator is the widget kit's.
using vemba::Spinner;

} // namespace vemba::gallery
