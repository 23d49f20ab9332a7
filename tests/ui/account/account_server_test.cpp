// The Sync & account pane's logic and its screens' logic on the real controller, against
// the test sync server: connecting a self-hosted server typed as an address, the pane in
// each sync state, renaming and removing devices, changing the passphrase, the recovery
// kit's passphrase check, switching accounts, disconnecting and pairing a new device.
#include "../../desk/desk_sync_test_support.h"
#include "ui/account/desk_account.h"
#include "sync/device_directory.h"
#include "sync/onboarding_service.h"
#include "sync/pairing.h"
#include "ui/account/logic/add_device_flow.h"
#include "ui/account/logic/connect_form.h"
#include "ui/account/logic/devices_model.h"
#include "ui/account/logic/security_model.h"
#include "ui/account/logic/sync_pane_rows.h"
#include "vault/device_id.h"
#include "vault/recovery_kit.h"
#include "vault/vemba_crypto.h"

#include <QSignalSpy>

using namespace vemba;
using namespace vemba::testing;

namespace {

// Passphrase of the hosted-account vaults here. A connect passes true after it when the account is
// new and is to get a vault, and false when a device joins or returns to a vault that exists. The
// sign-in password given in newAccount is a different secret.
const QString kPass = QStringLiteral("correct horse battery");
// A shell that can do everything the pane may ask for. The last flag is the sign-in one: with it
// false, as in noSignIn further down, the pane drops its signInAgain button.
const syncpane::Callbacks kShell{true, true, true, true};

// A second installation: its own data folder and keychain, the same servers.
struct OtherDevice {
    // The member order matters. C++ initializes members as declared, so the folder, platform,
    // clock and scheduler exist by the time desk is built from them, and account comes last
    // because it wraps desk.
    OtherDevice(const QString& apiBase, const AccountServiceConfig& config)
        : desk(platform, dir.path(), clock, &scheduler), account(desk)
    {
        // The desk is loaded and given its endpoints and its own key store here, before a test can
        // connect it. With separate keys, a master key found on this desk has come through the
        // server, not from the first desk's store.
        desk.load();
        desk.syncPart().setHostedEndpoints(apiBase, config);
        desk.syncPart().setKeyStore(&keys);
    }
    // Declared first and so destroyed last: the temporary folder is removed only after account and
    // desk are gone.
    QTemporaryDir dir;
    FakePlatformBridge platform;
    ManualClock clock{1'700'000'000'000};
    ManualScheduler scheduler{clock};
    MemoryKeyStore keys;
    LocalDeskRepo desk;
    DeskAccountAdapter account;
};

// The pairing relay's waits on virtual time.
struct PairingTime {
    // Each instance has its own clock, apart from the desks' clocks, so running a pairing into its
    // timeout does not age a desk's last sync.
    ManualClock clock{1'800'000'000'000};
    ManualScheduler scheduler{clock};
    // Points at the clock and scheduler of this same object. The object has to outlive each flow
    // and pairing given this timing, and a copied PairingTime would still point into the original.
    PairingTiming timing{&clock, &scheduler};

    // Advances the time poll by poll until `done`.
    bool drive(const std::function<bool()>& done)
    {
        // Each check moves the virtual time by at most one poll interval and then tests the
        // condition. With nothing scheduled the clock stands still, so it does not run ahead while
        // neither side is waiting. The 30,000 limit belongs to waitFor, not to the virtual clock.
        return waitFor(
            [&] {
                if (scheduler.pendingCount() > 0)
                    scheduler.advance(timing.pollMs);
                return done();
            },
            30'000);
    }
};

class AccountScreens : public DeskSyncTest {
  protected:
    // Returns a desk that is not connected yet, in spite of the name: it creates the desk and the
    // adapter, and each test then makes its own connection. Call it before pane or addDeviceSetup,
    // which dereference the adapter without a check.
    LocalDeskRepo& connectedDesk()
    {
        LocalDeskRepo& d = syncDesk();
        adapter = std::make_unique<DeskAccountAdapter>(d);
        return d;
    }
    // Builds the layout afresh from the adapter's present state. A stored Layout is a snapshot, so
    // waits must call pane() again on each round instead of looking at an earlier result.
    syncpane::Layout pane() const
    {
        return syncpane::layout(syncpane::State::of(*adapter, false), kShell, clock.nowSecs());
    }
    // Adds the user on the test server and signs in, but makes no vault; that takes a connect with
    // the returned session. Later sign-ins of the same user go through signIn alone, so the user
    // is not added twice.
    SupabaseSession newAccount(const QString& email)
    {
        server.addUser(email, QStringLiteral("password1"));
        return signIn(email);
    }
    // Needs a connected account, as baseUrl is dereferenced. The token is taken once, at this
    // call, while the device id is asked for through the account each time, so the account must
    // outlive the model. Unlike paneDevicesSetup it has no listed label and no onListed, so the
    // list does not feed a name back to the desk.
    DevicesSetup devicesSetup(AccountDesk& account, const QString& hostname)
    {
        DevicesSetup s;
        s.nam = &account.network();
        s.serverBase = *account.baseUrl();
        s.deviceId = [&account] { return account.deviceId(); };
        s.accessToken = fixedAccessToken(account.accessToken());
        s.hostname = hostname;
        return s;
    }
    // Needs a connected account. The master key and e-mail are copied now, while the two
    // passphrase operations go to the account when they are called, so the account has to outlive
    // the SecurityModel. Without an e-mail the field is an empty string.
    SecurityOps securityOps(AccountDesk& account)
    {
        SecurityOps o;
        o.masterKey = *account.masterKey();
        o.email = account.email().value_or(QString());
        o.changePassphrase = [&account](QString p) { return account.changePassphrase(std::move(p)); };
        o.checkPassphrase = [&account](QString p) { return account.checkPassphrase(std::move(p)); };
        return o;
    }
    // For waits on the controller and the test server, which do not run on PairingTime. Pairing
    // flows given a virtual timing need drive instead, since nothing here advances their
    // scheduler.
    static bool settle(const std::function<bool()>& done) { return waitFor(done, 15'000); }
    // A pairing from the connected account, its relay waits on `timing`; with the account's
    // id a typed-code pairing, else QR only.
    AddDeviceSetup addDeviceSetup(const PairingTiming& timing, bool typedCode = true)
    {
        // The account must be connected: the server address and the master key are dereferenced.
        // The token is fixed at this call, so a setup made before a new sign-in keeps the old
        // token.
        AddDeviceSetup setup;
        setup.nam = &adapter->network();
        setup.serverBase = *adapter->baseUrl();
        setup.deviceId = [this] { return adapter->deviceId(); };
        setup.accessToken = fixedAccessToken(adapter->accessToken());
        setup.masterKey = *adapter->masterKey();
        if (typedCode)
            setup.accountId = adapter->userId();
        setup.timing = timing;
        return setup;
    }

    // The Devices page's first load as the pane opens it on `account`: registers the device.
    static DevicesSetup paneDevicesSetup(AccountDesk& account)
    {
        DevicesSetup s;
        s.nam = &account.network();
        s.serverBase = *account.baseUrl();
        s.deviceId = [&account] { return account.deviceId(); };
        s.accessToken = fixedAccessToken(account.accessToken());
        s.hostname = DeviceDirectory::registrationLabel(account.deviceName());
        // listedLabel and onListed work as a pair. The first tells the model under which name the
        // directory last listed this device, the second hands the account the name found by a
        // load. Together they let a rename made on another device arrive here without this
        // device's next registration undoing it.
        s.listedLabel = account.listedDeviceName();
        s.onListed = [&account](QString label) { account.deviceListed(label); };
        return s;
    }
    static QList<DeviceEntry> loadDevices(AccountDesk& account)
    {
        // A new model for each call makes each load a first load, which registers the device
        // again; a reload of an existing model would not. The tests use this to stand for the
        // device opening its Devices page once more.
        DevicesModel model(paneDevicesSetup(account));
        model.load();
        EXPECT_TRUE(settle([&] { return model.devices().has_value() || model.loadError().has_value(); }));
        // A load error also ends the wait and gives an empty list without a failure of its own.
        // Callers notice it because the label they look up is then missing.
        return model.devices().value_or(QList<DeviceEntry>{});
    }
    static bool paneOffers(const syncpane::Layout& layout, syncpane::Action action)
    {
        // Looks through the status buttons only; an action offered elsewhere in the layout counts
        // as not offered.
        for (const syncpane::Button& b : layout.statusButtons)
            if (b.action == action)
                return true;
        return false;
    }

    std::unique_ptr<DeskAccountAdapter> adapter;
};

// Sorting makes the comparison independent of the order in which the server lists devices. The
// order is by character code, capitals before small letters, so "Studio Mac" comes before
// "old-laptop (this)"; expected lists have to be written that way.
QStringList labelsOf(const QList<DeviceEntry>& devices)
{
    QStringList out;
    for (const DeviceEntry& d : devices)
        out << d.label + (d.thisDevice ? QStringLiteral(" (this)") : QString());
    out.sort();
    return out;
}

} // namespace

TEST_F(AccountScreens, SelfHostedServerTypedAsAnAddressTestsReachableAndBinds)
{
    const QString serverPass = QStringLiteral("own server pass");
    // The server is given the token derived from the passphrase, not the passphrase. The connect
    // below succeeds only if the client derives the same token from the same words.
    server.control(QStringLiteral("settings"),
                   Json{{"selfhost_token", toStd(VembaCrypto::deriveSelfHostToken(serverPass))}});
    LocalDeskRepo& d = connectedDesk();
    // The hosted service is somewhere else entirely: nothing here may reach it.
    d.syncPart().setHostedEndpoints(QStringLiteral("http://127.0.0.1:9"), accountConfig());
    ASSERT_TRUE(d.captureText(QStringLiteral("kept through a disconnect")));

    syncpane::Layout off = pane();
    EXPECT_EQ(off.statusTitle, QStringLiteral("Not connected"));
    EXPECT_FALSE(off.devices || off.security);

    // Host and port without a scheme, as a user would type them. The form logic has to add the
    // scheme: the address in the QR panel must equal server.base(), while the pane's status text
    // keeps showing this short form.
    const QString typed = QStringLiteral("127.0.0.1:") + QString::number(server.port());
    const auto checked = connectform::check(typed, serverPass, false, QString());
    ASSERT_TRUE(checked.submit) << checked.error->toStdString();
    // The reachability test works before there is any connection, and it normalizes the typed text
    // by itself. The bind after it uses the values returned by check, so both routes from the
    // typed address are covered.
    EXPECT_EQ(awaitTask(connectform::testHealth(adapter->network(), connectform::normalizedUrl(typed))),
              connectform::Health::ok);
    awaitTask(adapter->connectSelfHost(checked.submit->serverUrl, checked.submit->passphrase,
                                       checked.submit->enrollmentSecret));
    ASSERT_TRUE(adapter->connected());

    syncpane::Layout own = pane();
    EXPECT_EQ(own.statusTitle, QStringLiteral("Connected to your own server, end-to-end encrypted"));
    EXPECT_TRUE(own.statusText.startsWith(typed + QStringLiteral(" · "))) << own.statusText.toStdString();
    ASSERT_TRUE(own.addDevice && own.devices && own.security);
    const auto qr = syncpane::qrPanel(adapter->baseUrl());
    ASSERT_TRUE(qr);
    EXPECT_EQ(qr->serverUrl, server.base());
    EXPECT_FALSE(qr->warning) << "a loopback address";

    // The first pull after the bind may still be running: Sync now then leaves it to finish.
    awaitTask(adapter->syncNow());
    EXPECT_TRUE(settle([&] {
        return pane().statusText.endsWith(QStringLiteral("Last synced just now · syncs automatically."));
    })) << pane().statusText.toStdString();

    // The devices screen lists this device from the own server, with the own server's token.
    DevicesModel devices(devicesSetup(*adapter, QStringLiteral("own-box")));
    devices.load();
    // Either outcome ends the wait, so a failed load is reported by the next line with its error
    // text instead of running into the time limit.
    ASSERT_TRUE(settle([&] { return devices.devices().has_value() || devices.loadError(); }));
    ASSERT_FALSE(devices.loadError()) << devices.loadError()->toStdString();
    EXPECT_EQ(labelsOf(*devices.devices()), QStringList{QStringLiteral("own-box (this)")});
    for (const QString& line : server.log())
        EXPECT_FALSE(line.contains(QStringLiteral("127.0.0.1:9")));

    // Disconnect keeps the local history and forgets the key and the connection.
    d.syncPart().disconnectSync();
    EXPECT_EQ(pane().statusTitle, QStringLiteral("Not connected"));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("config.json"))));
    EXPECT_EQ(d.all().size(), 1);
    EXPECT_EQ(d.all()[0].content, QStringLiteral("kept through a disconnect"));
    // The key store scope is made from the server address and the derived token. Rebuilding it the
    // same way looks in the very entry the connection used; with another address or token the
    // lookup would come back empty and prove nothing.
    const QString scope = SecureKeyStore::scopeFor(server.base(), VembaCrypto::deriveSelfHostToken(serverPass));
    EXPECT_FALSE(keys.getMasterKey(scope).value);
}

TEST_F(AccountScreens, OnAnOwnServerTheKitsPassphraseCheckSpeaksOfTheServer)
{
    const QString serverPass = QStringLiteral("own server pass");
    server.control(QStringLiteral("settings"),
                   Json{{"selfhost_token", toStd(VembaCrypto::deriveSelfHostToken(serverPass))}});
    LocalDeskRepo& d = connectedDesk();
    awaitTask(adapter->connectSelfHost(server.base(), serverPass, std::nullopt));
    ASSERT_TRUE(adapter->connected());

    QList<QString> kits;
    // The callback answers no to each question the model may ask. Showing the kit has to depend on
    // the passphrase alone.
    SecurityModel security(securityOps(*adapter), [](SecurityQuestion) -> QCoro::Task<bool> { co_return false; });
    QObject::connect(&security, &SecurityModel::kitReady, [&](const QString& kit) { kits << kit; });
    // There is no account on an own server: the passphrase is the server's.
    security.showKit(QStringLiteral("not it"));
    // Waiting for busy to end works only because showKit sets it before it returns. If the model
    // became busy later, this wait would pass at once and the checks below would read the state
    // from before the call.
    ASSERT_TRUE(settle([&] { return !security.busy(); }));
    EXPECT_EQ(security.error(), QStringLiteral("Wrong passphrase for this server."));
    EXPECT_TRUE(kits.isEmpty());

    security.showKit(serverPass);
    ASSERT_TRUE(settle([&] { return !security.busy(); }));
    ASSERT_EQ(kits.size(), 1) << security.error().value_or("").toStdString();
    // The kit has to carry the key this connection really uses, so it is parsed back and compared
    // with it, not just checked for being there.
    EXPECT_EQ(RecoveryKit::parse(kits[0]).masterKey, *d.syncPart().masterKey());
}

TEST_F(AccountScreens, RenamingThisDeviceAndRemovingAnother)
{
    LocalDeskRepo& d = connectedDesk();
    const SupabaseSession s = newAccount(QStringLiteral("ann@example.org"));
    awaitTask(d.syncPart().connectSupabaseSession(s, kPass, true));
    EXPECT_EQ(pane().statusTitle, QStringLiteral("Connected, end-to-end encrypted"));
    EXPECT_TRUE(pane().statusText.startsWith(QStringLiteral("ann@example.org · ")));

    // Another device of the account, registered by itself.
    OtherDevice other(server.base(), accountConfig());
    // Joins the vault created above, hence false, with a sign-in of its own. Its token then stands
    // for a separate session of the same account.
    awaitTask(other.desk.syncPart().connectSupabaseSession(signIn(QStringLiteral("ann@example.org")), kPass, false));
    // The device id is read once per process; the other installation has its own.
    OnboardingService otherService(other.account.network(), server.base(), QStringLiteral("other-device-id"));
    awaitTask(otherService.devicesWith(fixedAccessToken(other.account.accessToken()))
                  ->registerDevice(QStringLiteral("old-laptop")));

    QStringList renamedTo;
    DevicesSetup setup = devicesSetup(*adapter, QStringLiteral("ann-desk"));
    // Stands for the shell's part of a rename: it records the label it was given and stores it as
    // the desk's device name. The label is taken by value, so it lives in the coroutine's frame.
    // The captured renamedTo is declared before the model and outlives it.
    setup.onRename = [&](QString label) -> QCoro::Task<> {
        renamedTo << label;
        adapter->setDeviceName(label);
        co_return;
    };
    DevicesModel devices(setup);
    devices.load();
    ASSERT_TRUE(settle([&] { return devices.devices().has_value(); }));
    EXPECT_EQ(labelsOf(*devices.devices()), (QStringList{"ann-desk (this)", "old-laptop"}));

    // Returns a copy, so the entry stays valid while a rename or a removal reloads the list. The
    // list has to be loaded when this is called; if no entry matches, the result is an empty one.
    const auto entry = [&](bool mine) {
        for (const DeviceEntry& e : *devices.devices())
            if (e.thisDevice == mine)
                return e;
        return DeviceEntry{};
    };
    // The same label, blanks and a cancel send nothing.
    const auto directoryCalls = [&] { return server.log().filter(QStringLiteral("/account/devices")).size(); };
    // Counts the directory requests the server has logged, of any method. A rename that sent its
    // label or merely reloaded the list would raise the number.
    const auto before = directoryCalls();
    devices.rename(entry(true), QStringLiteral("ann-desk"));
    devices.rename(entry(true), QStringLiteral("   "));
    devices.rename(entry(true), std::nullopt);
    // Lets work queued by the three calls run before the count is taken again. Without it a
    // request posted to the event loop could be missed.
    QCoreApplication::processEvents();
    EXPECT_EQ(directoryCalls(), before) << "nothing sent, nothing reloaded";

    // A pasted line break or control character does not reach the directory or the label.
    devices.rename(entry(true), QStringLiteral("  Studio\n\x01Mac  "));
    // The blanks at both ends go, and the line break and the control character between the words
    // become a single space, which leaves "Studio Mac". In the literal the hex escape ends at M
    // because M is no hex digit; a word starting with A to F there would be read as part of the
    // escape. The list may be empty during the reload, so it is tested first.
    ASSERT_TRUE(settle([&] { return devices.devices() && labelsOf(*devices.devices()).contains("Studio Mac (this)"); }));
    EXPECT_EQ(renamedTo, QStringList{QStringLiteral("Studio Mac")});
    EXPECT_EQ(d.prefs().deviceName, QStringLiteral("Studio Mac"));
    EXPECT_EQ(server.log().filter(QStringLiteral("POST /account/devices 200")).size(), 2)
        << "this device once, the other device once: a reload after a rename does not register again";

    // The other device sees the new name on the server.
    const auto seen = awaitTask(otherService.devicesWith(fixedAccessToken(other.account.accessToken()))->list());
    // The mark moves with the point of view: the same two devices are listed, but now old-laptop
    // is the one asking.
    EXPECT_EQ(labelsOf(seen), (QStringList{"Studio Mac", "old-laptop (this)"}));

    devices.remove(entry(false));
    ASSERT_TRUE(settle([&] { return devices.devices() && devices.devices()->size() == 1; }));
    EXPECT_EQ(labelsOf(*devices.devices()), QStringList{QStringLiteral("Studio Mac (this)")});
}

TEST_F(AccountScreens, ChangedPassphraseUnlocksASecondControllerAndGuardsTheKit)
{
    LocalDeskRepo& d = connectedDesk();
    const SupabaseSession s = newAccount(QStringLiteral("bo@example.org"));
    awaitTask(d.syncPart().connectSupabaseSession(s, kPass, true));

    QList<QString> kits;
    // This callback also says no to each question, yet the passphrase change below is expected to
    // go through, so that change must not wait for a yes.
    SecurityModel security(securityOps(*adapter), [](SecurityQuestion) -> QCoro::Task<bool> { co_return false; });
    QObject::connect(&security, &SecurityModel::kitReady, [&](const QString& kit) { kits << kit; });

    security.showKit(QStringLiteral("not it"));
    ASSERT_TRUE(settle([&] { return !security.busy(); }));
    EXPECT_EQ(security.error(), QStringLiteral("Wrong passphrase for this account."));
    EXPECT_TRUE(kits.isEmpty());

    security.togglePassphraseForm();
    security.changePassphrase(QStringLiteral("a brand new phrase"), QStringLiteral("a brand new phrase"));
    ASSERT_TRUE(settle([&] { return !security.busy(); }));
    EXPECT_EQ(security.info(), QStringLiteral("Passphrase changed.")) << security.error().value_or("").toStdString();

    // From here on the new phrase opens the kit. The earlier refusal added nothing to kits, so
    // exactly one entry is expected after this call.
    security.showKit(QStringLiteral("a brand new phrase"));
    ASSERT_TRUE(settle([&] { return !security.busy(); }));
    ASSERT_EQ(kits.size(), 1);
    EXPECT_EQ(RecoveryKit::parse(kits[0]).masterKey, *d.syncPart().masterKey());

    OtherDevice other(server.base(), accountConfig());
    // The replaced passphrase is refused first, and then the same desk connects with the new one.
    // A failed connect must therefore leave the desk able to try again.
    EXPECT_EQ(failureOf(other.desk.syncPart().connectSupabaseSession(signIn(QStringLiteral("bo@example.org")), kPass,
                                                                      false)),
              QStringLiteral("Wrong passphrase for this account."));
    awaitTask(other.desk.syncPart().connectSupabaseSession(signIn(QStringLiteral("bo@example.org")),
                                                           QStringLiteral("a brand new phrase"), false));
    // Only the passphrase was replaced on the server's side of the vault; the second device has to
    // end up with the same master key, or it could not read the items.
    EXPECT_EQ(other.desk.syncPart().masterKey(), d.syncPart().masterKey());
}

TEST_F(AccountScreens, TheWholeSavedKitFilePastedRecoversTheVaultOnAnotherDevice)
{
    LocalDeskRepo& d = connectedDesk();
    awaitTask(d.syncPart().connectSupabaseSession(newAccount(QStringLiteral("cy@example.org")), kPass, true));
    const QByteArray mk = *d.syncPart().masterKey();
    // What Download wrote, pasted whole: its warning line, a blank line and the kit.
    const QString saved =
        QStringLiteral("This code IS your vault key. Anyone with it can read your vault. Store it offline.\n\n") +
        RecoveryKit::fromMk(mk, QStringLiteral("cy@example.org"));

    OtherDevice other(server.base(), accountConfig());
    // The kit supplies the vault key and the last argument becomes the new passphrase, so the old
    // one is not needed. The pasted text still has the warning line on top, which the parser has
    // to skip.
    awaitTask(other.desk.syncPart().connectSupabaseSessionWithKit(signIn(QStringLiteral("cy@example.org")), saved,
                                                                  QStringLiteral("a fresh phrase 7")));
    EXPECT_EQ(other.desk.syncPart().masterKey(), mk);

    // A damaged copy is told in words, never by the name of an exception.
    OtherDevice third(server.base(), accountConfig());
    // Cutting three characters off the end damages the kit while its start stays intact. The
    // expected error is the checksum one, and the desk must be left with sync off instead of half
    // connected.
    QString damaged = saved;
    damaged.chop(3);
    const auto failure = failureOf(third.desk.syncPart().connectSupabaseSessionWithKit(
        signIn(QStringLiteral("cy@example.org")), damaged, QStringLiteral("p")));
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->contains(QStringLiteral("Exception"))) << failure->toStdString();
    EXPECT_EQ(*failure, RecoveryKitException(RecoveryKitError::checksum).message());
    EXPECT_FALSE(third.desk.syncEnabled());
}

TEST_F(AccountScreens, SwitchingAccountHoldsTheItemsAndThePaneOffersThem)
{
    LocalDeskRepo& d = connectedDesk();
    awaitTask(d.syncPart().connectSupabaseSession(newAccount(QStringLiteral("a@example.org")), kPass, true));
    for (const char* text : {"one", "two", "three"})
        ASSERT_TRUE(d.captureText(QString::fromUtf8(text)));

    // What the shell's switch does: sync off, then another sign-in.
    d.syncPart().disconnectSync();
    // A different account, so the three items captured under the first one are held back:
    // visible() is empty, though nothing has been deleted.
    awaitTask(d.syncPart().connectSupabaseSession(newAccount(QStringLiteral("b@example.org")), kPass, true));
    syncpane::Layout held = pane();
    ASSERT_TRUE(held.held);
    EXPECT_EQ(held.held->title, QStringLiteral("Items from before this sign-in"));
    EXPECT_TRUE(held.held->subtitle.startsWith(QStringLiteral("3 items on this device are from an earlier sign-in")));
    EXPECT_TRUE(d.visible().isEmpty());

    // Dismissing only changes how the pane presents the held items; they can still be accepted
    // afterwards. Accepting ends the hold, and all three items are there again.
    adapter->dismissMergeOffer();
    ASSERT_TRUE(pane().held);
    EXPECT_EQ(pane().held->title, QStringLiteral("Tucked-away items"));

    adapter->acceptMergeOffer();
    EXPECT_FALSE(pane().held);
    EXPECT_EQ(d.all().size(), 3);
}

TEST_F(AccountScreens, PairingANewDeviceThroughTheAddDeviceFlow)
{
    LocalDeskRepo& d = connectedDesk();
    const SupabaseSession s = newAccount(QStringLiteral("cy@example.org"));
    awaitTask(d.syncPart().connectSupabaseSession(s, kPass, true));

    // Declared before the flow, which keeps pointers into it through the timing, so that it is
    // destroyed after the flow.
    PairingTime relayTime;
    const AddDeviceSetup setup = addDeviceSetup(relayTime.timing);

    AddDeviceFlow flow(setup);
    flow.start();
    // Waits for the end of the starting phase, not for waiting itself. A failed start then shows
    // up at once in the next line with the flow's error text.
    ASSERT_TRUE(relayTime.drive([&] { return flow.phase() != AddDevicePhase::starting; }));
    ASSERT_EQ(flow.phase(), AddDevicePhase::waiting) << flow.errorText().toStdString();
    ASSERT_TRUE(flow.typedCode());
    EXPECT_TRUE(flow.qrText().startsWith(QStringLiteral("vemba-pair:v2:")));

    // The new device types the code.
    QNetworkAccessManager newNam;
    // The new device is played by a relay client with its own network manager, sign-in and device
    // id. It shares nothing with the flow but the server and the virtual time.
    auto relay = std::make_shared<HttpRelay>(newNam, server.base(), fixedAccessToken(signIn("cy@example.org").accessToken),
                                             QStringLiteral("dev-new"));
    // The typed code is used together with the account's user id; both sides have to start from
    // the same pair to meet.
    auto joining = NewDevicePairing::fromCode(relay, *flow.typedCode(), s.userId, relayTime.timing);
    std::optional<QString> newMatch;
    // A coroutine lambda reaches its captures through the closure object, so the lambda is named
    // and kept alive until the task has finished. Calling a temporary would leave the coroutine
    // with dangling captures after its first suspension. The task is kept in h for the same span.
    auto handshake = [&]() -> QCoro::Task<> { newMatch = co_await joining->handshake(); };
    auto h = handshake();
    // Both sides advance inside one drive call, since each waits for messages from the other.
    // Waiting for one side alone could return before the other has its match code.
    ASSERT_TRUE(relayTime.drive([&] { return flow.phase() == AddDevicePhase::confirm && newMatch.has_value(); }));
    EXPECT_EQ(flow.matchCode(), *newMatch) << "both devices show the same match code";
    EXPECT_EQ(flow.matchCode().size(), 4);

    std::optional<QByteArray> received;
    // The new device begins waiting for the key before the approval is given, the usual order when
    // both people have just compared the codes.
    auto receive = [&]() -> QCoro::Task<> { received = co_await joining->receiveMk(); };
    auto r = receive();
    flow.approve();
    ASSERT_TRUE(relayTime.drive([&] { return flow.phase() == AddDevicePhase::done && received.has_value(); }))
        << flow.errorText().toStdString();
    EXPECT_EQ(*received, *d.syncPart().masterKey());
}

TEST_F(AccountScreens, AnApprovalIsAddedOnlyOnceTheNewDeviceTookTheKey)
{
    LocalDeskRepo& d = connectedDesk();
    const SupabaseSession s = newAccount(QStringLiteral("fay@example.org"));
    awaitTask(d.syncPart().connectSupabaseSession(s, kPass, true));
    PairingTime relayTime;
    // The new device answers "They don't match" (nothing reaches the trusted one), or takes
    // the key once the trusted one approved.
    for (const bool refused : {true, false}) {
        // Each round has a new flow, code and relay client, while the virtual clock simply runs on
        // from the previous round.
        AddDeviceFlow flow(addDeviceSetup(relayTime.timing));
        flow.start();
        ASSERT_TRUE(relayTime.drive([&] { return flow.phase() == AddDevicePhase::waiting; }));
        QNetworkAccessManager newNam;
        auto relay = std::make_shared<HttpRelay>(newNam, server.base(), fixedAccessToken(s.accessToken),
                                                 QStringLiteral("dev-new"));
        auto joining = NewDevicePairing::fromCode(relay, *flow.typedCode(), s.userId, relayTime.timing);
        bool shaken = false;
        auto handshake = [&]() -> QCoro::Task<> {
            co_await joining->handshake();
            shaken = true;
        };
        auto h = handshake();
        ASSERT_TRUE(relayTime.drive([&] { return flow.phase() == AddDevicePhase::confirm && shaken; }));
        if (refused)
            joining->cancel();
        flow.approve();
        ASSERT_TRUE(relayTime.drive([&] { return flow.keySent(); }));
        // The phase can be checked without a race: in neither round has receiveMk been called yet,
        // so nobody can have claimed the key at this point.
        EXPECT_EQ(flow.phase(), AddDevicePhase::delivering) << "the key is sent, nothing is added yet";
        if (refused) {
            // Nobody will take the key, so drive runs the virtual time on until the flow gives up.
            // The user then learns that the key was not claimed, instead of seeing a device added.
            ASSERT_TRUE(relayTime.drive([&] { return flow.phase() != AddDevicePhase::delivering; }));
            EXPECT_EQ(flow.phase(), AddDevicePhase::error);
            EXPECT_EQ(flow.errorText(), QString::fromLatin1(AddDeviceFlow::notClaimedText));
            continue;
        }
        std::optional<QByteArray> received;
        auto receive = [&]() -> QCoro::Task<> { received = co_await joining->receiveMk(); };
        auto r = receive();
        // The trusted device is done once the key is claimed; the new one may still be opening it.
        ASSERT_TRUE(relayTime.drive([&] { return flow.phase() == AddDevicePhase::done && received.has_value(); }))
            << flow.errorText().toStdString();
        EXPECT_EQ(received, d.syncPart().masterKey());
    }
}

TEST_F(AccountScreens, ACancelledPairingDeliversNothingAndTryAgainMintsANewCode)
{
    LocalDeskRepo& d = connectedDesk();
    awaitTask(d.syncPart().connectSupabaseSession(newAccount(QStringLiteral("di@example.org")), kPass, true));
    PairingTime relayTime;
    const AddDeviceSetup setup = addDeviceSetup(relayTime.timing);

    AddDeviceFlow flow(setup);
    flow.start();
    ASSERT_TRUE(relayTime.drive([&] { return flow.phase() == AddDevicePhase::waiting; }));
    // Nobody answers within the wait.
    ASSERT_TRUE(relayTime.drive([&] { return flow.phase() == AddDevicePhase::error; }));
    EXPECT_EQ(flow.errorText(), QString::fromLatin1(AddDeviceFlow::timeoutText));
    // Copied before tryAgain, because the flow replaces its code on a new start.
    const QString firstCode = *flow.typedCode();

    flow.tryAgain();
    ASSERT_TRUE(relayTime.drive([&] { return flow.phase() == AddDevicePhase::waiting; }));
    EXPECT_NE(*flow.typedCode(), firstCode);

    // A new device joins; the user answers "No, cancel" on the match code.
    QNetworkAccessManager newNam;
    auto relay = std::make_shared<HttpRelay>(newNam, server.base(),
                                             fixedAccessToken(signIn(QStringLiteral("di@example.org")).accessToken),
                                             QStringLiteral("dev-new"));
    auto joining = NewDevicePairing::fromCode(relay, *flow.typedCode(), *adapter->userId(), relayTime.timing);
    bool shaken = false;
    auto handshake = [&]() -> QCoro::Task<> {
        co_await joining->handshake();
        shaken = true;
    };
    auto h = handshake();
    ASSERT_TRUE(relayTime.drive([&] { return flow.phase() == AddDevicePhase::confirm && shaken; }));
    flow.cancel();

    std::optional<QString> failure;
    // The exception is caught inside the coroutine and turned into a message, so the test can wait
    // for it like any other result. An exception left in the task would surface only if the task
    // were awaited.
    auto receive = [&]() -> QCoro::Task<> {
        try {
            co_await joining->receiveMk();
        }
        catch (const VembaError& e) {
            failure = e.message();
        }
    };
    auto r = receive();
    ASSERT_TRUE(relayTime.drive([&] { return failure.has_value(); }));
    EXPECT_EQ(flow.phase(), AddDevicePhase::confirm) << "a cancel is silent";
    // A successful claim would be logged with status 200, so the absence of such a line shows on
    // the server's side that no key was handed over.
    EXPECT_TRUE(server.log().filter(QStringLiteral("/pair/claim 200")).isEmpty()) << "the key never reached the relay";
}

TEST_F(AccountScreens, ARelayErrorShowsItsStatus)
{
    LocalDeskRepo& d = connectedDesk();
    awaitTask(d.syncPart().connectSupabaseSession(newAccount(QStringLiteral("ed@example.org")), kPass, true));
    // Makes the first request of the pairing fail, so the flow ends in error without any polling.
    // That is why an empty timing and a plain waitFor are enough here.
    server.fault(QStringLiteral("POST /pair/start"), Json{{"status", 500}});
    // No account id: a QR-only pairing, whose slot the relay allocates.
    AddDeviceFlow flow(addDeviceSetup({}, false));
    flow.start();
    ASSERT_TRUE(waitFor([&] { return flow.phase() == AddDevicePhase::error; }));
    EXPECT_EQ(flow.errorText(), QStringLiteral("Couldn't pair the devices. Server error 500."));
    EXPECT_FALSE(flow.typedCode());
}

TEST_F(AccountScreens, APassphraseReplacedOnAnotherDeviceNoLongerOpensTheKitWhileTheServerAnswers)
{
    LocalDeskRepo& d = connectedDesk();
    awaitTask(d.syncPart().connectSupabaseSession(newAccount(QStringLiteral("dee@example.org")), kPass, true));
    const QByteArray mk = *d.syncPart().masterKey();
    const QString reset = QStringLiteral("the phrase set with the kit");
    OtherDevice other(server.base(), accountConfig());
    // Recovering with the kit sets a new passphrase on the server while the first device still
    // holds its copy made with the old one. That difference is what the checks below are about.
    awaitTask(other.desk.syncPart().connectSupabaseSessionWithKit(
        signIn(QStringLiteral("dee@example.org")), RecoveryKit::fromMk(mk, QStringLiteral("dee@example.org")), reset));
    // An empty result means the passphrase was accepted; otherwise it is the message shown to the
    // user.
    const auto check = [&](const QString& passphrase) { return failureOf(adapter->checkPassphrase(passphrase)); };

    // The server answers: its record decides, not this device's copy of the old one.
    EXPECT_EQ(check(kPass), QStringLiteral("Wrong passphrase for this account."));
    // The checks with the server in reach have to come before the fault below: this device can
    // learn of the new record only while the server answers.
    EXPECT_EQ(check(reset), std::nullopt);

    // This device's copy followed the server's record: out of the server's reach, the new
    // passphrase opens the kit here and the replaced one does not.
    server.fault(QStringLiteral("GET /keyparams"), Json{{"drop", true}});
    EXPECT_EQ(check(reset), std::nullopt);
    // Offline the refusal cannot be final, as the passphrase may have been changed elsewhere, so
    // the message adds a hint that names the server by its host, without the port.
    EXPECT_EQ(check(kPass), QStringLiteral("Wrong passphrase for this account. If you changed it on another device, "
                                           "try again once 127.0.0.1 answers."));
    server.clearFaults();
}

TEST_F(AccountScreens, ARenameOnTheListOutlastsTheRenamedDevicesNextRegistration)
{
    LocalDeskRepo& d = connectedDesk();
    awaitTask(d.syncPart().connectSupabaseSession(newAccount(QStringLiteral("eve@example.org")), kPass, true));
    const QString mine = *adapter->deviceId();
    // The other installation has its own device id.
    DeviceId::forgetCachedForTests();
    OtherDevice other(server.base(), accountConfig());
    awaitTask(other.desk.syncPart().connectSupabaseSession(signIn(QStringLiteral("eve@example.org")), kPass, false));
    other.desk.setDeviceName(QStringLiteral("attic"));
    const QString theirs = *other.account.deviceId();
    // Guards the premise of the test. With equal ids the two installations would be one entry in
    // the directory, and the label checks would say nothing about renaming another device.
    ASSERT_NE(theirs, mine);
    // Returns an empty string for a device that is not listed, so a missing entry fails the
    // comparisons just as a wrong label does.
    const auto labelOf = [](const QList<DeviceEntry>& list, const QString& id) {
        for (const DeviceEntry& e : list)
            if (e.deviceId == id)
                return e.label;
        return QString();
    };
    ASSERT_EQ(labelOf(loadDevices(other.account), theirs), QStringLiteral("attic"));

    // Renamed on this device's list; the renamed device registers again (its Devices page,
    // or its next connect).
    DevicesModel list(paneDevicesSetup(*adapter));
    list.load();
    ASSERT_TRUE(settle([&] { return list.devices().has_value(); }));
    DeviceEntry attic;
    for (const DeviceEntry& e : *list.devices())
        if (e.deviceId == theirs)
            attic = e;
    list.rename(attic, QStringLiteral("Attic PC"));
    ASSERT_TRUE(settle([&] { return list.devices() && labelOf(*list.devices(), theirs) == QLatin1String("Attic PC"); }));
    // The renamed device still calls itself "attic" as it registers here, the name it was last
    // listed under, so the server's "Attic PC" has to win. The load then reports that name back,
    // and the desk takes it over.
    EXPECT_EQ(labelOf(loadDevices(other.account), theirs), QStringLiteral("Attic PC"));
    EXPECT_EQ(labelOf(loadDevices(*adapter), theirs), QStringLiteral("Attic PC")) << "the server keeps the rename";
    EXPECT_EQ(other.desk.prefs().deviceName, QStringLiteral("Attic PC")) << "the renamed device goes by it";
    EXPECT_EQ(labelOf(loadDevices(other.account), theirs), QStringLiteral("Attic PC"));

    // A name given on the device itself afterwards goes to the list at its next registration.
    other.desk.setDeviceName(QStringLiteral("Loft"));
    // Now the device's own name, "Loft", differs from "Attic PC", the name it was last listed
    // under. That marks a rename made on the device itself, so this time its registration must
    // replace the label on the server.
    EXPECT_EQ(labelOf(loadDevices(other.account), theirs), QStringLiteral("Loft"));
    EXPECT_EQ(labelOf(loadDevices(*adapter), theirs), QStringLiteral("Loft"));
}

TEST_F(AccountScreens, ARefusedSessionIsAnExpiredSignInAndSigningInAgainBringsSyncBack)
{
    LocalDeskRepo& d = connectedDesk();
    awaitTask(d.syncPart().connectSupabaseSession(newAccount(QStringLiteral("flo@example.org")), kPass, true));
    ASSERT_TRUE(d.captureText(QStringLiteral("before the sign-out")));
    // The baseline: without it the button found after the sign-out could have been there from the
    // start.
    EXPECT_FALSE(paneOffers(pane(), syncpane::Action::signInAgain));

    // Every session of the account ends (signed out everywhere from another device).
    OtherDevice other(server.base(), accountConfig());
    awaitTask(other.desk.syncPart().connectSupabaseSession(signIn(QStringLiteral("flo@example.org")), kPass, false));
    awaitTask(other.desk.syncPart().signOutEverywhere());
    const QString expired = QStringLiteral("Sign-in expired. Reconnect sync and try again.");
    // Sync now is asked for on each round, because a call may only find an earlier sync still
    // running. failureOf takes up the expected error, so a refused sync does not end the wait.
    ASSERT_TRUE(settle([&] {
        failureOf(adapter->syncNow());
        return pane().statusText.contains(expired);
    })) << pane().statusText.toStdString();
    // The text has three parts: the e-mail, the error and the last sync. The third comes from the
    // pane's own function with the same clock and time zone, so the check does not depend on the
    // machine's settings.
    EXPECT_EQ(pane().statusText, QStringLiteral("flo@example.org · ") + expired + QStringLiteral(" · ") +
                                     syncpane::syncStatusLine(adapter->lastSyncedAt(), clock.nowSecs(),
                                                              QTimeZone::systemTimeZone()));
    EXPECT_TRUE(paneOffers(pane(), syncpane::Action::signInAgain));
    const syncpane::Callbacks noSignIn{true, true, true, false};
    EXPECT_FALSE(paneOffers(syncpane::layout(syncpane::State::of(*adapter, false), noSignIn, clock.nowSecs()),
                            syncpane::Action::signInAgain))
        << "offered only where the shell can start the sign-in";

    // Signing in again to the same account: sync goes through, nothing is held back.
    const QByteArray mk = *d.syncPart().masterKey();
    awaitTask(d.syncPart().connectSupabaseSession(signIn(QStringLiteral("flo@example.org")), kPass, false));
    // Success needs both conditions: no failure left, and the item captured before the sign-out no
    // longer pending. The missing failure alone would not show that the item went up.
    ASSERT_TRUE(settle([&] {
        failureOf(adapter->syncNow());
        return !adapter->syncFailure() && store()->pendingCount() == 0;
    })) << adapter->syncFailure().value_or(QString()).toStdString();
    EXPECT_FALSE(paneOffers(pane(), syncpane::Action::signInAgain));
    EXPECT_EQ(d.syncPart().masterKey(), mk);
    EXPECT_EQ(d.syncPart().heldCount(), 0);
}

TEST_F(AccountScreens, AnEmptiedHostedAccountGetsThisDevicesVaultBack)
{
    LocalDeskRepo& d = connectedDesk();
    awaitTask(d.syncPart().connectSupabaseSession(newAccount(QStringLiteral("gus@example.org")), kPass, true));
    d.syncPart().clearVaultJustCreated(); // the kit was shown
    ASSERT_TRUE(d.captureText(QStringLiteral("copied before the loss")));
    // The vault must be fully on the server before the wipe, so that what comes back later was
    // really restored and not uploaded for the first time.
    ASSERT_TRUE(settle([&] { return store()->pendingCount() == 0 && !d.syncPart().firstSyncRunning(); }));
    const QByteArray mk = *d.syncPart().masterKey();
    const QString record = serverRecord(QStringLiteral("gus@example.org"));
    ASSERT_FALSE(record.isEmpty());

    // The service loses everything, its accounts too: the session is refused.
    ASSERT_TRUE(server.wipe());
    ASSERT_TRUE(settle([&] {
        failureOf(adapter->syncNow());
        return adapter->signInExpired();
    }));

    // The same e-mail signs up again and, the account having no vault, is asked for a
    // passphrase to create one (here the one it had).
    awaitTask(d.syncPart().connectSupabaseSession(newAccount(QStringLiteral("gus@example.org")), kPass, true));
    // This connect passed true, as for an account without a vault, yet the device still holds this
    // account's key. It must reuse that key: a new one would cut the account off from items
    // encrypted with the old.
    EXPECT_EQ(d.syncPart().masterKey(), mk) << "no new vault key";
    // Means something because the flag was cleared after the first connect; if it were set now,
    // the second connect would have set it.
    EXPECT_FALSE(d.syncPart().vaultJustCreated());
    EXPECT_EQ(serverRecord(QStringLiteral("gus@example.org")), record) << "the kept key record is back";
    EXPECT_EQ(d.syncPart().heldCount(), 0) << "the items are the account's own";
    EXPECT_FALSE(pane().held);
    // Waits for the upload to the emptied server to finish, since the second device below can get
    // the item from nowhere else.
    ASSERT_TRUE(settle([&] { return store()->pendingCount() == 0 && !d.syncPart().firstSyncRunning(); }));

    // Another device of the account joins the same vault and finds the older item.
    DeviceId::forgetCachedForTests();
    // The cached device id was dropped just above, so this installation registers under an id of
    // its own although it runs in the same process.
    OtherDevice other(server.base(), accountConfig());
    awaitTask(other.desk.syncPart().connectSupabaseSession(signIn(QStringLiteral("gus@example.org")), kPass, false));
    EXPECT_EQ(other.desk.syncPart().masterKey(), mk);
    // The key is there as soon as the connect ends, but the items arrive with a sync, so the list
    // is searched again until the old item turns up.
    ASSERT_TRUE(settle([&] {
        for (const Vemba& v : other.desk.all())
            if (v.content == QStringLiteral("copied before the loss"))
                return true;
        return false;
    }));
}

TEST_F(AccountScreens, AnotherAccountSignedInAfterAnExpiredOneNeverGetsThisVault)
{
    LocalDeskRepo& d = connectedDesk();
    awaitTask(d.syncPart().connectSupabaseSession(newAccount(QStringLiteral("hal@example.org")), kPass, true));
    d.syncPart().clearVaultJustCreated(); // the kit was shown
    // Copied before the second connect, which replaces the desk's key.
    const QByteArray mk = *d.syncPart().masterKey();
    ASSERT_TRUE(server.wipe());
    // Another e-mail, though the device still holds the first account's vault.
    awaitTask(d.syncPart().connectSupabaseSession(newAccount(QStringLiteral("ida@example.org")), kPass, true));
    // The counterpart of the test before: there the same e-mail got its key back, here a different
    // one must start with a new key. The flag was cleared after the first connect, so finding it
    // set shows that this connect created a vault.
    EXPECT_NE(d.syncPart().masterKey(), mk);
    EXPECT_TRUE(d.syncPart().vaultJustCreated());
}
