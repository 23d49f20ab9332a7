// The Sync & account section in the settings window on the real controller: connecting a
// self-hosted test server through the connect dialog, the drill-in pages on the window's
// stack, and the window closing after it (the pane goes before the controller's adapter).
#include "../settings/settings_fixture.h"
#include "support/await_task.h"
#include "support/plain_web_server.h"
#include "support/sync_server/sync_test_server.h"
#include "sync/supabase_auth.h"
#include "ui/account/add_device_screen.h"
#include "ui/account/connect_dialog.h"
#include "ui/account/devices_screen.h"
#include "ui/account/security_screen.h"
#include "ui/onboarding/recovery_kit_screen.h"
#include "ui/popup/chrome.h"
#include "ui/popup/sync_chip.h"
#include "ui/popup/popup_view.h"
#include "ui/account/account_kit.h"
#include "ui/settings/sync_pane.h"
#include "sync/device_directory.h"
#include "sync/http_pipeline.h"
#include "sync/http_relay.h"
#include "sync/pairing.h"
#include "ui/widgets/snack_bar.h"
#include "vault/memory_key_store.h"
#include "vault/recovery_kit.h"
#include "vault/vemba_crypto.h"

#include <QClipboard>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPointer>

using namespace vemba;
using namespace vemba::testing;

namespace {

// Every test here runs against a live local sync server and an in-memory key store, on the real
// controller from the settings fixture. Tests start not connected: they either drive the connect
// dialog or call the controller's connect directly, then read the result from the widgets. Answers
// come in asynchronously, so steps that depend on one go through waitFor.
class SyncSection : public SettingsFixture {
  protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        // ASSERT leaves only this SetUp when the server can't start; a derived SetUp goes on
        // unless it asks HasFatalFailure() itself.
        ASSERT_TRUE(server.start());
        // The server accepts the token derived from its own passphrase, so a connect succeeds only
        // with the phrase whose token is set here. Tests that connect must use exactly "pw own".
        server.control(QStringLiteral("settings"),
                       Json{{"selfhost_token", toStd(VembaCrypto::deriveSelfHostToken(QStringLiteral("pw own")))}});
        repo->syncPart().setKeyStore(&keys);
    }
    // Visibility is judged relative to the host, so a widget on a page that is hidden beneath
    // another is passed over even though it still exists. With a null QString() the name is not
    // compared and the first visible widget of the type is taken, which is how whole screens are
    // found. Null means nothing fitting is on show.
    template <typename W> W* shown(const QString& name)
    {
        for (W* w : host->findChildren<W*>(name))
            if (w->isVisibleTo(host.get()))
                return w;
        return nullptr;
    }
    // Turns the event loop until the condition holds or 15 seconds of real time have passed.
    // Advancing the scheduler by 0 lets work that is already due run without moving its time, so
    // timeouts under test don't run down meanwhile. The condition is called many times and once
    // more at the end, so it must have no side effects; that last call also decides the result.
    bool waitFor(const std::function<bool()>& done)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 15'000) {
            scheduler.advance(0);
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return done();
    }

    // The connect dialog opened from the pane, on its own-server form.
    ConnectDialog* ownServerForm()
    {
        // Null comes back when either the pane or the dialog is not on show, so callers assert the
        // pointer before they use it.
        auto* pane = shown<SyncPane>(QString());
        if (!pane)
            return nullptr;
        pane->run(syncpane::Action::connect);
        settle();
        auto* dialog = shown<ConnectDialog>(QString());
        if (dialog) {
            dialog->choose(false);
            dialog->next();
        }
        return dialog;
    }
    // Host and port without a scheme, as a person would type it. The port is read from the server
    // on each call.
    QString serverAddress() const { return QStringLiteral("127.0.0.1:") + QString::number(server.port()); }

    // The popup on the same controller in a window of its own, refreshed on its changes as
    // the shell does.
    popup::PopupView* openPopup(QWidget& popupWindow)
    {
        VembaTheme::install(&popupWindow, VembaColors::dark);
        popup::PopupParams params;
        params.repo = repo.get();
        params.onClose = [] {};
        params.onOpenSettings = [] {};
        auto* popupView =
            new popup::PopupView(params, popup::PopupServices{}, scheduler, clock, QTimeZone::utc(), &popupWindow);
        // The popup itself is the connection's context object, so the connection ends when the
        // popup is destroyed with its window and a later change of the controller can't reach a
        // dead view.
        QObject::connect(repo.get(), &LocalDeskRepo::changed, popupView, [popupView] { popupView->refresh(); });
        popupWindow.resize(440, 540);
        popupView->resize(440, 540);
        popupWindow.show();
        settle();
        return popupView;
    }
    // The first line of the pane's status row, whole.
    // "Sync now" once the pane shows it and no sync started before is still running.
    bool syncNowReady()
    {
        return waitFor([&] {
            // The button is looked up again on each turn instead of being kept, because a change
            // of the controller rebuilds the pane and would leave an old pointer dangling.
            auto* button = shown<GhostButton>(QStringLiteral("syncNow"));
            return button && button->isActionable();
        });
    }
    // Reads the full text of the clamped label, not the part that fits its width, so a long
    // failure message can be matched whole. While the row is not on show the answer is an empty
    // string, and a wait for some wording simply goes on.
    QString statusLine()
    {
        auto* row = shown<QWidget>(QStringLiteral("statusRow"));
        auto* text = row ? row->findChild<ClampedText*>(QStringLiteral("rowSubtitle")) : nullptr;
        return text ? text->fullText() : QString();
    }

    SyncTestServer server;
    // The controller is handed a pointer to this store. As a member of the fixture it outlives a
    // controller replaced in mid-test, so secrets written by the first one are there for the next.
    MemoryKeyStore keys;
};

// A hosted account on the test server, and this computer's keychain (the session's Secret
// Service when the run has one) kept across two openings of the controller.
class SecurityPage : public SyncSection {
  protected:
    void SetUp() override
    {
        SyncSection::SetUp();
        // A fatal failure in the base SetUp returns only from that function. Without this check
        // the hosted endpoints would be set from a server that never started.
        if (HasFatalFailure())
            return;
        // Only the value "1" switches to the platform's own key store; otherwise platformKeys
        // stays null and keychain() falls back to the in-memory one.
        if (qEnvironmentVariable("VEMBA_TEST_KEYRING") == QLatin1String("1"))
            platformKeys = SecureKeyStore::forPlatform();
        hosted(*repo);
    }
    SecureKeyStore& keychain() { return platformKeys ? *platformKeys : static_cast<SecureKeyStore&>(keys); }
    AccountServiceConfig accountConfig() const
    {
        return {server.authBase(), QString::fromLatin1(SyncTestServer::apiKey), QString(), 3000};
    }
    // Endpoints and key store belong to one controller object, so each new one has to be given
    // them again, before it resumes or connects.
    void hosted(LocalDeskRepo& r)
    {
        r.syncPart().setHostedEndpoints(server.base(), accountConfig());
        r.syncPart().setKeyStore(&keychain());
    }
    // Needs the user to have been added to the server first. Each call is a sign-in of its own
    // with its own session. The local auth object is safe to drop on return because awaitTask has
    // run the sign-in to its end by then.
    SupabaseSession signIn()
    {
        SupabaseAuth auth(nam, accountConfig(), clock);
        return awaitTask(auth.signIn(kEmail, QStringLiteral("password1")));
    }
    // The app started again: a new controller on the same data folder and keychain.
    void restart()
    {
        // The order matters: the view and its host window read the controller, so they go before
        // it. Pointers to pages, fields or the view taken before a restart are dead afterwards and
        // must be fetched again.
        view.reset();
        host.reset();
        repo.reset();
        repo = std::make_unique<LocalDeskRepo>(platform, dir.path(), clock, &scheduler);
        hosted(*repo);
        repo->load();
        // No sign-in and no passphrase are given here. What the controller needs to be connected
        // again has to come from the data folder and the keychain.
        awaitTask(repo->syncPart().resume());
    }
    // Opens the security page from the pane, as a click on its "Open" does.
    SecurityScreen* openSecurity()
    {
        open(true, true);
        // The pane is rebuilt when the controller changes (a pull ending): its rows are
        // read once they stand.
        if (!waitFor([&] { return shown<GhostButton>(QStringLiteral("openSecurity")) != nullptr; }))
            return nullptr;
        click(shown<GhostButton>(QStringLiteral("openSecurity")));
        return shown<SecurityScreen>(QString());
    }
    // A click into a field, then keys typed into whatever has the focus.
    void typeInto(QLineEdit* field, const QString& text)
    {
        // ASSERT in a helper returns only from the helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(field);
        // A page rebuilt by an answer shows its new body with the next turn of the event loop.
        ASSERT_TRUE(waitFor([&] { return field->isVisible(); })) << field->objectName().toStdString() << " is not shown";
        click(field);
        // Keys go to whatever has the focus, so a click that failed to focus the field would type
        // elsewhere. Focus needs an active window, which is why the tests make the host active
        // before they type.
        ASSERT_EQ(QApplication::focusWidget(), field) << field->objectName().toStdString();
        QTest::keyClicks(QApplication::focusWidget(), text);
        // The field must hold exactly this text, and typing adds to what is already there, so a
        // field that was used before has to be cleared first.
        EXPECT_EQ(field->text(), text);
    }
    void tap(const QString& rowName)
    {
        auto* row = shown<DrillRow>(rowName);
        ASSERT_TRUE(row) << rowName.toStdString();
        click(row);
        settle();
    }

    // The one account of these tests. The recovery kit is computed from the master key and this
    // address together, so the user added, the sign-in and the expected kit must all use the same
    // value.
    const QString kEmail = QStringLiteral("kit.keeper@example.org");
    QNetworkAccessManager nam;
    std::unique_ptr<SecureKeyStore> platformKeys;
};

} // namespace

TEST_F(SyncSection, ConnectsAnOwnServerThroughTheDialogAndOpensItsDevices)
{
    settings::SettingsView& v = open(true, true);
    ASSERT_EQ(v.section(), settings::SettingsSection::syncAccount);
    // The fixture hands no root-view callbacks, so Connect… is drawn disabled; its action
    // opens the dialog all the same.
    EXPECT_FALSE(shown<GhostButton>(QStringLiteral("connect"))->isActionable());
    auto* dialog = ownServerForm();
    ASSERT_TRUE(dialog);
    dialog->addressField()->setText(serverAddress());
    // The test only starts here; its answer arrives through the event loop. The passphrase is not
    // needed for it and is entered afterwards.
    dialog->test();
    ASSERT_TRUE(waitFor([&] { return dialog->health() == connectform::Health::ok; }));
    dialog->passphraseField()->setText(QStringLiteral("pw own"));
    dialog->connectServer();
    ASSERT_TRUE(waitFor([&] { return repo->syncEnabled(); })) << dialog->error().value_or("").toStdString();
    EXPECT_TRUE(repo->syncPart().selfHost());
    ASSERT_TRUE(waitFor([&] { return shown<GhostButton>(QStringLiteral("manageDevices")) != nullptr; }));

    click(shown<GhostButton>(QStringLiteral("manageDevices")));
    auto* devices = shown<DevicesScreen>(QString());
    ASSERT_TRUE(devices);
    // The device list is an optional that stays empty until the server's answer is in, so it is
    // waited for before its size is read. On a fresh server it then holds this device alone.
    ASSERT_TRUE(waitFor([&] { return devices->model().devices().has_value(); }));
    ASSERT_EQ(devices->model().devices()->size(), 1);
    EXPECT_TRUE(devices->model().devices()->first().thisDevice);

    // "Add a device" on one's own server: no typed code, and what another computer does.
    click(shown<GhostButton>(QStringLiteral("addDeviceButton")));
    auto* adding = shown<AddDeviceScreen>(QString());
    ASSERT_TRUE(adding);
    // Waits for any phase other than starting, not for the waiting phase itself. A flow that fails
    // then ends the wait at once, and the next line reports its error text instead of a timeout.
    ASSERT_TRUE(waitFor([&] { return adding->flow().phase() != AddDevicePhase::starting; }));
    ASSERT_EQ(adding->flow().phase(), AddDevicePhase::waiting) << adding->flow().errorText().toStdString();
    // The page lays out its waiting state once the flow's answer is in.
    ASSERT_TRUE(waitFor([&] { return shown<QLabel>(QStringLiteral("computerHint")) != nullptr; }));
    EXPECT_FALSE(shown<QLabel>(QStringLiteral("typedCode")));
    EXPECT_EQ(shown<QLabel>(QStringLiteral("computerHint"))->text(),
              QStringLiteral("On another computer: open Vemba's Settings > Sync & account > Connect… > Your own "
                             "server, then enter this address and the same vault passphrase:"));
    EXPECT_EQ(shown<QLabel>(QStringLiteral("serverAddress"))->text(), *repo->syncPart().baseUrl());
    EXPECT_EQ(shown<QLabel>(QStringLiteral("scanHint"))->text(),
              QStringLiteral("On a phone: open Vemba, choose Add this device, then Scan a QR."));
    click(shown<GhostButton>(QStringLiteral("copyAddress")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), *repo->syncPart().baseUrl());

    // Another computer connects to the server with the passphrase: the page tells it joined.
    QNetworkAccessManager otherNam;
    // The second computer is no more than a directory client with its own device id and the token
    // of the same passphrase. Registering is all it does, and the label it registers, "attic", is
    // the name the page must show.
    DeviceDirectory other(otherNam, server.base(), fixedAccessToken(VembaCrypto::deriveSelfHostToken("pw own")),
                          QStringLiteral("dev-attic"));
    awaitTask(other.registerDevice(QStringLiteral("attic")));
    ASSERT_TRUE(waitFor([&] { return adding->flow().phase() == AddDevicePhase::done; }))
        << "still waiting after the other computer joined";
    ASSERT_TRUE(waitFor([&] { return shown<QLabel>(QStringLiteral("doneText")) != nullptr; }));
    EXPECT_EQ(shown<QLabel>(QStringLiteral("doneText"))->text(), QStringLiteral("attic is now connected to your vault."));
    // Two pages were opened on top of the section, the devices page and then the add-device page,
    // so two pops must succeed.
    EXPECT_TRUE(v.popPage());
    EXPECT_TRUE(v.popPage());

    // Closing the window with the section shown.
    view.reset();
    settle();
    EXPECT_TRUE(repo->syncEnabled());
}

TEST_F(SyncSection, AnAddressEditedAfterItsTestNoLongerReadsReachable)
{
    open(true, true);
    auto* pane = shown<SyncPane>(QString());
    ASSERT_TRUE(pane);
    auto* dialog = ownServerForm();
    ASSERT_TRUE(dialog);
    const QString address = serverAddress();
    const auto healthLine = [&] { return shown<QLabel>(QStringLiteral("healthText"))->text(); };
    // Edited once the answer is in, and while the test still runs (its answer then belongs
    // to the old address).
    for (const bool waitForAnswer : {true, false}) {
        // Setting the address again undoes the edit of the previous round. The first round edits
        // after the answer, the second while the request is still out.
        dialog->addressField()->setText(address);
        dialog->test();
        if (waitForAnswer) {
            ASSERT_TRUE(waitFor([&] { return dialog->health() == connectform::Health::ok; }));
            EXPECT_EQ(healthLine(), QStringLiteral("Reachable."));
        }
        const HttpPipeline& requests = HttpPipeline::of(repo->syncPart().network());
        // Appending a digit makes it another address: port 4000 would become 40001. The edit alone
        // must reset the verdict; no new test is started.
        dialog->addressField()->setText(address + QStringLiteral("1"));
        EXPECT_EQ(dialog->health(), connectform::Health::unknown) << waitForAnswer;
        EXPECT_EQ(healthLine(), QStringLiteral("Not tested yet.")) << waitForAnswer;
        if (!waitForAnswer) {
            // Guards the point of the second round: had the request already finished, the checks
            // below would not show that a late answer is dropped. After the pipeline is idle,
            // settle() lets that answer reach the dialog before its state is read again.
            ASSERT_TRUE(requests.busy()) << "the test of the old address still runs";
            ASSERT_TRUE(waitFor([&] { return !requests.busy(); }));
            settle();
            EXPECT_EQ(dialog->health(), connectform::Health::unknown) << "the old address's answer is dropped";
            EXPECT_EQ(healthLine(), QStringLiteral("Not tested yet."));
        }
    }
    dialog->cancel();
    settle();
}

TEST_F(SecurityPage, ANewPassphraseTypedOnThePageUnlocksAfterARestartAndShowsTheKitWhileTheServerFails)
{
    ASSERT_FALSE(server.addUser(kEmail, QStringLiteral("password1")).isEmpty());
    awaitTask(repo->syncPart().connectSupabaseSession(signIn(), QStringLiteral("first phrase 11"), true));
    // Copied out of the controller, because restart() destroys it and the value is compared with
    // what later controllers hold.
    const QByteArray mk = *repo->syncPart().masterKey();
    const QString fresh = QStringLiteral("river lamp otter 42");

    SecurityScreen* page = openSecurity();
    ASSERT_TRUE(page);
    QApplication::setActiveWindow(host.get());
    tap(QStringLiteral("rowPassphrase"));
    ASSERT_NO_FATAL_FAILURE(typeInto(page->newPassphraseField(), fresh));
    ASSERT_NO_FATAL_FAILURE(typeInto(page->repeatField(), fresh));
    click(shown<GhostButton>(QStringLiteral("changePassphraseButton")));
    // Success sets the info text and refusal sets the error, so waiting for either keeps a refused
    // change from running into the timeout. The next line then prints the reason.
    ASSERT_TRUE(waitFor([&] { return page->model().info().has_value() || page->model().error().has_value(); }));
    EXPECT_EQ(page->model().info(), QStringLiteral("Passphrase changed.")) << page->model().error().value_or("").toStdString();

    restart();
    ASSERT_TRUE(repo->syncEnabled());
    // Changing the passphrase changes what unlocks the vault, not the vault's key: the master key
    // after the restart must be the one from before the change.
    EXPECT_EQ(repo->syncPart().masterKey(), mk);

    // The server fails; the kit is still the way back, proven by what this computer holds.
    server.control(QStringLiteral("fault"), Json{{"route", "GET /keyparams"}, {"status", 503}});
    // The page from before the restart was destroyed with its window, so the pointer is replaced,
    // and the new window has to be made active again for typing.
    page = openSecurity();
    ASSERT_TRUE(page);
    QApplication::setActiveWindow(host.get());
    tap(QStringLiteral("rowKit"));
    ASSERT_NO_FATAL_FAILURE(typeInto(page->kitPassphraseField(), QStringLiteral("first phrase 11")));
    // Taken before the click, in the host's coordinates, to show afterwards that the failure
    // message did not move the field.
    const QPoint fieldAt = page->kitPassphraseField()->mapTo(host.get(), QPoint(0, 0));
    click(shown<GhostButton>(QStringLiteral("showKitButton")));
    // First the error arrives in the model, then the rebuilt body becomes visible, then settle()
    // finishes the layout. Measured any earlier, the position could still be that of the old body.
    ASSERT_TRUE(waitFor([&] { return page->model().error().has_value(); }));
    ASSERT_TRUE(waitFor([&] { return page->kitPassphraseField()->isVisible(); }));
    settle();
    // The page stays still; only its scroll bar may come now that the failure makes it taller
    // than the window, taking half its 8 px from either side of the centred column.
    const QPoint fieldNow = page->kitPassphraseField()->mapTo(host.get(), QPoint(0, 0));
    EXPECT_EQ(fieldNow.y(), fieldAt.y());
    EXPECT_LE(qAbs(fieldNow.x() - fieldAt.x()), 4) << fieldAt.x() << " -> " << fieldNow.x();
    EXPECT_FALSE(shown<RecoveryKitScreen>(QString())) << "the old passphrase opens nothing";
    const QString refusedHere = QStringLiteral("Wrong passphrase for this account. If you changed it on another "
                                               "device, try again once 127.0.0.1 answers.");
    EXPECT_EQ(page->model().error(), refusedHere) << "told by this computer while the server fails";

    // The refused passphrase is still in the field, and typing would add the new one to it.
    page->kitPassphraseField()->clear();
    ASSERT_NO_FATAL_FAILURE(typeInto(page->kitPassphraseField(), fresh));
    click(shown<GhostButton>(QStringLiteral("showKitButton")));
    ASSERT_TRUE(waitFor([&] { return shown<RecoveryKitScreen>(QString()) != nullptr; }))
        << page->model().error().value_or("").toStdString();
    EXPECT_EQ(shown<RecoveryKitScreen>(QString())->proof().groups(),
              RecoveryKit::groups(RecoveryKit::fromMk(mk, kEmail)));
    // One request for the old passphrase that was refused and one for the new one that was
    // accepted, which makes two.
    EXPECT_EQ(server.log().filter(QStringLiteral("GET /keyparams 503")).size(), 2)
        << "each check asks the server first; while it fails, this computer's copy decides";

    // Another computer unlocks the vault with the new passphrase.
    server.clearFaults();
    // Folder, platform and key store are all new, so this controller shares no stored secrets with
    // the first and can get at the vault only through the server.
    QTemporaryDir otherDir;
    FakePlatformBridge otherPlatform;
    MemoryKeyStore otherKeys;
    LocalDeskRepo other(otherPlatform, otherDir.path(), clock, &scheduler);
    other.load();
    other.syncPart().setHostedEndpoints(server.base(), accountConfig());
    other.syncPart().setKeyStore(&otherKeys);
    // Passes false where the first connect passed true: the account already has a vault, and the
    // new passphrase must yield the same master key instead of a fresh one.
    awaitTask(other.syncPart().connectSupabaseSession(signIn(), fresh, false));
    EXPECT_EQ(other.syncPart().masterKey(), mk);

    // The server stopped: a wrong passphrase is still told apart here, not as a server out of reach.
    server.stop();
    ASSERT_TRUE(view->popPage()) << "back from the kit to the security page";
    settle();
    // The kit form has to be closed at this point, since the tap that follows is meant to open it.
    ASSERT_FALSE(page->model().kitFormOpen());
    tap(QStringLiteral("rowKit"));
    ASSERT_NO_FATAL_FAILURE(typeInto(page->kitPassphraseField(), QStringLiteral("not it at all")));
    click(shown<GhostButton>(QStringLiteral("showKitButton")));
    ASSERT_TRUE(waitFor([&] { return page->model().error().has_value(); }));
    EXPECT_EQ(page->model().error(), refusedHere);
}

TEST_F(SecurityPage, LastSyncedAndTheDevicesTimesReadOnTheServersTimeWhenThisClockIsWrong)
{
    // This device's clock stands years before the server's.
    ASSERT_GT(QDateTime::currentSecsSinceEpoch() - clock.nowSecs(), 86'400);
    ASSERT_FALSE(server.addUser(kEmail, QStringLiteral("password1")).isEmpty());
    awaitTask(repo->syncPart().connectSupabaseSession(signIn(), QStringLiteral("first phrase 11"), true));
    ASSERT_TRUE(waitFor([&] { return repo->lastSyncedAt().has_value(); }));

    open(true, true);
    // Reads the label's text as drawn. simplified() turns line breaks and runs of spaces into
    // single spaces, so the phrase is found even where the text is broken across lines.
    const auto statusText = [&] {
        auto* row = shown<QWidget>(QStringLiteral("statusRow"));
        auto* text = row ? row->findChild<QLabel*>(QStringLiteral("rowSubtitle")) : nullptr;
        return text ? text->text().simplified() : QString();
    };
    EXPECT_TRUE(waitFor([&] { return statusText().contains(QStringLiteral("Last synced just now")); }))
        << statusText().toStdString();

    ASSERT_TRUE(waitFor([&] { return shown<GhostButton>(QStringLiteral("manageDevices")) != nullptr; }));
    click(shown<GhostButton>(QStringLiteral("manageDevices")));
    auto* devices = shown<DevicesScreen>(QString());
    ASSERT_TRUE(devices);
    ASSERT_TRUE(waitFor([&] { return devices->model().devices().has_value(); }));
    // Finds the row by how its text begins and looks it up afresh on each call, because the labels
    // may be replaced when the rows are laid out again.
    const auto thisDeviceLine = [&] {
        for (QLabel* l : devices->findChildren<QLabel*>())
            if (l->isVisibleTo(devices) && l->text().startsWith(QStringLiteral("This device")))
                return l->text();
        return QString();
    };
    // The rows are laid out once the list is in.
    EXPECT_TRUE(waitFor([&] { return thisDeviceLine().contains(QStringLiteral("seen just now")); }))
        << thisDeviceLine().toStdString();

    // Ten minutes on this device's clock, with no answer of the server in between: the
    // server's time is read on, not the wall clock of the test.
    clock.advanceMs(630'000);
    // The 630'000 ms are 10 minutes and 30 seconds, so the row still reads 10m if a few seconds
    // had passed since the device was last seen. The version is set on the model to have the rows
    // drawn again without asking the server.
    devices->model().setAppVersion(QStringLiteral("0.1.0"));
    QElapsedTimer redrawn;
    redrawn.start();
    // Unlike waitFor, this loop never gives the scheduler a turn, so nothing queued there can run
    // and fetch a newer time from the server.
    while (!thisDeviceLine().contains(QStringLiteral("seen 10m")) && redrawn.elapsed() < 15'000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(thisDeviceLine().contains(QStringLiteral("seen 10m"))) << thisDeviceLine().toStdString();
}

TEST_F(SyncSection, CancellingAPairingInTheSettingsWindowSaysNothingWasShared)
{
    settings::SettingsView& v = open(true, true);
    const PageHost pages = settings::settingsPageHost(v);
    auto* page = new AddDeviceScreen(AddDeviceSetup{}, pages, &v);
    pages.push(page, {});
    settle();
    // Puts the flow straight into the confirm phase with made-up values. The setup is empty, so no
    // server or second device takes part.
    page->flow().showPreview(AddDevicePhase::confirm, QStringLiteral("vemba-pair:v1:abc:def"), std::nullopt,
                             QStringLiteral("4821"));
    settle();
    QPointer<AddDeviceScreen> gone(page);
    click(shown<GhostButton>(QStringLiteral("cancelButton")));
    settle();
    // processEvents() does not carry out a deleteLater() called outside a running event loop, so
    // the deferred deletions are sent by hand. Without this the QPointer would still be set
    // although the page has closed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(gone) << "the page closes";
    // The section itself counts as a page, so 1 means that nothing is stacked on it.
    EXPECT_EQ(v.pageCount(), 1);
    auto* bar = v.findChild<SnackBar*>();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->shown(), QStringLiteral("Pairing canceled. Nothing was shared."));
    // Checks both sides of the limit: after 3999 ms the message is still there, and 1 ms later, at
    // 4000, it is gone.
    scheduler.advance(3999);
    EXPECT_TRUE(bar->shown().has_value());
    scheduler.advance(1);
    EXPECT_FALSE(bar->shown().has_value()) << "shown for 4 seconds";
}

TEST_F(SyncSection, TheDialogSaysAnAddressThatAnswersIsNoSyncServer)
{
    PlainWebServer web;
    const QString where = QStringLiteral("127.0.0.1:") + QString::number(web.port());
    open(true, true);
    ConnectDialog* dialog = ownServerForm();
    ASSERT_TRUE(dialog);
    dialog->addressField()->setText(where);
    dialog->test();
    // Waits only for the check to end, whatever its verdict, so that a wrong verdict shows up in
    // the comparison below and not as a timeout.
    ASSERT_TRUE(waitFor([&] { return dialog->health() != connectform::Health::checking; }));
    EXPECT_EQ(dialog->health(), connectform::Health::foreign);
    ASSERT_TRUE(shown<QLabel>(QStringLiteral("healthText")));
    EXPECT_EQ(shown<QLabel>(QStringLiteral("healthText"))->text(),
              where + QStringLiteral(" answered, but it isn't a Vemba sync server."));

    dialog->passphraseField()->setText(QStringLiteral("pw own"));
    // The verdict of the test doesn't block a connect. The attempt is made, fails with the same
    // explanation behind a prefix, and must leave sync off.
    dialog->connectServer();
    ASSERT_TRUE(waitFor([&] { return dialog->error().has_value(); }));
    EXPECT_EQ(dialog->error(),
              QStringLiteral("Couldn't connect to sync. ") + where + QStringLiteral(" answered, but it isn't a Vemba sync server."));
    EXPECT_FALSE(repo->syncEnabled());
}

TEST_F(SyncSection, AStoppedServerIsToldInThePaneAndThePopupsChipUntilASyncGoesThrough)
{
    awaitTask(repo->syncPart().connectSelfHost(server.base(), QStringLiteral("pw own"), std::nullopt));
    ASSERT_TRUE(repo->syncEnabled());
    // Being online first makes sure that the failure seen later comes from stopping the server and
    // not from a connection that never stood.
    ASSERT_TRUE(waitFor([&] { return repo->syncPart().online(); }));
    open(true, true);
    QWidget popupWindow;
    popup::PopupView* popupView = openPopup(popupWindow);

    const auto chipHover = [&] { return popupView->header()->syncChip()->toolTip(); };
    // Ends at the colon on purpose: the network's own wording of the failure follows there and is
    // not compared.
    const QString why = QStringLiteral("Couldn't sync. Could not reach 127.0.0.1: ");
    EXPECT_FALSE(statusLine().contains(QStringLiteral("Couldn't"))) << statusLine().toStdString();
    EXPECT_FALSE(chipHover().contains(QStringLiteral("Couldn't"))) << chipHover().toStdString();

    server.stop();
    // A sync still running keeps the button from being actionable, and a click on it then would
    // start nothing.
    ASSERT_TRUE(syncNowReady());
    click(shown<GhostButton>(QStringLiteral("syncNow")));
    ASSERT_TRUE(waitFor([&] { return statusLine().contains(why); })) << statusLine().toStdString();
    // A failure is added to the status and doesn't replace it: the time of the last good sync
    // stays readable in the pane and, on a line of its own, in the chip's tooltip.
    EXPECT_TRUE(statusLine().contains(QStringLiteral("Last synced"))) << statusLine().toStdString();
    ASSERT_TRUE(waitFor([&] { return chipHover().startsWith(why); })) << chipHover().toStdString();
    EXPECT_TRUE(chipHover().contains(QStringLiteral("\nLast synced"))) << chipHover().toStdString();
    EXPECT_EQ(popupView->header()->syncChip()->look().text, QStringLiteral("Offline"));

    ASSERT_TRUE(server.restart(true));
    // The server keeps its data, not its settings.
    server.control(QStringLiteral("settings"),
                   Json{{"selfhost_token", toStd(VembaCrypto::deriveSelfHostToken(QStringLiteral("pw own")))}});
    ASSERT_TRUE(syncNowReady());
    click(shown<GhostButton>(QStringLiteral("syncNow")));
    ASSERT_TRUE(waitFor([&] { return !statusLine().contains(QStringLiteral("Couldn't")); }))
        << statusLine().toStdString();
    ASSERT_TRUE(waitFor([&] { return !chipHover().contains(QStringLiteral("Couldn't")); }))
        << chipHover().toStdString();
    EXPECT_EQ(popupView->header()->syncChip()->look().text, QStringLiteral("Synced"));
}

TEST_F(SyncSection, AServerThatAnswersWithAnErrorIsToldInThePopupsChipAsAFailureNotAsOffline)
{
    awaitTask(repo->syncPart().connectSelfHost(server.base(), QStringLiteral("pw own"), std::nullopt));
    ASSERT_TRUE(waitFor([&] { return repo->syncPart().online(); }));
    open(true, true);
    QWidget popupWindow;
    popup::PopupView* popupView = openPopup(popupWindow);
    popup::SyncChip* chip = popupView->header()->syncChip();
    // The connect's first sync may still be under way when the popup opens.
    ASSERT_TRUE(waitFor([&] { return chip->look().text == QStringLiteral("Synced"); }))
        << chip->look().text.toStdString();

    // The server is up and answers every pull with an error: this device is not offline.
    server.control(QStringLiteral("fault"), Json{{"route", "GET /vembas"}, {"status", 500}});
    ASSERT_TRUE(syncNowReady());
    click(shown<GhostButton>(QStringLiteral("syncNow")));
    // Here the message names the status, since the server did answer. That is the line between the
    // two chip texts: no answer at all reads "Offline", an error answer reads "Sync failed" in the
    // warning tone.
    const QString why = QStringLiteral("Couldn't sync. 127.0.0.1 answered with error 500.");
    ASSERT_TRUE(waitFor([&] { return chip->toolTip().startsWith(why); })) << chip->toolTip().toStdString();
    EXPECT_TRUE(statusLine().contains(why)) << statusLine().toStdString();
    EXPECT_EQ(chip->look().text, QStringLiteral("Sync failed"));
    EXPECT_EQ(chip->look().tone, popup::SyncChipLook::Tone::warning);

    server.clearFaults();
    ASSERT_TRUE(syncNowReady());
    click(shown<GhostButton>(QStringLiteral("syncNow")));
    ASSERT_TRUE(waitFor([&] { return chip->look().text == QStringLiteral("Synced"); })) << chip->look().text.toStdString();
}

TEST_F(SyncSection, ATestAfterAFailedConnectReplacesWhatTheConnectSaidAboutReachingTheServer)
{
    open(true, true);
    ConnectDialog* dialog = ownServerForm();
    ASSERT_TRUE(dialog);
    const auto healthLine = [&] { return shown<QLabel>(QStringLiteral("healthText"))->text(); };
    // Nothing listens there.
    server.stop();
    // The server still reports its port after being stopped, so this is the address it will be
    // found at again later.
    dialog->addressField()->setText(serverAddress());
    dialog->test();
    ASSERT_TRUE(waitFor([&] { return dialog->health() != connectform::Health::checking; }));
    EXPECT_EQ(healthLine(), QStringLiteral("Can't reach that server."));
    dialog->passphraseField()->setText(QStringLiteral("pw own"));
    dialog->connectServer();
    ASSERT_TRUE(waitFor([&] { return dialog->error().has_value(); }));
    EXPECT_TRUE(dialog->error()->startsWith(QStringLiteral("Couldn't reach that server."))) << dialog->error()->toStdString();

    // The server is started; a new test finds it.
    ASSERT_TRUE(server.restart(true));
    // The address field is not touched after the restart, so the server has to come back on the
    // same port for this test to find it.
    dialog->test();
    ASSERT_TRUE(waitFor([&] { return dialog->health() == connectform::Health::ok; }));
    EXPECT_EQ(healthLine(), QStringLiteral("Reachable."));
    // The connect's error must be gone after a test alone, without another connect. The message
    // after << is evaluated only when the check fails, so the empty optional is not dereferenced
    // on success.
    EXPECT_FALSE(dialog->error()) << dialog->error()->toStdString();
    EXPECT_FALSE(shown<QLabel>(QStringLiteral("errorText")));
    dialog->cancel();
    settle();
}

TEST_F(SyncSection, TheDeviceNameFieldShowsTheNameThisDeviceGoesByWhileNoneIsSet)
{
    // The whole test rests on no name being set: only then is the field empty, with its
    // placeholder showing the fallback name.
    ASSERT_TRUE(repo->prefs().deviceName.isEmpty());
    awaitTask(repo->syncPart().connectSelfHost(server.base(), QStringLiteral("pw own"), std::nullopt));
    open(true, true);
    ASSERT_TRUE(waitFor([&] { return shown<GhostButton>(QStringLiteral("manageDevices")) != nullptr; }));
    QLineEdit* field = shown<QLineEdit>(QStringLiteral("deviceName"));
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->text().isEmpty());
    const QString shownName = field->placeholderText();
    EXPECT_FALSE(shownName.isEmpty());

    // The name the server was given for this device when it connected.
    click(shown<GhostButton>(QStringLiteral("manageDevices")));
    auto* devices = shown<DevicesScreen>(QString());
    ASSERT_TRUE(devices);
    ASSERT_TRUE(waitFor([&] { return devices->model().devices().has_value(); }));
    ASSERT_EQ(devices->model().devices()->size(), 1);
    // The server's label and the placeholder must agree, so the name registered on connecting and
    // the one offered in the field have to come from the same fallback.
    EXPECT_EQ(devices->model().devices()->first().label, shownName);
}

TEST_F(SecurityPage, BackLeavesTheAddDevicePageWhileItWaitsForAKeyTheNewDeviceRefused)
{
    ASSERT_FALSE(server.addUser(kEmail, QStringLiteral("password1")).isEmpty());
    const SupabaseSession session = signIn();
    awaitTask(repo->syncPart().connectSupabaseSession(session, QStringLiteral("first phrase 11"), true));
    settings::SettingsView& v = open(true, true);
    ASSERT_TRUE(waitFor([&] { return shown<GhostButton>(QStringLiteral("manageDevices")) != nullptr; }));
    click(shown<GhostButton>(QStringLiteral("manageDevices")));
    ASSERT_TRUE(waitFor([&] { return shown<GhostButton>(QStringLiteral("addDeviceButton")) != nullptr; }));
    click(shown<GhostButton>(QStringLiteral("addDeviceButton")));
    // Held in a QPointer because the page is deleted during the test, and its turning null is what
    // proves that.
    QPointer<AddDeviceScreen> adding = shown<AddDeviceScreen>(QString());
    ASSERT_TRUE(adding);
    ASSERT_TRUE(waitFor([&] { return adding->flow().phase() == AddDevicePhase::waiting; }))
        << adding->flow().errorText().toStdString();

    // The new device joins by the typed code, then its user says the codes don't match.
    QNetworkAccessManager newNam;
    // The new device signs in separately, so it has its own access token and device id while
    // belonging to the same user.
    auto relay = std::make_shared<HttpRelay>(newNam, server.base(), fixedAccessToken(signIn().accessToken),
                                             QStringLiteral("dev-new"));
    auto joining = NewDevicePairing::fromCode(relay, *adding->flow().typedCode(), session.userId);
    bool shaken = false;
    // The coroutine uses its captures through the lambda object, so the lambda is kept in a named
    // variable. A temporary would be gone while the handshake is still suspended.
    auto handshake = [&]() -> QCoro::Task<> {
        co_await joining->handshake();
        shaken = true;
    };
    auto h = handshake();
    // Both ends must be through: the approve button shows that this side is ready for a decision,
    // and the flag shows that the new device's handshake has returned.
    ASSERT_TRUE(waitFor([&] { return shown<GhostButton>(QStringLiteral("approveButton")) != nullptr && shaken; }));
    // Canceled before the approval, so the key is sent to a device that no longer takes it, and
    // the page stays in the delivering phase.
    joining->cancel();
    click(shown<GhostButton>(QStringLiteral("approveButton")));
    ASSERT_TRUE(waitFor([&] { return shown<QLabel>(QStringLiteral("keySent")) != nullptr; }));
    EXPECT_EQ(adding->flow().phase(), AddDevicePhase::delivering);

    // Nothing comes back from a refusal: Back is the way out of the wait.
    const int pages = v.pageCount();
    auto* header = adding->findChild<QWidget*>(QStringLiteral("drillHeader"));
    ASSERT_TRUE(header);
    click(header->findChild<GhostButton*>());
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(adding) << "the page closed";
    // With the section, the devices page and the add-device page stacked, the count goes from 3 to
    // 2: Back closes one page and not the whole stack.
    EXPECT_EQ(v.pageCount(), pages - 1);
    EXPECT_TRUE(shown<DevicesScreen>(QString())) << "back on the devices page";
}
