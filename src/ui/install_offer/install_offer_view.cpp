/*
 * Draws the window that offers to move the app into the Applications folder: first the offer, then
 * the running copy, and after a failure the instructions for doing it by hand. The constructor
 * makes the widgets once, and rebuild() fills them from two flags, m_installing and m_manual. The
 * primary button starts runInstall(), which sets the flags around the awaited copy and calls
 * rebuild() after each change. That copy may outlast the view, so runInstall() checks m_alive
 * before it touches a member again.
 */
#include "ui/install_offer/install_offer_view.h"

#include "theme/vemba_theme.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/kit_scrollbar.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/text_block.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace vemba {

namespace {

constexpr char32_t kInfoGlyph = 0xE0F9;
constexpr char32_t kFolderInputGlyph = 0xE334;
constexpr qreal kColumnWidth = 380;

// A glyph of the icon font in one palette colour.
class Glyph : public QWidget {
  public:
    Glyph(char32_t glyph, qreal px, QWidget* parent) : QWidget(parent), m_glyph(glyph), m_px(px)
    {
        setFixedSize(int(px) + 2, int(px) + 2);
    }
    void setGlyph(char32_t glyph)
    {
        m_glyph = glyph;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        drawGlyph(p, rect(), m_glyph, m_px, tokenColor(VembaTheme::of(this).accent));
    }

  private:
    char32_t m_glyph;
    qreal m_px;
};

// The boxed note: a card with a hairline border around an icon and a paragraph.
class NoteBox : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const VembaColors& c = VembaTheme::of(this);
        // The half-pixel inset puts the border's centre line on pixel centres: a 100 x 40 box is
        // drawn from 0.5 to 99.5 across, so a one-pixel line stays sharp and inside the widget.
        fillRounded(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, tokenColor(c.card), tokenColor(c.border));
    }
};

} // namespace

// The progress ring that stands in for the primary button's label while the copy runs.
class InstallOfferView::Spinner : public QObject {
  public:
    // As a child of the button the spinner is deleted along with it, so m_button stays valid for
    // as long as the timer can tick.
    explicit Spinner(GhostButton* button) : QObject(button), m_button(button)
    {
        m_timer.setInterval(16);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // Counts ticks, not elapsed time: 0.016 every 16 ms comes to 1.0 after about a second,
            // and late ticks just slow the ring. The value is not reset by stop() or start().
            m_turns += 0.016;
            m_button->update();
        });
    }
    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }
    qreal turns() const { return m_turns; }

  private:
    GhostButton* m_button;
    QTimer m_timer;
    qreal m_turns = 0;
};

InstallOfferView::InstallOfferView(Params params, QWidget* parent) : QWidget(parent), m_params(std::move(params))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto* page = new QWidget;
    scroll->setWidget(page);
    // The scroll area fills its page by default; the view paints the one background.
    page->setAutoFillBackground(false);
    applyKitScrollBars(scroll);
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(24, 32, 24, 24);
    auto* columnHolder = new QWidget(page);
    // The two outer stretches weigh 1 each against 100 for the column, so a narrow window gives it
    // nearly all the width. With 432 inside the margins it stops at 380 and the other 52 are
    // shared, 26 on each side.
    columnHolder->setMaximumWidth(int(kColumnWidth));
    centre->addStretch(1);
    centre->addWidget(columnHolder, 100);
    centre->addStretch(1);
    auto* column = new QVBoxLayout(columnHolder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new QLabel(columnHolder);
    m_header->setFont(sansFont(20, 600));
    m_header->setWordWrap(true);
    column->addWidget(m_header);
    column->addSpacing(8);
    m_reason = new TextBlock(QString(), sansFont(13), &VembaColors::textSecondary, columnHolder);
    m_reason->setLineHeight(1.45);
    column->addWidget(m_reason);
    column->addSpacing(18);

    auto* note = new NoteBox(columnHolder);
    auto* noteRow = new QHBoxLayout(note);
    noteRow->setContentsMargins(14, 12, 14, 12);
    noteRow->setSpacing(10);
    m_noteIcon = new Glyph(kInfoGlyph, 16, note);
    noteRow->addWidget(m_noteIcon, 0, Qt::AlignTop);
    m_note = new TextBlock(QString(), sansFont(12.5), &VembaColors::textSecondary, note);
    m_note->setLineHeight(1.45);
    noteRow->addWidget(m_note, 1);
    column->addWidget(note);
    column->addSpacing(22);

    m_primary = makePrimaryButton(std::nullopt, QString(), {}, 40, columnHolder);
    column->addWidget(m_primary);
    column->addSpacing(10);
    GhostButtonSpec quitSpec;
    quitSpec.label = QStringLiteral("Quit");
    quitSpec.height = 40;
    m_quit = new GhostButton(quitSpec, {}, columnHolder);
    column->addWidget(m_quit);
    column->addStretch(1);
    m_spinner = new Spinner(m_primary);
    // Has to come last: rebuild() writes to the header, the texts, the icon, both buttons and the
    // spinner without checking them for null.
    rebuild();
}

InstallOfferView::~InstallOfferView()
{
    // Ends the one shared reference, so the weak copy held by a suspended runInstall() reads as
    // expired.
    m_alive.reset();
}

QString InstallOfferView::why(const QString& location)
{
    if (location == QLatin1String("diskImage"))
        return QStringLiteral(
            "You are running Vemba straight from the disk image or read-only drive it came on. That copy goes away "
            "when you unmount it, and it takes your settings with it. Vemba can move itself into your Applications "
            "folder and pick up where you left off.");
    if (location == QLatin1String("translocated"))
        return QStringLiteral(
            "Your system is running Vemba from a temporary copy. That copy gets thrown away. Vemba can install "
            "itself properly and reopen from there.");
    // Reached for "settled" and for a string that matches neither test above, so there is a reason
    // line for every input.
    return QStringLiteral(
        "Vemba works best from your Applications folder. It can move itself there and reopen.");
}

QString InstallOfferView::headerText() const
{
    return m_header->text();
}
QString InstallOfferView::reasonText() const
{
    return m_reason->text();
}
QString InstallOfferView::noteText() const
{
    return m_note->text();
}

void InstallOfferView::rebuild()
{
    // m_noteIcon is declared as a plain QWidget because Glyph is local to this file; the cast
    // holds because the constructor puts a Glyph there.
    static_cast<Glyph*>(m_noteIcon)->setGlyph(m_manual ? kFolderInputGlyph : kInfoGlyph);
    GhostButtonSpec primary = m_primary->spec();
    if (!m_manual) {
        m_header->setText(QStringLiteral("Vemba runs from your Applications folder"));
        m_reason->setText(why(m_params.location));
        m_note->setText(QStringLiteral(
            "It takes a second. Vemba reopens by itself from the new spot, and you can unmount the disk image "
            "after that."));
        primary.label = m_installing ? QString() : QStringLiteral("Install and reopen");
        primary.iconBuilder = nullptr;
        if (m_installing) {
            primary.iconBuilder = [this](QPainter& p, const QRectF& box, qreal, const QColor& color) {
                p.setRenderHint(QPainter::Antialiasing);
                paintProgressRing(p, box, 2, color, std::nullopt, m_spinner->turns());
                return true;
            };
            primary.iconSize = 16;
            m_spinner->start();
        }
        else {
            primary.iconSize = 13;
            m_spinner->stop();
        }
        m_primary->setSpec(primary);
        // An empty action while the copy runs: a press neither starts a second install nor, on
        // Quit below, calls onQuit halfway through.
        m_primary->setOnPressed(m_installing ? std::function<void()>() : [this] { runInstall(); });
        m_quit->setOnPressed(m_installing ? std::function<void()>() : [this] {
            if (m_params.onQuit)
                m_params.onQuit();
        });
    }
    else {
        m_spinner->stop();
        m_header->setText(QStringLiteral("Drag Vemba across yourself"));
        m_reason->setText(QStringLiteral(
            "Vemba could not copy itself over, usually because your system wants an admin to write to that folder. "
            "Your Applications folder is open in your file manager now."));
        m_note->setText(QStringLiteral(
            "Copy the vemba folder from the disk image window into Applications, then open Vemba from "
            "Applications. That second step is the one people miss."));
        primary.label = QStringLiteral("Open my Applications folder");
        primary.iconBuilder = nullptr;
        primary.iconSize = 13;
        m_primary->setSpec(primary);
        m_primary->setOnPressed([this] {
            if (m_params.revealApplicationsFolder)
                m_params.revealApplicationsFolder();
        });
        m_quit->setOnPressed([this] {
            if (m_params.onQuit)
                m_params.onQuit();
        });
    }
    // Before the view has a window the palette is not known yet; the first paint sets it.
    if (VembaTheme* theme = VembaTheme::nearest(this)) {
        // The text blocks were given a palette member to read, but a QLabel draws in its own
        // palette, so the header's colour is set by hand.
        QPalette pal = m_header->palette();
        pal.setColor(QPalette::WindowText, tokenColor(theme->colors().text));
        m_header->setPalette(pal);
    }
    update();
}

QCoro::Task<> InstallOfferView::runInstall()
{
    // The flag is set before the first suspension, so a second call during the copy returns here.
    // Without an install callback the button does nothing.
    if (m_installing || !m_params.install)
        co_return;
    m_installing = true;
    rebuild();
    // Taken before the wait, as m_alive cannot be read afterwards if the view is gone. It is a
    // local of the coroutine and survives the view.
    const std::weak_ptr<bool> alive = m_alive;
    bool ok = false;
    try {
        ok = co_await m_params.install();
    }
    catch (const std::exception&) {
        // A std::exception counts the same as an answer of false, so both end in the manual
        // instructions.
        ok = false;
    }
    if (alive.expired())
        co_return;
    m_installing = false;
    m_manual = !ok;
    // The manual text says the folder is open now, so it goes up first and the folder is opened
    // straight after.
    rebuild();
    if (!ok && m_params.revealApplicationsFolder)
        m_params.revealApplicationsFolder();
}

void InstallOfferView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), tokenColor(VembaTheme::of(this).bg));
    // The header follows the palette, which may have changed since the last rebuild.
    QPalette pal = m_header->palette();
    const QColor text = tokenColor(VembaTheme::of(this).text);
    // setPalette() asks for another repaint, so without this test each paint could cause the next
    // one.
    if (pal.color(QPalette::WindowText) != text) {
        pal.setColor(QPalette::WindowText, text);
        m_header->setPalette(pal);
    }
}

} // namespace vemba
