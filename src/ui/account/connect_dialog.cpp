/*
 * Asks where this device should sync and, for one's own server, takes the address and passphrase,
 * tests the address and connects. The handlers change the dialog's state and call refresh, which
 * brings both pages in line with it. Testing and connecting are coroutines that may outlast the
 * dialog, so they check that it still exists before touching it again. The function at the end
 * puts the dialog on a modal sheet, keeps it to one at a time and waits for the sheet's answer.
 * The finished signal carries true only for the hosted choice, so a successful connection to one's
 * own server ends with false.
 */
#include "ui/account/connect_dialog.h"

#include "ui/account/account_kit.h"
#include "ui/dialogs/dialog_chrome.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/text_block.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

namespace vemba {

namespace {

// These code points lie below 0x10000 and so fit in a single QChar, which the chevrons need when
// refresh turns them into text.
constexpr char32_t kHostedGlyph = 0xE242;
constexpr char32_t kServerGlyph = 0xE11D;
constexpr char32_t kKeyGlyph = 0xE10B;
constexpr char32_t kAlertGlyph = 0xE193;
constexpr char32_t kChevronClosed = 0xE06D;
constexpr char32_t kChevronOpen = 0xE070;
// A fixed colour rather than one of VembaColors, so it is the same under every palette.
constexpr QRgb kReachable = 0xFF3FB950;

// One choice of the first page: icon, title over its line, and a radio mark.
class ChoiceTile : public Hoverable {
  public:
    ChoiceTile(char32_t glyph, QString title, QString line, std::function<void()> onTap, QWidget* parent)
        : Hoverable(parent), m_glyph(glyph), m_title(std::move(title)), m_line(std::move(line))
    {
        setOnTap(std::move(onTap));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(62);
    }
    // Only the look changes here. That one tile alone is marked comes from refresh, which sets
    // both tiles from the same flag.
    void setSelected(bool selected)
    {
        m_selected = selected;
        update();
    }
    bool selected() const { return m_selected; }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Moved in by half a pixel so that the 1 px border falls on whole pixels instead of being
        // smeared over two.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        fillRounded(p, box, 10, tokenColor(hovered() ? c.hover : c.card),
                    tokenColor(m_selected ? c.accent : c.borderStrong), m_selected ? 1.5 : 1);
        drawGlyph(p, QRectF(14, 0, 22, height()), m_glyph, 18, tokenColor(m_selected ? c.accent : c.textMuted));
        p.setFont(sansFont(13.5, 500));
        p.setPen(tokenColor(c.text));
        // The text leaves room for the radio mark. A tile in this dialog is 412 px wide (460 less
        // the two margins of 24), so the text runs from 48 to 370 and the mark from 380 to 396.
        p.drawText(QRectF(48, 12, width() - 90, 20), Qt::AlignLeft | Qt::AlignVCenter, m_title);
        p.setFont(sansFont(12));
        p.setPen(tokenColor(c.textMuted));
        p.drawText(QRectF(48, 32, width() - 90, 18), Qt::AlignLeft | Qt::AlignVCenter, m_line);
        const QRectF mark(width() - 32, height() / 2.0 - 8, 16, 16);
        p.setPen(QPen(tokenColor(m_selected ? c.accent : c.borderStrong), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(mark);
        if (m_selected) {
            // The dot is the ring's box drawn in by 4 px on each side: 8 px across inside 16.
            p.setPen(Qt::NoPen);
            p.setBrush(tokenColor(c.accent));
            p.drawEllipse(mark.adjusted(4, 4, -4, -4));
        }
    }

  private:
    char32_t m_glyph;
    QString m_title;
    QString m_line;
    bool m_selected = false;
};

GhostButton* primary(const QString& label, std::function<void()> action, QWidget* parent)
{
    return makePrimaryButton(std::nullopt, label, std::move(action), 34, parent);
}

GhostButton* ghost(const QString& label, std::function<void()> action, QWidget* parent)
{
    GhostButtonSpec spec{std::nullopt, {}, label, 34};
    auto* b = new GhostButton(spec, std::move(action), parent);
    return b;
}

} // namespace

// Both pages are built up front and only shown or hidden later, so what was typed survives going
// back and forth. refresh must come last, because it reaches into the widgets of both pages.
ConnectDialog::ConnectDialog(ConnectCallbacks callbacks, QNetworkAccessManager& nam, QWidget* parent)
    : QWidget(parent), m_callbacks(std::move(callbacks)), m_nam(nam)
{
    setFixedWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 20);
    m_chooser = buildChooser();
    m_form = buildForm();
    column->addWidget(m_chooser);
    column->addWidget(m_form);
    refresh();
}

QWidget* ConnectDialog::buildChooser()
{
    const VembaColors& c = colorsOf(parentWidget() ? parentWidget() : this);
    auto* page = new QWidget(this);
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    col->addWidget(makeText(QStringLiteral("Connect to your vault"), sansFont(17, 600), c.text, page));
    col->addWidget(makeText(QStringLiteral("Where should this device sync?"), sansFont(12.5), c.textMuted, page));
    col->addSpacing(6);
    // A tap only selects the tile; nothing happens with the choice until Next is pressed.
    auto* hosted = new ChoiceTile(kHostedGlyph, QStringLiteral("Vemba Cloud"),
                                  QStringLiteral("We host it. Nothing to set up."), [this] { choose(true); }, page);
    hosted->setObjectName(QStringLiteral("choiceHosted"));
    auto* own = new ChoiceTile(kServerGlyph, QStringLiteral("Your own server"),
                               QStringLiteral("Self-hosted. We can't see it."), [this] { choose(false); }, page);
    own->setObjectName(QStringLiteral("choiceOwn"));
    m_hostedTile = hosted;
    m_ownTile = own;
    col->addWidget(hosted);
    col->addWidget(own);
    col->addSpacing(10);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = ghost(QStringLiteral("Cancel"), [this] { this->cancel(); }, page);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    row->addWidget(cancel);
    auto* nextButton = primary(QStringLiteral("Next"), [this] { next(); }, page);
    nextButton->setObjectName(QStringLiteral("nextButton"));
    row->addWidget(nextButton);
    col->addLayout(row);
    return page;
}

// Builds the page for one's own server. The texts that depend on state (health, link address,
// warning, error) start empty here and are filled by refresh, which also decides which rows are
// shown.
QWidget* ConnectDialog::buildForm()
{
    const VembaColors& c = colorsOf(parentWidget() ? parentWidget() : this);
    auto* page = new QWidget(this);
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    col->addWidget(makeText(QStringLiteral("Your own server"), sansFont(17, 600), c.text, page));
    col->addWidget(makeText(QStringLiteral("End-to-end encrypted. Your server only ever sees ciphertext."),
                            sansFont(12.5), c.textMuted, page, true));
    col->addSpacing(8);

    col->addWidget(new FieldLabel(QStringLiteral("Server address"), page));
    auto* addressRow = new QHBoxLayout;
    m_address = new QLineEdit(page);
    m_address->setObjectName(QStringLiteral("serverAddress"));
    // An example of the form the address rule keeps as typed: TLS to a machine on the network.
    m_address->setPlaceholderText(QStringLiteral("https://192.168.1.20:8787"));
    styleInput(m_address, c, true);
    // textChanged also fires when the code sets the text, so an address brought by a link goes
    // through the same handler as a typed one.
    connect(m_address, &QLineEdit::textChanged, this, [this] { addressEdited(); });
    connect(m_address, &QLineEdit::returnPressed, this, [this] { connectServer(); });
    addressRow->addWidget(m_address, 1);
    m_test = ghost(QStringLiteral("Test"), [this] { test(); }, page);
    m_test->setObjectName(QStringLiteral("testButton"));
    addressRow->addWidget(m_test);
    col->addLayout(addressRow);
    // An address a link brought is read whole, its host included, wrapped where it must
    // be: the field shows only as much of a long one as fits.
    m_linkLine = new TextBlock(QString(), sansFont(11.5), &VembaColors::textSecondary, page);
    m_linkLine->setObjectName(QStringLiteral("linkAddress"));
    col->addWidget(m_linkLine);
    auto* healthRow = new QHBoxLayout;
    healthRow->setSpacing(6);
    m_healthDot = makeText(QStringLiteral("●"), sansFont(9), c.textMuted, page);
    m_healthText = makeText(QString(), sansFont(11.5), c.textMuted, page);
    m_healthText->setObjectName(QStringLiteral("healthText"));
    healthRow->addWidget(m_healthDot);
    healthRow->addWidget(m_healthText, 1);
    col->addLayout(healthRow);
    m_warning = makeText(QString(), sansFont(11.5), c.warningText, page, true);
    m_warning->setObjectName(QStringLiteral("insecureWarning"));
    col->addWidget(m_warning);
    col->addSpacing(6);

    col->addWidget(new FieldLabel(QStringLiteral("Passphrase"), page));
    auto* passRow = new QHBoxLayout;
    passRow->setSpacing(8);
    passRow->addWidget(makeGlyph(kKeyGlyph, 15, c.textMuted, page));
    m_passphrase = new QLineEdit(page);
    m_passphrase->setObjectName(QStringLiteral("passphrase"));
    styleInput(m_passphrase, c);
    obscure(m_passphrase);
    connect(m_passphrase, &QLineEdit::returnPressed, this, [this] { connectServer(); });
    passRow->addWidget(m_passphrase, 1);
    col->addLayout(passRow);
    col->addWidget(makeText(QStringLiteral("Same passphrase on every device."), sansFont(11.5), c.textMuted, page));
    col->addSpacing(4);

    auto* advanced = new Hoverable(page);
    advanced->setObjectName(QStringLiteral("advancedToggle"));
    advanced->setCursor(Qt::PointingHandCursor);
    advanced->setOnTap([this] { toggleAdvanced(); });
    auto* advRow = new QHBoxLayout(advanced);
    advRow->setContentsMargins(0, 2, 0, 2);
    advRow->setSpacing(4);
    advRow->addWidget(makeText(QStringLiteral("Advanced"), sansFont(12, 500), c.textSecondary, advanced));
    m_advancedLabel = makeGlyph(kChevronClosed, 13, c.textSecondary, advanced);
    advRow->addWidget(m_advancedLabel);
    advRow->addStretch(1);
    col->addWidget(advanced);

    // Label, field and note share one widget, so that opening or closing Advanced takes a single
    // call. The typed secret stays in the field while the section is closed, and connectServer
    // passes the open state along with it.
    m_secretSection = new QWidget(page);
    auto* secretCol = new QVBoxLayout(m_secretSection);
    secretCol->setContentsMargins(0, 0, 0, 0);
    secretCol->setSpacing(6);
    secretCol->addWidget(new FieldLabel(QStringLiteral("Enrollment secret"), m_secretSection));
    m_secret = new QLineEdit(m_secretSection);
    m_secret->setObjectName(QStringLiteral("enrollmentSecret"));
    styleInput(m_secret, c, true);
    obscure(m_secret);
    connect(m_secret, &QLineEdit::returnPressed, this, [this] { connectServer(); });
    secretCol->addWidget(m_secret);
    secretCol->addWidget(makeText(QStringLiteral("Only if your server sets VEMBA_ENROLL_SECRET."), sansFont(11.5),
                                  c.textMuted, m_secretSection));
    col->addWidget(m_secretSection);

    // The icon and the text are in one widget too, so the row goes away as a whole when there is
    // no error.
    m_errorRow = new QWidget(page);
    auto* errRow = new QHBoxLayout(m_errorRow);
    errRow->setContentsMargins(0, 4, 0, 0);
    errRow->setSpacing(6);
    errRow->addWidget(makeGlyph(kAlertGlyph, 14, c.dangerText, m_errorRow), 0, Qt::AlignTop);
    m_errorText = makeText(QString(), sansFont(12), c.dangerText, m_errorRow, true);
    m_errorText->setObjectName(QStringLiteral("errorText"));
    errRow->addWidget(m_errorText, 1);
    col->addWidget(m_errorRow);

    col->addSpacing(10);
    auto* row = new QHBoxLayout;
    m_back = ghost(QStringLiteral("Back"), [this] { back(); }, page);
    m_back->setObjectName(QStringLiteral("backButton"));
    row->addWidget(m_back);
    row->addStretch(1);
    m_connect = primary(QStringLiteral("Connect"), [this] { connectServer(); }, page);
    m_connect->setObjectName(QStringLiteral("connectButton"));
    row->addWidget(m_connect);
    col->addLayout(row);
    return page;
}

// Goes by the label's own hidden flag, so a warning counts as shown even while the dialog or its
// page is not on the screen. Without a warning the result is a null string.
QString ConnectDialog::shownWarning() const
{
    return m_warning->isVisible() || !m_warning->isHidden() ? m_warning->text() : QString();
}

// The one place where state becomes visible. It can be called at any time after the constructor
// has built the pages, and each handler that changes state has to call it, or the screen keeps
// showing the old state.
void ConnectDialog::refresh()
{
    const VembaColors& c = colorsOf(this);
    m_chooser->setVisible(m_page == 0);
    m_form->setVisible(m_page == 1);
    // The cast holds because buildChooser puts nothing but ChoiceTile objects into these two
    // members.
    static_cast<ChoiceTile*>(m_hostedTile)->setSelected(m_hosted);
    static_cast<ChoiceTile*>(m_ownTile)->setSelected(!m_hosted);

    using connectform::Health;
    // Not tested yet and still testing both keep the muted colour; only an answer turns the line
    // green or red.
    QRgb healthColor = c.textMuted;
    if (m_health == Health::ok)
        healthColor = kReachable;
    else if (m_health == Health::bad || m_health == Health::foreign || m_health == Health::tooLarge)
        healthColor = c.dangerText;
    for (QLabel* l : {m_healthDot, m_healthText}) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, tokenColor(healthColor));
        l->setPalette(pal);
    }
    m_healthText->setText(connectform::healthText(m_health, m_testedUrl));
    // The line stays only while the field holds exactly what the link brought. One typed character
    // hides it, and undoing that character brings it back.
    const bool fromLink = m_linkAddress && m_address->text() == *m_linkAddress;
    m_linkLine->setText(fromLink ? QStringLiteral("Address from the link: ") + *m_linkAddress : QString());
    m_linkLine->setHidden(!fromLink);
    // Worked out from the text now in the field, not from the tested address, so the warning
    // follows each keystroke without a test.
    const auto warning = connectform::insecureWarning(connectform::normalizedUrl(m_address->text()));
    m_warning->setText(warning.value_or(QString()));
    m_warning->setHidden(!warning);

    m_advancedLabel->setText(QString(QChar(ushort(m_advanced ? kChevronOpen : kChevronClosed))));
    m_secretSection->setHidden(!m_advanced);
    m_errorText->setText(m_error.value_or(QString()));
    m_errorRow->setHidden(!m_error);

    const bool checking = m_health == Health::checking;
    // The spec is copied, given a new label and set again, so everything else about the button
    // stays as it was built.
    GhostButtonSpec testSpec = m_test->spec();
    testSpec.label = checking ? QStringLiteral("Testing…") : QStringLiteral("Test");
    m_test->setSpec(testSpec);
    // An empty function takes the press away while a test runs. Back and Connect below are treated
    // the same way while connecting.
    m_test->setOnPressed(checking ? std::function<void()>() : [this] { test(); });
    m_back->setOnPressed(m_connecting ? std::function<void()>() : [this] { back(); });
    GhostButtonSpec connectSpec = m_connect->spec();
    connectSpec.label = m_connecting ? QStringLiteral("Connecting…") : QStringLiteral("Connect");
    m_connect->setSpec(connectSpec);
    m_connect->setOnPressed(m_connecting ? std::function<void()>() : [this] { connectServer(); });
    // The dialog takes its new size first and the sheet then centres it; the other way round the
    // card would be placed by its old height. While the constructor runs the parent is not yet the
    // sheet, so the cast gives null and nothing is placed.
    adjustSize();
    if (auto* sheet = qobject_cast<ModalSheet*>(parentWidget()))
        sheet->relayout();
    update();
}

// The width is always the fixed 460; only the height follows the page and the rows that are
// showing.
QSize ConnectDialog::sizeHint() const
{
    return QSize(460, layout()->sizeHint().height());
}

void ConnectDialog::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fillRounded(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, tokenColor(c.surface), tokenColor(c.border));
}

void ConnectDialog::choose(bool hosted)
{
    m_hosted = hosted;
    refresh();
}

// Opens the form with an address already in it. The own server has to be chosen before next is
// called, because next with the hosted choice would finish the dialog instead of turning the page.
void ConnectDialog::startOnServer(const QString& address)
{
    choose(false);
    next();
    // Set before the text, because setText triggers a refresh that compares the field with this
    // address to decide whether to show the link line.
    m_linkAddress = address;
    m_address->setText(address);
    // The start of the address, where its host is, rather than its tail.
    m_address->setCursorPosition(0);
}

// The hosted choice needs no second page and ends the dialog here. Otherwise the form opens
// without the error of an earlier attempt, but with the fields as they were left.
void ConnectDialog::next()
{
    if (m_hosted) {
        emit finished(true);
        return;
    }
    m_page = 1;
    m_error.reset();
    refresh();
    m_address->setFocus();
}

void ConnectDialog::back()
{
    // The connect's answer belongs on the form, so the page must not turn away before it arrives.
    if (m_connecting)
        return;
    m_page = 0;
    refresh();
}

void ConnectDialog::cancel()
{
    // The same value as after a successful connect to one's own server: it means only that the
    // hosted choice was not made.
    emit finished(false);
}

void ConnectDialog::toggleAdvanced()
{
    m_advanced = !m_advanced;
    refresh();
}

// The normalized forms are compared, so an edit that leads to the same address keeps the answer.
// Two texts that both normalize to nothing also count as equal, and the "bad" mark of the first
// then stays for the second.
void ConnectDialog::addressEdited()
{
    // A test's answer tells of the address it tried, not of the one now typed.
    if (m_health != connectform::Health::unknown && connectform::normalizedUrl(m_address->text()) != m_testedUrl)
        m_health = connectform::Health::unknown;
    refresh();
}

void ConnectDialog::test()
{
    if (m_health == connectform::Health::checking)
        return;
    runTest(connectform::normalizedUrl(m_address->text()));
}

// The address is taken by value because the coroutine goes on after the caller has returned. The
// caller drops the task, which does not stop it.
QCoro::Task<> ConnectDialog::runTest(std::optional<QString> url)
{
    QPointer<ConnectDialog> self(this);
    m_testedUrl = url;
    // The test's line is now the word on reaching the server: what the last Connect said
    // ("Couldn't reach that server…") would stand beside a "Reachable." that contradicts it.
    m_error.reset();
    // Text that gives no address is marked bad at once, without asking the network.
    if (!url) {
        m_health = connectform::Health::bad;
        refresh();
        co_return;
    }
    m_health = connectform::Health::checking;
    refresh();
    const connectform::Health answer = co_await connectform::testHealth(m_nam, url);
    // The answer counts only if the dialog lives, the same address is still the tested one and the
    // check is still open. If A is being tested, the field changes to B and B is tested, A's late
    // answer fails the second condition. If the field goes from A to B and back to A without a new
    // test, the health is already unknown and the third condition drops it.
    if (!self || m_testedUrl != url || m_health != connectform::Health::checking)
        co_return;
    m_health = answer;
    refresh();
}

// Reached from the button and from Return in any of the three fields, so the guard stands here and
// not only on the button: a second Return while connecting does nothing.
void ConnectDialog::connectServer()
{
    if (m_connecting || m_page != 1)
        return;
    const connectform::Checked checked =
        connectform::check(m_address->text(), m_passphrase->text(), m_advanced, m_secret->text());
    // A failed check stays in the dialog and nothing is sent. The message remains until the next
    // test, connect or turn to the form; without an error the submit value is taken as set.
    if (checked.error) {
        m_error = checked.error;
        refresh();
        return;
    }
    runConnect(*checked.submit);
}

// An empty answer from the callback means connected; a text is the reason it failed. The submitted
// values are a copy, so editing the fields during the wait does not change what is being
// connected.
QCoro::Task<> ConnectDialog::runConnect(connectform::Submit submit)
{
    QPointer<ConnectDialog> self(this);
    m_connecting = true;
    m_error.reset();
    refresh();
    std::optional<QString> answer;
    if (m_callbacks.onSelfHost) {
        auto connecting = m_callbacks.onSelfHost(submit.serverUrl, submit.passphrase, submit.enrollmentSecret);
        answer = co_await std::move(connecting);
    }
    else {
        answer = QStringLiteral("Connecting to your own server is not available here.");
    }
    // Back is switched off during the wait, but Escape or a click beside the card can still end
    // the dialog, so its members may be gone by now.
    if (!self)
        co_return;
    // m_connecting stays true on success, which keeps the buttons and link addresses out until the
    // dialog is deleted.
    if (!answer) {
        emit finished(false);
        co_return;
    }
    // Cleared before refresh, which then gives Connect and Back their actions again so that the
    // user can correct the input and retry.
    m_connecting = false;
    m_error = connectform::shownAnswer(*answer);
    refresh();
}

namespace {

// The connect dialog that is open, if one is: there is one at a time.
QPointer<ConnectDialog>& openConnectDialog()
{
    // A QPointer, so it becomes null by itself if the dialog is deleted without the sheet having
    // answered.
    static QPointer<ConnectDialog> open;
    return open;
}

} // namespace

void ConnectDialog::takeLinkAddress(const QString& address)
{
    // The connect under way goes on with what it was given; the link does not change what
    // the dialog shows beside its answer.
    if (m_connecting)
        return;
    // What was typed for another server's address is not this one's.
    if (connectform::normalizedUrl(address) != connectform::normalizedUrl(m_address->text())) {
        m_passphrase->clear();
        m_secret->clear();
    }
    // Also turns a dialog still on its first page to the form. Setting the new text lets
    // addressEdited drop a test answer that belonged to the old address.
    startOnServer(address);
}

// The result tells whether this call opened a dialog and saw it closed, not whether a connection
// was made: false means another one was already open, true covers hosted, own server and dismissal
// alike.
QCoro::Task<bool> showConnectDialog(QWidget* anchor, QNetworkAccessManager& nam, ConnectCallbacks callbacks,
                                    std::optional<QString> serverAddress)
{
    // Another server's link while the dialog is open turns that dialog to the new address:
    // a second dialog under it would stay after the first one connected.
    if (ConnectDialog* open = openConnectDialog()) {
        if (serverAddress)
            open->takeLinkAddress(*serverAddress);
        co_return false;
    }
    // Copied before the callbacks are moved into the dialog, since it is called after the sheet
    // has closed, when the dialog may no longer exist.
    std::function<void()> onHosted = callbacks.onHosted;
    auto* dialog = new ConnectDialog(std::move(callbacks), nam, anchor);
    openConnectDialog() = dialog;
    // The dialog becomes the sheet's child, and that is how refresh finds the sheet to place it
    // again.
    QPointer<ModalSheet> sheet = new ModalSheet(anchor, dialog);
    // Closed in any way (the dialog's end, Escape, a click beside it): no longer the open one,
    // though it is deleted only later.
    QObject::connect(sheet.data(), &ModalSheet::answered, dialog, [dialog] {
        if (openConnectDialog() == dialog)
            openConnectDialog() = nullptr;
    });
    // Filled in on the sheet, as if typed there: the sheet fits the page it turns to.
    if (serverAddress)
        dialog->startOnServer(*serverAddress);
    // Stays false when the sheet is dismissed by Escape or a click beside it, because then the
    // dialog's finished signal is not what closed it.
    bool hosted = false;
    // The reference points into this coroutine's frame, which is kept while it waits below. The
    // value is written before finish, because finish emits the answer that lets the coroutine go
    // on.
    QObject::connect(dialog, &ConnectDialog::finished, sheet.data(), [&hosted, s = sheet](bool h) {
        hosted = h;
        if (s)
            s->finish(h);
    });
    // Waits for the sheet rather than the dialog, since each way of closing ends in the sheet's
    // answer.
    co_await qCoro(sheet.data(), &ModalSheet::answered);
    // Runs after the answer, so whatever the callback opens does not meet this dialog as the open
    // one.
    if (hosted && onHosted)
        onHosted();
    co_return true;
}

} // namespace vemba
