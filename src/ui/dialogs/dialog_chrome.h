#pragma once

#include "theme/tokens.h"
#include "ui/dialogs/logic/attachment_budget.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QVBoxLayout;
class QHBoxLayout;
class QScrollArea;

namespace vemba {

class GhostButton;

// The card decoration of every item dialog.
struct ModalDecoration {
    static constexpr qreal radius = 12;
    static void paintShadow(QPainter& p, const QRectF& card, const VembaColors& colors);
    static void paintCard(QPainter& p, const QRectF& card, const VembaColors& colors);
};

// The header row: a leading glyph in a palette colour of the dialog's choice (0 for the
// wave of a short plain text), the title on one line with an ellipsis, and the close button.
class DialogHeader : public QWidget {
  public:
    DialogHeader(char32_t glyph, QRgb VembaColors::*glyphColor, QString title, std::function<void()> onClose,
                 QWidget* parent = nullptr);
    const QString& title() const { return m_title; }
    void setLead(char32_t glyph, const QString& title);
    GhostButton* closeButton() const { return m_close; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    char32_t m_glyph;
    QRgb VembaColors::*m_glyphColor;
    QString m_title;
    GhostButton* m_close;
};

// The label above an input section: the text in capitals, mono 10, 7 px above its input.
class FieldLabel : public QWidget {
  public:
    explicit FieldLabel(const QString& label, QWidget* parent = nullptr);
    QString shownText() const { return m_text; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString m_text;
};

// The footer row: whatever the dialog puts at the left, then its buttons at the right
// end, 8 px apart, under a 1 px line.
class DialogFooter : public QWidget {
  public:
    explicit DialogFooter(QWidget* parent = nullptr);
    QHBoxLayout* row() const { return m_row; }
    void addLeft(QWidget* w);
    void addButton(QWidget* button);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QHBoxLayout* m_row;
    QHBoxLayout* m_left;
    int m_buttons = 0;
};

// A dialog footer's primary action, drawn at 40 % opacity and inert while its input
// does not allow it (it keeps its place, so the footer does not shift).
class PrimaryAction : public QWidget {
  public:
    PrimaryAction(std::optional<char32_t> icon, const QString& label, std::function<void()> action,
                  QWidget* parent = nullptr);
    void setAllowed(bool allowed);
    bool allowed() const { return m_allowed; }
    GhostButton* button() const { return m_button; }

  private:
    GhostButton* m_button;
    std::function<void()> m_action;
    bool m_allowed = true;
};

// The "Cancel" (or "Close") button of a footer.
GhostButton* makeDismissButton(const QString& label, std::function<void()> onClose, QWidget* parent = nullptr);

// One dialog card: header, a body that scrolls when the host leaves too little height,
// and an optional footer. Its width is the dialog's own, less when the host is narrower
// (or exactly its own for the fixed-width dialogs).
class DialogCard : public QWidget {
  public:
    DialogCard(qreal width, bool fixedWidth, QWidget* parent = nullptr);

    void setHeader(DialogHeader* header);
    void setBody(QWidget* body);
    void setFooter(DialogFooter* footer);
    DialogHeader* header() const { return m_header; }

    // The card's width and height inside a host area of this size.
    QSize sizeWithin(const QSize& available) const;
    // The card takes all the height the host gives (a body that must fill it).
    void setFillHeight(bool fill);
    // The host's way to place the card again when its content changed size.
    void setRefit(std::function<void()> refit) { m_refit = std::move(refit); }
    void refit();
    qreal preferredWidth() const { return m_width; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Gives the card's inputs and other palette-coloured children the colours of the
    // theme the card now sits in; run whenever it is shown.
    virtual void polish(const VembaColors& colors);

  private:
    qreal m_width;
    bool m_fixedWidth;
    QVBoxLayout* m_column;
    DialogHeader* m_header = nullptr;
    QScrollArea* m_scroll;
    QWidget* m_body = nullptr;
    DialogFooter* m_footer = nullptr;
    bool m_fillHeight = false;
    bool m_refitQueued = false;
    std::function<void()> m_refit;
};

} // namespace vemba
