/*
 * Draws the page that pairs another device with this one, with a different body for each phase of
 * the pairing. The flow object holds the state and does the work; its changed signal makes the
 * page drop the old body and build a new one from what the flow reports. Button presses go the
 * other way, into the flow, without touching the body themselves. The pairing starts at the first
 * show for which the flow can start, and leaving through the page's own controls cancels it before
 * the host is asked to remove the page.
 */
#include "ui/account/add_device_screen.h"

#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/qr_code_view.h"
#include "ui/widgets/spinner.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace vemba {

namespace {

constexpr char32_t kDoneGlyph = 0xE226;
constexpr char32_t kErrorGlyph = 0xE077;

// The kit's turning ring in the accent colour.
QWidget* spinner(const VembaColors&, QWidget* parent)
{
    // The ring is given a pointer to the colour's member, not a colour, so it looks the accent up
    // itself.
    return new Spinner(&VembaColors::accent, parent);
}

// A hairline with a word in its middle.
class OrDivider : public QWidget {
  public:
    explicit OrDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(18); }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setFont(sansFont(11.5));
        const int mid = height() / 2;
        // The word sits in a 28 px hole between the two lines. At the body's width of 380 the left
        // line runs from 0 to 176 and the right one from 204 to 380.
        const int gap = 28;
        p.fillRect(QRectF(0, mid, width() / 2.0 - gap / 2.0, 1), tokenColor(c.border));
        p.fillRect(QRectF(width() / 2.0 + gap / 2.0, mid, width() / 2.0 - gap / 2.0, 1), tokenColor(c.border));
        p.setPen(tokenColor(c.textMuted));
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("or"));
    }
};

// Centres the text inside the label while the label keeps the column's full width. Aligning the
// layout item instead would shrink it to its size hint, which does not suit wrapped texts. Returns
// the label so that the call can wrap makeText inside addWidget.
QLabel* centred(QLabel* label)
{
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

} // namespace

// The shell and the holder stay for the life of the page; only the body inside the holder is
// exchanged. The flow is a child of the page and is not started here, so the first rebuild shows
// the phase it has before any start.
AddDeviceScreen::AddDeviceScreen(AddDeviceSetup setup, PageHost host, QWidget* parent)
    : QWidget(parent), m_host(std::move(host)), m_flow(new AddDeviceFlow(std::move(setup), this))
{
    m_holder = new QWidget;
    m_holderLayout = new QVBoxLayout(m_holder);
    m_holderLayout->setContentsMargins(0, 0, 0, 0);
    auto* shell = new DrillShell(QStringLiteral("Add a device"), {}, m_holder, true, this);
    connect(shell, &DrillShell::backRequested, this, [this] { closePage(); });
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);
    connect(m_flow, &AddDeviceFlow::changed, this, [this] { rebuild(); });
    rebuild();
}

AddDeviceScreen::~AddDeviceScreen() = default; // the flow goes with it and cancels its pairing

void AddDeviceScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A page gets a show event each time it comes back into view, so the flag keeps a second show
    // from starting the pairing again. It is set only when the flow can start; otherwise the next
    // show tries once more.
    if (!m_started && m_flow->canStart()) {
        m_started = true;
        m_flow->start();
    }
}

// Only passes the answer on. The screen follows when the flow emits changed and rebuild reads the
// new phase.
void AddDeviceScreen::approve()
{
    m_flow->approve();
}

void AddDeviceScreen::tryAgain()
{
    m_flow->tryAgain();
}

// The way out that also says something: the pairing is ended, the page closed, and then the window
// shows the message. closePage cancels the flow as well, so cancel runs twice on this path and has
// to bear that.
void AddDeviceScreen::cancelPairing()
{
    m_flow->cancel();
    // A copy, because closing may delete this page and m_host with it, while the message is still
    // to be sent through the host afterwards.
    PageHost host = m_host;
    closePage();
    if (host.snack)
        host.snack(QStringLiteral("Pairing canceled. Nothing was shared."), 4000);
}

// Shared by the shell's back button, Done and Close. The flow is canceled before the host is
// called, since the page may not outlive that call; a host without a close function leaves the
// page where it is, with its pairing ended.
void AddDeviceScreen::closePage()
{
    m_flow->cancel();
    if (m_host.close)
        m_host.close(this);
}

// Runs once from the constructor and then at each change of the flow. The whole body is replaced,
// so no widget pointer into an old body may be kept across a change.
void AddDeviceScreen::rebuild()
{
    if (m_body) {
        // Hidden at once so that the layout gives it no more room, but deleted only later: the
        // change may come from a click on a button of this very body, which must still exist when
        // its handler returns.
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = buildBody();
    // Texts that wrap need more height than the column's hint tells the centring frame: without
    // it the icon and the QR card are squeezed or drawn over when a line wraps.
    if (QLayout* column = m_body->layout(); column && column->hasHeightForWidth())
        m_body->setMinimumHeight(column->totalHeightForWidth(m_body->minimumWidth()));
    m_holderLayout->addWidget(m_body);
}

// Builds the body for the flow's current phase and connects its buttons. It changes nothing in the
// flow and leaves placing the body in the layout to rebuild.
QWidget* AddDeviceScreen::buildBody()
{
    const VembaColors& c = colorsOf(this);
    auto* body = new QWidget(m_holder);
    body->setObjectName(QStringLiteral("addDeviceBody"));
    // A fixed width sets the minimum width too, and rebuild measures the wrapped height at that
    // minimum, so the height is worked out for 380 px.
    body->setFixedWidth(380);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 8, 0, 8);
    col->setSpacing(10);
    const auto phase = m_flow->phase();
    switch (phase) {
    case AddDevicePhase::starting:
        col->addWidget(spinner(c, body), 0, Qt::AlignHCenter);
        break;
    case AddDevicePhase::waiting: {
        col->addWidget(centred(makeText(QStringLiteral("Scan this with your other device"), sansFont(16, 600), c.text,
                                        body)));
        // A computer has no camera and no "Add this device": the QR is for a phone. Another
        // computer types the code (an account), or connects to one's own server itself.
        const bool ownServer = !m_flow->typedCode() && !m_flow->serverBase().isEmpty();
        // Three cases come out of this. With a typed code the hint speaks of a phone and the code
        // follows below; with only a server address it speaks of a phone and the join steps
        // follow; with neither it speaks of any new device and the QR stands alone. ownServer
        // requires that there is no typed code, so at most one section with a divider appears.
        const bool forPhone = ownServer || m_flow->typedCode();
        auto* how = makeText(forPhone ? QStringLiteral("On a phone: open Vemba, choose Add this device, then Scan a "
                                                       "QR.")
                                      : QStringLiteral("On the new device: open Vemba, choose Add this device, "
                                                       "then Scan a QR."),
                             sansFont(12.5), c.textMuted, body, true);
        how->setObjectName(QStringLiteral("scanHint"));
        col->addWidget(centred(how));
        auto* qr = new QrCodeView(m_flow->qrText(), 240, body);
        qr->setObjectName(QStringLiteral("pairingQr"));
        col->addWidget(qr, 0, Qt::AlignHCenter);
        if (ownServer) {
            col->addSpacing(10);
            col->addWidget(new OrDivider(body));
            col->addWidget(makeServerJoin(m_flow->serverBase(), c, body));
        }
        if (m_flow->typedCode()) {
            col->addSpacing(10);
            col->addWidget(new OrDivider(body));
            auto* typeHere = makeText(QStringLiteral("On another computer: open Vemba, sign in, choose Use another "
                                                     "device, then type this code:"),
                                      sansFont(12.5), c.textSecondary, body, true);
            typeHere->setObjectName(QStringLiteral("computerHint"));
            col->addWidget(centred(typeHere));
            auto* code = makeText(*m_flow->typedCode(), monoFont(18, 600, 2), c.accent, body);
            code->setObjectName(QStringLiteral("typedCode"));
            code->setTextInteractionFlags(Qt::TextSelectableByMouse);
            col->addWidget(centred(code));
        }
        col->addWidget(centred(makeText(QStringLiteral("Waiting for the other device…"), sansFont(12), c.textMuted,
                                        body)));
        break;
    }
    // Both phases show the code, so it stays readable after the approval; only what stands under
    // it differs.
    case AddDevicePhase::confirm:
    case AddDevicePhase::delivering: {
        col->addWidget(centred(makeText(QStringLiteral("Do the codes match?"), sansFont(16, 600), c.text, body)));
        col->addWidget(centred(makeText(QStringLiteral("This 4-digit code should be identical on both devices."),
                                        sansFont(12.5), c.textMuted, body, true)));
        // Four dashes hold the place of the four digits until the flow has a code, and in the
        // monospaced font they take the same width.
        const QString match = m_flow->matchCode().isEmpty() ? QStringLiteral("----") : m_flow->matchCode();
        auto* code = makeText(match, monoFont(52, 700, 12), c.accent, body);
        code->setObjectName(QStringLiteral("matchCode"));
        // Selectable like the typed code, so it can be read out or pasted to compare.
        code->setTextInteractionFlags(Qt::TextSelectableByMouse);
        col->addWidget(centred(code));
        // While the key is being delivered the ring stands in place of the two buttons, so the
        // approval cannot be given a second time or taken back from here.
        if (phase == AddDevicePhase::delivering) {
            col->addWidget(spinner(c, body), 0, Qt::AlignHCenter);
            if (m_flow->keySent()) {
                auto* sent = makeText(QString::fromUtf8(AddDeviceFlow::keySentText), sansFont(12), c.textMuted, body,
                                      true);
                sent->setObjectName(QStringLiteral("keySent"));
                col->addWidget(centred(sent));
            }
        }
        else {
            auto* yes = makePrimaryButton(std::nullopt, QStringLiteral("Yes, approve this device"), [this] { approve(); },
                                          36, body);
            yes->setObjectName(QStringLiteral("approveButton"));
            col->addWidget(yes, 0, Qt::AlignHCenter);
            auto* no = new GhostButton(GhostButtonSpec{std::nullopt, {}, QStringLiteral("No, cancel"), 34},
                                       [this] { cancelPairing(); }, body);
            no->setObjectName(QStringLiteral("cancelButton"));
            col->addWidget(no, 0, Qt::AlignHCenter);
        }
        break;
    }
    case AddDevicePhase::done: {
        col->addWidget(makeGlyph(kDoneGlyph, 48, c.accent, body), 0, Qt::AlignHCenter);
        col->addWidget(centred(makeText(QStringLiteral("Device added"), sansFont(16, 600), c.text, body)));
        // The flow may finish without a name for the other device; the optional is read only when
        // it is set, and the general sentence serves otherwise.
        const QString how = m_flow->joined()
                                ? *m_flow->joined() + QStringLiteral(" is now connected to your vault.")
                                : QStringLiteral("Your other device has taken your vault key.");
        auto* doneText = makeText(how, sansFont(12.5), c.textMuted, body, true);
        doneText->setObjectName(QStringLiteral("doneText"));
        col->addWidget(centred(doneText));
        auto* done = makePrimaryButton(std::nullopt, QStringLiteral("Done"), [this] { closePage(); }, 36, body);
        done->setObjectName(QStringLiteral("doneButton"));
        col->addWidget(done, 0, Qt::AlignHCenter);
        break;
    }
    case AddDevicePhase::error: {
        col->addWidget(makeGlyph(kErrorGlyph, 44, c.dangerText, body), 0, Qt::AlignHCenter);
        auto* text = makeText(m_flow->errorText(), sansFont(13), c.text, body, true);
        text->setObjectName(QStringLiteral("errorText"));
        col->addWidget(centred(text));
        auto* again = makePrimaryButton(std::nullopt, QStringLiteral("Try again"), [this] { tryAgain(); }, 36, body);
        again->setObjectName(QStringLiteral("tryAgainButton"));
        col->addWidget(again, 0, Qt::AlignHCenter);
        // Goes straight to closePage, without the "Pairing canceled" message that cancelPairing
        // adds: here the pairing has already failed, and the error text has said so.
        auto* close = new GhostButton(GhostButtonSpec{std::nullopt, {}, QStringLiteral("Close"), 34},
                                      [this] { closePage(); }, body);
        col->addWidget(close, 0, Qt::AlignHCenter);
        break;
    }
    }
    return body;
}

} // namespace vemba
