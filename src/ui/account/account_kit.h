#pragma once

#include "theme/tokens.h"
#include "ui/widgets/controls.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vemba {

// How the account screens reach the page stack they sit in and the window's messages.
// The settings window fills it in; tests record what is pushed and said.
struct PageHost {
    // Shows `page` above the current one; `onClosed` runs once it has gone.
    std::function<void(QWidget* page, std::function<void()> onClosed)> push;
    // Removes `page` when it is the one on top.
    std::function<void(QWidget* page)> close;
    // A short message at the window's bottom for `ms`.
    std::function<void(const QString& text, int ms)> snack;
    // The recovery-kit screen for a kit text, shown without the proof of saving it.
    std::function<QWidget*(const QString& kitText)> kitPage;
};

// The page host of the page stack `anchor` sits in (looked up at each call, so the
// anchor may be placed in its stack later). Pages pushed while there is no stack are
// dropped.
PageHost stackPageHost(QWidget* anchor);

// A text in one font and palette colour.
QLabel* makeText(const QString& text, const QFont& font, QRgb color, QWidget* parent, bool wrap = false);
// A text wrapped to the width it gets and cut with an ellipsis after `maxLines` lines.
class ClampedText : public QLabel {
  public:
    ClampedText(QString text, const QFont& font, QRgb color, int maxLines, QWidget* parent);
    const QString& fullText() const { return m_full; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QString m_full;
    int m_maxLines;
};
// What another computer does to join one's own server, then the server's address,
// selectable, with a "Copy" button that puts it on the clipboard.
QWidget* makeServerJoin(const QString& serverUrl, const VembaColors& colors, QWidget* parent);

// A glyph of the icon font.
QLabel* makeGlyph(char32_t glyph, qreal px, QRgb color, QWidget* parent);
// The kit's filled input look: `card` fill, `borderStrong` border, accent border on focus.
void styleInput(QLineEdit* edit, const VembaColors& colors, bool mono = false);
// An input that shows bullets and keeps the typed text exactly.
void obscure(QLineEdit* edit);

// The row of the security and devices screens: icon, title (with an optional badge after
// it), subtitle and a trailing view; the whole row takes taps when it has an action.
class DrillRow : public Hoverable {
    Q_OBJECT
  public:
    struct Spec {
        char32_t icon = 0;
        QString title;
        QString subtitle;
        std::function<void()> onTap;
        QWidget* badge = nullptr;
        QRgb VembaColors::*iconColor = &VembaColors::textSecondary;
        QRgb VembaColors::*titleColor = &VembaColors::text;
        bool last = false;
        QWidget* trailing = nullptr;
    };
    DrillRow(Spec spec, QWidget* parent = nullptr);
    const QString& title() const { return m_title; }
    const QString& subtitle() const { return m_subtitle; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString m_title;
    QString m_subtitle;
    bool m_last;
};

// A modal card over the window's content: a scrim over the whole top-level window and the
// card centred on it. Dismissing it (a click on the scrim, Escape) answers no. The keyboard
// stays on the card: Tab goes round its controls only, never to what the scrim covers.
class ModalSheet : public QWidget {
    Q_OBJECT
  public:
    // `card` becomes the sheet's child; the sheet covers `anchor`'s top-level window.
    ModalSheet(QWidget* anchor, QWidget* card, QRgb scrim = 0x99000000);
    ~ModalSheet() override;
    QWidget* card() const { return m_card; }
    // Answers and closes.
    void finish(bool yes);
    // Places the card again after its content changed size.
    void relayout() { place(); }

  signals:
    void answered(bool yes);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

  private:
    void place();

    QWidget* m_card;
    QRgb m_scrim;
    bool m_done = false;
};

// The card of these screens' questions: a 17 pt title, what the question shows under it,
// then "Cancel" and the action at the right, on the `surface` colour with a rounded edge.
class SheetCard : public QWidget {
  public:
    SheetCard(int width, const QString& title, const QString& cancel, const QString& action, GhostStyle actionStyle,
              const VembaColors& colors, int spacing = 10);
    // Places `content` under the title (and under what was added before).
    void addContent(QWidget* content);
    GhostButton* cancelButton() const { return m_cancel; }
    GhostButton* actionButton() const { return m_action; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QVBoxLayout* m_content;
    GhostButton* m_cancel;
    GhostButton* m_action;
};

// A confirmation of these screens: 17 pt title, 13.5 pt body, "Cancel" and the action in
// the danger or accent colour.
struct ConfirmText {
    QString title;
    QString body;
    QString action;
    bool destructive = false;
    QString cancel = QStringLiteral("Cancel");
};
// Shows the confirmation and answers true for the action; false for Cancel or a dismissal.
// The sheet is open (and findable under `anchor`'s window) while the task waits.
QCoro::Task<bool> askConfirm(QWidget* anchor, ConfirmText text);
// The open confirmation sheet of `anchor`'s window, if any (tests answer it).
ModalSheet* openSheet(QWidget* anchor);

} // namespace vemba
