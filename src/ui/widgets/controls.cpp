/*
 * Builds the shared controls: tappable widgets, brand marks, a framed page with a way back, a
 * shadow layer and the application-wide style. Hoverable turns pointer and keyboard events into
 * one tap action and one hover notice, and GhostButton and OAuthButton add their looks on top.
 * Colours are mostly looked up from the nearest theme while painting, so a control can be made
 * before it is placed under one. installWidgetKit() loads the fonts and sets the style and
 * tooltips. Whether the last press was a key is kept once for the whole application and decides
 * when keyboard focus is shown.
 */
#include "ui/widgets/controls.h"

#include "theme/vemba_theme.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/paint.h"

#include "ui/widgets/kit_scrollbar.h"
#include "ui/widgets/kit_tooltip.h"
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollArea>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace vemba {

const VembaColors& colorsOf(const QWidget* w)
{
    return VembaTheme::of(w);
}

// ---- Hoverable ----------------------------------------------------------------------

namespace {

const char* const kKeyboardTapsProperty = "vembaKeyboardTaps";

// The nearest widget that has the property decides, starting with the widget itself. With the
// property on for a pane and off for a box inside it, a button in that box answers false. Without
// it anywhere, the answer is no.
bool keyboardTapsAt(const QWidget* widget)
{
    for (const QWidget* at = widget; at; at = at->parentWidget()) {
        const QVariant said = at->property(kKeyboardTapsProperty);
        if (said.isValid())
            return said.toBool();
    }
    return false;
}

// Whether the user's last press was on the keyboard: the keyboard's place is shown only
// then, not when it moves because a click hid the control that held it.
class LastInput final : public QObject {
  public:
    // Installs one filter on the application, owned by it. Called before the application exists,
    // it does nothing and a later call tries again.
    static void watch()
    {
        static LastInput* watcher = nullptr;
        if (!watcher && QCoreApplication::instance()) {
            watcher = new LastInput(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(watcher);
        }
    }
    static bool wasKey() { return s_key; }
    // The last press was Tab or Shift+Tab.
    static bool wasTab() { return s_key && s_tab; }

  protected:
    // An application filter sees a press before the widget it is meant for, so the flags are
    // already right when that press moves the focus. Answering false lets the event go on as
    // usual.
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            s_key = true;
            s_tab = key == Qt::Key_Tab || key == Qt::Key_Backtab;
            break;
        }
        case QEvent::MouseButtonPress:
        case QEvent::TouchBegin:
            s_key = false;
            s_tab = false;
            break;
        default:
            break;
        }
        return false;
    }

  private:
    using QObject::QObject;
    // Before any press the keyboard counts as the last input, so focus set by code in a new window
    // is shown, though it doesn't count as reached by Tab.
    static inline bool s_key = true;
    static inline bool s_tab = false;
};

} // namespace

// Has to be set before the widgets inside are shown, since they look it up at that moment.
// Changing it later leaves those already on screen as they are.
void Hoverable::setKeyboardTapsWithin(QWidget* root, bool on)
{
    root->setProperty(kKeyboardTapsProperty, on);
}

void Hoverable::takeKeyboardIfAsked()
{
    // A widget that already takes the keyboard its own way keeps it.
    if (!m_keyboardTap && m_onTap && focusPolicy() == Qt::NoFocus && keyboardTapsAt(this))
        setKeyboardTap(true);
}

bool Hoverable::event(QEvent* event)
{
    // Decided when shown: the rows of a pane are made and filled before they are placed.
    if (event->type() == QEvent::Show)
        takeKeyboardIfAsked();
    return QWidget::event(event);
}

// Hover tracking makes Qt repaint on enter and leave, and mouse tracking delivers moves while no
// button is held.
Hoverable::Hoverable(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
}

void Hoverable::setOnTap(std::function<void()> onTap)
{
    m_onTap = std::move(onTap);
    if (m_onTap)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    // A button that is given its action after it was shown (a sheet's answers).
    if (isVisible())
        takeKeyboardIfAsked();
    // Subclasses may look different without an action, as OAuthButton does.
    update();
}

void Hoverable::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // Guards against a repeated enter, so listeners hear one signal per change. The flag is set
    // before onHoverChanged(), because overrides such as GhostButton's read it to choose their
    // colours.
    if (!m_hovered) {
        m_hovered = true;
        onHoverChanged();
        emit hoveredChanged(true);
    }
}

void Hoverable::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (m_hovered) {
        m_hovered = false;
        onHoverChanged();
        emit hoveredChanged(false);
    }
}

// Without an action, or for another mouse button, the press is ignored and so offered to the
// parent: a click on an inert button can still work the row it sits in.
void Hoverable::mousePressEvent(QMouseEvent* event)
{
    if (!m_onTap || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = true;
    event->accept();
}

// A tap needs the press and the release on this widget; dragging off before letting go cancels it.
// The pressed flag is cleared and the event accepted before tap(), since the action may delete the
// widget and no member may be touched after it.
void Hoverable::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_onTap || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const bool inside = rect().contains(event->position().toPoint());
    const bool wasPressed = m_pressed;
    m_pressed = false;
    event->accept();
    if (wasPressed && inside)
        tap();
}

// Callers check that there is an action first: calling an empty std::function throws.
void Hoverable::tap()
{
    // The action may delete this widget; keep a copy of it.
    const std::function<void()> action = m_onTap;
    action();
}

// Tab can reach the widget but a click does not focus it. The input watcher starts with the first
// widget that asks for the keyboard.
void Hoverable::setKeyboardTap(bool on)
{
    if (on)
        LastInput::watch();
    m_keyboardTap = on;
    setFocusPolicy(on ? Qt::TabFocus : Qt::NoFocus);
}

void Hoverable::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // Auto-repeat is left out so that holding a key doesn't run the action again and again. With
    // m_tabbedOnly set, the widget also has to have been reached by a real Tab press. Whatever
    // fails these tests goes to the base class, which lets the parent have it.
    if (m_keyboardTap && m_onTap && !event->isAutoRepeat() && (!m_tabbedOnly || m_tabbedTo) &&
        (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        // Accepted before the tap, for the event must be settled while the widget surely exists.
        event->accept();
        tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Hoverable::focusInEvent(QFocusEvent* event)
{
    // A window coming back to the front gives the keyboard back as it was shown.
    if (event->reason() != Qt::ActiveWindowFocusReason) {
        // The focus reason alone isn't enough: focusNextPrevChild() reports a Tab reason even when
        // code calls it. So the last press is checked too, and after a mouse click a focus that
        // merely moved on is neither shown nor counted as tabbed to.
        m_keyboardShown = event->reason() != Qt::MouseFocusReason && LastInput::wasKey();
        m_tabbedTo = (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) &&
                     LastInput::wasTab();
    }
    QWidget::focusInEvent(event);
    // Gaining the keyboard is announced like a hover, so listeners need one signal for both. With
    // the pointer already on the widget they have been told, and nothing is sent.
    if (m_keyboardTap && !m_hovered) {
        onHoverChanged();
        emit hoveredChanged(true);
    }
}

void Hoverable::focusOutEvent(QFocusEvent* event)
{
    // When just the window loses the front, the flag stays, so that focusInEvent() finds it
    // unchanged on return.
    if (event->reason() != Qt::ActiveWindowFocusReason)
        m_keyboardShown = false;
    QWidget::focusOutEvent(event);
    if (m_keyboardTap && !m_hovered) {
        onHoverChanged();
        emit hoveredChanged(false);
    }
}

// ---- GhostButton ----------------------------------------------------------------------

GhostColors ghostColors(const VembaColors& c, GhostStyle style, bool hovered, bool enabled)
{
    const QColor transparent(0, 0, 0, 0);
    GhostColors out;
    switch (style) {
    case GhostStyle::ghost:
        out = {hovered ? tokenColor(c.ghostHover) : transparent, tokenColor(hovered ? c.text : c.textSecondary)};
        break;
    case GhostStyle::filled:
        out = {tokenColor(hovered ? c.accentText : c.accent), tokenColor(c.onAccent)};
        break;
    case GhostStyle::danger:
        out = {hovered ? tokenColor(c.dangerBg) : transparent, tokenColor(c.dangerText)};
        break;
    case GhostStyle::dangerTint:
        out = {tokenColor(c.dangerBg), tokenColor(c.dangerText)};
        break;
    case GhostStyle::active:
        out = {tokenColor(c.selection), tokenColor(c.accent)};
        break;
    }
    // Being disabled overrides the style's text colour. Of the backgrounds just the filled one
    // changes; the others keep what the switch chose.
    if (!enabled) {
        out.foreground = tokenColor(c.textHint);
        if (style == GhostStyle::filled)
            out.background = tokenColor(c.track);
    }
    return out;
}

// Without a label the button is a square of its height. Otherwise 10 px at each end, the icon with
// a 6 px gap, and the text: a 13 px icon and a 40 px label give 10 + 19 + 40 + 10 = 79. Paddings,
// gap and font weight must match paintGhostButton(), or the label no longer fits.
qreal ghostButtonWidth(const GhostButtonSpec& spec)
{
    if (spec.label.isEmpty())
        return spec.height;
    const int weight = spec.style == GhostStyle::filled ? 600 : 500;
    const qreal text = QFontMetricsF(sansFont(spec.fontSize, weight)).horizontalAdvance(spec.label);
    const qreal icon = spec.hasIcon() ? spec.effectiveIconSize() + 6 : 0;
    return std::ceil(10 + icon + text + 10);
}

void paintGhostButton(QPainter& p, const QRectF& rect, const GhostButtonSpec& spec, const GhostColors& colors)
{
    fillRounded(p, rect, spec.radius, colors.background);
    const qreal iconSize = spec.effectiveIconSize();
    auto drawIcon = [&](const QRectF& box) {
        // A builder that answers false has drawn nothing final, and the glyph, if there is one, is
        // drawn instead.
        if (spec.iconBuilder && spec.iconBuilder(p, box, iconSize, colors.foreground))
            return;
        if (spec.icon)
            drawGlyph(p, box, *spec.icon, iconSize, colors.foreground);
    };
    if (spec.label.isEmpty()) {
        const QRectF box(rect.center().x() - iconSize / 2, rect.center().y() - iconSize / 2, iconSize, iconSize);
        drawIcon(box);
        return;
    }
    qreal x = rect.left() + 10;
    if (spec.hasIcon()) {
        drawIcon(QRectF(x, rect.center().y() - iconSize / 2, iconSize, iconSize));
        x += iconSize + 6;
    }
    p.save();
    p.setFont(sansFont(spec.fontSize, spec.style == GhostStyle::filled ? 600 : 500));
    p.setPen(colors.foreground);
    // One extra pixel of width makes up for rounding between measuring and drawing.
    p.drawText(QRectF(x, rect.top(), rect.right() - 10 - x + 1, rect.height()), Qt::AlignVCenter | Qt::AlignLeft,
               spec.label);
    p.restore();
}

namespace {
// Blends each channel, alpha included: t = 0 gives a, 1 gives b, and 0.25 a quarter of the way.
QColor mix(const QColor& a, const QColor& b, qreal t)
{
    auto lerp = [t](float x, float y) { return x + (y - x) * float(t); };
    return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
                            lerp(a.alphaF(), b.alphaF()));
}
} // namespace

GhostButton::GhostButton(GhostButtonSpec spec, std::function<void()> onPressed, QWidget* parent)
    : Hoverable(parent), m_spec(std::move(spec)), m_animation(new QVariantAnimation(this))
{
    // No focus policy is also what takeKeyboardIfAsked() looks for, so a pane can still turn the
    // keyboard on for this button.
    setFocusPolicy(Qt::NoFocus);
    m_animation->setDuration(120);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setEasingCurve(QEasingCurve::Linear);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_progress = v.toReal();
        update();
    });
    setOnTap(std::move(onPressed));
    setToolTip(m_spec.tooltip);
    // The colours are read from the theme on the first paint: a button may be made
    // before it is placed under a theme.
    const QSize hint = sizeHint();
    setFixedSize(hint);
}

// The new text or icon may need another width, so the fixed size is set again before the colours
// fade to the new style.
void GhostButton::setSpec(GhostButtonSpec spec)
{
    m_spec = std::move(spec);
    setToolTip(m_spec.tooltip);
    setFixedSize(sizeHint());
    retarget();
}

void GhostButton::setOnPressed(std::function<void()> onPressed)
{
    setOnTap(std::move(onPressed));
    retarget();
}

GhostColors GhostButton::targetColors() const
{
    return ghostColors(colorsOf(this), m_spec.style, hovered(), isActionable());
}

// Before the first paint there is no fade to read, so the target is answered directly. A finished
// fade answers its end colour exactly, without the rounding of a blend.
GhostColors GhostButton::currentColors() const
{
    if (!m_colorsKnown)
        return targetColors();
    if (m_progress >= 1)
        return m_to;
    return {mix(m_from.background, m_to.background, m_progress), mix(m_from.foreground, m_to.foreground, m_progress)};
}

// Starts a fade from what is on screen to the colours the state now asks for. Before the first
// paint, or outside a theme, there is nothing to fade from and a repaint is enough.
void GhostButton::retarget()
{
    if (!m_colorsKnown || !VembaTheme::nearest(this)) {
        update();
        return;
    }
    const GhostColors next = targetColors();
    // Already heading there: starting again would stretch the running fade.
    if (next.background == m_to.background && next.foreground == m_to.foreground) {
        update();
        return;
    }
    // Read before m_to and m_progress change, as it is computed from them. If the pointer leaves
    // 60 ms into the 120 ms fade, the way back starts from the half-blended colours and nothing
    // jumps.
    m_from = currentColors();
    m_to = next;
    m_progress = 0;
    m_animation->stop();
    m_animation->start();
    update();
}

void GhostButton::onHoverChanged()
{
    retarget();
}

QSize GhostButton::sizeHint() const
{
    return QSize(int(std::ceil(ghostButtonWidth(m_spec))), int(std::ceil(m_spec.height)));
}

void GhostButton::paintEvent(QPaintEvent*)
{
    // A palette change since the last paint lands without a transition.
    const GhostColors target = targetColors();
    // Hover changes go through retarget(), which updates m_to first. A finished fade whose end no
    // longer matches therefore means that something else changed the colours, and they are taken
    // over at once. A running fade is left to finish before this check applies.
    if (!m_colorsKnown ||
        (m_progress >= 1 && (target.background != m_to.background || target.foreground != m_to.foreground))) {
        m_from = m_to = target;
        m_progress = 1;
        m_colorsKnown = true;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintGhostButton(p, QRectF(rect()), m_spec, currentColors());
    // These looks do not change under the pointer: a ring shows the keyboard.
    if (showsKeyboard() && (m_spec.style == GhostStyle::active || m_spec.style == GhostStyle::dangerTint))
        drawFocusRing(p, QRectF(rect()), m_spec.radius, tokenColor(colorsOf(this).accent));
}

GhostButton* makePrimaryButton(std::optional<char32_t> icon, const QString& label, std::function<void()> onPressed,
                               qreal height, QWidget* parent)
{
    GhostButtonSpec spec;
    spec.icon = icon;
    spec.label = label;
    spec.height = height;
    spec.style = GhostStyle::filled;
    spec.iconSize = 13;
    return new GhostButton(spec, std::move(onPressed), parent);
}

GhostButton* makeGhostIconButton(char32_t icon, std::function<void()> onPressed, qreal height,
                                 std::optional<qreal> iconSize, const QString& tooltip, bool swallowTap,
                                 QWidget* parent)
{
    GhostButtonSpec spec;
    spec.icon = icon;
    spec.height = height;
    spec.style = GhostStyle::ghost;
    spec.iconSize = iconSize;
    spec.tooltip = tooltip;
    auto* b = new GhostButton(spec, std::move(onPressed), parent);
    b->setSwallowTap(swallowTap);
    return b;
}

// ---- Brand marks ----------------------------------------------------------------------

VembaMark::VembaMark(qreal size, QColor color, bool filled, QWidget* parent)
    : QWidget(parent), m_size(size), m_color(std::move(color)), m_filled(filled)
{
    setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
    // Clicks pass through the mark to the control it decorates.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void VembaMark::setLook(QColor color, bool filled)
{
    if (color == m_color && filled == m_filled)
        return;
    m_color = std::move(color);
    m_filled = filled;
    update();
}

void VembaMark::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintGem(p, QRectF(0, 0, m_size, m_size), m_color, m_filled);
}

namespace {
// Looks beside the font folder, not in it: fonts in "assets/fonts" make "brand/apple.svg" resolve
// to "assets/brand/apple.svg". Empty when no font folder is found.
QString assetPath(const QString& relative)
{
    const QString fonts = findFontDir();
    if (fonts.isEmpty())
        return QString();
    return QFileInfo(fonts).dir().filePath(relative);
}
} // namespace

VembaIcon::VembaIcon(qreal size, QWidget* parent) : QWidget(parent)
{
    setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void VembaIcon::paint(QPainter& p, const QRectF& box, const VembaColors& colors)
{
    // Loaded on the first paint and kept for the life of the process. A missing file is remembered
    // as well, as a null image, and the drawn gem is used from then on.
    static const QImage asset = [] {
        // Asked for a file that is not there, QImage still loads every image plugin to
        // probe it: a few milliseconds of the first frame.
        const QString path = assetPath(QStringLiteral("beautiful-icon.png"));
        return path.isEmpty() || !QFileInfo::exists(path) ? QImage() : QImage(path);
    }();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!asset.isNull()) {
        p.drawImage(box, asset);
    }
    else {
        fillRounded(p, box, box.width() * 0.22, tokenColor(colors.accent));
        // In a box of 100 the gem is inset 16 at the sides, 19.2 above and 12.8 below: still 68 by
        // 68, but sitting 3.2 lower than the middle.
        const qreal inset = box.width() * 0.16;
        paintGem(p, box.adjusted(inset, inset * 1.2, -inset, -inset * 0.8), tokenColor(colors.onAccent), true);
    }
    p.restore();
}

void VembaIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, QRectF(rect()), colorsOf(this));
}

VembaWordmark::VembaWordmark(qreal size, QColor color, QWidget* parent)
    : QWidget(parent), m_size(size), m_color(std::move(color))
{
    setFixedSize(sizeHint());
}

QSize VembaWordmark::sizeHint() const
{
    // Font and gap must be the same as in paintEvent(). For size 20 that is a 12 px font and a gap
    // of 8.4 between icon and word.
    const QFont f = monoFont(m_size * 0.6, 700, m_size * 0.11);
    const qreal text = QFontMetricsF(f).horizontalAdvance(QStringLiteral("VEMBA"));
    return QSize(int(std::ceil(m_size + m_size * 0.42 + text)), int(std::ceil(m_size)));
}

void VembaWordmark::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    VembaIcon::paint(p, QRectF(0, 0, m_size, m_size), colorsOf(this));
    p.setFont(monoFont(m_size * 0.6, 700, m_size * 0.11));
    p.setPen(m_color);
    p.drawText(QRectF(m_size + m_size * 0.42, 0, width(), m_size), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("VEMBA"));
}

// ---- OAuthButton ----------------------------------------------------------------------

OAuthButton::OAuthButton(SupabaseProvider provider, std::function<void()> onPressed, QWidget* parent)
    : Hoverable(parent), m_provider(provider)
{
    setOnTap(std::move(onPressed));
    setFixedHeight(50);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString OAuthButton::labelFor(SupabaseProvider provider)
{
    switch (provider) {
    case SupabaseProvider::google:
        return QStringLiteral("Continue with Google");
    case SupabaseProvider::github:
        return QStringLiteral("Continue with GitHub");
    case SupabaseProvider::apple:
        return QStringLiteral("Continue with Apple");
    }
    // Reached just by a value outside the enumerators. With no default case, the compiler can warn
    // when a provider is added and not handled.
    return QString();
}

QSize OAuthButton::sizeHint() const
{
    return QSize(320, 50);
}

void OAuthButton::paintEvent(QPaintEvent*)
{
    QColor bg, fg, border;
    QString asset;
    switch (m_provider) {
    case SupabaseProvider::google:
        bg = Qt::white;
        fg = QColor::fromRgba(0xFF1F1F1F);
        border = QColor(0, 0, 0, int(0.12 * 255));
        asset = QStringLiteral("brand/google.svg");
        break;
    case SupabaseProvider::github:
        bg = QColor::fromRgba(0xFF24292F);
        fg = Qt::white;
        border = QColor::fromRgba(0x33FFFFFF);
        asset = QStringLiteral("brand/github.svg");
        break;
    case SupabaseProvider::apple:
        bg = Qt::black;
        fg = Qt::white;
        border = QColor::fromRgba(0x33FFFFFF);
        asset = QStringLiteral("brand/apple.svg");
        break;
    }
    // Without an action the background alone fades; label, mark and border keep their colours.
    if (!hasTap())
        bg.setAlphaF(0.45f);
    QPainter p(this);
    fillRounded(p, QRectF(rect()), 12, bg, border);
    // Its brand colours have no hover look: a ring shows that it holds the keyboard.
    if (showsKeyboard())
        drawFocusRing(p, QRectF(rect()), 11, tokenColor(colorsOf(this).accent), 2);
    const QFont font = sansFont(15, 600);
    const QString label = labelFor(m_provider);
    const qreal textW = QFontMetricsF(font).horizontalAdvance(label);
    // The marks come in one colour; each is drawn in the label's colour so that it shows
    // on the dark buttons too.
    const QString markPath = assetPath(asset);
    QSvgRenderer mark;
    if (QFileInfo::exists(markPath))
        mark.load(markPath);
    constexpr qreal kMark = 20;
    // Mark and label are centred as one group. In a 320 px button with a 160 px label the group is
    // 192 wide, starts at 64 and puts the label at 96. Without a usable mark the label is centred
    // alone.
    const qreal total = (mark.isValid() ? kMark + 12 : 0) + textW;
    qreal x = (width() - total) / 2;
    if (mark.isValid()) {
        const qreal dpr = devicePixelRatioF();
        // Sized in device pixels: at a ratio of 2 the 20 px mark gets a 40 by 40 image and stays
        // sharp. Setting the ratio lets the drawing below go on in logical units.
        QImage tinted(QSize(int(std::ceil(kMark * dpr)), int(std::ceil(kMark * dpr))), QImage::Format_ARGB32_Premultiplied);
        tinted.setDevicePixelRatio(dpr);
        tinted.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the image is drawn with the outer one.
            QPainter ip(&tinted);
            mark.render(&ip, QRectF(0, 0, kMark, kMark));
            // SourceIn keeps the alpha already drawn and replaces the colour, so the fill turns
            // the mark's shape into the label's colour.
            ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
            ip.fillRect(QRectF(0, 0, kMark, kMark), fg);
        }
        p.drawImage(QPointF(x, (height() - kMark) / 2), tinted);
        x += kMark + 12;
    }
    p.setFont(font);
    p.setPen(fg);
    p.drawText(QRectF(x, 0, textW + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, label);
}

// ---- DrillShell ----------------------------------------------------------------------

DrillShell::DrillShell(const QString& title, QList<QWidget*> actions, QWidget* body, bool centerBody, QWidget* parent)
    : QWidget(parent)
{
    const VembaColors& c = colorsOf(parent ? parent : this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("drillPanel"));
    outer->addWidget(panel);
    auto* column = new QVBoxLayout(panel);
    // The 1 px margin leaves room for the border that paintEvent() draws around the panel.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    auto* header = new QWidget(panel);
    header->setObjectName(QStringLiteral("drillHeader"));
    auto* row = new QHBoxLayout(header);
    // The extra pixel at the bottom is for the dividing line, which paintEvent() draws on the
    // header's last row.
    row->setContentsMargins(16, 12, 16, 13);
    row->setSpacing(0);
    row->addWidget(makeGhostIconButton(
        0xE06E, [this] { goBack(); }, 26, 15, QStringLiteral("Back"), false, header));
    row->addSpacing(9);
    auto* titleLabel = new QLabel(title, header);
    titleLabel->setFont(sansFont(13.5, 500));
    QPalette pal = titleLabel->palette();
    pal.setColor(QPalette::WindowText, tokenColor(c.text));
    titleLabel->setPalette(pal);
    row->addWidget(titleLabel);
    row->addStretch(1);
    for (QWidget* a : actions) {
        // The header takes over the actions, so they are deleted with the page.
        a->setParent(header);
        row->addWidget(a);
    }
    column->addWidget(header);

    auto* scroll = new QScrollArea(panel);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* holder = new QWidget;
    holder->setAutoFillBackground(false);
    auto* hl = new QVBoxLayout(holder);
    hl->setContentsMargins(24, 16, 24, 24);
    body->setMaximumWidth(560);
    // With a stretch above as well as below, the body sits in the middle of the free height;
    // otherwise it stays at the top.
    if (centerBody)
        hl->addStretch(1);
    // Centred between two stretches rather than by alignment: an aligned item is laid out
    // at the height it takes at the column's whole width, and a text narrowed to the body's
    // width, wrapping into more lines, then ran past its bottom and was cut off.
    auto* centre = new QHBoxLayout;
    centre->setContentsMargins(0, 0, 0, 0);
    centre->setSpacing(0);
    centre->addStretch(1);
    centre->addWidget(body);
    centre->addStretch(1);
    hl->addLayout(centre);
    hl->addStretch(1);
    // The scroll area wants the holder's layout to be in place before it takes the holder over.
    scroll->setWidget(holder);
    column->addWidget(scroll, 1);
}

void DrillShell::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.fillRect(rect(), tokenColor(c.bg));
    // The same 20 px as the outer layout's margins; the two have to change together. The shadow
    // goes first and the panel's fill then covers the part of it that falls inside.
    const QRectF panel = QRectF(rect()).adjusted(20, 20, -20, -20);
    drawBoxShadow(p, panel, 0, tokenColor(c.windowShadow), QPointF(0, 40), 80, -24);
    p.fillRect(panel, tokenColor(c.bg));
    p.setPen(tokenColor(c.border));
    // A 1 px outline is drawn one pixel past the rectangle's width and height, hence the
    // shortening.
    p.drawRect(panel.adjusted(0, 0, -1, -1));
    if (auto* header = findChild<QWidget*>(QStringLiteral("drillHeader"))) {
        // The header's geometry is relative to the panel, so the panel's position is added to get
        // the frame's own coordinates.
        const QRect h = header->geometry().translated(header->parentWidget()->pos());
        p.fillRect(QRectF(h.left(), h.bottom(), h.width(), 1), tokenColor(c.border));
    }
}

void DrillShell::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The page is made before it is placed under the window's theme: its scroll bar takes
    // the kit's look once it is shown there, like the other screens' do.
    if (VembaTheme::nearest(this))
        for (QScrollArea* scroll : findChildren<QScrollArea*>())
            applyKitScrollBars(scroll);
}

// Listeners are told first, then the page is taken off whichever stack holds it. With neither kind
// of stack around it, the signal is all that happens.
void DrillShell::goBack()
{
    emit backRequested();
    if (PageStack* pages = pageStackOf(this)) {
        // The frame may sit inside the page the stack holds.
        QWidget* page = this;
        // Climbs to the direct child of the stack. The loop relies on pageStackOf() answering an
        // ancestor; otherwise it would run off the top of the tree.
        while (page->parentWidget() != pages)
            page = page->parentWidget();
        pages->close(page);
        return;
    }
    auto* stack = qobject_cast<QStackedWidget*>(parentWidget());
    // The page at index 0 stays, as there is nothing beneath it to go back to.
    if (stack && stack->indexOf(this) > 0) {
        stack->removeWidget(this);
        // Removing a page from the stack doesn't delete it. Deletion waits for the event loop
        // because the back button inside this page is still handling its tap.
        deleteLater();
    }
}

// ---- Application-wide look -----------------------------------------------------------

namespace {
class KitStyle final : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override
    {
        // Tooltips wait 500 ms; every other hint is left to the wrapped style.
        if (hint == SH_ToolTip_WakeUpDelay)
            return 500;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};
} // namespace

void applyTooltipLook(const VembaColors& c)
{
    // Starts from the palette in use, so roles that aren't set here keep their colours.
    QPalette pal = QToolTip::palette();
    pal.setColor(QPalette::ToolTipBase, tokenColor(c.surface));
    pal.setColor(QPalette::ToolTipText, tokenColor(c.text));
    pal.setColor(QPalette::Window, tokenColor(c.surface));
    pal.setColor(QPalette::WindowText, tokenColor(c.text));
    pal.setColor(QPalette::Dark, tokenColor(c.borderStrong));
    pal.setColor(QPalette::Shadow, tokenColor(c.borderStrong));
    QToolTip::setPalette(pal);
    QToolTip::setFont(monoFont(10));
}

// Can be called again with other colours: the tooltip look is applied each time, while the style
// is set once.
void installWidgetKit(const VembaColors& colors)
{
    loadAppFonts();
    static bool styled = false;
    // A second pass would wrap the style in another proxy. Without a QApplication the flag stays
    // false, so a later call can still set it.
    if (!styled && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        styled = true;
        // The proxy is given the style's name and makes its own base from it, since setStyle()
        // deletes the style it replaces.
        QApplication::setStyle(new KitStyle(QApplication::style()->name()));
    }
    applyTooltipLook(colors);
    installKitTooltips();
}

ShadowLayer::ShadowLayer(Shadow shadow, QWidget* parent) : QWidget(parent), m_shadow(shadow) {}

// Follows one widget at a time: the old caster is let go before the new one is watched. Null means
// that no shadow is drawn.
void ShadowLayer::setCaster(QWidget* caster)
{
    if (m_caster)
        m_caster->removeEventFilter(this);
    m_caster = caster;
    if (caster)
        caster->installEventFilter(this);
    update();
}

// The filter runs before the caster has handled the event, but update() merely schedules a paint,
// and the geometry is read there. The event itself is passed on.
bool ShadowLayer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_caster && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                                event->type() == QEvent::Show || event->type() == QEvent::Hide))
        update();
    return QWidget::eventFilter(watched, event);
}

void ShadowLayer::paintEvent(QPaintEvent*)
{
    if (!m_caster || !m_caster->isVisible())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // mapTo() needs this layer to be an ancestor of the caster.
    const QRectF box(m_caster->mapTo(this, QPoint(0, 0)), m_caster->size());
    // The shadow's colour is a pointer to a palette member, so it is resolved against the theme in
    // force at each paint.
    drawBoxShadow(p, box, m_shadow.radius, tokenColor(colorsOf(this).*m_shadow.color), m_shadow.offset, m_shadow.blur,
                  m_shadow.spread);
}

} // namespace vemba
