/*
 * Builds a passphrase input around a line edit lent by the host, adding a show/hide button, a
 * strength meter, a suggestion button and a warning. Typed, suggested and cleared text all take
 * one path: the edit's textChanged signal runs refresh(), which estimates the strength and updates
 * the meter and the warning. The edit becomes a child of the field while the field lives, and the
 * destructor hands it back. The confirm edit is never laid out here, only cleared when a
 * suggestion replaces the passphrase.
 */
#include "ui/widgets/passphrase_field.h"

#include "ui/widgets/controls.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/text_block.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace vemba {

QString bandLabel(PassphraseBand band)
{
    switch (band) {
    case PassphraseBand::weak:
        return QStringLiteral("Weak");
    case PassphraseBand::okay:
        return QStringLiteral("Okay");
    case PassphraseBand::strong:
        return QStringLiteral("Strong");
    case PassphraseBand::excellent:
        return QStringLiteral("Excellent");
    }
    // Reached only by a value outside the four bands, which gets an empty label.
    return {};
}

QRgb bandColor(const VembaColors& c, PassphraseBand band)
{
    switch (band) {
    case PassphraseBand::weak:
        return c.dangerText;
    case PassphraseBand::okay:
        return c.accent;
    case PassphraseBand::strong:
        return c.successText;
    case PassphraseBand::excellent:
        return c.success;
    }
    return c.accent;
}

namespace {

// The bar and the band's label under it.
class StrengthMeter : public QWidget {
  public:
    explicit StrengthMeter(QWidget* parent) : QWidget(parent)
    {
        // A 5 px bar, a 4 px gap and one line of the label. paintEvent() draws the label at y = 9
        // from the same sum and with the same font, so these change together.
        setFixedHeight(int(std::ceil(5 + 4 + QFontMetricsF(sansFont(11.5, 600)).height())));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setStrength(PassphraseStrength s)
    {
        m_strength = s;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        const QColor band = tokenColor(bandColor(c, m_strength.band));
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF track(0, 0, width(), 5);
        fillRounded(p, track, 3, tokenColor(c.track));
        // The filled part is a share of the full width: 0.25 of 200 px is 50 px. At zero only the
        // track is drawn.
        if (m_strength.fraction() > 0)
            fillRounded(p, QRectF(0, 0, width() * m_strength.fraction(), 5), 3, band);
        p.setFont(sansFont(11.5, 600));
        p.setPen(band);
        p.drawText(QRectF(0, 9, width(), height() - 9), Qt::AlignLeft | Qt::AlignTop, bandLabel(m_strength.band));
    }

  private:
    PassphraseStrength m_strength;
};

// The compact "Suggest a passphrase" text button.
class SuggestButton : public Hoverable {
  public:
    explicit SuggestButton(std::function<void()> onTap, QWidget* parent) : Hoverable(parent)
    {
        setOnTap(std::move(onTap));
        const QFontMetricsF fm(sansFont(12.5));
        // Across: 8 px padding, a 16 px icon, a 6 px gap, the text and 8 px more. paintEvent()
        // places the icon and text by the same numbers, so a change here must be made there too.
        setFixedSize(int(std::ceil(8 + 16 + 6 + fm.horizontalAdvance(text()) + 8)),
                     int(std::ceil(4 + std::max<qreal>(16, fm.height()) + 4)));
    }
    // Shared by the constructor's measurement and the painting, so the fixed width fits the words
    // drawn.
    static QString text() { return QStringLiteral("Suggest a passphrase"); }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (hovered())
            fillRounded(p, QRectF(rect()), 6, tokenAt(c.accent, 0.08));
        const QColor accent = tokenColor(c.accent);
        const QIcon icon = style()->standardIcon(QStyle::SP_BrowserReload);
        const QRectF iconBox(8, height() / 2.0 - 8, 16, 16);
        // The circular-arrows icon, tinted with the accent.
        QPixmap pm = icon.pixmap(16, 16);
        // A style may supply no such icon; a null pixmap can't be painted on. SourceIn keeps the
        // icon's own alpha and replaces only its colour.
        if (!pm.isNull()) {
            QPainter tint(&pm);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(pm.rect(), accent);
        }
        p.drawPixmap(iconBox.toRect(), pm);
        p.setFont(sansFont(12.5));
        p.setPen(accent);
        p.drawText(QRectF(8 + 16 + 6, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
};

// The input's box: card fill, radius 8, strong border, accent while focused.
class InputBox : public QWidget {
  public:
    // The edit is borrowed, to read its focus for the border colour.
    InputBox(QLineEdit* edit, QWidget* parent) : QWidget(parent), m_edit(edit) {}

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        fillRounded(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, tokenColor(c.card),
                    tokenColor(m_edit->hasFocus() ? c.accent : c.borderStrong));
    }

  private:
    QLineEdit* m_edit;
};

} // namespace

VaultPassphraseField::VaultPassphraseField(QLineEdit* controller, QLineEdit* confirmController, const QString& hint,
                                           QWidget* parent)
    : QWidget(parent), m_edit(controller), m_confirm(confirmController)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(0);

    auto* box = new InputBox(m_edit, this);
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(12, 6, 8, 6);
    // From here the box is the edit's parent and would delete it along with itself, which is why
    // the destructor takes it out again.
    m_edit->setParent(box);
    // InputBox paints the outline, so the edit's own frame would be a second one.
    m_edit->setFrame(false);
    m_edit->setPlaceholderText(hint);
    m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    // No completion or prediction ever sees the passphrase.
    m_edit->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    boxRow->addWidget(m_edit, 1);
    // A host that keeps its line edit across rebuilds hides it while it sits outside any
    // field; inside this one it is always shown.
    m_edit->show();
    m_eye = new QToolButton(box);
    m_eye->setAutoRaise(true);
    m_eye->setCursor(Qt::PointingHandCursor);
    m_eye->setIconSize(QSize(20, 20));
    // Clicking the eye leaves the keyboard focus in the edit, so typing goes on where it was.
    m_eye->setFocusPolicy(Qt::NoFocus);
    connect(m_eye, &QToolButton::clicked, this, [this] { setObscured(!m_obscured); });
    boxRow->addWidget(m_eye);
    column->addWidget(box);
    m_edit->installEventFilter(box);

    column->addSpacing(8);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_meter = new StrengthMeter(this);
    // The stretch gives the meter the width the button leaves over.
    row->addWidget(m_meter, 1);
    row->addSpacing(12);
    m_suggest = new SuggestButton([this] { suggest(); }, this);
    row->addWidget(m_suggest, 0, Qt::AlignRight | Qt::AlignTop);
    column->addLayout(row);

    m_warning =
        new TextBlock(QStringLiteral("Short passphrases are the weakest link in your vault. Try the suggestion."),
                      sansFont(12), &VembaColors::textMuted, this);
    m_warning->setLineHeight(1.35);
    column->addSpacing(6);
    column->addWidget(m_warning);

    // The edit can outlive this field, so `this` as the context matters: the connection ends with
    // the field and later typing doesn't call into a deleted object.
    connect(m_edit, &QLineEdit::textChanged, this, [this] { refresh(); });
    // Must come after the eye, meter and warning exist, since it sets the icon and ends in
    // refresh(). That also rates text the host's edit already held.
    setObscured(true);
    // Tab goes from the passphrase straight on to its repeat, wherever the field sits.
    Hoverable::setKeyboardTapsWithin(this, false);
}

VaultPassphraseField::~VaultPassphraseField()
{
    // The host owns its line edit: give it back instead of deleting it with the field.
    if (m_edit) {
        // Without a parent the edit counts as a window of its own, so it is hidden first. This has
        // to happen in the destructor body: the base class destructor deletes whatever children
        // remain.
        m_edit->hide();
        m_edit->setParent(nullptr);
    }
}

void VaultPassphraseField::setObscured(bool obscured)
{
    m_obscured = obscured;
    // Only the display changes; text() returns the real passphrase in both modes.
    m_edit->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    const QColor muted = tokenColor(colorsOf(this).textMuted);
    // Drawn at twice the 20 px icon size for sharpness on dense screens.
    QPixmap eye(40, 40);
    eye.fill(Qt::transparent);
    {
        // The eye, crossed out while the passphrase is hidden.
        QPainter p(&eye);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(muted, 3.2, Qt::SolidLine, Qt::RoundCap));
        QPainterPath lid;
        lid.moveTo(4, 20);
        lid.quadTo(20, 2, 36, 20);
        lid.quadTo(20, 38, 4, 20);
        p.drawPath(lid);
        p.drawEllipse(QPointF(20, 20), 5.5, 5.5);
        if (obscured)
            p.drawLine(QPointF(7, 5), QPointF(33, 35));
    }
    // Set only after painting: the coordinates above are on the 40-pixel grid, and a ratio of 2
    // set earlier would double them.
    eye.setDevicePixelRatio(2);
    m_eye->setIcon(QIcon(eye));
    // The tooltip names what the next click does, not the current state.
    m_eye->setToolTip(obscured ? QStringLiteral("Show") : QStringLiteral("Hide"));
    refresh();
}

void VaultPassphraseField::suggest()
{
    // setText() emits textChanged, so the strength is refreshed through the usual connection.
    m_edit->setText(suggestPassphrase());
    // A repeat typed for the previous passphrase no longer applies and has to be entered again.
    if (m_confirm)
        m_confirm->clear();
    // The suggestion is revealed because the user hasn't seen it yet and needs to read it to keep
    // it.
    setObscured(false);
}

bool VaultPassphraseField::meterShown() const
{
    // isHidden() reads the widget's own flag, so the answer is right even before the window is
    // shown, when isVisible() would still be false.
    return !m_meter->isHidden();
}

bool VaultPassphraseField::warningShown() const
{
    return !m_warning->isHidden();
}

QString VaultPassphraseField::shownBandLabel() const
{
    // The stored strength has a band even for an empty field, so the label is given only while the
    // meter is shown.
    return meterShown() ? bandLabel(m_strength.band) : QString();
}

void VaultPassphraseField::refresh()
{
    const QString text = m_edit->text();
    m_strength = estimatePassphrase(text);
    // The cast holds because the constructor only ever stores a StrengthMeter in m_meter.
    static_cast<StrengthMeter*>(m_meter)->setStrength(m_strength);
    // An empty field shows no meter: the suggestion sits at the right end of its row.
    m_meter->setVisible(!text.isEmpty());
    // An empty field gets no warning, whatever band the estimate gives it.
    m_warning->setVisible(!text.isEmpty() && m_strength.band == PassphraseBand::weak);
    // Showing or hiding the meter and warning can change the height needed, so the parent's layout
    // is told to ask again.
    updateGeometry();
}

} // namespace vemba
