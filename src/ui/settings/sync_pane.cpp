/*
 * Shows the sync and account settings as a column of rows and opens the dialogs, pages and sheets
 * that their buttons lead to. The desk's state is turned into texts and buttons by
 * syncpane::layout, buildBody makes widgets of these, and a press goes through run to the desk or
 * to a callback, mostly followed by a rebuild. A rebuild replaces the whole body except the
 * device-name field, which is one widget carried from body to body. Whatever outlasts a wait or a
 * page checks a QPointer before it touches the pane. The end of the code fits the pane to the
 * settings window, and there the account adapter has to outlive the pane.
 */
#include "ui/settings/sync_pane.h"

#include "ui/account/connect_dialog.h"
#include "ui/account/devices_screen.h"
#include "core/error.h"
#include "ui/account/logic/account_desk.h"
#include "ui/account/security_screen.h"
#include "platform/platform_bridge.h"
#include "theme/vemba_theme.h"
#include "ui/onboarding/recovery_kit_screen.h"
#include "ui/settings/settings_rows.h"
#include "ui/settings/settings_view.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/qr_code_view.h"
#include "sync/device_directory.h"
#include "ui/widgets/snack_bar.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

namespace vemba {

using namespace syncpane;

namespace {

// Ghost leaves the switch by break, so a value outside the enum gets the plain look too.
GhostStyle styleOf(ButtonLook look)
{
    switch (look) {
    case ButtonLook::primary:
        return GhostStyle::filled;
    case ButtonLook::danger:
        return GhostStyle::danger;
    case ButtonLook::ghost:
        break;
    }
    return GhostStyle::ghost;
}

// rowWidget gives each button this name, so a button can be found by its action whatever its label
// says. A value outside the enum gives an empty name.
QString objectNameOf(Action action)
{
    switch (action) {
    case Action::syncNow:
        return QStringLiteral("syncNow");
    case Action::switchAccount:
        return QStringLiteral("switchAccount");
    case Action::signInAgain:
        return QStringLiteral("signInAgain");
    case Action::disconnect:
        return QStringLiteral("disconnect");
    case Action::connect:
        return QStringLiteral("connect");
    case Action::uploadHeld:
        return QStringLiteral("uploadHeld");
    case Action::keepHeld:
        return QStringLiteral("keepHeld");
    case Action::deleteHeld:
        return QStringLiteral("deleteHeld");
    case Action::manageDevices:
        return QStringLiteral("manageDevices");
    case Action::showQr:
        return QStringLiteral("showQr");
    case Action::openSecurity:
        return QStringLiteral("openSecurity");
    }
    return QString();
}

// The rows of the pane sit on hairlines.
class Hairline : public QWidget {
  public:
    explicit Hairline(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The colour is looked up at each paint, so the line follows the palette in force without
        // being rebuilt.
        p.fillRect(rect(), tokenColor(colorsOf(this).border));
    }
};

// The device-name field's box: a click anywhere in it focuses the field.
class FieldBox : public QWidget {
  public:
    // The box becomes the field's parent and would delete it when it goes. SyncPane::rebuild
    // therefore takes the field out before it drops the body that holds the box.
    FieldBox(QLineEdit* field, QWidget* parent) : QWidget(parent), m_field(field)
    {
        setFixedWidth(160);
        setCursor(Qt::IBeamCursor);
        auto* l = new QHBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        field->setParent(this);
        l->addWidget(field);
    }

  protected:
    void mousePressEvent(QMouseEvent*) override { m_field->setFocus(); }

  private:
    QLineEdit* m_field;
};

// A line edit that reports losing focus.
class NameField : public QLineEdit {
  public:
    // May be left empty. Qt also sends a focus-out when the window is deactivated or a context
    // menu opens, so the handler has to bear being called often and with nothing changed.
    std::function<void()> onFocusOut;

  protected:
    void focusOutEvent(QFocusEvent* event) override
    {
        QLineEdit::focusOutEvent(event);
        if (onFocusOut)
            onFocusOut();
    }
};

// The self-hosted QR panel's card.
class QrCard : public QWidget {
  public:
    // The colours are passed in because the card has no parent yet and so no theme to look them up
    // from. paintEvent can look them up itself, as the card sits in its sheet by then.
    QrCard(const QrPanel& panel, const VembaColors& c)
    {
        // Wider than the QR alone needs: the lines for a phone and for a computer stay short.
        setFixedWidth(440);
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(24, 20, 24, 16);
        col->setSpacing(10);
        auto* title = makeText(QStringLiteral("Add a device"), sansFont(18, 600), c.text, this);
        title->setAlignment(Qt::AlignHCenter);
        col->addWidget(title);
        // A computer has no camera: the QR is for a phone, and another computer connects to
        // the server itself, as the add-device page says too.
        auto* text = makeText(QStringLiteral("On a phone: scan this in the Vemba app (Add this device → Use your own "
                                             "server → Scan QR), then enter the same passphrase."),
                              sansFont(12.5), c.textSecondary, this, true);
        text->setObjectName(QStringLiteral("scanHint"));
        text->setAlignment(Qt::AlignHCenter);
        col->addWidget(text);
        auto* qr = new QrCodeView(panel.link, 220 + 32, this);
        qr->setObjectName(QStringLiteral("selfHostQr"));
        col->addWidget(qr, 0, Qt::AlignHCenter);
        col->addWidget(makeServerJoin(panel.serverUrl, c, this));
        if (panel.warning) {
            auto* warning = makeText(*panel.warning, sansFont(11.5), c.warningText, this, true);
            warning->setObjectName(QStringLiteral("qrWarning"));
            warning->setAlignment(Qt::AlignHCenter);
            col->addWidget(warning);
        }
        // Made with an empty handler: the button has to close a sheet that exists only after the
        // card. showSelfHostQr sets the handler once it has the sheet.
        done = makePrimaryButton(std::nullopt, QStringLiteral("Done"), {}, 34, this);
        col->addWidget(done, 0, Qt::AlignHCenter);
    }
    GhostButton* done;

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts a one-pixel outline on whole pixels; at the plain edge
        // antialiasing would spread it over two.
        fillRounded(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, tokenColor(c.surface),
                    tokenColor(c.border));
    }
};

} // namespace

// The desk is held by reference and is used again in the destructor, so it must outlive the pane.
// The field and the column are made before the first rebuild because rebuild uses both.
SyncPane::SyncPane(AccountDesk& desk, SyncPaneCallbacks callbacks, PageHost host, QWidget* parent)
    : QWidget(parent), m_desk(desk), m_callbacks(std::move(callbacks)), m_host(std::move(host))
{
    // The default way to ask. confirmThen reads this member at each question, so a replacement set
    // later takes effect from the next one.
    confirm = [this](Confirm text) {
        return askConfirm(this, ConfirmText{text.title, text.body, text.action, text.destructive});
    };
    now = [this] { return m_desk.nowSecs(); };
    auto* field = new NameField;
    field->setObjectName(QStringLiteral("deviceName"));
    // m_shownName is the stored name the pane last took note of. rebuild compares the field with
    // it to tell an untouched field from one being typed in.
    m_shownName = m_desk.deviceName();
    field->setText(m_shownName);
    // While no name is set the field shows, greyed, the one this device goes by.
    field->setPlaceholderText(m_desk.defaultDeviceName());
    // Enter and leaving the field both save. After Enter the later focus-out normally finds the
    // name already stored and returns.
    field->onFocusOut = [this] { saveDeviceName(); };
    connect(field, &QLineEdit::returnPressed, this, [this] { saveDeviceName(); });
    m_deviceField = field;
    // Until a body takes it, the field is a hidden child of the pane, so it has an owner even if
    // no body is ever built.
    m_deviceField->setParent(this);
    m_deviceField->hide();
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    // Rebuilt on every change of the controller; the device-name field keeps what is typed.
    m_listener = m_desk.listen([this] { rebuild(); });
    rebuild();
}

SyncPane::~SyncPane()
{
    // The listener captures the bare pane pointer. Left registered, the desk's next change would
    // call into a destroyed pane.
    m_desk.unlisten(m_listener);
}

// Compares and stores the trimmed text, so "Desk " over a stored "Desk" saves nothing. A cleared
// field is passed on as an empty name. The shown name is then read back from the desk, so that it
// matches what was stored.
void SyncPane::saveDeviceName()
{
    if (m_deviceField->text().trimmed() == m_desk.deviceName())
        return;
    m_desk.setDeviceName(m_deviceField->text().trimmed());
    m_shownName = m_desk.deviceName();
}

void SyncPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Palettes are compared by address, not by content. This catches both a pane that had no theme
    // when it was made and one shown again under another palette.
    if (&colorsOf(this) != m_builtFor)
        rebuild();
}

// Works in a fixed order: fresh layout, device name, field lifted out of the old body, old body
// dropped, new body built. It can be called at any time, also from a handler of a button it is
// about to replace.
void SyncPane::rebuild()
{
    // Made before it is placed under a window, it has no palette to build with yet: it is
    // built when it is shown there.
    if (!VembaTheme::nearest(this))
        return;
    m_builtFor = &colorsOf(this);
    // The layout is told only whether each callback is set. run checks the callbacks it calls
    // itself once more before using them.
    const Callbacks given{bool(m_callbacks.onConnect), bool(m_callbacks.onDisconnect),
                          bool(m_callbacks.onSwitchAccount), bool(m_callbacks.onSignInAgain)};
    m_layout = syncpane::layout(State::of(m_desk, m_syncing), given, now());
    // A name set elsewhere (a rename on the devices page) shows here, unless the field
    // holds a name being typed.
    if (const QString stored = m_desk.deviceName(); stored != m_shownName) {
        // With "Laptop" shown and "Office" newly stored, a field still reading "Laptop" turns to
        // "Office", while a half-typed "Lapt" stays. m_shownName becomes "Office" in both cases.
        if (m_deviceField->text().trimmed() == m_shownName)
            m_deviceField->setText(stored);
        m_shownName = stored;
    }
    // Keep the field out of the old body while that one goes.
    const bool focused = m_deviceField->hasFocus();
    // The field's parent is a box inside the old body, whose deletion would take the field with
    // it. Focus is read before this step because moving and hiding the field drop it.
    m_deviceField->setParent(this);
    m_deviceField->hide();
    if (m_body) {
        // The rebuild may be running inside the press of a button in this body, so deletion waits
        // for the event loop. Hidden meanwhile, the old body takes no room in the column beside
        // the new one.
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = buildBody();
    m_column->addWidget(m_body);
    if (focused)
        m_deviceField->setFocus();
}

// Puts the texts on the left and the buttons beside or below them. Two buttons with a subtitle of
// 120 characters stay beside it, at 121 they go below; three always go below and a single one
// never does. A trailing widget stays beside the texts either way.
QWidget* SyncPane::rowWidget(const QString& title, const QString& subtitle, const QList<Button>& buttons,
                             QWidget* trailing, QWidget* parent)
{
    const VembaColors& c = colorsOf(this);
    auto* row = new QWidget(parent);
    // Three buttons leave the texts too little room beside them: they go below instead.
    const bool stacked = buttons.size() > 2 || (buttons.size() > 1 && subtitle.size() > 120);
    auto* outer = new QVBoxLayout(row);
    outer->setContentsMargins(0, 14, 0, 14);
    outer->setSpacing(10);
    auto* l = new QHBoxLayout;
    l->setSpacing(12);
    outer->addLayout(l);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* t = new ClampedText(title, sansFont(13, 500), c.text, 2, row);
    t->setObjectName(QStringLiteral("rowTitle"));
    texts->addWidget(t);
    // Stacked, the subtitle has no buttons beside it and may run to three lines instead of two.
    auto* s = new ClampedText(subtitle, sansFont(11.5), c.textMuted, stacked ? 3 : 2, row);
    s->setObjectName(QStringLiteral("rowSubtitle"));
    texts->addWidget(s);
    l->addLayout(texts, 1);
    QHBoxLayout* buttonRow = l;
    if (stacked) {
        buttonRow = new QHBoxLayout;
        buttonRow->setSpacing(8);
        outer->addLayout(buttonRow);
    }
    for (const Button& b : buttons) {
        GhostButtonSpec spec{b.glyph, {}, b.label, 30};
        spec.style = styleOf(b.look);
        // Copied out because the button list belongs to m_layout, which the next rebuild replaces
        // while the old button may still exist.
        const Action action = b.action;
        // A disabled button gets an empty function, so its press never reaches run.
        auto* button = new GhostButton(spec, b.enabled ? std::function<void()>([this, action] { run(action); })
                                                       : std::function<void()>(),
                                       row);
        button->setObjectName(objectNameOf(b.action));
        buttonRow->addWidget(button, 0, Qt::AlignVCenter);
    }
    if (stacked)
        buttonRow->addStretch(1);
    if (trailing)
        l->addWidget(trailing, 0, Qt::AlignVCenter);
    return row;
}

// Reads m_layout, so rebuild fills that first. The status and device-name rows are always there;
// the others appear only when the layout holds them.
QWidget* SyncPane::buildBody()
{
    const VembaColors& c = colorsOf(this);
    auto* body = new QWidget(this);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(settings::sectionLabel(QStringLiteral("Sync & account")));

    auto* status = rowWidget(m_layout.statusTitle, m_layout.statusText, m_layout.statusButtons, nullptr, body);
    status->setObjectName(QStringLiteral("statusRow"));
    col->addWidget(status);
    // Each row added here brings the hairline above it. The status row is added without this
    // helper, so no line comes between it and the section label.
    const auto add = [&](QWidget* row, const char* name) {
        row->setObjectName(QLatin1String(name));
        col->addWidget(new Hairline(body));
        col->addWidget(row);
    };
    if (m_layout.held)
        add(rowWidget(m_layout.held->title, m_layout.held->subtitle, m_layout.held->buttons, nullptr, body),
            "heldRow");

    // Styled anew at each build, since the field outlives its bodies and would otherwise keep the
    // colours of an earlier palette.
    styleInput(m_deviceField, c);
    m_deviceField->setMinimumHeight(30);
    auto* box = new FieldBox(m_deviceField, nullptr);
    // rebuild hid the field explicitly, and Qt keeps such a child hidden when its parent is shown,
    // so it has to be shown by hand.
    m_deviceField->show();
    add(rowWidget(m_layout.deviceName.title, m_layout.deviceName.subtitle, {}, box, body), "deviceNameRow");
    if (m_layout.devices)
        add(rowWidget(m_layout.devices->title, m_layout.devices->subtitle, m_layout.devices->buttons, nullptr, body),
            "devicesRow");
    if (m_layout.addDevice)
        add(rowWidget(m_layout.addDevice->title, m_layout.addDevice->subtitle, m_layout.addDevice->buttons, nullptr,
                      body),
            "addDeviceRow");
    if (m_layout.security)
        add(rowWidget(m_layout.security->title, m_layout.security->subtitle, m_layout.security->buttons, nullptr,
                      body),
            "securityRow");
    col->addStretch(1);
    return body;
}

// Every row button ends here. The coroutines it starts are not awaited, so run returns while a
// dialog or a sync is still going on.
void SyncPane::run(Action action)
{
    switch (action) {
    case Action::syncNow:
        syncNow();
        return;
    case Action::switchAccount:
        if (m_callbacks.onSwitchAccount)
            confirmThen(switchAccountConfirm(), m_callbacks.onSwitchAccount);
        return;
    case Action::signInAgain:
        if (m_callbacks.onSignInAgain)
            m_callbacks.onSignInAgain();
        return;
    case Action::disconnect:
        if (m_callbacks.onDisconnect)
            confirmThen(disconnectConfirm(), [disconnect = m_callbacks.onDisconnect] { disconnect(); });
        return;
    case Action::connect:
        openConnect();
        return;
    case Action::uploadHeld:
        confirmThen(uploadHeldConfirm(m_desk.heldCount(), m_desk.email()), [this] { m_desk.acceptMergeOffer(); });
        return;
    case Action::keepHeld:
        m_desk.dismissMergeOffer();
        // Dismissing asks no question, so it does not pass through confirmThen and its rebuild.
        rebuild();
        return;
    case Action::deleteHeld:
        confirmThen(deleteHeldConfirm(m_desk.heldCount()), [this] { m_desk.deleteMergeOffer(); });
        return;
    case Action::manageDevices:
        openDevices();
        return;
    case Action::showQr:
        showSelfHostQr();
        return;
    case Action::openSecurity:
        openSecurity();
        return;
    }
}

QCoro::Task<> SyncPane::syncNow()
{
    QPointer<SyncPane> self(this);
    // Set before the rebuild so that the layout is made for a running sync. A caught failure falls
    // through to the lines that clear it, so a failed run does not leave the pane in the syncing
    // state.
    m_syncing = true;
    rebuild();
    try {
        co_await m_desk.syncNow();
    }
    catch (const std::exception& e) {
        // Told nowhere in the pane: the sync state and the log carry it.
        qWarning("sync now failed: %s", e.what());
    }
    if (!self)
        co_return;
    m_syncing = false;
    rebuild();
}

// Text and action are taken by value: they live in the coroutine while the dialog is open. The
// pane is checked after the answer and again after the action, which may itself take the pane
// away. A "no" leaves everything as it was, without a rebuild.
QCoro::Task<> SyncPane::confirmThen(Confirm text, std::function<void()> action)
{
    QPointer<SyncPane> self(this);
    auto asking = confirm(std::move(text));
    const bool yes = co_await std::move(asking);
    if (!self || !yes)
        co_return;
    action();
    if (self)
        rebuild();
}

// The returned task can be dropped, since a QCoro task starts at the call and runs on without its
// handle.
void SyncPane::connectToServer(const QString& address)
{
    openConnect(address);
}

QCoro::Task<> SyncPane::openConnect(std::optional<QString> serverAddress)
{
    QPointer<SyncPane> self(this);
    ConnectCallbacks cb;
    cb.onHosted = m_callbacks.onConnect;
    // The returned text is an error message, and nullopt means the connection was made. The dialog
    // can outlast the pane, so self is checked on entry and again after the wait.
    cb.onSelfHost = [this, self](QString url, QString pass,
                                 std::optional<QString> secret) -> QCoro::Task<std::optional<QString>> {
        if (!self)
            co_return QStringLiteral("Settings were closed.");
        try {
            co_await m_desk.connectSelfHost(std::move(url), std::move(pass), std::move(secret));
        }
        catch (const VembaError& e) {
            co_return e.message();
        }
        catch (const std::exception& e) {
            co_return QString::fromUtf8(e.what());
        }
        if (self)
            rebuild();
        co_return std::nullopt;
    };
    // A dialog already open took the address: what follows its close is its own call's.
    const bool shown = co_await showConnectDialog(this, m_desk.network(), std::move(cb), std::move(serverAddress));
    if (!self || !shown || !m_callbacks.onConnected)
        co_return;
    co_await m_callbacks.onConnected();
}

// Does nothing without a page stack to push to or a server address, which the setup needs.
void SyncPane::openDevices()
{
    if (!m_host.push || !m_desk.baseUrl())
        return;
    // The page's callbacks capture the desk, not the pane, so they do not depend on the pane still
    // being there.
    AccountDesk* desk = &m_desk;
    // The devices and the relay are those of the server this device syncs with, reached
    // with that server's token, whether it is the hosted service or the user's own.
    const AccessTokenSource token = [desk]() -> QCoro::Task<std::optional<QString>> { co_return desk->accessToken(); };
    DevicesSetup setup;
    setup.nam = &m_desk.network();
    setup.serverBase = *m_desk.baseUrl();
    setup.deviceId = [desk] { return desk->deviceId(); };
    setup.accessToken = token;
    setup.hostname = DeviceDirectory::registrationLabel(m_desk.deviceName());
    setup.onRename = m_callbacks.onRenameDevice;
    setup.listedLabel = m_desk.listedDeviceName();
    setup.onListed = [desk](QString label) { desk->deviceListed(label); };
    setup.now = [desk] { return desk->nowSecs(); };
    std::optional<AddDeviceSetup> add;
    // Without a master key the optional stays empty and the page opens with no setup for adding a
    // device.
    if (const auto key = m_desk.masterKey()) {
        AddDeviceSetup a;
        a.nam = setup.nam;
        a.serverBase = setup.serverBase;
        a.deviceId = setup.deviceId;
        a.accessToken = token;
        a.masterKey = *key;
        a.accountId = m_desk.userId();
        add = a;
    }
    // Made under the pane so it takes the window's palette; the page stack takes it over.
    auto* page = new DevicesScreen(setup, add, m_host, this);
    QPointer<SyncPane> self(this);
    m_host.push(page, [self] {
        if (self)
            self->rebuild();
    });
}

// The page is opened only with a master key at hand. An operation that does not apply is left as
// an empty function.
void SyncPane::openSecurity()
{
    const auto key = m_desk.masterKey();
    if (!key || !m_host.push)
        return;
    AccountDesk* desk = &m_desk;
    SecurityOps ops;
    ops.masterKey = *key;
    ops.email = m_desk.email().value_or(QString());
    // A self-hosted server admits devices by a token made from the passphrase; a new
    // passphrase would lock every new device out, so it is changed on the server's side.
    if (!m_desk.selfHost())
        ops.changePassphrase = [desk](QString p) { return desk->changePassphrase(std::move(p)); };
    ops.checkPassphrase = [desk](QString p) { return desk->checkPassphrase(std::move(p)); };
    // Changing the email, signing out everywhere and deleting the account are offered only while
    // there is an account session.
    if (m_desk.accountSession()) {
        ops.changeEmail = [desk](QString e) { return desk->changeEmail(std::move(e)); };
        ops.signOutEverywhere = [desk] { return desk->signOutEverywhere(); };
        ops.deleteAccount = [desk] { return desk->deleteAccount(); };
    }
    if (m_callbacks.onDisconnect)
        ops.onDisconnect = [disconnect = m_callbacks.onDisconnect] { disconnect(); };
    QPointer<SyncPane> self(this);
    m_host.push(new SecurityScreen(ops, m_host, this), [self] {
        if (self)
            self->rebuild();
    });
}

void SyncPane::showSelfHostQr()
{
    const auto panel = qrPanel(m_desk.baseUrl());
    if (!panel)
        return;
    auto* card = new QrCard(*panel, colorsOf(this));
    // The card has a fixed width but no height yet; its layout settles that here, before the sheet
    // takes the card.
    card->adjustSize();
    QPointer<ModalSheet> sheet = new ModalSheet(this, card, 0x99000000);
    // The press may come after the sheet has gone, so it is held by a QPointer and not captured as
    // a bare pointer.
    card->done->setOnPressed([sheet] {
        if (sheet)
            sheet->finish(true);
    });
}

} // namespace vemba

namespace vemba::settings {

// The host is copied into pages and callbacks that may outlast the window, so each function holds
// the view through a QPointer and does nothing, or only tidies up, once it is gone.
PageHost settingsPageHost(SettingsView& view)
{
    QPointer<SettingsView> at(&view);
    PageHost host;
    // Takes over the page in either case: with the view gone the page is deleted and onClosed is
    // not run. The view is also the context of the connection, so a page destroyed after the view
    // reports nothing.
    host.push = [at](QWidget* page, std::function<void()> onClosed) {
        if (!at) {
            page->deleteLater();
            return;
        }
        // The window's stack removes and deletes a page; its going is the page's close.
        if (onClosed)
            QObject::connect(page, &QObject::destroyed, at.data(), [onClosed = std::move(onClosed)] { onClosed(); });
        at->pushPage(page);
    };
    host.close = [at](QWidget* page) {
        if (!at)
            return;
        // Pages pushed over this one go with it.
        auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget());
        // With settings, devices and add-device stacked, closing devices pops add-device, then
        // devices, and stops as the page is no longer found. The page at index 0 is never popped,
        // and a refused pop ends the loop. A page outside a stack is left alone.
        while (stack && stack->indexOf(page) > 0 && at->popPage()) {
        }
    };
    host.snack = [at](const QString& text, int ms) {
        // The window's own message bar, made on first use: what a page says as it closes
        // stays readable over the pane it returns to.
        if (!at || !at->services().scheduler)
            return;
        // Only direct children are searched, so a bar inside some page is not picked up. The bar
        // belongs to the view and outlives the page that spoke.
        SnackBar* bar = at->findChild<SnackBar*>(QString(), Qt::FindDirectChildrenOnly);
        if (!bar)
            bar = new SnackBar(*at->services().scheduler, at.data());
        bar->show(text, ms);
    };
    // Captures a copy of host.close, because the local host is gone by the time a kit page closes.
    // So close has to be set before this function is made.
    host.kitPage = [at, close = host.close](const QString& kitText) -> QWidget* {
        PlatformBridge* platform = at ? at->services().platform : nullptr;
        Scheduler* scheduler = at ? at->services().scheduler : nullptr;
        // The kit is the vault key: marked so that no clipboard history keeps it.
        auto copy = [platform](const QString& text) {
            if (platform)
                platform->writeSensitiveTextToClipboard(text);
        };
        auto* page = new RecoveryKitScreen(kitText, false, KitPageServices::desktop(std::move(copy), scheduler));
        // The page is its own context, so the connection ends with it. It is returned without
        // being pushed; closing it works once the caller has put it on the stack.
        QObject::connect(page, &RecoveryKitScreen::closed, page, [page, close] { close(page); });
        return page;
    };
    return host;
}

SyncAccountPane::SyncAccountPane(SettingsView& view) : SettingsPane(view), m_account(view.repo()) {}

// Left to Qt, the pane would be deleted by the base class destructor, which runs after the members
// are destroyed. Its own destructor would then unlisten from an adapter that no longer exists.
SyncAccountPane::~SyncAccountPane()
{
    // The pane listens to the adapter: it goes first, while the adapter is still there.
    delete m_pane;
}

// The callbacks are copied from the view's parameters now, so a later change there does not reach
// this pane. Those not set stay empty, and the pane checks for that.
void SyncAccountPane::build(QVBoxLayout* column)
{
    const SettingsParams& p = view().params();
    SyncPaneCallbacks callbacks;
    callbacks.onConnect = p.onConnect;
    callbacks.onDisconnect = p.onDisconnect;
    callbacks.onSwitchAccount = p.onSwitchAccount;
    callbacks.onSignInAgain = p.onSignInAgain;
    callbacks.onConnected = p.onConnected;
    callbacks.onRenameDevice = p.onRenameDevice;
    m_pane = new SyncPane(m_account, callbacks, settingsPageHost(view()), this);
    column->addWidget(m_pane);
}

} // namespace vemba::settings

