/*
 * Shows the sign-in and vault set-up steps of an OnboardingFlow. The flow holds the state and does
 * the work; this widget draws one page per step, and once a first page stands, a change reported
 * by the flow replaces it with a new one. The six input widgets are made once and outlive the
 * pages: they wait in a hidden holder, build() places the ones a step needs, and rebuild() takes
 * them back before the old page goes. Typed text goes into the flow's fields at once, and the
 * buttons call the flow without passing any text.
 */
#include "ui/onboarding/desktop_onboarding.h"

#include "theme/vemba_theme.h"
#include "ui/dialogs/dialog_parts.h"
#include "ui/onboarding/onboarding_parts.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/passphrase_field.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace vemba {

using namespace onboarding_parts;
using onboarding::Step;

namespace {

constexpr int kColumnWidth = 380;

// Work started by a button runs on by itself; the flow checks that it still exists.
void launch(QCoro::Task<>&&) {}

// Leaving the flow replaces this screen: that happens once the press is done.
void later(onboarding::OnboardingFlow& flow, void (onboarding::OnboardingFlow::*leave)())
{
    // A zero timeout runs the call from the event loop, after the button's own handler has
    // returned. The flow is the context object, so the call is dropped if the flow is deleted
    // first.
    QTimer::singleShot(0, &flow, [f = &flow, leave] { (f->*leave)(); });
}

QLineEdit* makeEdit(const QString& hint, bool obscured, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setFrame(false);
    edit->setFont(sansFont(14));
    edit->setPlaceholderText(hint);
    edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    if (obscured) {
        edit->setEchoMode(QLineEdit::Password);
        // No completion or prediction ever sees a password or passphrase.
        edit->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    }
    edit->hide();
    return edit;
}

// The thin frame around the column.
class Frame : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.fillRect(rect(), tokenColor(c.bg));
        p.setPen(tokenColor(c.border));
        // A one-pixel pen draws the right and bottom edges on the far coordinates: a 100 x 50
        // widget needs a rectangle of 99 x 49, or those two lines would fall outside. The frame's
        // layout keeps a margin of 1 so its content does not cover them.
        p.drawRect(QRectF(rect()).adjusted(0, 0, -1, -1));
    }
};

// Two rules with "or" between them.
QWidget* orDivider(QWidget* parent)
{
    const VembaColors& c = colorsOf(parent);
    auto* row = new QWidget(parent);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 4, 0, 4);
    auto rule = [&] {
        auto* line = new QWidget(row);
        line->setFixedHeight(1);
        line->setAutoFillBackground(true);
        QPalette pal = line->palette();
        pal.setColor(QPalette::Window, tokenColor(c.border));
        line->setPalette(pal);
        return line;
    };
    l->addWidget(rule(), 1);
    l->addWidget(textLabel(QStringLiteral("or"), sansFont(12), c.textMuted, row, Qt::AlignCenter));
    l->addWidget(rule(), 1);
    return row;
}

// The widgets of a step that take Tab, in the order the step shows them.
void collectTabStops(QLayout* layout, QList<QWidget*>& out)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        // Nested layouts, such as the row with the forgotten-password link, are walked in place,
        // so their widgets keep their position between the neighbours above and below. Spacers
        // hold no widget and are skipped.
        if (QLayout* inner = item->layout()) {
            collectTabStops(inner, out);
            continue;
        }
        QWidget* widget = item->widget();
        if (!widget)
            continue;
        if (widget->focusPolicy() & Qt::TabFocus)
            out << widget;
        // Widgets inside a widget, such as an input in its box, are found by child order and not
        // through a layout, so a composite part has to create its controls in the order Tab should
        // visit them.
        for (QWidget* child : widget->findChildren<QWidget*>())
            if (child->focusPolicy() & Qt::TabFocus)
                out << child;
    }
}

} // namespace

DesktopOnboarding::DesktopOnboarding(onboarding::FlowServices services, OnboardingCallbacks callbacks,
                                     QWidget* parent)
    : QWidget(parent), m_flow(new onboarding::OnboardingFlow(std::move(services), std::move(callbacks), this))
{
    setObjectName(QStringLiteral("desktopOnboarding"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new Frame(this);
    outer->addWidget(frame);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(1, 1, 1, 1);
    m_scroll = new QScrollArea(frame);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    frameLayout->addWidget(m_scroll);

    // The parking place for inputs the current step does not show. It is a hidden child of this
    // screen, so parked inputs stay out of sight and are deleted with it.
    m_holder = new QWidget(this);
    m_holder->hide();
    m_email = makeEdit(QStringLiteral("Email"), false, m_holder);
    m_password = makeEdit(QStringLiteral("Account password"), true, m_holder);
    m_passphrase = makeEdit(QStringLiteral("Vault passphrase"), true, m_holder);
    m_repeat = makeEdit(QStringLiteral("Repeat the vault passphrase"), true, m_holder);
    m_pairCode = makeEdit(QStringLiteral("2XXX-XXXX-XXXX-XXXX-XXXX"), false, m_holder);
    m_pairCode->setFont(monoFont(14));
    m_kit = new QPlainTextEdit(m_holder);
    m_kit->setFrameShape(QFrame::NoFrame);
    m_kit->setFont(monoFont(13));
    m_kit->setPlaceholderText(QStringLiteral("Recovery kit"));
    // Room for four lines and 12 pixels more: with a line spacing of 16 that is 76. The height
    // follows the font, so it is worked out after setFont().
    m_kit->setFixedHeight(QFontMetrics(m_kit->font()).lineSpacing() * 4 + 12);
    // Tab moves on from the kit instead of typing a tab character, which would otherwise end
    // keyboard travel through the step here.
    m_kit->setTabChangesFocus(true);

    auto& fields = m_flow->fields;
    // textEdited fires for the user's own edits, so the setText() calls in syncFieldsFromFlow() do
    // not write back. The two passphrase inputs use textChanged, which also reports text set by
    // code, so a passphrase that is filled in and not typed still reaches the flow.
    connect(m_email, &QLineEdit::textEdited, this, [&fields](const QString& t) { fields.email = t; });
    connect(m_password, &QLineEdit::textEdited, this, [&fields](const QString& t) { fields.password = t; });
    connect(m_passphrase, &QLineEdit::textChanged, this, [&fields](const QString& t) { fields.passphrase = t; });
    connect(m_repeat, &QLineEdit::textChanged, this, [&fields](const QString& t) { fields.repeat = t; });
    connect(m_pairCode, &QLineEdit::textEdited, this, [&fields](const QString& t) { fields.pairCode = t; });
    connect(m_kit, &QPlainTextEdit::textChanged, this, [this] { m_flow->fields.kit = m_kit->toPlainText(); });

    // Enter submits the step's form.
    auto submit = [this] {
        // Enter runs the same flow call as the step's primary button. The step is read at the
        // moment of the key press, since the inputs and their connections last across steps; steps
        // without a form fall to default.
        switch (m_flow->step()) {
        case Step::create:
            launch(m_flow->signUpEmail());
            break;
        case Step::signIn:
            launch(m_flow->signInEmail());
            break;
        case Step::oauthCreate:
            launch(m_flow->createVault());
            break;
        case Step::passphrase:
            launch(m_flow->unlockPassphrase());
            break;
        case Step::recovery:
            launch(m_flow->unlockRecovery());
            break;
        case Step::pairCode:
            launch(m_flow->connectPairCode());
            break;
        default:
            break;
        }
    };
    // The kit is not in this list: it is a multi-line box where Enter starts a new line. In the
    // recovery step Enter submits from the two passphrase inputs.
    for (QLineEdit* edit : {m_email, m_password, m_passphrase, m_repeat, m_pairCode})
        connect(edit, &QLineEdit::returnPressed, this, [this, submit] {
            if (!m_flow->busy())
                submit();
        });

    connect(m_flow, &onboarding::OnboardingFlow::changed, this, [this] {
        // Unset until the first rebuild(). Before that a change needs no page, because the first
        // rebuild() reads the flow's state as it then stands.
        if (m_builtWith)
            rebuild();
    });
    // Without a window yet it is drawn once it has one.
    if (VembaTheme::nearest(this))
        rebuild();
}

DesktopOnboarding::~DesktopOnboarding()
{
    // The flow goes first: its pairing is given up and no work resumes into this screen.
    delete m_flow;
    // Both event() and rebuild() test this pointer, so events that arrive during the rest of the
    // teardown find no flow and build nothing.
    m_flow = nullptr;
    // The passphrase field hands its input back without a parent.
    delete m_passField;
    // With a parent, be it the holder or a box on the page, the input is deleted by that parent;
    // without one it has to be freed here.
    if (!m_passphrase->parent())
        delete m_passphrase;
}

// Palettes are compared by address, not by colour values: m_builtWith points at the palette the
// page was drawn from, so a move that leaves colorsOf() returning the same object keeps the page.
bool DesktopOnboarding::event(QEvent* event)
{
    // Made before it had a place: drawn again in the palette of the window it went into.
    if (event->type() == QEvent::ParentChange && m_flow && VembaTheme::nearest(this) &&
        m_builtWith != &colorsOf(this))
        rebuild();
    return QWidget::event(event);
}

// Does nothing while the page already uses the current palette object or while no theme can be
// found, so repeated calls cost no rebuild.
void DesktopOnboarding::restyle()
{
    if (VembaTheme::nearest(this) && m_builtWith != &colorsOf(this))
        rebuild();
}

// Writes just the texts that differ. setText() moves the cursor to the end, so setting an equal
// text on each rebuild would throw the user out of the middle of a word they are editing.
void DesktopOnboarding::syncFieldsFromFlow()
{
    const auto& f = m_flow->fields;
    if (m_email->text() != f.email)
        m_email->setText(f.email);
    if (m_password->text() != f.password)
        m_password->setText(f.password);
    if (m_pairCode->text() != f.pairCode)
        m_pairCode->setText(f.pairCode);
    if (m_passphrase->text() != f.passphrase)
        m_passphrase->setText(f.passphrase);
    if (m_repeat->text() != f.repeat)
        m_repeat->setText(f.repeat);
}

// Replaces the whole page in a fixed order: note the focus, bring the inputs home, drop the old
// page, fill and style the inputs, build the new page, then set the Tab order and the focus. It
// also runs when the flow changes within one step, for instance when work starts or an error
// appears, which is why so much of it is about keeping the user's place.
void DesktopOnboarding::rebuild()
{
    if (!m_flow)
        return;
    const bool stepChanged = m_builtStep != m_flow->step();
    const std::initializer_list<QWidget*> inputs{m_email, m_password, m_passphrase, m_repeat, m_kit, m_pairCode};
    // Read before the inputs are hidden, as hiding the focused widget takes the focus away.
    QWidget* focused = focusWidget();
    // Remembers the input across busy rebuilds. Say Enter is pressed in the passphrase input: the
    // busy page disables it and gives it no focus, so when the unlock fails focusWidget() may no
    // longer name it, but m_lastInput still does. A new step starts without such a memory.
    if (stepChanged)
        m_lastInput = nullptr;
    else if (std::find(inputs.begin(), inputs.end(), focused) != inputs.end())
        m_lastInput = focused;
    // The passphrase field gives its input back when it goes; it must go before the
    // inputs move to the holder, or it would take the input out of its next place.
    delete m_passField;
    for (QWidget* edit : std::initializer_list<QWidget*>{m_email, m_password, m_passphrase, m_repeat, m_kit, m_pairCode}) {
        // The page owns the inputs placed on it, so one left behind would be deleted along with
        // the old page.
        edit->hide();
        edit->setParent(m_holder);
    }
    // The old page may hold the button whose press brought this change: it goes later.
    if (QWidget* old = m_scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    syncFieldsFromFlow();

    const VembaColors& c = colorsOf(this);
    m_builtWith = &c;
    // The inputs are not made anew with the page, so their colours have to be renewed here; the
    // rest of the page takes its colours as it is built.
    for (QWidget* edit : std::initializer_list<QWidget*>{m_email, m_password, m_passphrase, m_repeat, m_kit, m_pairCode})
        styleInput(edit, c);

    // Made under this screen, so its parts find the palette while they are built.
    auto* page = new QWidget(this);
    page->setAutoFillBackground(false);
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(24, 20, 24, 12);
    auto* columnBox = new QWidget(page);
    columnBox->setMaximumWidth(kColumnWidth);
    columnBox->setMinimumWidth(qMin(kColumnWidth, 300));
    centre->addStretch(1);
    centre->addWidget(columnBox, 100);
    centre->addStretch(1);
    auto* column = new QVBoxLayout(columnBox);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    build(columnBox, column);
    column->addStretch(1);
    // Every step can be gone through from the keyboard: its buttons, doors and links take
    // Tab and Space or Enter. The passphrase field's own eye and suggestion stay out of the
    // way between the two passphrase inputs.
    for (Hoverable* control : page->findChildren<Hoverable*>())
        if (!m_passField || !m_passField->isAncestorOf(control))
            control->setKeyboardTap(true);
    // The inputs outlive the pages, so the focus chain holds them before every page's
    // buttons: Tab follows the step as drawn instead.
    QList<QWidget*> stops;
    // Comes after build() has placed the widgets and after keyboard taps are switched on, because
    // the collection goes by each widget's focus policy at this moment.
    collectTabStops(column, stops);
    // Links neighbours pair by pair: the stops email, password and link give email to password,
    // then password to link. With no stops or just one the loop does not run.
    for (qsizetype i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1], stops[i]);

    m_scroll->setWidget(page);
    m_page = page;
    m_builtStep = m_flow->step();

    // The first input of a new step takes the keyboard; else the input that had it keeps it.
    QWidget* want = nullptr;
    if (m_lastInput && m_lastInput->isVisibleTo(this))
        want = m_lastInput;
    else if (!stepChanged && focused && focused->isVisibleTo(this))
        want = focused;
    else
        for (QWidget* edit :
             std::initializer_list<QWidget*>{m_email, m_kit, m_passphrase, m_pairCode, m_password, m_repeat})
            if (edit->parentWidget() != m_holder) {
                // A parent other than the holder means build() placed the input on this page. The
                // list runs in order of preference: the recovery step shows the kit, the
                // passphrase and the repeat, and the kit wins. On a step without inputs, such as
                // the welcome step, this loop picks nothing and the focus is left alone.
                want = edit;
                break;
            }
    // A disabled input cannot take the focus, so a busy page leaves this to a later rebuild.
    if (want && !m_flow->busy())
        want->setFocus(Qt::OtherFocusReason);
}

// Fills the column with the current step. The button lambdas capture f by reference, which refers
// to the flow itself and not to this local name, so they stay valid after build() returns. The
// field, lines and back helpers capture locals of this call and must not be kept beyond it.
void DesktopOnboarding::build(QWidget* page, QVBoxLayout* column)
{
    onboarding::OnboardingFlow& f = *m_flow;
    const VembaColors& c = colorsOf(this);
    // The page is fixed to this value: when the flow reports a change, rebuild() makes a new page
    // instead of switching controls on or off.
    const bool busy = f.busy();
    // While busy every control of the step is disabled: no action, no tap.
    auto act = [busy](std::function<void()> action) { return busy ? std::function<void()>() : std::move(action); };
    // fieldBox() gives the input a place on the page, out of the holder; rebuild() later relies on
    // that change of parent to find a first input to focus.
    auto field = [&](QWidget* input) { column->addWidget(fieldBox(input, page)); };
    auto lines = [&](bool withRetry) {
        column->addWidget(errorLine(f.error(), page));
        column->addWidget(infoLine(f.info(), page));
        if (withRetry && f.canRetry())
            column->addWidget(secondaryButton(QStringLiteral("Try again"), act([&f] { launch(f.retry()); }), page));
    };
    auto back = [&](const QString& label = QStringLiteral("Back")) {
        auto* row = new QHBoxLayout;
        // A wait on the other device is the one busy time Back stays live: a refusal there
        // sends nothing here, so the wait would otherwise last until it times out.
        std::function<void()> leave = [&f] { f.back(); };
        row->addWidget(backButton(label, f.waitingForOtherDevice() ? leave : act(leave), page));
        row->addStretch(1);
        column->addLayout(row);
    };
    // All the shared inputs are switched, not just those of this step, since one disabled on a
    // busy page would otherwise stay so on the next step that shows it.
    for (QWidget* edit : std::initializer_list<QWidget*>{m_email, m_password, m_passphrase, m_repeat, m_kit, m_pairCode})
        edit->setEnabled(!busy);

    switch (f.step()) {
    case Step::accessibility:
        // X11 has no permission to ask for: keystrokes need the XTest extension.
        column->addWidget(header(QStringLiteral("Let Vemba paste for you"),
                                 QStringLiteral("Vemba pastes the item you pick straight into the app you were just "
                                                "in, and grabs your selection when you press the save & annotate "
                                                "hotkey. On X11 it does this through the XTest extension, which this "
                                                "display does not offer."),
                                 page));
        column->addWidget(note(QStringLiteral("Skipping is fine. Vemba still keeps everything you copy, and picking "
                                              "an item still copies it. You just press Ctrl+V yourself."),
                               page));
        column->addWidget(primaryButton(QStringLiteral("Continue"), act([&f] { f.continueFromAccessibility(); }), page));
        break;

    case Step::welcome: {
        auto* mark = new VembaWordmark(34, tokenColor(c.text), page);
        column->addWidget(mark, 0, Qt::AlignHCenter);
        column->addSpacing(6);
        column->addWidget(textLabel(QStringLiteral("Everything you copy,\non every device."), sansFont(21, 600), c.text,
                                    page, Qt::AlignHCenter));
        column->addWidget(textLabel(QStringLiteral("Sign in to sync and back up your vault, end-to-end encrypted."),
                                    sansFont(13), c.textMuted, page, Qt::AlignHCenter));
        column->addSpacing(4);
        for (SupabaseProvider provider : {SupabaseProvider::google, SupabaseProvider::github, SupabaseProvider::apple}) {
            auto* button = new OAuthButton(provider, act([&f, provider] { launch(f.startOAuth(provider)); }), page);
            button->setAccessibleName(OAuthButton::labelFor(provider));
            column->addWidget(button);
        }
        if (busy)
            column->addWidget(textLabel(QStringLiteral("Waiting for your browser\u2026"), sansFont(12.5), c.textMuted,
                                        page, Qt::AlignHCenter));
        // The one way out of the wait, right under it and live while everything else waits.
        if (f.waitingForBrowser())
            column->addWidget(secondaryButton(QStringLiteral("Cancel"), [&f] { f.cancelBrowser(); }, page));
        column->addWidget(errorLine(f.error(), page, Qt::AlignHCenter));
        if (const std::optional<QUrl>& address = f.browserAddress()) {
            // The address to open by hand: selectable, and copied whole by its button.
            auto* edit = new QLineEdit(address->toString(QUrl::FullyEncoded), page);
            edit->setObjectName(QStringLiteral("browserAddress"));
            edit->setReadOnly(true);
            edit->setFrame(false);
            edit->setFont(monoFont(11.5));
            edit->setCursorPosition(0);
            // This input belongs to the page and is not one of the six shared ones, so rebuild()
            // does not style it.
            styleInput(edit, c);
            auto* row = new QHBoxLayout;
            row->setSpacing(6);
            row->addWidget(fieldBox(edit, page), 1);
            // Not passed through act(), so the address can be copied while the flow waits for the
            // browser. The text is captured by value and does not depend on the input.
            row->addWidget(backButton(QStringLiteral("Copy address"), [text = edit->text()] {
                if (QClipboard* clipboard = QGuiApplication::clipboard())
                    clipboard->setText(text);
            }, page));
            column->addLayout(row);
        }
        if (f.canRetry())
            column->addWidget(secondaryButton(QStringLiteral("Try again"), act([&f] { launch(f.retry()); }), page));
        column->addWidget(orDivider(page));
        column->addWidget(secondaryButton(QStringLiteral("Create with email"), act([&f] { f.goCreate(); }), page));
        column->addWidget(secondaryButton(QStringLiteral("Sign in with email"), act([&f] { f.goSignIn(); }), page));
        column->addWidget(new FormButton(QStringLiteral("Just exploring? Try the demo  \u2192"),
                                         FormButton::Look::accent,
                                         act([&f] { later(f, &onboarding::OnboardingFlow::demo); }), 36, page));
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(backButton(QStringLiteral("Not now"), act([&f] { later(f, &onboarding::OnboardingFlow::notNow); }), page));
        row->addStretch(1);
        column->addLayout(row);
        break;
    }

    case Step::create:
        column->addWidget(header(QStringLiteral("Create your account"),
                                 QStringLiteral("Start with just an email and a password. You will set your vault "
                                                "passphrase after you confirm your email."),
                                 page));
        field(m_email);
        field(m_password);
        column->addWidget(textLabel(QStringLiteral("Your account password signs you in. Your vault passphrase, which "
                                                   "seals your data end-to-end, comes next and we never see it."),
                                    sansFont(11.5), c.textMuted, page));
        lines(true);
        column->addWidget(primaryButton(QStringLiteral("Create account"), act([&f] { launch(f.signUpEmail()); }), page));
        back();
        break;

    case Step::confirmEmail:
        column->addWidget(header(QStringLiteral("Confirm your email"),
                                 QStringLiteral("We sent a link to ") + f.pendingEmail() +
                                     QStringLiteral(". Confirm it, then sign in to finish setting up your vault. You "
                                                    "will choose your vault passphrase then."),
                                 page));
        lines(false);
        column->addWidget(
            primaryButton(QStringLiteral("I've confirmed, sign me in"), act([&f] { f.confirmedSignIn(); }), page));
        column->addWidget(
            secondaryButton(QStringLiteral("Resend email"), act([&f] { launch(f.resendConfirmation()); }), page));
        back();
        break;

    case Step::signIn: {
        column->addWidget(header(QStringLiteral("Sign in"), QStringLiteral("Sign in to your Vemba account."), page));
        field(m_email);
        field(m_password);
        auto* forgotRow = new QHBoxLayout;
        forgotRow->addStretch(1);
        GhostButton* forgot =
            backButton(QStringLiteral("Forgot password?"), act([&f] { launch(f.forgotPassword()); }), page);
        forgotRow->addWidget(forgot);
        column->addLayout(forgotRow);
        column->addWidget(textLabel(QStringLiteral("This resets your account password only. Your vault passphrase is "
                                                   "separate; if you lost that, use your recovery kit."),
                                    sansFont(11.5), c.textMuted, page));
        lines(true);
        column->addWidget(primaryButton(QStringLiteral("Continue"), act([&f] { launch(f.signInEmail()); }), page));
        back();
        break;
    }

    case Step::oauthCreate:
        column->addWidget(header(QStringLiteral("Set your vault passphrase"),
                                 QStringLiteral("Signed in. Your vault passphrase seals your data. We never see it "
                                                "and cannot reset it."),
                                 page));
        m_passField = new VaultPassphraseField(m_passphrase, m_repeat, QStringLiteral("Choose a vault passphrase"), page);
        // rebuild() hid this input, and a child hidden by name stays hidden inside a visible
        // parent, so it has to be shown here, where field() is not used.
        m_passphrase->show();
        m_passphrase->setEnabled(!busy);
        column->addWidget(m_passField);
        // The passphrase inputs serve several steps and keep the last hint they were given, so
        // each step that shows one sets the hint again.
        m_repeat->setPlaceholderText(QStringLiteral("Repeat the vault passphrase"));
        field(m_repeat);
        lines(true);
        column->addWidget(primaryButton(QStringLiteral("Create vault"), act([&f] { launch(f.createVault()); }), page));
        back();
        break;

    case Step::chooser:
        column->addWidget(
            header(QStringLiteral("Unlock your vault"), QStringLiteral("Choose how to unlock on this computer."), page));
        column->addWidget(door(0xE21F, QStringLiteral("Enter your vault passphrase"), QStringLiteral("Works anywhere."),
                               act([&f] { f.chooseDoor(Step::passphrase); }), page));
        column->addWidget(door(0xE284, QStringLiteral("Use another device"),
                               QStringLiteral("Type the pairing code shown on a device you already use."),
                               act([&f] { f.chooseDoor(Step::pairCode); }), page));
        column->addWidget(door(0xE0FD, QStringLiteral("I lost my vault passphrase"),
                               QStringLiteral("Use your recovery kit."), act([&f] { f.chooseDoor(Step::recovery); }),
                               page));
        column->addWidget(errorLine(f.error(), page));
        back();
        break;

    case Step::passphrase:
        column->addWidget(header(QStringLiteral("Enter your passphrase"),
                                 QStringLiteral("Your vault passphrase: the newest one, if you changed it."), page));
        m_passphrase->setPlaceholderText(QStringLiteral("Vault passphrase"));
        field(m_passphrase);
        lines(true);
        column->addWidget(primaryButton(QStringLiteral("Unlock"), act([&f] { launch(f.unlockPassphrase()); }), page));
        back();
        break;

    case Step::recovery:
        column->addWidget(header(QStringLiteral("Use your recovery kit"),
                                 QStringLiteral("Paste the kit you saved, then set a new vault passphrase."), page));
        field(m_kit);
        m_passphrase->setPlaceholderText(QStringLiteral("New vault passphrase"));
        field(m_passphrase);
        m_repeat->setPlaceholderText(QStringLiteral("Repeat the vault passphrase"));
        field(m_repeat);
        lines(true);
        column->addWidget(primaryButton(QStringLiteral("Unlock"), act([&f] { launch(f.unlockRecovery()); }), page));
        back();
        break;

    case Step::pairCode:
        column->addWidget(header(QStringLiteral("Use another device"),
                                 QStringLiteral("Open Vemba on a device you already use, choose Add a device, and "
                                                "type the code it shows."),
                                 page));
        field(m_pairCode);
        lines(true);
        column->addWidget(primaryButton(QStringLiteral("Connect"), act([&f] { launch(f.connectPairCode()); }), page));
        back();
        break;

    case Step::sas: {
        column->addWidget(header(QStringLiteral("Check the code"),
                                 QStringLiteral("Make sure this code matches the one shown on your other device, then "
                                                "approve there."),
                                 page));
        QLabel* code = textLabel(f.matchCode().value_or(QStringLiteral("----")), monoFont(40, 700, 12), c.accent, page,
                                 Qt::AlignHCenter);
        code->setObjectName(QStringLiteral("matchCode"));
        // Selectable like the other device's codes, so it can be read out or pasted to compare.
        code->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(code);
        // Once the flow is busy the two answer buttons give way to the waiting line. They are
        // built just for an idle flow, so their actions need no act().
        if (busy) {
            column->addWidget(textLabel(QStringLiteral("Waiting for the other device to approve\u2026"), sansFont(13),
                                        c.textMuted, page, Qt::AlignHCenter));
        }
        else {
            column->addWidget(
                primaryButton(QStringLiteral("The codes match"), [&f] { launch(f.confirmPairSas()); }, page));
            column->addWidget(new FormButton(QStringLiteral("They don't match"), FormButton::Look::danger,
                                             [&f] { f.rejectPairSas(); }, 40, page));
        }
        column->addWidget(errorLine(f.error(), page));
        // While the flow waits for the other device this Back keeps its action though the page is
        // busy, which makes it the way to give up the wait.
        back();
        break;
    }
    }
}

} // namespace vemba
