/*
 * Builds mock set-up, lock and recovery-key screens out of the gallery's drawn parts. Each view
 * puts one MockFrame into a marginless column and fills the frame's content layout from top to
 * bottom. The fields and buttons only look real. The one part that reacts to a tap is the recovery
 * screen's tick row: it flips m_confirmed, and the box, its label and the Continue button follow
 * that flag. Palette colours are passed as tokens or read in paintEvent, so no widget here keeps a
 * colour value.
 */
#include "ui/gallery/mock_screens.h"

#include "ui/gallery/gallery_parts.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QTextDocument>
#include <QVBoxLayout>
#include <cmath>

namespace vemba::gallery {

namespace {

constexpr int kPad = 36;

// Installs the layout on `host`, which therefore must not have one yet. With no margins, the
// view's size is just that of the frame placed in it.
QVBoxLayout* column(QWidget* host)
{
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

QHBoxLayout* row(int spacing)
{
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The frame's padded inner column.
QVBoxLayout* padded(MockFrame* frame, int horizontal, int vertical)
{
    auto* inner = new QVBoxLayout;
    inner->setContentsMargins(horizontal, vertical, horizontal, vertical);
    // Zero spacing makes each addSpacing in the builders the whole gap between its neighbours; a
    // default here would be added on top of it.
    inner->setSpacing(0);
    frame->content()->addLayout(inner);
    return inner;
}

// An aligned item keeps its hinted width instead of being stretched across the column, which is
// what lets a label or icon sit in the middle.
void centred(QVBoxLayout* layout, QWidget* w)
{
    layout->addWidget(w, 0, Qt::AlignHCenter);
}

// The Vault note: a rounded box in the Vault colours with its icon and text.
class VaultNote : public QWidget {
  public:
    explicit VaultNote(QWidget* parent) : QWidget(parent)
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(14, 12, 14, 12);
        layout->setSpacing(10);
        layout->addWidget(new GlyphLabel(0xE1FE, 16, &VembaColors::vault, this), 0, Qt::AlignTop);
        layout->addWidget(
            new TokenLabel(QStringLiteral("If this passphrase is lost, your data can\u2019t be recovered, by "
                                          "design. Vemba never sees it."),
                           sansFont(12.5), &VembaColors::vaultText, this, Qt::AlignLeft | Qt::AlignTop, true),
            1);
    }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts a one-pixel outline on pixel centres, so the line stays sharp
        // and inside the widget.
        fillRounded(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, tokenColor(c.vaultBg), tokenAt(c.vault, 0.3));
    }
};

// A button face filled with `card` in a thin strong border; it does not act.
class CardButtonFace : public QWidget {
  public:
    CardButtonFace(const QString& label, QWidget* parent) : QWidget(parent), m_label(label)
    {
        // Measured in the font that paintEvent uses, so both must change together. The fractional
        // advance is rounded up before 20 px are added on each side: 35.2 becomes 36 and the face
        // is 76 wide.
        setFixedSize(int(std::ceil(QFontMetricsF(sansFont(13.5, 500)).horizontalAdvance(label))) + 40, 38);
    }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        fillRounded(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, tokenColor(c.card),
                    tokenColor(c.borderStrong));
        p.setFont(sansFont(13.5, 500));
        p.setPen(tokenColor(c.text));
        p.drawText(QRectF(rect()), Qt::AlignCenter, m_label);
    }

  private:
    QString m_label;
};

void buildChecking(MockFrame* frame)
{
    QVBoxLayout* inner = padded(frame, kPad, kPad);
    // This stretch and the one at the end share the spare height equally, which centres the group
    // in a frame of fixed height.
    inner->addStretch(1);
    centred(inner, new Wordmark(26, 22, frame));
    inner->addSpacing(28);
    centred(inner, new Spinner(&VembaColors::accent, frame));
    inner->addSpacing(18);
    centred(inner, new TokenLabel(QStringLiteral("Checking your account\u2026"), sansFont(13.5),
                                  &VembaColors::textMuted, frame));
    inner->addStretch(1);
}

// Has no stretches, unlike the other set-up screens, because SetupView gives this frame no height:
// the widgets and gaps below add up to it. Of the two fields, the first alone is drawn focused.
void buildNewAccount(MockFrame* frame)
{
    QVBoxLayout* inner = padded(frame, kPad, kPad);
    inner->addWidget(new Wordmark(20, 14, frame));
    inner->addSpacing(26);
    inner->addWidget(title(QStringLiteral("Choose an encryption passphrase"), frame));
    inner->addSpacing(8);
    inner->addWidget(
        subtitle(QStringLiteral("It encrypts everything on this device. Make it strong and memorable."), frame));
    inner->addSpacing(24);
    inner->addWidget(fieldLabel(QStringLiteral("Passphrase"), frame));
    inner->addSpacing(6);
    inner->addWidget(new PassField(true, {}, frame));
    inner->addSpacing(14);
    inner->addWidget(fieldLabel(QStringLiteral("Confirm passphrase"), frame));
    inner->addSpacing(6);
    inner->addWidget(new PassField(false, {}, frame));
    inner->addSpacing(18);
    inner->addWidget(new VaultNote(frame));
    inner->addSpacing(22);
    inner->addWidget(new AmberButton(QStringLiteral("Create key"), true, frame));
}

void buildExisting(MockFrame* frame)
{
    QVBoxLayout* inner = padded(frame, kPad, kPad);
    inner->addStretch(1);
    inner->addWidget(new Wordmark(20, 14, frame));
    inner->addSpacing(26);
    inner->addWidget(title(QStringLiteral("Enter your encryption passphrase"), frame));
    inner->addSpacing(8);
    inner->addWidget(subtitle(
        QStringLiteral("Unlock your vault on this device. It\u2019s decrypted locally, never on our servers."), frame));
    inner->addSpacing(24);
    inner->addWidget(fieldLabel(QStringLiteral("Passphrase"), frame));
    inner->addSpacing(6);
    inner->addWidget(new PassField(true, char32_t(0xE4A3), frame));
    inner->addSpacing(22);
    inner->addWidget(new AmberButton(QStringLiteral("Unlock"), true, frame));
    inner->addStretch(1);
}

void buildError(MockFrame* frame)
{
    QVBoxLayout* inner = padded(frame, kPad, kPad);
    inner->addStretch(1);
    centred(inner, new IconTile(0xE08D, &VembaColors::warningBg, &VembaColors::warning, &VembaColors::warning, 52,
                                false, frame));
    inner->addSpacing(18);
    centred(inner, new TokenLabel(QStringLiteral("Can\u2019t reach Vemba right now"), sansFont(18, 600),
                                  &VembaColors::text, frame));
    inner->addSpacing(8);
    auto* message =
        subtitle(QStringLiteral("Check your connection. Your captures are safe and stored locally in the meantime."),
                 frame, Qt::AlignHCenter);
    // Fixes where the message wraps. Since `centred` leaves a widget at its hinted width, the line
    // length would otherwise depend on the label's own hint rather than on this screen.
    message->setFixedWidth(300);
    centred(inner, message);
    inner->addSpacing(24);
    QHBoxLayout* actions = row(18);
    actions->addStretch(1);
    actions->addWidget(new CardButtonFace(QStringLiteral("Retry"), frame));
    actions->addWidget(
        new TokenLabel(QStringLiteral("Work offline"), sansFont(13.5, 500), &VembaColors::textMuted, frame));
    actions->addStretch(1);
    inner->addLayout(actions);
    inner->addStretch(1);
}

// The lock screen's top bar, with a hairline under it.
class LockTopBar : public QWidget {
  public:
    explicit LockTopBar(QWidget* parent) : QWidget(parent)
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(18, 12, 18, 12);
        layout->addWidget(new Wordmark(15, 11, this));
        layout->addStretch(1);
        layout->addWidget(new GlyphLabel(0xE10B, 15, &VembaColors::vault, this));
    }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(QRectF(0, height() - 1, width(), 1), tokenColor(colorsOf(this).border));
    }
};

// The lock screen's footer, on the recessed background under a hairline.
class LockFooter : public QWidget {
  public:
    explicit LockFooter(QWidget* parent) : QWidget(parent)
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(12, 10, 12, 10);
        layout->addWidget(new TokenLabel(QStringLiteral("On-screen content stays hidden while locked"), monoFont(10.5),
                                         &VembaColors::textHint, this, Qt::AlignCenter),
                          1);
    }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.fillRect(rect(), tokenColor(c.bgAlt));
        p.fillRect(QRectF(0, 0, width(), 1), tokenColor(c.border));
    }
};

// The paragraph with one emphasised word, drawn through a text document so the
// emphasis and the wrapping follow the palette at paint time.
class EmphasisParagraph : public QWidget {
  public:
    // The three parts are joined without separators, so the blanks around the emphasised word have
    // to be in `before` and `after`. The height follows from the width: the policy tells the
    // layout to ask heightForWidth, and Fixed keeps spare column height out of the paragraph.
    EmphasisParagraph(QString before, QString emphasis, QString after, QWidget* parent)
        : QWidget(parent), m_before(std::move(before)), m_emphasis(std::move(emphasis)), m_after(std::move(after))
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // Lays out the same document as paintEvent does, so the height reserved matches the lines
        // drawn. Rounding up matters: 50.4 has to become 51, or the last line could lose its lower
        // edge.
        QTextDocument doc;
        fill(doc, width);
        return int(std::ceil(doc.size().height()));
    }
    QSize sizeHint() const override { return QSize(400, heightForWidth(400)); }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        // A fresh document for each paint, because the colours are written into its HTML; a kept
        // one would still show the former palette after a switch.
        QTextDocument doc;
        fill(doc, width());
        QPainter p(this);
        doc.drawContents(&p);
    }

  private:
    void fill(QTextDocument& doc, int width) const
    {
        const VembaColors& c = colorsOf(this);
        doc.setDocumentMargin(0);
        doc.setDefaultFont(sansFont(13.5));
        doc.setTextWidth(width);
        // The five values go in through one arg call, which replaces the markers in a single pass,
        // so a %1 inside the text stays as it is. Escaping keeps characters such as < and & as
        // text instead of markup. The inner span overrides just colour and weight; the text after
        // it falls back to the outer colour.
        doc.setHtml(QStringLiteral("<span style=\"color:%1\">%2<span style=\"color:%3; font-weight:600\">%4</span>%5"
                                   "</span>")
                        .arg(tokenColor(c.textSecondary).name(), m_before.toHtmlEscaped(), tokenColor(c.text).name(),
                             m_emphasis.toHtmlEscaped(), m_after.toHtmlEscaped()));
    }

    QString m_before;
    QString m_emphasis;
    QString m_after;
};

// The recovery key's box: an inset well with the key in large spaced mono type and a
// "Copy" chip pinned to its top right corner.
class KeyBlock : public QWidget {
  public:
    // The caption and the key are laid out, but the chip is not: it is a child placed over the
    // corner, and resizeEvent alone positions it. That handler uses m_chip directly, so the
    // constructor has to create the chip before the first resize.
    KeyBlock(const QString& key, QWidget* parent) : QWidget(parent)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(18, 16, 18, 18);
        layout->setSpacing(10);
        layout->addWidget(
            new TokenLabel(QStringLiteral("RECOVERY KEY"), monoFont(10, 500, 1.2), &VembaColors::textHint, this));
        auto* text = new TokenLabel(key, monoFont(17, 500, 1.5), &VembaColors::accentText, this,
                                    Qt::AlignLeft | Qt::AlignTop, true);
        text->setMaximumWidth(380);
        layout->addWidget(text);
        m_chip = new CopyChip(this);
    }

  protected:
    // Keeps 12 px to the right edge and to the top: at a width of 480, the 72 px chip lands at x =
    // 480 - 72 - 12 = 396.
    void resizeEvent(QResizeEvent*) override { m_chip->move(width() - m_chip->width() - 12, 12); }
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        fillRounded(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, tokenColor(c.inset),
                    tokenColor(c.isDark ? c.selection : c.border));
    }

  private:
    class CopyChip : public QWidget {
      public:
        explicit CopyChip(QWidget* parent) : QWidget(parent) { setFixedSize(72, 28); }

      protected:
        void paintEvent(QPaintEvent*) override
        {
            const VembaColors& c = colorsOf(this);
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            fillRounded(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, tokenColor(c.card),
                        tokenColor(c.borderStrong));
            drawGlyph(p, QRectF(10, 0, 14, height()), 0xE09E, 13, tokenColor(c.accent));
            p.setFont(sansFont(12.5, 500));
            p.setPen(tokenColor(c.accent));
            p.drawText(QRectF(30, 0, width() - 30, height()), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Copy"));
        }
    };
    CopyChip* m_chip;
};

// The tick box of the recovery-key screen's row.
class TickBox : public QWidget {
  public:
    // Keeps a reference, not a copy, so the box shows the owner's current flag whenever it paints.
    // The flag has to outlive the box, a temporary must not be passed, and whoever changes the
    // flag must also ask for a repaint.
    TickBox(const bool& ticked, QWidget* parent) : QWidget(parent), m_ticked(ticked) { setFixedSize(20, 20); }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_ticked) {
            fillRounded(p, QRectF(rect()), 6, tokenColor(c.accent));
            drawGlyph(p, QRectF(rect()), 0xE06C, 14, tokenColor(c.onAccent));
        }
        else {
            // A 2 px outline reaches 1 px to each side of its path, so the path is inset by 1 and
            // its radius is 5: the outer corner then has the radius 6 of the ticked box, and the
            // size does not jump when toggled.
            fillRounded(p, QRectF(rect()).adjusted(1, 1, -1, -1), 5, tokenColor(c.card), tokenColor(c.borderStrong), 2);
        }
    }

  private:
    const bool& m_ticked;
};

} // namespace

// The kind picks both the frame's height and the builder. Only newAccount is as high as its
// content; the others get 480, which gives their stretches some height to share.
SetupView::SetupView(SetupKind kind, QWidget* parent) : QWidget(parent), m_kind(kind)
{
    const bool fitContent = kind == SetupKind::newAccount;
    auto* frame = new MockFrame(480, fitContent ? std::nullopt : std::optional<int>(480), this);
    column(this)->addWidget(frame);
    switch (kind) {
    case SetupKind::checking:
        buildChecking(frame);
        break;
    case SetupKind::newAccount:
        buildNewAccount(frame);
        break;
    case SetupKind::existing:
        buildExisting(frame);
        break;
    case SetupKind::error:
        buildError(frame);
        break;
    }
    // Holds the view at its layout's size hint, so a surrounding layout does not stretch or
    // squeeze the frame.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

LockView::LockView(bool showError, QWidget* parent) : QWidget(parent)
{
    auto* frame = new MockFrame(460, 480, this);
    column(this)->addWidget(frame);
    // The hairline frame stays visible around the bands.
    frame->content()->setContentsMargins(MockFrame::kShadowPad + 1, MockFrame::kShadowPad + 1,
                                         MockFrame::kShadowPad + 1, MockFrame::kShadowPad + 1);
    // The bar and the footer go straight into the frame's own column instead of through `padded`,
    // so they run from side to side; just the middle part gets kPad.
    frame->content()->addWidget(new LockTopBar(frame));

    auto* middle = new QVBoxLayout;
    middle->setContentsMargins(kPad, 0, kPad, 0);
    middle->setSpacing(0);
    middle->addStretch(1);
    centred(middle,
            new IconTile(0xE10B, &VembaColors::vaultBg, &VembaColors::vault, &VembaColors::vault, 52, false, frame));
    middle->addSpacing(16);
    centred(middle, new TokenLabel(QStringLiteral("Vemba is locked"), sansFont(18, 600), &VembaColors::text, frame));
    middle->addSpacing(6);
    centred(middle, new TokenLabel(QStringLiteral("Enter your passphrase to continue."), sansFont(13.5),
                                   &VembaColors::textMuted, frame));
    middle->addSpacing(22);
    middle->addWidget(new LockField(showError, frame));
    // The error row belongs to the centred group, so its height and gap come off both stretches
    // equally and the parts above move up by half of that.
    if (showError) {
        middle->addSpacing(8);
        QHBoxLayout* error = row(6);
        error->addWidget(new GlyphLabel(0xE084, 13, &VembaColors::dangerText, frame));
        error->addWidget(new TokenLabel(QStringLiteral("Incorrect passphrase. Try again."), sansFont(12.5),
                                        &VembaColors::dangerText, frame));
        error->addStretch(1);
        middle->addLayout(error);
    }
    middle->addSpacing(18);
    middle->addWidget(new AmberButton(QStringLiteral("Unlock"), true, frame));
    middle->addStretch(1);
    // The stretch factor gives the middle the height left over by the bar and the footer, which
    // pins the footer to the bottom edge.
    frame->content()->addLayout(middle, 1);
    frame->content()->addWidget(new LockFooter(frame));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

RecoveryKitView::RecoveryKitView(const QString& recoveryKey, QWidget* parent) : QWidget(parent)
{
    auto* frame = new MockFrame(560, std::nullopt, this);
    frame->setAccentBar(true);
    column(this)->addWidget(frame);
    QVBoxLayout* inner = padded(frame, kPad, 32);

    QHBoxLayout* header = row(14);
    header->addWidget(
        new IconTile(0xE4A3, &VembaColors::warningBg, &VembaColors::accent, &VembaColors::accent, 44, true, frame));
    auto* heading = new QVBoxLayout;
    heading->setSpacing(4);
    heading->addStretch(1);
    heading->addWidget(
        new TokenLabel(QStringLiteral("Save your recovery key"), sansFont(20, 600), &VembaColors::text, frame));
    heading->addWidget(new TokenLabel(QStringLiteral("SHOWN ONCE \u00b7 VEMBA KEEPS NO COPY"), monoFont(10.5, 500, 1),
                                      &VembaColors::accentMuted, frame));
    heading->addStretch(1);
    header->addLayout(heading, 1);
    inner->addLayout(header);
    inner->addSpacing(20);

    inner->addWidget(new EmphasisParagraph(
        QStringLiteral("This is the "), QStringLiteral("only"),
        QStringLiteral(" way back into your vault if you forget your passphrase. Write it down or store it in a "
                       "password manager, somewhere offline and safe."),
        frame));
    inner->addSpacing(18);
    inner->addWidget(new KeyBlock(recoveryKey, frame));
    inner->addSpacing(18);

    // The whole row is the tap target: the box and the label do not handle the mouse themselves,
    // so Qt passes a press on them up to this parent.
    m_tickRow = new Hoverable(frame);
    m_tickRow->setOnTap([this] { toggleConfirmed(); });
    auto* tick = new QHBoxLayout(m_tickRow);
    tick->setContentsMargins(0, 4, 0, 4);
    tick->setSpacing(10);
    tick->addWidget(new TickBox(m_confirmed, m_tickRow));
    m_tickLabel = new TokenLabel(QStringLiteral("I\u2019ve saved this somewhere safe."), sansFont(13.5),
                                 &VembaColors::textMuted, m_tickRow);
    tick->addWidget(m_tickLabel);
    tick->addStretch(1);
    inner->addWidget(m_tickRow);
    inner->addSpacing(18);

    m_continue = new AmberButton(QStringLiteral("Continue"), false, frame);
    inner->addWidget(m_continue);
    inner->addSpacing(10);
    centred(inner, new TokenLabel(QStringLiteral("Continue stays disabled until the box is ticked."), monoFont(10.5),
                                  &VembaColors::textHint, frame));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Brings what depends on the flag into step in one place: label colour, button look and box. The
// flag has to flip first, since the lines after it read the new value; a second tap undoes it all.
void RecoveryKitView::toggleConfirmed()
{
    m_confirmed = !m_confirmed;
    m_tickLabel->setColor(m_confirmed ? &VembaColors::text : &VembaColors::textMuted);
    m_continue->setLooksEnabled(m_confirmed);
    // The box has no setter that would request a repaint, so the row and its descendants are
    // updated explicitly.
    m_tickRow->update();
    for (QWidget* child : m_tickRow->findChildren<QWidget*>())
        child->update();
}

} // namespace vemba::gallery
