// A connect made in the settings window, with the root view, the real settings surface and
// the real controller against the test sync server: a new vault's kit page stands over the
// settings window and gives it back as it was, and the security page opens the kit itself.
#include "desk/local_desk_repo.h"
#include "shell/desk_adapter.h"
#include "shell/onboarding_surface.h"
#include "shell/popup_surface.h"
#include "shell/real_app.h"
#include "shell_fakes.h"
#include "support/sync_server/sync_test_server.h"
#include "sync/selfhost_link.h"
#include "ui/account/connect_dialog.h"
#include "ui/account/security_screen.h"
#include "ui/onboarding/recovery_kit_screen.h"
#include "ui/settings/settings_view.h"
#include "ui/settings/sync_pane.h"
#include "vault/memory_key_store.h"
#include "vault/vemba_crypto.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

// Drives connect, link and recovery-kit flows end to end: widgets are found in the live window,
// operated through their own methods, and judged by the surface shown, the repo's sync state and
// the server's request log. One passphrase ties the two sides together, since the server is given
// the token derived from it and the dialog gets it typed. The fixture builds the app on fake
// services and starts it before each test. The fake scheduler and Qt's event loop both have to be
// turned for anything to progress, so results that arrive later are awaited through waitFor().
const QString kPass = QStringLiteral("own server pass 7");

SurfaceTable surfaces(LocalDeskRepo& repo, FakeShellServices& s)
{
    // The onboarding surfaces are added on top of the app's own; the kit page that stands over
    // settings is reached through this combined table.
    SurfaceTable table = appSurfaces(repo, s.platform, s.hotkeys, s.scheduler, s.clock);
    addOnboardingSurfaces(table, repo, s.platform, s.scheduler);
    return table;
}

// The fake services are a base class, not a member, because bases are constructed before members:
// the platform, clock and scheduler must exist by the time the repo and the app are built from
// them.
class SettingsConnect : public ::testing::Test, protected FakeShellServices {
  protected:
    // The comma expression loads the repo before the desk adapter is constructed over it, so the
    // adapter starts from loaded state. Moving the load into the body would run it after both the
    // adapter and the app were built.
    SettingsConnect()
        : repo(platform, dir.path(), clock, &scheduler), desk((repo.load(), repo)),
          app(desk, services(), window, true, surfaces(repo, *this))
    {
        // Set before start(), so that the started app already works with the in-memory key store.
        repo.syncPart().setKeyStore(&keys);
        repo.markTrayHintShown();
        app.start();
        scheduler.advance(0);
    }
    // The server starts here and not in the constructor because a fatal assertion returns from its
    // function, which Google Test allows only in functions returning void.
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        // The token comes from the same passphrase the tests type, so the server accepts the
        // connect; changing one side alone would make every connect here fail.
        server.control(QStringLiteral("settings"),
                       Json{{"selfhost_token", toStd(VembaCrypto::deriveSelfHostToken(kPass))}});
    }
    // Each turn runs the scheduler's due work, then Qt's pending events, for up to 20 seconds of
    // real time. The condition is called repeatedly and once more after the loop, so it must have
    // no side effects; that last call also lets a result that arrived in the final turn count.
    bool waitFor(const std::function<bool()>& done)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 20'000) {
            scheduler.advance(0);
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return done();
    }
    // Null whenever something other than settings is the window's content, as while the kit page
    // stands over it. The view itself may still be alive then, which is why tests hold on to it
    // separately.
    settings::SettingsView* settingsView() const { return qobject_cast<settings::SettingsView*>(window.content()); }
    RecoveryKitScreen* kitPage() const { return qobject_cast<RecoveryKitScreen*>(window.content()); }
    // Settings up, the own server connected through the pane's dialog. The settings window
    // the connect started from is kept in `opened`: by the time sync is on, the kit page
    // may already stand over it.
    void connectInSettings()
    {
        // The popup's callback is called directly, so no pointer or key press is needed to reach
        // settings.
        app.popupParams().onOpenSettings();
        ASSERT_NE(settingsView(), nullptr);
        opened = settingsView();
        auto* pane = settingsView()->findChild<SyncPane*>();
        ASSERT_NE(pane, nullptr);
        pane->run(syncpane::Action::connect);
        // Gives queued events a turn before the dialog is looked for.
        QApplication::processEvents();
        auto* dialog = window.findChild<ConnectDialog*>();
        ASSERT_NE(dialog, nullptr);
        // False picks the own server rather than the hosted one, which leads to the page with the
        // address and passphrase fields.
        dialog->choose(false);
        dialog->next();
        dialog->addressField()->setText(QStringLiteral("127.0.0.1:") + QString::number(server.port()));
        dialog->passphraseField()->setText(kPass);
        dialog->connectServer();
        // A fatal failure here ends only this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop as well. The dialog's error is printed because a refused
        // connect would otherwise show up as a bare timeout.
        ASSERT_TRUE(waitFor([&] { return repo.syncEnabled(); })) << dialog->error().value_or("").toStdString();
    }
    // Counts only requests answered with 200, so a refused registration doesn't pass for a
    // finished one.
    int registrations()
    {
        return int(server.log().filter(QStringLiteral("POST /account/devices 200")).size());
    }

    // A QPointer turns null when its view is destroyed, so a test can tell a kept window from a
    // rebuilt one.
    QPointer<settings::SettingsView> opened;
    // Members are built in this order and destroyed in reverse: the directory has to exist before
    // the repo opens its files there and outlive it, and the window has to do the same for the
    // app.
    QTemporaryDir dir;
    LocalDeskRepo repo;
    DeskShellAdapter desk;
    RootWindow window;
    RealApp app;
    MemoryKeyStore keys;
    SyncTestServer server;
};

} // namespace

TEST_F(SettingsConnect, AServersLinkOpensTheConnectDialogOnThatServerWithItsAddress)
{
    const QString address = QStringLiteral("http://127.0.0.1:") + QString::number(server.port());
    // Nothing has opened settings at this point; the link alone has to bring up the window, the
    // section and the dialog.
    links.dispatch(SelfHostLink::build(address));
    ASSERT_TRUE(waitFor([&] { return window.findChild<ConnectDialog*>() != nullptr; }));
    EXPECT_TRUE(app.summoner().visible());
    ASSERT_NE(settingsView(), nullptr);
    EXPECT_EQ(settingsView()->section(), settings::SettingsSection::syncAccount);
    auto* dialog = window.findChild<ConnectDialog*>();
    EXPECT_EQ(dialog->page(), 1) << "the own server's page";
    EXPECT_FALSE(dialog->hostedChosen());
    EXPECT_EQ(dialog->addressField()->text(), address);
    // Only the passphrase is left to type.
    dialog->passphraseField()->setText(kPass);
    dialog->connectServer();
    ASSERT_TRUE(waitFor([&] { return repo.syncEnabled(); })) << dialog->error().value_or("").toStdString();
    // The address is kept with its scheme, exactly as the link carried it.
    EXPECT_EQ(repo.syncPart().baseUrl().value_or(QString()), address);
}

TEST_F(SettingsConnect, ALaterServersLinkTurnsTheOpenDialogToItsAddressAndNoneStaysAfterTheConnect)
{
    // A link to a server that is not there, then the right one's before anything was typed
    // for the first: the user means the second, in the dialog already open.
    const QString first = QStringLiteral("http://127.0.0.1:9");
    const QString address = QStringLiteral("http://127.0.0.1:") + QString::number(server.port());
    // Counts dialogs that are not hidden within the window. A closed dialog can remain a child
    // until it is deleted, so findChildren alone could report one that is already gone for the
    // user.
    const auto shownDialogs = [&] {
        QList<ConnectDialog*> out;
        for (ConnectDialog* d : window.findChildren<ConnectDialog*>())
            if (d->isVisibleTo(&window))
                out << d;
        return out;
    };
    links.dispatch(SelfHostLink::build(first));
    ASSERT_TRUE(waitFor([&] { return shownDialogs().size() == 1; }));
    QPointer<ConnectDialog> dialog = shownDialogs().first();
    dialog->passphraseField()->setText(QStringLiteral("typed for the first"));

    links.dispatch(SelfHostLink::build(address));
    // Waits for the address and not for the number of dialogs: one dialog is already open from the
    // first link, so a count of one would hold before the second link had any effect.
    ASSERT_TRUE(waitFor([&] {
        for (ConnectDialog* d : shownDialogs())
            if (d->addressField()->text() == address)
                return true;
        return false;
    }));
    // Comparing the lists checks both that a single dialog is shown and that it is the very one
    // opened by the first link.
    ASSERT_EQ(shownDialogs(), QList<ConnectDialog*>{dialog.data()}) << "one dialog, on the later link's address";
    EXPECT_EQ(dialog->page(), 1);
    EXPECT_EQ(dialog->passphraseField()->text(), QString()) << "what was typed for another server goes";

    dialog->passphraseField()->setText(kPass);
    dialog->connectServer();
    ASSERT_TRUE(waitFor([&] { return repo.syncEnabled(); })) << dialog->error().value_or("").toStdString();
    EXPECT_EQ(repo.syncPart().baseUrl().value_or(QString()), address);
    // Sync can be on before the dialog has closed, so its going is awaited separately.
    ASSERT_TRUE(waitFor([&] { return shownDialogs().isEmpty(); })) << "no connect dialog left over the window";
}

TEST_F(SettingsConnect, ANewVaultsKitStandsOverTheSettingsWindowAndGivesItBack)
{
    ASSERT_NO_FATAL_FAILURE(connectInSettings());
    QPointer<settings::SettingsView> under = opened;
    // Sync being on doesn't mean the kit page is up yet, so the surface is awaited on its own.
    ASSERT_TRUE(waitFor([&] { return app.currentSurface() == ShellSurface::recoveryKit; }));
    EXPECT_EQ(window.size(), QSize(520, 620));
    RecoveryKitScreen* kit = kitPage();
    ASSERT_NE(kit, nullptr);
    EXPECT_FALSE(kit->canContinue()) << "the kit of a new vault is proven kept first";
    EXPECT_TRUE(under) << "the settings window waits under the page";
    EXPECT_EQ(registrations(), 0) << "the device registers once the page is done";

    // The proof names two groups by index. Reading the indexes from the screen keeps the test
    // right whichever two are asked for.
    const auto picks = kit->proof().picks();
    kit->firstGroupEdit()->setText(kit->proof().groups()[picks.first]);
    kit->secondGroupEdit()->setText(kit->proof().groups()[picks.second]);
    ASSERT_TRUE(kit->canContinue());
    kit->pressContinue();
    ASSERT_TRUE(waitFor([&] { return app.currentSurface() == ShellSurface::settings; }));
    EXPECT_EQ(settingsView(), under.data()) << "the same settings window, where the user left it";
    EXPECT_EQ(settingsView()->section(), settings::SettingsSection::syncAccount);
    EXPECT_EQ(window.size(), QSize(780, 600));
    // Registration goes over the network after the page closes, so the count is awaited rather
    // than read once.
    ASSERT_TRUE(waitFor([&] { return registrations() == 1; })) << "registered with the own server";

    // Back on the popup and into settings again: the kit is shown once per created vault.
    settingsView()->params().onClose();
    app.popupParams().onOpenSettings();
    ASSERT_TRUE(waitFor([&] { return app.currentSurface() == ShellSurface::settings; }));
    // With this flag down, opening settings again has no new vault to show a kit for.
    EXPECT_FALSE(repo.syncPart().vaultJustCreated());
}

TEST_F(SettingsConnect, EscapeClosesTheKitPageOverSettingsLikeItsBack)
{
    ASSERT_NO_FATAL_FAILURE(connectInSettings());
    QPointer<settings::SettingsView> under = opened;
    ASSERT_TRUE(waitFor([&] { return app.currentSurface() == ShellSurface::recoveryKit; }));
    // Sent to the window with neither group typed, so leaving by Escape is shown to need no proof.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&window, &press);
    ASSERT_TRUE(waitFor([&] { return app.currentSurface() == ShellSurface::settings; }));
    EXPECT_EQ(settingsView(), under.data());
    EXPECT_EQ(window.size(), QSize(780, 600));
    EXPECT_TRUE(app.summoner().visible());
}

TEST_F(SettingsConnect, CancellingTheDialogLeavesTheWindowOnSettings)
{
    app.popupParams().onOpenSettings();
    auto* pane = settingsView()->findChild<SyncPane*>();
    ASSERT_NE(pane, nullptr);
    pane->run(syncpane::Action::connect);
    QApplication::processEvents();
    auto* dialog = window.findChild<ConnectDialog*>();
    ASSERT_NE(dialog, nullptr);
    QPointer<settings::SettingsView> view = settingsView();
    // Cancelling may delete the dialog or merely hide it; the guarded pointer lets the wait below
    // accept either without touching a dead object.
    QPointer<ConnectDialog> open(dialog);
    dialog->cancel();
    ASSERT_TRUE(waitFor([&] { return !open || !open->isVisible(); }));
    EXPECT_EQ(app.currentSurface(), ShellSurface::settings);
    EXPECT_EQ(settingsView(), view.data());
    EXPECT_FALSE(repo.syncEnabled());
}

TEST_F(SettingsConnect, TheSecurityPageShowsTheKitAfterThePassphrase)
{
    ASSERT_NO_FATAL_FAILURE(connectInSettings());
    ASSERT_TRUE(waitFor([&] { return kitPage() != nullptr; }));
    kitPage()->pressContinue(); // unproven: nothing happens
    ASSERT_EQ(app.currentSurface(), ShellSurface::recoveryKit);
    // The frame's Back closes the page, proof or not.
    emit kitPage()->closed();
    ASSERT_TRUE(waitFor([&] { return app.currentSurface() == ShellSurface::settings; }));

    settings::SettingsView* view = settingsView();
    // Taken before the security page is pushed, as the base for the counts below: from 1 page,
    // security makes 2, the kit 3, and continuing returns to 2.
    const int pages = view->pageCount();
    view->findChild<SyncPane*>()->run(syncpane::Action::openSecurity);
    auto* security = view->findChild<SecurityScreen*>();
    ASSERT_NE(security, nullptr);
    security->model().showKit(QStringLiteral("not the passphrase"));
    // The passphrase check has to end first; looking for the kit while it still ran would find
    // none whatever the answer.
    ASSERT_TRUE(waitFor([&] { return !security->model().busy(); }));
    EXPECT_EQ(view->findChild<RecoveryKitScreen*>(), nullptr) << "no kit for a wrong passphrase";

    security->model().showKit(kPass);
    ASSERT_TRUE(waitFor([&] { return view->findChild<RecoveryKitScreen*>() != nullptr; }));
    auto* kit = view->findChild<RecoveryKitScreen*>();
    EXPECT_EQ(view->pageCount(), pages + 2) << "the kit page stands on the settings window's stack";
    EXPECT_TRUE(kit->canContinue()) << "no proof asked from the security page";
    // With no proof to give, the entry fields don't exist, so code using this screen must expect
    // null here.
    EXPECT_EQ(kit->firstGroupEdit(), nullptr);
    EXPECT_EQ(kit->proof().groups().size(), 14);
    kit->copy();
    EXPECT_TRUE(platform.sensitive) << "the kit never lands in a clipboard history";
    kit->pressContinue();
    // Only the kit page is popped; the security page below it stays.
    ASSERT_TRUE(waitFor([&] { return view->pageCount() == pages + 1; }));
    EXPECT_NE(view->findChild<SecurityScreen*>(), nullptr) << "back on the security page";
}
