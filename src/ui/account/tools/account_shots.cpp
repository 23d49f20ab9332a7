// Writes screenshots of the Sync & account pane (off, connected, self-hosted, held items),
// the connect dialog, the add-device screen in each phase, the devices screen, the security
// screen and the self-hosted QR panel, in both palettes, so the look can be checked by eye.
// Usage: QT_QPA_PLATFORM=offscreen vemba_account_shots OUTPUT_FOLDER
#include "theme/vemba_theme.h"
#include "ui/account/add_device_screen.h"
#include "ui/account/connect_dialog.h"
#include "ui/account/devices_screen.h"
#include "ui/account/security_screen.h"
#include "ui/account/tools/demo_account_desk.h"
#include "ui/settings/sync_pane.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QLineEdit>
#include <QVBoxLayout>
#include <cstdio>

using namespace vemba;

namespace {

// Holds one screen in one palette. The root is a plain member, so it and the widgets parented to
// it are destroyed when the Window leaves its block. Blocks that also have a desk declare the desk
// first: C++ destroys in reverse order, so the widgets go before the desk they refer to.
struct Window {
    QWidget root;
    explicit Window(bool dark, QSize size)
    {
        VembaTheme::install(&root, dark ? VembaColors::dark : VembaColors::light);
        root.setAutoFillBackground(true);
        QPalette pal = root.palette();
        // The automatic fill paints the palette's Window role, so that role has to carry the
        // theme's background; otherwise the picture would show the style's own window colour
        // behind the screen.
        pal.setColor(QPalette::Window, tokenColor(dark ? VembaColors::dark.bg : VembaColors::light.bg));
        root.setPalette(pal);
        root.resize(size);
        // A layout built with a widget as its parent installs itself there, which is why add() can
        // use root.layout() without a null check.
        new QVBoxLayout(&root);
    }
    void add(QWidget* w) { root.layout()->addWidget(w); }
};

// Runs the event loop a few times, since handling one event can queue another, as the zero timer
// in DialogCard::refit does. The number of passes is fixed, so this does not wait for timers with
// a real delay.
void settle()
{
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
}

// The times count back from the caller's clock, in seconds, so the ages look the same on any day:
// 3 * 3600 is three hours and 9 * 86400 is nine days.
QList<DeviceEntry> demoDevices(qint64 now)
{
    DeviceEntry mine{QStringLiteral("d1"), QStringLiteral("ann-desk"), QStringLiteral("linux"), now - 20,
                     QStringLiteral("1.4.0"), true};
    DeviceEntry phone{QStringLiteral("d2"), QStringLiteral("Ann's phone"), QStringLiteral("ios"), now - 3 * 3600,
                      QStringLiteral("1.3.2"), false};
    DeviceEntry laptop{QStringLiteral("d3"), QStringLiteral("old-laptop"), QStringLiteral("macos"), now - 9 * 86400,
                       QStringLiteral("1.4.0"), false};
    return {mine, phone, laptop};
}

} // namespace

// Exit codes: 2 when the folder argument is missing, 1 when no image could be written, 0 as soon
// as one was. A partly failed run therefore still ends with 0, and the failed files are named on
// stderr.
int main(int argc, char** argv)
{
    // Has to exist before the first widget. It also takes the options Qt knows out of argc and
    // argv, so the argument check comes after it.
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: vemba_account_shots OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // Creates missing parent folders too and accepts a folder that is already there.
    QDir().mkpath(out);
    loadAppFonts();
    installWidgetKit(VembaColors::dark);
    int written = 0;
    // Settles first, so that pending layout and repaint work is in the picture, then renders the
    // widget to a file named after the screen and palette: "pane-off" in the dark pass becomes
    // pane-off-dark.png. A failed write is reported and the run goes on.
    const auto save = [&](QWidget& w, const QString& name, bool dark) {
        settle();
        const QString file = QDir(out).filePath(QStringLiteral("%1-%2.png").arg(name, dark ? "dark" : "light"));
        if (w.grab().save(file))
            ++written;
        else
            std::fprintf(stderr, "could not write %s\n", qPrintable(file));
    };
    // Read once, so that the ages shown in both palettes count from the same moment.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Host callbacks that do nothing, so the pane can be built without the app around it. The
    // second one is a coroutine that finishes at once.
    const SyncPaneCallbacks shell{[] {}, []() -> QCoro::Task<> { co_return; }, [] {}, {}, {}};

    // Each pass builds its desks and screens anew, so nothing carries over from dark to light. A
    // pass saves 20 images: 4 panes, 2 of the connect dialog, 6 phases, 2 for an own server, 1 of
    // the devices, 4 of security and 1 QR panel. A complete run reports 40.
    for (const bool dark : {true, false}) {
        // The pane in its four states.
        const QList<QPair<QString, std::function<void(DemoAccountDesk&)>>> panes = {
            {QStringLiteral("pane-off"), [](DemoAccountDesk& d) { d.name = QStringLiteral("ann-desk"); }},
            {QStringLiteral("pane-connected"),
             [now](DemoAccountDesk& d) {
                 // Sets only the account fields; the last sync time, the name and the held count
                 // stay as they were and are filled in separately.
                 DemoAccountDesk::connectHosted(d);
                 d.lastPull = now - 42;
                 d.name = QStringLiteral("ann-desk");
             }},
            {QStringLiteral("pane-selfhosted"),
             [now](DemoAccountDesk& d) {
                 DemoAccountDesk::connectOwn(d, QStringLiteral("https://vault.home.arpa:8787"));
                 d.lastPull = now - 5 * 60;
             }},
            {QStringLiteral("pane-held"),
             [now](DemoAccountDesk& d) {
                 DemoAccountDesk::connectHosted(d);
                 d.lastPull = now - 3;
                 d.held = 1234;
             }},
        };
        // The state is written before the pane is built. The setup functions change the desk's
        // fields directly and call no listener, so a pane that already existed would not hear of
        // it.
        for (const auto& [name, setUp] : panes) {
            DemoAccountDesk desk;
            setUp(desk);
            Window w(dark, QSize(560, 560));
            w.add(new SyncPane(desk, shell, PageHost{}, &w.root));
            w.root.show();
            save(w.root, name, dark);
        }

        // The connect dialog: the chooser, then the own-server form with an answer.
        {
            DemoAccountDesk desk;
            Window w(dark, QSize(780, 600));
            auto* pane = new SyncPane(desk, shell, PageHost{}, &w.root);
            w.add(pane);
            w.root.show();
            // Gives the pane its final layout before the sheet is put over it.
            settle();
            auto* dialog = new ConnectDialog(ConnectCallbacks{}, desk.network(), &w.root);
            auto* sheet = new ModalSheet(&w.root, dialog);
            save(w.root, QStringLiteral("connect-chooser"), dark);
            // Answering false takes the own-server way, and next() moves from the chooser to its
            // form. The fields are filled after that step.
            dialog->choose(false);
            dialog->next();
            dialog->addressField()->setText(QStringLiteral("http://192.168.1.20:8787"));
            dialog->passphraseField()->setText(QStringLiteral("correct horse"));
            dialog->toggleAdvanced();
            // The dialog's content has changed since the sheet was made, so the sheet is laid out
            // again before the picture is taken.
            sheet->relayout();
            save(w.root, QStringLiteral("connect-form"), dark);
            sheet->finish(false);
        }

        // Add a device, phase by phase.
        const QString qr = QStringLiteral("vemba-pair:v2:3f9c1e0a7b2d4c6e:Q2hhbm5lbEtleUV4YW1wbGU:ab12cd34");
        const QString code = QStringLiteral("7KQ2-M9XD-4RTA-HB6C-W3PZ");
        // The lambdas refer to qr and code, which live until the end of this palette's pass and so
        // outlast the loop below. The starting entry does nothing and shows the flow as it is when
        // new. The number to compare is passed from the confirm phase on, and left empty while
        // waiting and on error.
        const QList<QPair<QString, std::function<void(AddDeviceFlow&)>>> phases = {
            {QStringLiteral("add-device-starting"), [](AddDeviceFlow&) {}},
            {QStringLiteral("add-device-waiting"),
             [&](AddDeviceFlow& f) { f.showPreview(AddDevicePhase::waiting, qr, code, QString()); }},
            {QStringLiteral("add-device-confirm"),
             [&](AddDeviceFlow& f) { f.showPreview(AddDevicePhase::confirm, qr, code, QStringLiteral("4821")); }},
            {QStringLiteral("add-device-delivering"),
             [&](AddDeviceFlow& f) { f.showPreview(AddDevicePhase::delivering, qr, code, QStringLiteral("4821")); }},
            {QStringLiteral("add-device-done"),
             [&](AddDeviceFlow& f) { f.showPreview(AddDevicePhase::done, qr, code, QStringLiteral("4821")); }},
            {QStringLiteral("add-device-error"),
             [&](AddDeviceFlow& f) {
                 f.showPreview(AddDevicePhase::error, qr, code, QString(),
                               QString::fromLatin1(AddDeviceFlow::timeoutText));
             }},
        };
        for (const auto& [name, setUp] : phases) {
            Window w(dark, QSize(780, 640));
            auto* screen = new AddDeviceScreen(AddDeviceSetup{}, PageHost{}, &w.root);
            w.add(screen);
            // The phase is set before the window is shown, so the first layout already fits it.
            setUp(screen->flow());
            w.root.show();
            save(w.root, name, dark);
        }

        // A vault on one's own server: the QR for a phone and the address for a computer;
        // then an error whose text takes several lines.
        {
            Window w(dark, QSize(780, 640));
            AddDeviceSetup own;
            own.serverBase = QStringLiteral("https://vault.home.arpa:8787");
            auto* screen = new AddDeviceScreen(own, PageHost{}, &w.root);
            w.add(screen);
            // No typed code here, unlike the phases above: the setup carries the server's base
            // address instead.
            screen->flow().showPreview(AddDevicePhase::waiting, qr, std::nullopt, QString());
            w.root.show();
            save(w.root, QStringLiteral("add-device-waiting-own"), dark);
            // The same visible screen goes from waiting to error, so this picture also covers the
            // change of phase; save() settles before it grabs.
            screen->flow().showPreview(AddDevicePhase::error, qr, std::nullopt, QString(),
                                       QStringLiteral("Connection refused while reaching https://vault.home.arpa:8787"
                                                      "/pair/slots: the server did not answer. Check that it is "
                                                      "running and reachable from this computer."));
            save(w.root, QStringLiteral("add-device-error-long"), dark);
        }

        // The devices screen with this device, an outdated phone and a laptop.
        {
            Window w(dark, QSize(780, 600));
            AddDeviceSetup add;
            add.masterKey = QByteArray(32, 'k');
            auto* screen = new DevicesScreen(DevicesSetup{}, add, PageHost{}, &w.root);
            w.add(screen);
            // The version the listed devices are measured against: the phone's 1.3.2 is behind
            // 1.4.0, while the laptop has the same version.
            screen->model().setAppVersion(QStringLiteral("1.4.0"));
            screen->model().showPreview(demoDevices(now));
            w.root.show();
            save(w.root, QStringLiteral("devices"), dark);
        }

        // The security screen of an account, then with the passphrase form open.
        {
            DemoAccountDesk desk;
            DemoAccountDesk::connectHosted(desk);
            SecurityOps ops;
            // Reading these optionals without a check is valid only because connectHosted has just
            // set both; on an empty optional it would be undefined behaviour.
            ops.masterKey = *desk.key;
            ops.email = *desk.mail;
            // The operations hold the desk by reference, which works because the desk is declared
            // before the window and outlives the screen. Their tasks only record the call, so no
            // server is needed.
            ops.changePassphrase = [&desk](QString p) { return desk.changePassphrase(p); };
            ops.changeEmail = [&desk](QString e) { return desk.changeEmail(e); };
            ops.signOutEverywhere = [&desk] { return desk.signOutEverywhere(); };
            ops.deleteAccount = [&desk] { return desk.deleteAccount(); };
            ops.checkPassphrase = [&desk](QString p) { return desk.checkPassphrase(p); };
            ops.onDisconnect = [] {};
            Window w(dark, QSize(780, 600));
            auto* screen = new SecurityScreen(ops, PageHost{}, &w.root);
            w.add(screen);
            w.root.show();
            save(w.root, QStringLiteral("security"), dark);
            // Opens the form before its field is filled, for the second picture.
            screen->model().togglePassphraseForm();
            screen->newPassphraseField()->setText(QStringLiteral("tidy-otter-lamp-9"));
            save(w.root, QStringLiteral("security-passphrase"), dark);
            // Signing out everywhere: its question, then the one after it.
            screen->model().signOutEverywhere();
            settle();
            save(w.root, QStringLiteral("security-sign-out"), dark);
            // openSheet can return null, so the answer is given only when a question is really
            // open. Accepting it lets the sign-out continue.
            if (ModalSheet* sheet = openSheet(screen))
                sheet->finish(true);
            // The waiting operation resumes from the event loop, and only then is the next
            // question there to be photographed.
            settle();
            save(w.root, QStringLiteral("security-signed-out"), dark);
            // Declines the second question, so that no sheet is left open when the window and desk
            // are destroyed.
            if (ModalSheet* sheet = openSheet(screen))
                sheet->finish(false);
        }

        // The self-hosted "Add a device" QR of a plain-http address.
        {
            DemoAccountDesk desk;
            DemoAccountDesk::connectOwn(desk, QStringLiteral("http://192.168.1.20:8787"));
            Window w(dark, QSize(780, 600));
            auto* pane = new SyncPane(desk, shell, PageHost{}, &w.root);
            w.add(pane);
            w.root.show();
            // The pane is laid out first; then the action is run directly instead of through a
            // click.
            settle();
            pane->run(syncpane::Action::showQr);
            save(w.root, QStringLiteral("selfhost-qr"), dark);
        }
    }
    std::printf("%d screenshots written to %s\n", written, qPrintable(out));
    return written > 0 ? 0 : 1;
}
