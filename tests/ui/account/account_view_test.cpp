// The pane and the account screens drawn off screen, on a controller held in plain fields:
// which rows and buttons show in each state, what a click does, and the dialogs' answers.
#include "theme/vemba_theme.h"
#include "ui/account/add_device_screen.h"
#include "ui/account/connect_dialog.h"
#include "ui/account/devices_screen.h"
#include "ui/account/security_screen.h"
#include "ui/account/tools/demo_account_desk.h"
#include "ui/settings/sync_pane.h"
#include "ui/widgets/marked_line.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/passphrase_field.h"
#include "ui/widgets/qr_code_view.h"
#include "ui/widgets/text_block.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace vemba;

namespace {

// Widgets need the widgets application object, made by the shared test main.
const bool kWidgetsApp = (qputenv("VEMBA_TEST_APP", "widgets"), true);

// The shared ground of these tests. Plain fields of the desk stand for the account, screens are
// mounted in one window, and the page host's lambdas write what a screen asks of it into lists. A
// test sets fields, calls desk.changed() if a pane is already up, lets events run, then looks
// widgets up by object name and compares the lists.
class Screens : public ::testing::Test {
  protected:
    // The theme goes on the window before a screen is mounted in it, and the layout must exist by
    // then too, since mount() adds to window.layout() without a null check.
    void SetUp() override
    {
        VembaTheme::install(&window, VembaColors::dark);
        new QVBoxLayout(&window);
        window.resize(780, 600);
        // Records the page without showing it, so the screen that pushed it stays in the window
        // and can be pressed again. The page's onClosed lands at the same index in closers, and a
        // test plays Back by calling it.
        host.push = [this](QWidget* page, std::function<void()> onClosed) {
            pushed << page;
            closers << std::move(onClosed);
        };
        // Closing is noted, not carried out: the screen stays alive and mounted, so a test can go
        // on driving it after its Cancel.
        host.close = [this](QWidget* page) { closed << page; };
        // Text and duration are joined into one entry, so a single comparison checks both, as in
        // "Pairing canceled. Nothing was shared. (4000 ms)".
        host.snack = [this](const QString& text, int ms) { snacks << QStringLiteral("%1 (%2 ms)").arg(text).arg(ms); };
        // Keeps the kit's text for the test to read and hands back an empty widget in place of a
        // real kit page.
        host.kitPage = [this](const QString& kit) {
            kits << kit;
            return new QWidget;
        };
    }
    // Pushed pages were only recorded, so nothing else here frees them. Doing it in TearDown
    // deletes them while the desk, the window and the host still exist, because members are
    // destroyed later.
    void TearDown() override { qDeleteAll(pushed); }

    // Adding to the layout makes the window the owner of the widget. Showing the window and
    // running events gives the widget real geometry, which the clicks, focus checks and size
    // comparisons rely on. A second mount in one test shares the same column.
    template <typename W> W* mount(W* w)
    {
        window.layout()->addWidget(w);
        window.show();
        QApplication::processEvents();
        return w;
    }
    // A hosted account's security operations: the passphrase, the kit and the deletion.
    SecurityOps hostedOps()
    {
        // Must come first: the key and the mail are dereferenced just below.
        DemoAccountDesk::connectHosted(desk);
        SecurityOps ops;
        ops.masterKey = *desk.key;
        ops.email = *desk.mail;
        // The operations go through the desk, so desk.calls shows what a page ran and
        // desk.failNext makes its next operation fail.
        ops.changePassphrase = [this](QString p) { return desk.changePassphrase(p); };
        ops.checkPassphrase = [this](QString p) { return desk.checkPassphrase(p); };
        ops.deleteAccount = [this] { return desk.deleteAccount(); };
        return ops;
    }
    // The Security page of a hosted account with the kit's passphrase form open.
    SecurityScreen* kitFormScreen()
    {
        auto* screen = mount(new SecurityScreen(hostedOps(), host));
        // QApplication::focusWidget() reports a widget of the active window, and the tests using
        // this helper compare against it.
        QApplication::setActiveWindow(&window);
        // Opens the form by the row a user would click. The same row closes it again, so a further
        // click toggles the form shut.
        QTest::mouseClick(screen->findChild<DrillRow*>(QStringLiteral("rowKit")), Qt::LeftButton);
        QApplication::processEvents();
        return screen;
    }
    // The Security page of a hosted account, with only the passphrase change wired.
    SecurityScreen* passphraseScreen()
    {
        SecurityOps ops;
        // Unlike hostedOps(), this does not connect the desk. The caller has to run
        // connectHosted() first, or the key and mail dereferenced here are empty.
        ops.masterKey = *desk.key;
        ops.email = *desk.mail;
        ops.changePassphrase = [this](QString p) { return desk.changePassphrase(p); };
        return mount(new SecurityScreen(ops, host));
    }
    // Builds the pane from the desk as it stands now, so a state set before this call needs no
    // desk.changed(). The default callbacks do nothing but are present, which keeps the pane's
    // buttons enabled.
    SyncPane* pane(const SyncPaneCallbacks& callbacks = shell())
    {
        auto* p = mount(new SyncPane(desk, callbacks, host));
        // Replaces the pane's question dialog: the title is recorded and the reply comes at once
        // from the answer field. The field is read when the question is asked, so a test can flip
        // it between two presses.
        p->confirm = [this](syncpane::Confirm c) -> QCoro::Task<bool> {
            asked << c.title;
            co_return answer;
        };
        return p;
    }
    // The second callback is what Disconnect runs and the third what Switch account runs. Harmless
    // bodies are given rather than empties because the pane treats an empty callback as a missing
    // feature and disables or drops the button.
    static SyncPaneCallbacks shell()
    {
        return SyncPaneCallbacks{[] {}, []() -> QCoro::Task<> { co_return; }, [] {}, {}, {}};
    }
    // The shown one: a rebuilt pane's old rows are hidden until they are deleted.
    template <typename T = GhostButton> T* named(const QString& name)
    {
        // Null means absent or hidden, which is what the EXPECT_FALSE checks rest on. The type has
        // to fit as well as the name: rows are not GhostButtons, so they are asked for as QWidget.
        for (T* w : window.findChildren<T*>(name))
            if (w->isVisibleTo(&window))
                return w;
        return nullptr;
    }
    QStringList texts(const QString& name)
    {
        QStringList out;
        // Collects visible labels only, so a hidden leftover of a rebuild does not add a second
        // entry. A ClampedText is asked for its full text, which keeps the comparison apart from
        // what the label currently displays.
        for (QLabel* l : window.findChildren<QLabel*>(name))
            if (l->isVisibleTo(&window))
                out << (dynamic_cast<ClampedText*>(l) ? static_cast<ClampedText*>(l)->fullText() : l->text());
        return out;
    }
    // Fails with the button's label if it is disabled, where a bare click would just do nothing.
    // The events run afterwards let the screen rebuild, so look buttons up again with named()
    // instead of keeping a pointer. A failed ASSERT leaves this helper only, and the test carries
    // on.
    void press(GhostButton* b)
    {
        ASSERT_TRUE(b);
        ASSERT_TRUE(b->isActionable()) << b->spec().label.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
        QApplication::processEvents();
    }

    // Declared first, so that it outlives the pane listening to it.
    DemoAccountDesk desk;
    QWidget window;
    PageHost host;
    // Owned by the fixture and deleted in TearDown. Index n here belongs to index n in closers.
    QList<QWidget*> pushed;
    QList<std::function<void()>> closers;
    QList<QWidget*> closed;
    QStringList snacks;
    QStringList kits;
    // Titles of the questions the pane asked, including those answered with no. Dialogs opened by
    // other screens do not come through here.
    QStringList asked;
    // The reply to the pane's next questions. True unless a test wants Cancel.
    bool answer = true;
};

} // namespace

// One pane is taken through not connected, own server and hosted without being rebuilt by the
// test, so the checks cover its following of the desk as well as its first drawing.
TEST_F(Screens, PaneFollowsTheControllerThroughItsStates)
{
    SyncPane* p = pane();
    EXPECT_TRUE(named(QStringLiteral("connect")));
    EXPECT_FALSE(named(QStringLiteral("disconnect")));
    EXPECT_FALSE(named<QWidget>(QStringLiteral("securityRow")));

    DemoAccountDesk::connectOwn(desk, QStringLiteral("http://10.0.0.5:8787"));
    // The desk's fields are plain values, so writing them tells nobody. The pane follows on this
    // signal, and the events after it let the new rows appear.
    desk.changed();
    QApplication::processEvents();
    EXPECT_FALSE(named(QStringLiteral("switchAccount"))) << "a self-hosted device has no account to switch";
    EXPECT_TRUE(named(QStringLiteral("showQr")));
    EXPECT_TRUE(texts(QStringLiteral("rowSubtitle")).first().startsWith(QStringLiteral("10.0.0.5:8787 · ")));

    DemoAccountDesk::connectHosted(desk);
    // Twelve items held back on this device bring up the row with the keep, delete and upload
    // buttons. The number comes back in the delete question below.
    desk.held = 12;
    desk.changed();
    QApplication::processEvents();
    EXPECT_TRUE(named(QStringLiteral("switchAccount")));
    EXPECT_FALSE(named(QStringLiteral("showQr")));
    // Keeping the items dismisses the offer but not the items: the keep button goes, while the row
    // stays under its new title with delete and upload still on it.
    press(named(QStringLiteral("keepHeld")));
    EXPECT_EQ(desk.calls, QStringList{QStringLiteral("dismissMergeOffer")});
    EXPECT_FALSE(named(QStringLiteral("keepHeld")));
    EXPECT_TRUE(texts(QStringLiteral("rowTitle")).contains(QStringLiteral("Tucked-away items")));

    // With Cancel as the answer the question must still have been asked, with the count taken from
    // desk.held, and the count must stay 12.
    answer = false;
    press(named(QStringLiteral("deleteHeld")));
    EXPECT_EQ(asked, QStringList{QStringLiteral("Delete 12 items from this device?")});
    EXPECT_EQ(desk.held, 12) << "Cancel deletes nothing";
    answer = true;
    // Accepting the offer empties the held items, so this time the whole row disappears and not
    // just one button.
    press(named(QStringLiteral("uploadHeld")));
    EXPECT_EQ(desk.calls.last(), QStringLiteral("acceptMergeOffer"));
    EXPECT_FALSE(named<QWidget>(QStringLiteral("heldRow")));
    (void)p;
}

TEST_F(Screens, DisconnectAndSwitchAskFirst)
{
    DemoAccountDesk::connectHosted(desk);
    QStringList shellCalls;
    // The callbacks note their names, so the test can tell a question that was asked from an
    // action that was run.
    SyncPaneCallbacks cb{[] {},
                         [&]() -> QCoro::Task<> {
                             shellCalls << QStringLiteral("disconnect");
                             co_return;
                         },
                         [&] { shellCalls << QStringLiteral("switch"); }, {}, {}};
    pane(cb);
    // The first press is refused and must not reach the shell. The same button then works on the
    // second press, so a refusal leaves it usable.
    answer = false;
    press(named(QStringLiteral("disconnect")));
    EXPECT_TRUE(shellCalls.isEmpty());
    answer = true;
    press(named(QStringLiteral("disconnect")));
    press(named(QStringLiteral("switchAccount")));
    // Three questions but two actions: the refused Disconnect appears in asked and has no
    // counterpart in shellCalls.
    EXPECT_EQ(asked, (QStringList{"Disconnect this computer?", "Disconnect this computer?", "Switch account?"}));
    EXPECT_EQ(shellCalls, (QStringList{"disconnect", "switch"}));
}

TEST_F(Screens, InTheGalleryConnectAndDisconnectAreDisabledAndSwitchIsAbsent)
{
    // With all callbacks empty, Connect and Disconnect are still drawn but not actionable, while
    // Switch account is left out. That is why the first two are checked through isActionable() and
    // the last through a null lookup.
    pane(SyncPaneCallbacks{});
    EXPECT_FALSE(named(QStringLiteral("connect"))->isActionable());
    DemoAccountDesk::connectHosted(desk);
    desk.changed();
    QApplication::processEvents();
    EXPECT_FALSE(named(QStringLiteral("disconnect"))->isActionable());
    EXPECT_FALSE(named(QStringLiteral("switchAccount")));
}

TEST_F(Screens, DeviceNameIsSavedTrimmedOnEnterAndOnLeavingTheField)
{
    desk.name = QStringLiteral("host");
    pane();
    QLineEdit* field = window.findChild<QLineEdit*>(QStringLiteral("deviceName"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), QStringLiteral("host"));
    // The field needs the focus here so that clearFocus() further down really takes it away and
    // sends the focus-out event that saves the name.
    field->setFocus();
    field->setText(QStringLiteral("  studio  "));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(desk.name, QStringLiteral("studio"));
    // No Enter this time: losing the focus alone has to save, and it trims in the same way, from "
    // attic" to "attic".
    field->setText(QStringLiteral(" attic"));
    field->clearFocus();
    QApplication::processEvents();
    EXPECT_EQ(desk.name, QStringLiteral("attic"));
}

TEST_F(Screens, ANameSetOnTheDevicesPageShowsInTheFieldUnlessOneIsBeingTyped)
{
    DemoAccountDesk::connectOwn(desk, QStringLiteral("https://vault.home.arpa"));
    desk.name = QStringLiteral("host");
    // The same field is used through both rounds, so the second case starts from "studio", the
    // name the first one left behind.
    QLineEdit* field = pane()->deviceField();
    ASSERT_EQ(field->text(), QStringLiteral("host"));
    struct Case {
        QString typed;   // in the field, not yet saved; empty: nothing typed
        QString renamed; // the name given on the devices page
        QString shown;   // the field after coming back from there
    };
    const QList<Case> cases = {
        {QString(), QStringLiteral("studio"), QStringLiteral("studio")},
        {QStringLiteral("typing this"), QStringLiteral("attic"), QStringLiteral("typing this")},
    };
    for (const Case& c : cases) {
        // Adds one page and one closer per round. The page is never shown, so the pane and its
        // field stay in the window.
        press(named(QStringLiteral("manageDevices")));
        if (!c.typed.isEmpty())
            field->setText(c.typed);
        // The devices page's rename sets the name here too; then Back.
        desk.name = c.renamed;
        // Plays Back for the page pushed in this round. The name was written without
        // desk.changed(), so this callback alone has to bring the field up to date, and it must
        // leave unsaved text alone.
        closers.last()();
        QApplication::processEvents();
        EXPECT_EQ(field->text(), c.shown) << c.renamed.toStdString();
    }
}

// Walks the dialog from the choice through its checks, one failed connect and one that works. The
// form keeps its contents after the failure, so the second attempt is just another press of the
// same button.
TEST_F(Screens, ConnectDialogOwnServerRoundTrip)
{
    bool connectedRan = false;
    SyncPaneCallbacks cb = shell();
    cb.onConnected = [&]() -> QCoro::Task<> {
        connectedRan = true;
        co_return;
    };
    pane(cb);
    press(named(QStringLiteral("connect")));
    auto* dialog = window.findChild<ConnectDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->page(), 0);
    EXPECT_TRUE(dialog->hostedChosen());
    // False picks the own server. Without it Next would take the default choice, the hosted
    // service, and not lead to the address form.
    dialog->choose(false);
    press(named(QStringLiteral("nextButton")));
    EXPECT_EQ(dialog->page(), 1);

    press(named(QStringLiteral("testButton")));
    EXPECT_EQ(dialog->health(), connectform::Health::bad) << "no address: nothing is sent";
    press(named(QStringLiteral("connectButton")));
    EXPECT_EQ(dialog->error(), QStringLiteral("Enter your server address."));

    dialog->addressField()->setText(QStringLiteral("http://192.168.1.20:8787"));
    EXPECT_FALSE(dialog->shownWarning().isEmpty()) << "plain http to another host";
    dialog->addressField()->setText(QStringLiteral("192.168.1.20:8787"));
    EXPECT_TRUE(dialog->shownWarning().isEmpty());

    dialog->passphraseField()->setText(QStringLiteral("pw"));
    // The secret is typed while the advanced part is open and then hidden with it. The text stays
    // in the field, yet a hidden secret must not be sent, which the final "-" proves.
    dialog->toggleAdvanced();
    dialog->secretField()->setText(QStringLiteral("s3"));
    dialog->toggleAdvanced(); // hidden again: not passed
    // Applies to one operation, so the press after this one succeeds. The leading "Bad state: " is
    // cut off before the text reaches the error line.
    desk.failNext = QStringLiteral("Bad state: Wrong enrollment secret for this server.");
    press(named(QStringLiteral("connectButton")));
    EXPECT_EQ(dialog->error(), QStringLiteral("Wrong enrollment secret for this server."));
    EXPECT_TRUE(named(QStringLiteral("connectButton"))->isActionable()) << "Connect is enabled again";
    EXPECT_FALSE(connectedRan);

    press(named(QStringLiteral("connectButton")));
    // The log line holds address, passphrase and secret in that order, with "-" where no secret
    // was passed.
    EXPECT_EQ(desk.calls.last(), QStringLiteral("connectSelfHost https://192.168.1.20:8787 pw -"));
    QApplication::processEvents();
    // Passes whether the dialog is already deleted or merely hidden, since a closed widget may be
    // destroyed a little later.
    EXPECT_FALSE(window.findChild<ConnectDialog*>() && window.findChild<ConnectDialog*>()->isVisibleTo(&window));
    EXPECT_TRUE(connectedRan);
    EXPECT_TRUE(named(QStringLiteral("showQr"))) << "the pane shows the own server";
}

TEST_F(Screens, EnterInEachFieldOfTheOwnServerFormConnectsWithItsChecks)
{
    pane(shell());
    press(named(QStringLiteral("connect")));
    auto* dialog = window.findChild<ConnectDialog*>();
    ASSERT_TRUE(dialog);
    dialog->choose(false);
    press(named(QStringLiteral("nextButton")));
    // Left open in this test, so the secret counts and is part of the last call. Compare the round
    // trip above, where it is hidden again.
    dialog->toggleAdvanced();
    // A valid address gets the form past its first check, so the error expected in the loop can
    // come from the empty passphrase alone.
    dialog->addressField()->setText(QStringLiteral("192.168.1.20:8787"));
    // No passphrase yet: Enter in any field is caught by the form's own check.
    for (QLineEdit* field : {dialog->addressField(), dialog->passphraseField(), dialog->secretField()}) {
        desk.calls.clear();
        // Leaving the form and coming back drops the previous round's error. Otherwise the message
        // from one field's Enter would still be there and make the next field pass without doing
        // anything.
        dialog->back();
        dialog->next(); // clears the error line
        ASSERT_FALSE(dialog->error().has_value()) << field->objectName().toStdString();
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(dialog->error(), QStringLiteral("Enter your passphrase.")) << field->objectName().toStdString();
        EXPECT_TRUE(desk.calls.isEmpty()) << field->objectName().toStdString();
    }
    dialog->passphraseField()->setText(QStringLiteral("pw"));
    dialog->secretField()->setText(QStringLiteral("s3"));
    // Key_Enter is the keypad key, Key_Return the main one. Both have to submit the form.
    QTest::keyClick(dialog->secretField(), Qt::Key_Enter);
    ASSERT_FALSE(desk.calls.isEmpty());
    EXPECT_EQ(desk.calls.last(), QStringLiteral("connectSelfHost https://192.168.1.20:8787 pw s3"));
}

// The after-connect step runs whenever the dialog ends, also without a connection. The counters
// add up over two openings: Cancel brings connectedRan to 1, and the hosted choice brings it to 2
// and hosted to 1.
TEST_F(Screens, CancellingTheConnectDialogStillRunsTheAfterConnectStep)
{
    int connectedRan = 0;
    int hosted = 0;
    SyncPaneCallbacks cb = shell();
    cb.onConnect = [&] { ++hosted; };
    cb.onConnected = [&]() -> QCoro::Task<> {
        ++connectedRan;
        co_return;
    };
    pane(cb);
    press(named(QStringLiteral("connect")));
    press(named(QStringLiteral("cancelButton")));
    QApplication::processEvents();
    EXPECT_EQ(connectedRan, 1);
    EXPECT_EQ(hosted, 0);
    press(named(QStringLiteral("connect")));
    press(named(QStringLiteral("nextButton"))); // Vemba Cloud is the default choice
    QApplication::processEvents();
    EXPECT_EQ(hosted, 1);
    EXPECT_EQ(connectedRan, 2);
}

TEST_F(Screens, AnAddressFromALinkIsShownFromItsStartAndWholeUnderTheField)
{
    // A long address whose tail reads like another server's.
    const QString address = QStringLiteral("https://sync.unknown-party.example/") + QString(70, QLatin1Char('x')) +
                            QStringLiteral("/vault.my-own-home.example");
    // Goes straight to the address form, past the choice of server, because a link already names
    // an own server.
    pane()->connectToServer(address);
    QApplication::processEvents();
    auto* dialog = window.findChild<ConnectDialog*>();
    ASSERT_TRUE(dialog);
    ASSERT_EQ(dialog->page(), 1);
    EXPECT_EQ(dialog->addressField()->text(), address);
    // A line edit scrolls to keep its cursor in view, and setText() leaves the cursor at the end.
    // Without moving it to 0 the field would show the tail of the address, which names a different
    // host.
    EXPECT_EQ(dialog->addressField()->cursorPosition(), 0) << "the field shows the start, where the host is";
    auto* whole = window.findChild<TextBlock*>(QStringLiteral("linkAddress"));
    ASSERT_TRUE(whole);
    ASSERT_TRUE(whole->isVisibleTo(&window));
    EXPECT_EQ(whole->text(), QStringLiteral("Address from the link: ") + address);
    // Wrapped to the dialog's width, every line of it fits in the block.
    EXPECT_LE(whole->heightForWidth(whole->width()), whole->height());
    // The height check is not enough by itself: a block wider than the dialog would need fewer
    // lines, pass it, and still run out of view.
    EXPECT_LE(whole->width(), dialog->width());

    // Another address typed: the link's line has nothing more to say.
    dialog->addressField()->setText(QStringLiteral("192.168.1.20:8787"));
    EXPECT_FALSE(whole->isVisibleTo(&window));
}

TEST_F(Screens, SelfHostedQrPanelWarnsOfPlainHttp)
{
    DemoAccountDesk::connectOwn(desk, QStringLiteral("http://192.168.1.20:8787"));
    pane();
    press(named(QStringLiteral("showQr")));
    auto* qr = window.findChild<QrCodeView*>(QStringLiteral("selfHostQr"));
    ASSERT_TRUE(qr);
    // The address is percent-encoded as a whole, with ":" as %3A and "/" as %2F, so it stays one
    // value of the url parameter.
    EXPECT_EQ(qr->text(), QStringLiteral("vemba://selfhost?url=http%3A%2F%2F192.168.1.20%3A8787"));
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("qrWarning")));
    // A computer has no camera: the panel says what one does, as the add-device page does.
    EXPECT_EQ(texts(QStringLiteral("scanHint")),
              QStringList{QStringLiteral("On a phone: scan this in the Vemba app (Add this device → Use your own server "
                                         "→ Scan QR), then enter the same passphrase.")});
    EXPECT_EQ(texts(QStringLiteral("computerHint")).size(), 1);
    EXPECT_EQ(texts(QStringLiteral("serverAddress")), QStringList{QStringLiteral("http://192.168.1.20:8787")});
    press(named(QStringLiteral("copyAddress")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("http://192.168.1.20:8787"));
}

TEST_F(Screens, PaneOpensDevicesAndSecurityOnTheConnectedServer)
{
    DemoAccountDesk::connectOwn(desk, QStringLiteral("https://vault.home.arpa"));
    pane();
    press(named(QStringLiteral("manageDevices")));
    // Works with the devices page already pushed because the host only records pages: the pane is
    // still the one on screen. The pages then sit in pushed in the order of the presses.
    press(named(QStringLiteral("openSecurity")));
    ASSERT_EQ(pushed.size(), 2);
    auto* devices = qobject_cast<DevicesScreen*>(pushed[0]);
    ASSERT_TRUE(devices);
    // This page was never mounted in the window, so named() could not find its rows. They are
    // looked up under the page itself.
    auto* security = qobject_cast<SecurityScreen*>(pushed[1]);
    ASSERT_TRUE(security);
    // Self-hosted: the kit and nothing of an account; the passphrase belongs to the server.
    EXPECT_TRUE(security->findChild<QWidget*>(QStringLiteral("rowKit")));
    EXPECT_FALSE(security->findChild<QWidget*>(QStringLiteral("rowPassphrase")));
    EXPECT_FALSE(security->findChild<QWidget*>(QStringLiteral("rowEmail")));
    EXPECT_FALSE(security->findChild<QWidget*>(QStringLiteral("rowSignOut")));
    EXPECT_FALSE(security->findChild<QWidget*>(QStringLiteral("rowDelete")));
}

// Drives the page's flow through preview states, with no server or pairing behind it. The
// arguments are the phase, the QR text, the typed code if there is one, the match code, and last
// the error text.
TEST_F(Screens, AddDeviceScreenPhases)
{
    auto* screen = mount(new AddDeviceScreen(AddDeviceSetup{}, host));
    AddDeviceFlow& flow = screen->flow();
    const QString qr = QStringLiteral("vemba-pair:v1:abc:def");
    flow.showPreview(AddDevicePhase::waiting, qr, std::nullopt, QString());
    QApplication::processEvents();
    EXPECT_TRUE(screen->findChild<QrCodeView*>(QStringLiteral("pairingQr")));
    EXPECT_FALSE(screen->findChild<QLabel*>(QStringLiteral("typedCode"))) << "QR only without an account";

    // The same phase again, now with a typed code: the page has to add the label on a redraw, not
    // just when it is first built.
    flow.showPreview(AddDevicePhase::waiting, qr, QStringLiteral("7KQ2-M9XD-4RTA-HB6C-W3PZ"), QString());
    QApplication::processEvents();
    auto* code = screen->findChild<QLabel*>(QStringLiteral("typedCode"));
    ASSERT_TRUE(code);
    EXPECT_EQ(code->text(), QStringLiteral("7KQ2-M9XD-4RTA-HB6C-W3PZ"));
    // A computer has no camera and no "Add this device": the QR is for a phone, and another
    // computer types the code where its onboarding asks for it.
    EXPECT_EQ(texts(QStringLiteral("scanHint")),
              QStringList{QStringLiteral("On a phone: open Vemba, choose Add this device, then Scan a QR.")});
    EXPECT_EQ(texts(QStringLiteral("computerHint")),
              QStringList{QStringLiteral("On another computer: open Vemba, sign in, choose Use another device, then "
                                         "type this code:")});

    flow.showPreview(AddDevicePhase::confirm, qr, std::nullopt, QStringLiteral("4821"));
    QApplication::processEvents();
    EXPECT_EQ(screen->findChild<QLabel*>(QStringLiteral("matchCode"))->text(), QStringLiteral("4821"));
    // The click is checked without running events, so closing and the snack must happen within it.
    // The recorded close leaves the page alive for the error state that follows.
    QTest::mouseClick(screen->findChild<GhostButton*>(QStringLiteral("cancelButton")), Qt::LeftButton);
    EXPECT_EQ(closed, QList<QWidget*>{screen});
    EXPECT_EQ(snacks, QStringList{QStringLiteral("Pairing canceled. Nothing was shared. (4000 ms)")});

    // An error phase without a text falls back to a general sentence, so the line is never left
    // blank.
    flow.showPreview(AddDevicePhase::error, qr, std::nullopt, QString(), std::nullopt);
    QApplication::processEvents();
    EXPECT_EQ(screen->findChild<QLabel*>(QStringLiteral("errorText"))->text(), QStringLiteral("Something went wrong."));
}

TEST_F(Screens, DevicesScreenRowsAndDialogs)
{
    AddDeviceSetup add;
    add.masterKey = QByteArray(32, 'k');
    auto* screen = mount(new DevicesScreen(DevicesSetup{}, add, host));
    EXPECT_TRUE(screen->findChild<GhostButton*>(QStringLiteral("addDeviceButton")));
    // The row of this device shows the running app's version and not the stored one: the entry
    // says 1.0.0, the row v1.4.0.
    screen->model().setAppVersion(QStringLiteral("1.4.0"));
    DeviceEntry mine{QStringLiteral("d1"), QStringLiteral("desk"), QStringLiteral("linux"), std::nullopt,
                     QStringLiteral("1.0.0"), true};
    DeviceEntry phone{QStringLiteral("d2"), QStringLiteral("phone"), QStringLiteral("ios"), std::nullopt,
                      QStringLiteral("1.3.9"), false};
    screen->model().showPreview({mine, phone});
    QApplication::processEvents();
    const auto rows = screen->findChildren<DrillRow*>(QStringLiteral("deviceRow"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->subtitle(), QStringLiteral("This device · linux · v1.4.0"));
    EXPECT_EQ(rows[0]->findChildren<GhostButton*>().size(), 1) << "no Remove on this device";
    // One button more than on this device's own row, which is the Remove.
    EXPECT_EQ(rows[1]->findChildren<GhostButton*>().size(), 2);

    // Without a key, nothing to hand over.
    auto* keyless = new DevicesScreen(DevicesSetup{}, std::nullopt, host);
    EXPECT_FALSE(keyless->findChild<GhostButton*>(QStringLiteral("addDeviceButton")));
    // It was neither mounted nor pushed, so neither the window nor TearDown would free it.
    delete keyless;

    // The rename dialog answers the field trimmed; Cancel answers nothing.
    std::optional<std::optional<QString>> got;
    // The dialog opens now, while its answer stays pending in the task until a key or button ends
    // it.
    auto ask = screen->askLabel(QStringLiteral("desk"));
    QApplication::processEvents();
    auto* field = window.findChild<QLineEdit*>(QStringLiteral("renameField"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), QStringLiteral("desk"));
    field->setText(QStringLiteral("  studio "));
    // A named lambda: a coroutine's captures live in the lambda object.
    const auto wait = [&]() -> QCoro::Task<> { got = co_await std::move(ask); };
    // Runs up to the co_await and waits there. The task is kept in a variable so that it lives
    // until the dialog is answered and got is written.
    auto waiting = wait();
    QTest::keyClick(field, Qt::Key_Return);
    QApplication::processEvents();
    // The outer optional says that the dialog has answered at all, the inner one tells a name from
    // Cancel.
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, QStringLiteral("studio"));
}

TEST_F(Screens, SecurityScreenRowsAndTheKitBehindThePassphrase)
{
    SecurityOps ops = hostedOps();
    ops.onDisconnect = [this] { desk.calls << QStringLiteral("disconnect"); };
    auto* screen = mount(new SecurityScreen(ops, host));
    EXPECT_TRUE(screen->findChild<QWidget*>(QStringLiteral("rowDelete")));
    EXPECT_FALSE(screen->findChild<QWidget*>(QStringLiteral("rowEmail")));

    // Opened through the model here; the tests built on kitFormScreen() cover the click on the
    // row.
    screen->model().toggleKitForm();
    QApplication::processEvents();
    screen->kitPassphraseField()->setText(QStringLiteral("the passphrase"));
    QTest::mouseClick(screen->findChild<GhostButton*>(QStringLiteral("showKitButton")), Qt::LeftButton);
    QApplication::processEvents();
    // The passphrase is checked once, and the kit comes only after that check has passed. On
    // success the field is emptied, so the passphrase does not linger on the page.
    EXPECT_EQ(desk.calls, QStringList{QStringLiteral("checkPassphrase")});
    ASSERT_EQ(kits.size(), 1);
    EXPECT_TRUE(kits[0].contains(QStringLiteral("ann@example.org")));
    EXPECT_TRUE(screen->kitPassphraseField()->text().isEmpty());

    // The delete dialog: enabled only for the typed account e-mail.
    std::optional<bool> yes;
    auto asking = screen->ask(SecurityQuestion::deleteAccount);
    const auto wait = [&]() -> QCoro::Task<> { yes = co_await std::move(asking); };
    auto waiting = wait();
    QApplication::processEvents();
    auto* typed = window.findChild<QLineEdit*>(QStringLiteral("deleteEmailField"));
    auto* confirm = window.findChild<GhostButton*>(QStringLiteral("deleteAccountConfirm"));
    ASSERT_TRUE(typed && confirm);
    EXPECT_FALSE(confirm->isActionable());
    typed->setText(QStringLiteral("ann@example"));
    EXPECT_FALSE(confirm->isActionable());
    typed->setText(QStringLiteral("  ANN@example.org "));
    EXPECT_TRUE(confirm->isActionable());
    QTest::mouseClick(confirm, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(yes, true);
}

TEST_F(Screens, AWrongPassphraseForTheKitLeavesTheKeyboardInTheField)
{
    SecurityScreen* screen = kitFormScreen();
    QLineEdit* field = screen->kitPassphraseField();
    ASSERT_TRUE(field->isVisible());
    QTest::mouseClick(field, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), field);

    desk.failNext = QStringLiteral("Wrong passphrase for this account.");
    // These keys go to the field directly, while those after the failure go to whatever holds the
    // focus. That difference is what shows where the user's typing would end up.
    QTest::keyClicks(field, QStringLiteral("not it"));
    QTest::keyClick(field, Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_EQ(screen->model().error(), QStringLiteral("Wrong passphrase for this account."));
    EXPECT_EQ(QApplication::focusWidget(), field) << "typing again goes into the field";

    // Typed again, Enter tries again: it does not press Back.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("!"));
    // A failure keeps the typed text: "not it" loses its last letter to Backspace and gains "!".
    // Had the focus moved in the redraw, the keys would have gone elsewhere.
    EXPECT_EQ(field->text(), QStringLiteral("not i!"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QApplication::processEvents();
    // One failed check and one retry. Had Enter landed on Back instead, the count would be 1 and
    // closed would hold the page.
    EXPECT_EQ(desk.calls.count(QStringLiteral("checkPassphrase")), 2);
    EXPECT_TRUE(closed.isEmpty());
}

// The case of the test above with the button in place of Enter. A click can take the focus to the
// button, so the field has to have it again once the error is shown.
TEST_F(Screens, ShowKitPressedWithTheMouseLeavesTheKeyboardInTheKitsField)
{
    SecurityScreen* screen = kitFormScreen();
    QLineEdit* field = screen->kitPassphraseField();
    ASSERT_TRUE(field->isVisible());
    QTest::mouseClick(field, Qt::LeftButton);
    desk.failNext = QStringLiteral("Wrong passphrase for this account.");
    QTest::keyClicks(field, QStringLiteral("not it"));
    auto* show = screen->findChild<GhostButton*>(QStringLiteral("showKitButton"));
    ASSERT_NE(show, nullptr);
    QTest::mouseClick(show, Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_EQ(screen->model().error(), QStringLiteral("Wrong passphrase for this account."));
    EXPECT_EQ(QApplication::focusWidget(), field) << "typing again goes into the field";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("!"));
    EXPECT_EQ(field->text(), QStringLiteral("not i!"));

    // Closed and opened again, the form starts empty.
    for (int i = 0; i < 2; ++i) {
        // The first click closes the form, the second opens it.
        QTest::mouseClick(screen->findChild<DrillRow*>(QStringLiteral("rowKit")), Qt::LeftButton);
        QApplication::processEvents();
    }
    ASSERT_TRUE(screen->model().kitFormOpen());
    // The pointer taken at the start is still good: the page keeps the same line edit through
    // redraws and clears its text.
    EXPECT_EQ(field->text(), QString());
}

TEST_F(Screens, AWrongPassphraseForTheKitLeavesTheFieldWhereItWas)
{
    SecurityScreen* screen = kitFormScreen();
    QLineEdit* field = screen->kitPassphraseField();
    ASSERT_TRUE(field->isVisible());
    // Measured against the window and not the parent, so a shift of any container around the field
    // shows up too.
    const QPoint before = field->mapTo(&window, QPoint(0, 0));
    const int width = field->width();

    // A failure wider than the page's column wraps under the field; the centred column
    // does not widen for it.
    const QString why = QStringLiteral("Wrong passphrase for this account. If you changed it on another device, "
                                       "try again once sync.example.org answers.");
    desk.failNext = why;
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, QStringLiteral("not it"));
    QTest::keyClick(field, Qt::Key_Return);
    QApplication::processEvents();
    // Makes sure that the long text really is the current error. Without it an unmoved field would
    // prove nothing.
    ASSERT_EQ(screen->model().error(), why);
    ASSERT_TRUE(field->isVisible());
    EXPECT_EQ(field->mapTo(&window, QPoint(0, 0)), before);
    EXPECT_EQ(field->width(), width);
}

TEST_F(Screens, EnterInThePassphraseFormChangesItWithTheButtonsChecks)
{
    // Needed before passphraseScreen(), which reads the key and the mail.
    DemoAccountDesk::connectHosted(desk);
    auto* screen = passphraseScreen();
    screen->model().togglePassphraseForm();
    QApplication::processEvents();
    QLineEdit* fresh = screen->newPassphraseField();
    QLineEdit* repeat = screen->repeatField();

    // Only the second box is filled. Enter then does nothing at all: no call, and no error line
    // either.
    repeat->setText(QStringLiteral("a new passphrase"));
    QTest::keyClick(repeat, Qt::Key_Return);
    EXPECT_TRUE(desk.calls.isEmpty()) << "an empty passphrase is never sent";
    EXPECT_FALSE(screen->model().error().has_value());
    // The trailing space matters. Passphrases are compared exactly as typed, so this one and the
    // repeat without the space do not match.
    fresh->setText(QStringLiteral("a new passphrase "));
    QTest::keyClick(fresh, Qt::Key_Return);
    EXPECT_EQ(screen->model().error(), QStringLiteral("Passphrases don't match."));
    EXPECT_TRUE(desk.calls.isEmpty());
    QApplication::processEvents();
    // Shown as every failure is: the warning mark before the text.
    auto* error = screen->findChild<MarkedLine*>(QStringLiteral("errorText"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), QStringLiteral("Passphrases don't match."));
    EXPECT_EQ(error->mark(), std::optional(kFailureMark));

    fresh->setText(QStringLiteral("a new passphrase"));
    QTest::keyClick(screen->repeatField(), Qt::Key_Enter);
    QApplication::processEvents();
    // The list covers the whole test, so this single entry also proves that the refused attempts
    // sent nothing.
    EXPECT_EQ(desk.calls, QStringList{QStringLiteral("changePassphrase")});
    EXPECT_EQ(screen->model().info(), QStringLiteral("Passphrase changed."));
}

TEST_F(Screens, TheNewPassphraseIsShownWhereItIsTypedAndThroughRebuilds)
{
    DemoAccountDesk::connectHosted(desk);
    auto* screen = passphraseScreen();
    QApplication::setActiveWindow(&window);
    QTest::mouseClick(screen->findChild<DrillRow*>(QStringLiteral("rowPassphrase")), Qt::LeftButton);
    QApplication::processEvents();
    QLineEdit* fresh = screen->newPassphraseField();
    ASSERT_TRUE(fresh->isVisible()) << "the first box is there to type into";
    // A real click and key presses to the focused widget, so the test fails if something covers
    // the box or takes its focus.
    QTest::mouseClick(fresh, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), fresh);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("typed here"));
    EXPECT_EQ(fresh->text(), QStringLiteral("typed here"));

    auto* field = screen->findChild<VaultPassphraseField*>();
    ASSERT_TRUE(field);
    // Replaces what was typed with a proposed passphrase and switches the box to plain text, since
    // the user has to be able to read it.
    field->suggest();
    const QString suggested = fresh->text();
    EXPECT_NE(suggested, QStringLiteral("typed here"));
    EXPECT_EQ(fresh->echoMode(), QLineEdit::Normal) << "the suggestion is shown";
    // A rebuild (here for an error line) keeps the field shown, its text and its reveal.
    screen->model().changePassphrase(suggested, QStringLiteral("something else"));
    QApplication::processEvents();
    EXPECT_EQ(screen->model().error(), QStringLiteral("Passphrases don't match."));
    EXPECT_TRUE(fresh->isVisible());
    EXPECT_EQ(fresh->text(), suggested);
    EXPECT_EQ(fresh->echoMode(), QLineEdit::Normal);
    EXPECT_TRUE(screen->repeatField()->isVisible());
}

TEST_F(Screens, ShortQuestionsAreCentredAndWrappedErrorsKeepTheirHeight)
{
    // A card of fixed width with a short text answers a narrower hint: it is still centred.
    window.show();
    QApplication::processEvents();
    auto asking = askConfirm(&window, ConfirmText{QStringLiteral("Signed out everywhere"),
                                                  QStringLiteral("Also disconnect this device now?"),
                                                  QStringLiteral("Disconnect"), true, QStringLiteral("Not now")});
    QApplication::processEvents();
    ModalSheet* sheet = openSheet(&window);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->card()->width(), 400);
    // A 400 wide card in the 780 wide window starts at x 190, and both centres come to 389 in
    // whole pixels. The one pixel allowed is for rounding.
    EXPECT_LE(qAbs(sheet->card()->geometry().center().x() - window.rect().center().x()), 1);
    // Ends the question with no and takes the sheet away before the next screen is mounted in the
    // same window.
    sheet->finish(false);

    // An error text of several lines gets the height it needs; nothing above it is squeezed.
    auto* screen = mount(new AddDeviceScreen(AddDeviceSetup{}, host));
    const QString longText = QStringLiteral("Connection refused while reaching https://vault.home.arpa:8787/pair/"
                                            "slots: the server did not answer. Check that it is running and "
                                            "reachable from this computer.");
    screen->flow().showPreview(AddDevicePhase::error, QString(), std::nullopt, QString(), longText);
    QApplication::processEvents();
    auto* text = named<QLabel>(QStringLiteral("errorText"));
    ASSERT_TRUE(text);
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    auto* body = named<QWidget>(QStringLiteral("addDeviceBody"));
    ASSERT_TRUE(body);
    // The label's own height could be right while its neighbours are squeezed, so the body is also
    // held to the height its layout needs at this width.
    EXPECT_GE(body->height(), body->layout()->totalHeightForWidth(body->width()));
}

TEST_F(Screens, PaneDrillsIntoPagesOnThePageStackItSitsIn)
{
    DemoAccountDesk::connectHosted(desk);
    auto* pane = new SyncPane(desk, shell(), PageHost{}, &window);
    // Places the pane in the stack, which has to happen before stackPageHost(pane) below, since
    // that finds the stack from where the pane sits.
    auto* stack = mount(new PageStack(pane));
    // The pane reaches the stack it was placed in.
    auto* stacked = new SyncPane(desk, shell(), stackPageHost(pane), &window);
    stack->push(stacked);
    QApplication::processEvents();
    // Searched under the second pane, because the first one still exists in the stack with a
    // button of the same name.
    QTest::mouseClick(stacked->findChild<GhostButton*>(QStringLiteral("manageDevices")), Qt::LeftButton);
    // The first pane is the base and does not count: the two are the second pane and the devices
    // page it opened.
    EXPECT_EQ(stack->depth(), 2);
    EXPECT_TRUE(qobject_cast<DevicesScreen*>(stack->top()));
    EXPECT_TRUE(stack->pop());
    EXPECT_EQ(stack->top(), stacked);
}

TEST_F(Screens, TheConnectDialogIsWorkedFromTheKeyboardAndKeepsItOnItsCard)
{
    int connectedRan = 0;
    SyncPaneCallbacks cb = shell();
    cb.onConnected = [&]() -> QCoro::Task<> {
        ++connectedRan;
        co_return;
    };
    pane(cb); // its device-name field lies under the dialog's scrim
    window.activateWindow();
    // Keys are sent to the focused widget, which exists only once the window is active. Without
    // this wait focusWidget() could be null.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    press(named(QStringLiteral("connect")));
    auto* dialog = window.findChild<ConnectDialog*>();
    ASSERT_TRUE(dialog);
    // The sheet holds the dialog's card and can have the focus itself, so it is accepted below
    // next to the widgets inside it.
    QWidget* sheet = dialog->parentWidget();
    const auto tab = [](bool forward = true) {
        QWidget* at = QApplication::focusWidget();
        // Shift+Tab reaches widgets as Key_Backtab with Shift held, so the backward step sends
        // that pair and not Key_Tab.
        QTest::keyClick(at, forward ? Qt::Key_Tab : Qt::Key_Backtab, forward ? Qt::NoModifier : Qt::ShiftModifier);
    };
    const auto tabTo = [&](QWidget* target) {
        // Twenty presses at most: a widget that Tab cannot reach ends the loop with false instead
        // of running forever.
        for (int i = 0; target && QApplication::focusWidget() != target && i < 20; ++i)
            tab();
        return QApplication::focusWidget() == target;
    };

    // Tab and Shift+Tab go round the card only, never to what the scrim covers.
    for (int i = 0; i < 16; ++i) {
        QWidget* at = QApplication::focusWidget();
        ASSERT_TRUE(at && (at == sheet || sheet->isAncestorOf(at))) << "after " << i << " presses";
        // Steps 0 to 7 go forward and 8 to 15 back, so the edge of the card is met in both
        // directions. The focus is checked before each press.
        tab(i < 8);
    }

    // The choices and buttons are pressed with Space or Enter.
    ASSERT_TRUE(tabTo(named<QWidget>(QStringLiteral("choiceOwn"))));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_FALSE(dialog->hostedChosen());
    ASSERT_TRUE(tabTo(named(QStringLiteral("nextButton"))));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(dialog->page(), 1);
    ASSERT_TRUE(tabTo(named(QStringLiteral("connectButton"))));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    EXPECT_EQ(dialog->error(), QStringLiteral("Enter your server address."));

    // Escape from one of its fields closes the dialog only; the pane stays as it was.
    ASSERT_TRUE(tabTo(dialog->addressField()));
    // Escape ends the dialog like Cancel does, so the after-connect step runs here too, once.
    QTest::keyClick(dialog->addressField(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(connectedRan, 1);
    EXPECT_TRUE(named(QStringLiteral("connect")));
}
