/*
 * Shows the Security page as a view over SecurityModel. Row taps, buttons and Enter call the
 * model; its changed signal leads to rebuild(), which drops the old body and has buildBody() draw
 * a new one from the model's flags. The four input fields are the exception: they live as long as
 * the page and move from body to body, so typed text survives a redraw. Questions go out through
 * ask, by default to the dialogs at the end, and return to the model as a bool.
 */
#include "ui/account/security_screen.h"

#include "ui/widgets/fonts.h"
#include "ui/widgets/marked_line.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/passphrase_field.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

namespace vemba {

namespace {

constexpr char32_t kKitGlyph = 0xE4A3;
constexpr char32_t kPassGlyph = 0xE21F;
constexpr char32_t kMailGlyph = 0xE04E;
constexpr char32_t kSignOutGlyph = 0xE10E;
constexpr char32_t kDeleteGlyph = 0xE18E;
// A closed kit row shows kChevronRight, closed passphrase and e-mail rows show kChevronClosed; all
// three share kChevronOpen.
constexpr char32_t kChevronRight = 0xE06F;
constexpr char32_t kChevronOpen = 0xE070;
constexpr char32_t kChevronClosed = 0xE06D;

QLabel* chevron(char32_t glyph, const VembaColors& c)
{
    return makeGlyph(glyph, 14, c.textHint, nullptr);
}

} // namespace

// The order matters: ask is set before the model that calls it, the fields exist before their
// signals are wired, and the holder and its layout stand before the first rebuild(), which uses
// them all.
SecurityScreen::SecurityScreen(SecurityOps ops, PageHost host, QWidget* parent)
    : QWidget(parent), m_host(std::move(host))
{
    ask = [this](SecurityQuestion q) { return defaultAsk(q); };
    // The lambda looks ask up at the time of each question, so a function put there later is the
    // one used. Passing a copy of ask here would pin the default dialogs.
    m_model = new SecurityModel(std::move(ops), [this](SecurityQuestion q) { return ask(q); }, this);
    const VembaColors& c = colorsOf(parent ? parent : this);
    m_newPass = new QLineEdit;
    m_newPass->setObjectName(QStringLiteral("newPassphrase"));
    styleInput(m_newPass, c);
    obscure(m_newPass);
    m_repeat = new QLineEdit;
    m_repeat->setObjectName(QStringLiteral("repeatPassphrase"));
    m_repeat->setPlaceholderText(QStringLiteral("Repeat the vault passphrase"));
    styleInput(m_repeat, c);
    obscure(m_repeat);
    m_email = new QLineEdit;
    m_email->setObjectName(QStringLiteral("newEmail"));
    m_email->setPlaceholderText(QStringLiteral("New account email"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText);
    styleInput(m_email, c);
    m_kitPass = new QLineEdit;
    m_kitPass->setObjectName(QStringLiteral("kitPassphrase"));
    m_kitPass->setPlaceholderText(QStringLiteral("Your vault passphrase"));
    styleInput(m_kitPass, c);
    obscure(m_kitPass);
    // From here on the page owns the fields, and they stay hidden until an open form takes them
    // in.
    for (QLineEdit* field : {m_newPass, m_repeat, m_email, m_kitPass})
        field->setParent(this), field->hide();

    // Every change redraws the whole body; no row is updated in place. So a tap handler can set
    // off the replacement of the very row it was called from.
    connect(m_model, &SecurityModel::changed, this, [this] { rebuild(); });
    connect(m_model, &SecurityModel::passphraseChanged, this, [this] {
        m_passObscured = true;
        m_newPass->clear();
        m_repeat->clear();
    });
    connect(m_model, &SecurityModel::emailChangeSent, this, [this] { m_email->clear(); });
    connect(m_model, &SecurityModel::closeRequested, this, [this] { closePage(); });
    // The typed passphrase is wiped first, whether or not the kit can be shown. Both host
    // functions are needed, kitPage to make the page and push to put it up; with either one
    // missing the user gets an error line.
    connect(m_model, &SecurityModel::kitReady, this, [this](const QString& kit) {
        m_kitPass->clear();
        if (m_host.kitPage && m_host.push)
            m_host.push(m_host.kitPage(kit), {});
        else
            m_model->showError(QStringLiteral("The recovery kit cannot be shown here."));
    });
    // Enter is wired once, here, because the fields outlive the bodies. Wired in buildBody(), each
    // rebuild would add a connection and one press would run the action several times. The buttons
    // are new in each body and get their handlers there.
    connect(m_kitPass, &QLineEdit::returnPressed, this, [this] { m_model->showKit(m_kitPass->text()); });
    connect(m_email, &QLineEdit::returnPressed, this, [this] { m_model->changeEmail(m_email->text()); });
    for (QLineEdit* field : {m_newPass, m_repeat})
        connect(field, &QLineEdit::returnPressed, this,
                [this] { m_model->changePassphrase(m_newPass->text(), m_repeat->text()); });

    m_holder = new QWidget;
    m_holderLayout = new QVBoxLayout(m_holder);
    m_holderLayout->setContentsMargins(0, 0, 0, 0);
    auto* shell = new DrillShell(QStringLiteral("Security"), {}, m_holder, false, this);
    connect(shell, &DrillShell::backRequested, this, [this] { closePage(); });
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);
    rebuild();
}

SecurityScreen::~SecurityScreen()
{
    // The passphrase fields go with the page; what was typed does not stay in memory longer.
    for (QLineEdit* field : {m_newPass, m_repeat, m_kitPass})
        field->clear();
}

// The page does not delete itself: Back and the model's closeRequested both end here and leave the
// removal to the host. Without a close function nothing happens.
void SecurityScreen::closePage()
{
    if (m_host.close)
        m_host.close(this);
}

// Works in a fixed order: rescue the fields, retire the old body, wipe closed forms, build, give
// the focus back. A field left in the old body would be deleted along with it, since a Qt parent
// deletes its children, and the member pointer would dangle.
void SecurityScreen::rebuild()
{
    // The fields move into the new body; take them out of the old one first (the meter
    // hands the new-passphrase field back when it goes).
    if (m_body) {
        if (auto* meter = m_body->findChild<VaultPassphraseField*>()) {
            // A shown suggestion stays shown through the rebuild.
            m_passObscured = meter->obscured();
            // Deleted at once, not with deleteLater(): the handing back of the field must be over
            // before the field gets its new place, or it would be pulled out of the new body.
            delete meter;
        }
    }
    // The field being typed in keeps the keyboard through the rebuild (after a wrong
    // passphrase it is typed in again, and Enter tries again). Its focus is put aside
    // first: a hidden focused field would hand it on to the next control (the page's
    // Back, which Enter would then press) and the page would scroll to that control.
    QLineEdit* focused = nullptr;
    for (QLineEdit* field : {m_newPass, m_repeat, m_email, m_kitPass}) {
        if (field->hasFocus()) {
            focused = field;
            field->clearFocus();
        }
        field->setParent(this);
        field->hide();
    }
    if (m_body) {
        // Deletion waits for the event loop because the rebuild may have been started by a row or
        // button of this body. Until then both bodies are in the holder's layout; hidden, the old
        // one takes no room.
        m_body->hide();
        m_body->deleteLater();
    }
    // A form that closed takes what was typed in it along: opened again, it starts empty.
    if (!m_model->kitFormOpen())
        m_kitPass->clear();
    if (!m_model->passphraseFormOpen()) {
        // Reset together with the text, so that a suggestion shown earlier does not leave the next
        // passphrase readable while it is typed.
        m_passObscured = true;
        m_newPass->clear();
        m_repeat->clear();
    }
    m_body = buildBody();
    m_holderLayout->addWidget(m_body);
    // A field leaves the page as its parent only when buildBody() puts it into an open form. One
    // whose form has closed is still the page's hidden child and gets no focus.
    if (focused && focused->parentWidget() != this)
        focused->setFocus(Qt::OtherFocusReason);
}

// The kit row is always there, each other row only when its operation is set. Widgets are added
// from top to bottom, so a form has to be added right after its own row to appear under it.
QWidget* SecurityScreen::buildBody()
{
    // The forms and the lines under them stand in the column of the rows' texts.
    constexpr int kFormIndent = 42;
    constexpr int kFormRight = 10;
    const VembaColors& c = colorsOf(this);
    const SecurityOps& ops = m_model->ops();
    const bool busy = m_model->busy();
    auto* body = new QWidget(m_holder);
    body->setObjectName(QStringLiteral("securityBody"));
    // At this least width the texts get 480 - 42 - 10 = 428 pixels, the width the height of the
    // error and info lines is worked out for.
    body->setMinimumWidth(480);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // The error and info lines, under the form they speak of when it is open, else at the
    // foot of the page; either way in the column of the rows' texts.
    const auto lines = [&](QWidget* parent) {
        // Makes new labels on each call and may return none, one or two, the error before the
        // info.
        QList<QWidget*> out;
        const auto add = [&](QWidget* line, const char* name) {
            line->setObjectName(QLatin1String(name));
            // A long line wraps in the column the page has; its one-line width would widen
            // the centred column, and the whole page would move aside as it appears.
            QSizePolicy policy = line->sizePolicy();
            policy.setHorizontalPolicy(QSizePolicy::Ignored);
            line->setSizePolicy(policy);
            // The nested boxes do not ask a wrapped text for its height: it is given the
            // height of the narrowest column it can get.
            line->setMinimumHeight(line->heightForWidth(body->minimumWidth() - kFormIndent - kFormRight));
            out << line;
        };
        if (m_model->error())
            add(failureLine(*m_model->error(), sansFont(12), parent), "errorText");
        if (m_model->info())
            add(makeText(*m_model->info(), sansFont(12), c.accent, parent, true), "infoText");
        return out;
    };
    // The model's flag alone is not enough: the passphrase and e-mail forms are drawn only when
    // their operation exists too. Without that second test the lines could be given to a form that
    // is not drawn and would show nowhere.
    const auto formOpen = [&](SecurityForm f) {
        switch (f) {
        case SecurityForm::kit:
            return m_model->kitFormOpen();
        case SecurityForm::passphrase:
            return m_model->passphraseFormOpen() && bool(ops.changePassphrase);
        case SecurityForm::email:
            return m_model->emailFormOpen() && bool(ops.changeEmail);
        case SecurityForm::none:
            break;
        }
        return false;
    };
    // Settles the one place for the lines. An error about the kit stands in the kit form while
    // that is open; once it is closed this becomes none and the error moves to the foot.
    const SecurityForm linesIn = formOpen(m_model->linesAbout()) ? m_model->linesAbout() : SecurityForm::none;
    // Puts the widgets into an indented box in the given order, with the lines last, below the
    // button.
    const auto form = [&](SecurityForm which, QList<QWidget*> widgets) {
        if (which == linesIn)
            widgets << lines(nullptr);
        auto* box = new QWidget(body);
        auto* l = new QVBoxLayout(box);
        l->setContentsMargins(kFormIndent, 4, kFormRight, 14);
        l->setSpacing(8);
        for (QWidget* w : widgets) {
            // setParent() hides a widget, and rebuild() has hidden the fields as well, so each one
            // needs its own show() to appear with the body.
            w->setParent(box);
            w->show();
            l->addWidget(w);
        }
        col->addWidget(box);
    };

    DrillRow::Spec kit;
    kit.icon = kKitGlyph;
    kit.title = QStringLiteral("Show recovery kit");
    kit.subtitle = QStringLiteral("Your way back in if you forget your vault passphrase.");
    kit.onTap = [this] { m_model->toggleKitForm(); };
    kit.trailing = chevron(m_model->kitFormOpen() ? kChevronOpen : kChevronRight, c);
    auto* kitRow = new DrillRow(kit, body);
    kitRow->setObjectName(QStringLiteral("rowKit"));
    col->addWidget(kitRow);
    if (m_model->kitFormOpen()) {
        auto* note = makeText(QStringLiteral("Enter your vault passphrase to see the kit."), sansFont(12),
                              c.textMuted, nullptr, true);
        // Pressed with the mouse, the button keeps the keyboard in the field: after a wrong
        // passphrase the user types again at once.
        auto* show = makePrimaryButton(std::nullopt, QStringLiteral("Show kit"),
                                       busy ? std::function<void()>() : [this] {
                                           m_kitPass->setFocus(Qt::OtherFocusReason);
                                           m_model->showKit(m_kitPass->text());
                                       },
                                       34, nullptr);
        show->setObjectName(QStringLiteral("showKitButton"));
        form(SecurityForm::kit, {note, m_kitPass, show});
    }

    if (ops.changePassphrase) {
        DrillRow::Spec pass;
        pass.icon = kPassGlyph;
        pass.title = QStringLiteral("Change vault passphrase");
        pass.subtitle = QStringLiteral("Re-wraps your key. Your recovery kit stays valid.");
        pass.onTap = [this] { m_model->togglePassphraseForm(); };
        pass.trailing = chevron(m_model->passphraseFormOpen() ? kChevronOpen : kChevronClosed, c);
        auto* passRow = new DrillRow(pass, body);
        passRow->setObjectName(QStringLiteral("rowPassphrase"));
        col->addWidget(passRow);
        if (m_model->passphraseFormOpen()) {
            // The meter takes in m_newPass and is told of m_repeat, which still stands in the form
            // as a widget of its own. A new meter is made on each rebuild, so whether the text is
            // hidden has to be carried over in m_passObscured.
            auto* meter = new VaultPassphraseField(m_newPass, m_repeat, QStringLiteral("New vault passphrase"));
            meter->setObscured(m_passObscured);
            auto* change = makePrimaryButton(
                std::nullopt, QStringLiteral("Change passphrase"),
                busy ? std::function<void()>() : [this] { m_model->changePassphrase(m_newPass->text(), m_repeat->text()); },
                34, nullptr);
            change->setObjectName(QStringLiteral("changePassphraseButton"));
            form(SecurityForm::passphrase, {meter, m_repeat, change});
        }
    }

    if (ops.changeEmail) {
        DrillRow::Spec mail;
        mail.icon = kMailGlyph;
        mail.title = QStringLiteral("Change account email");
        mail.subtitle = QStringLiteral("Your login email. We confirm on both addresses. Your vault passphrase is "
                                       "separate.");
        mail.onTap = [this] { m_model->toggleEmailForm(); };
        mail.trailing = chevron(m_model->emailFormOpen() ? kChevronOpen : kChevronClosed, c);
        auto* mailRow = new DrillRow(mail, body);
        mailRow->setObjectName(QStringLiteral("rowEmail"));
        col->addWidget(mailRow);
        if (m_model->emailFormOpen()) {
            // Button and Enter make the same model call with the same text; a change to one has to
            // be made to the other, which is wired in the constructor.
            auto* send = makePrimaryButton(std::nullopt, QStringLiteral("Send confirmation links"),
                                           busy ? std::function<void()>()
                                                : [this] { m_model->changeEmail(m_email->text()); },
                                           34, nullptr);
            form(SecurityForm::email, {m_email, send});
        }
    }

    const bool deleteShown = bool(ops.deleteAccount);
    if (ops.signOutEverywhere) {
        DrillRow::Spec out;
        out.icon = kSignOutGlyph;
        out.iconColor = &VembaColors::dangerText;
        out.title = QStringLiteral("Sign out everywhere");
        out.subtitle = QStringLiteral("Sign every device out of your account. Use this if a device is lost.");
        // Left unset while busy, so a tap starts nothing. The rows with forms keep their onTap
        // even then, as they only open or close a form.
        if (!busy)
            out.onTap = [this] { m_model->signOutEverywhere(); };
        // Only the lowest row may carry this mark: it falls here when no Delete row follows,
        // otherwise on that one.
        out.last = !deleteShown;
        auto* outRow = new DrillRow(out, body);
        outRow->setObjectName(QStringLiteral("rowSignOut"));
        col->addWidget(outRow);
    }
    if (deleteShown) {
        col->addSpacing(24);
        DrillRow::Spec del;
        del.icon = kDeleteGlyph;
        del.iconColor = &VembaColors::danger;
        del.titleColor = &VembaColors::danger;
        del.title = QStringLiteral("Delete account");
        del.subtitle = QStringLiteral("Permanently delete your synced vault and account on our servers.");
        if (!busy)
            del.onTap = [this] { m_model->deleteAccount(); };
        del.last = true;
        auto* delRow = new DrillRow(del, body);
        delRow->setObjectName(QStringLiteral("rowDelete"));
        col->addWidget(delRow);
    }

    col->addSpacing(10);
    // Reached only when no form has taken the lines, so they are never drawn twice. With neither
    // error nor info the box stays empty.
    if (linesIn == SecurityForm::none) {
        auto* foot = new QWidget(body);
        auto* l = new QVBoxLayout(foot);
        l->setContentsMargins(kFormIndent, 0, kFormRight, 0);
        l->setSpacing(8);
        for (QWidget* line : lines(foot))
            l->addWidget(line);
        col->addWidget(foot);
    }
    // Takes up the spare height, so the rows stay together at the top.
    col->addStretch(1);
    return body;
}

// The answerer that ask holds unless it is replaced. Each question waits for its dialog without
// blocking the event loop, so the page can be rebuilt in the meantime. A value the switch does not
// know counts as a no.
QCoro::Task<bool> SecurityScreen::defaultAsk(SecurityQuestion question)
{
    switch (question) {
    case SecurityQuestion::signOutEverywhere:
        co_return co_await askConfirm(
            this, ConfirmText{QStringLiteral("Sign out everywhere?"),
                              QStringLiteral("Every device signs out of your Vemba account. Other devices lose access "
                                             "right away; this device stays connected until its session next "
                                             "refreshes. Your vault and recovery kit are unaffected."),
                              QStringLiteral("Sign out all"), true});
    // Asked when the sign-out is already done, so "Not now" turns down the disconnecting alone.
    case SecurityQuestion::disconnectNow:
        co_return co_await askConfirm(this, ConfirmText{QStringLiteral("Signed out everywhere"),
                                                        QStringLiteral("Also disconnect this device now?"),
                                                        QStringLiteral("Disconnect"), true,
                                                        QStringLiteral("Not now")});
    case SecurityQuestion::deleteAccount:
        co_return co_await askDeleteAccount();
    }
    co_return false;
}

// Builds the sheet by hand because the confirm button depends on typed text. The result is true
// only through that button, whose handler exists only while the text matches.
QCoro::Task<bool> SecurityScreen::askDeleteAccount()
{
    const VembaColors& c = colorsOf(this);
    // A copy of its own, since the comparison runs on each edit while the dialog is open.
    const QString email = m_model->ops().email;
    // The account e-mail typed again enables "Delete account".
    auto* card = new SheetCard(400, QStringLiteral("Delete account?"), QStringLiteral("Cancel"),
                               QStringLiteral("Delete account"), GhostStyle::danger, c);
    card->addContent(makeText(QStringLiteral("This permanently deletes your synced vault and account on our "
                                             "servers. Local history on your devices is not deleted."),
                              sansFont(13.5), c.textSecondary, nullptr, true));
    card->addContent(makeText(QStringLiteral("Type your email to confirm:"), sansFont(13), c.text, nullptr));
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("deleteEmailField"));
    field->setPlaceholderText(email);
    field->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    styleInput(field, c);
    card->addContent(field);
    GhostButton* confirm = card->actionButton();
    confirm->setObjectName(QStringLiteral("deleteAccountConfirm"));
    card->adjustSize();
    // The QPointer turns null once the sheet is destroyed. Both button handlers test it, so a late
    // press does nothing.
    QPointer<ModalSheet> sheet = new ModalSheet(this, card);
    card->cancelButton()->setOnPressed([s = sheet] {
        if (s)
            s->finish(false);
    });
    // Gives the button a handler when deleteConfirmed() accepts the text and takes it away again
    // when a later edit breaks the match.
    const auto follow = [confirm, field, email, s = sheet] {
        confirm->setOnPressed(SecurityModel::deleteConfirmed(email, field->text()) ? std::function<void()>([s] {
            if (s)
                s->finish(true);
        })
                                                                                    : std::function<void()>());
    };
    // Called once by hand, because textChanged comes only with an edit and the button needs its
    // right state from the start.
    follow();
    // With the card as context the connection ends when the card goes, so the lambda's plain
    // pointers to the button and the field are not used after that.
    QObject::connect(field, &QLineEdit::textChanged, card, follow);
    field->setFocus();
    // Suspends until the sheet emits answered and takes the bool it carries. Nothing after this
    // point touches the page, the card or the colours.
    const bool yes = co_await qCoro(sheet.data(), &ModalSheet::answered);
    co_return yes;
}

} // namespace vemba
