/*
 * Supplies the surface table with the first-run flow and the recovery-kit page, and gives that
 * flow its network, device id and browser sign-in. The table entries make a page in create and
 * restyle the page on show in refresh. A sign-in is a chain of coroutines: the flow's
 * browserSignIn service starts OAuthFlow, which gets openInBrowser() to hand the address over and
 * a callback that brings the app forward. Repo, platform and scheduler are held by address
 * throughout, so they must outlive the table and its pages.
 */
#include "shell/onboarding_surface.h"

#include "core/clock.h"
#include "core/error.h"
#include "desk/local_desk_repo.h"
#include "platform/platform_bridge.h"
#include "sync/oauth_flow.h"
#include "ui/onboarding/desktop_onboarding.h"
#include "ui/onboarding/recovery_kit_screen.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <qcoro/qcorosignal.h>

namespace vemba {

namespace {

// How long xdg-open may run before the address counts as handed over. Without a browser
// it ends at once with an error; with one it ends once it has handed the address over,
// or stays while the browser it started runs.
constexpr auto kOpenGrace = std::chrono::milliseconds(1000);

// The answer is true if xdg-open ends with code 0 or is still running after kOpenGrace. An exit
// with code 3 after 200 ms gives false; the same exit after 1500 ms comes too late to change the
// true already given.
QCoro::Task<bool> openInBrowser(QUrl url)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty())
        co_return QDesktopServices::openUrl(url);
    // No parent, since xdg-open may run on after this coroutine has returned; the finished signal
    // deletes the process.
    auto* process = new QProcess();
    process->setProgram(program);
    // An https address: never read as an option.
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    // Output left on the default pipes would pile up in QProcess's buffers for as long as the
    // browser runs.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start();
    if (!process->waitForStarted(5000)) {
        delete process;
        co_return false;
    }
    // It goes once it has ended, whenever that is.
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    auto* opening = new BrowserOpening();
    // With opening as the context object, this connection ends when opening is deleted, so a late
    // exit cannot reach a dead object.
    QObject::connect(process, &QProcess::finished, opening, [opening](int code, QProcess::ExitStatus status) {
        opening->decide(status == QProcess::NormalExit && code == 0);
    });
    QTimer::singleShot(kOpenGrace, opening, [opening] { opening->decide(true); });
    auto deciding = qCoro(opening, &BrowserOpening::decided);
    const bool opened = co_await std::move(deciding);
    // The coroutine may be resumed from inside the decided signal, so the sender must not be
    // deleted on the spot.
    opening->deleteLater();
    co_return opened;
}

// Pointers and values are taken, not references to the caller's locals, because the frame outlives
// the call. auth and flow stay in that frame until the sign-in has ended.
QCoro::Task<SupabaseSession> browserSignIn(LocalDeskRepo* repo, PlatformBridge* platform, Scheduler* scheduler,
                                           SupabaseProvider provider, std::shared_ptr<BrowserWait> wait)
{
    SupabaseAuth auth(repo->syncPart().network(), repo->syncPart().accountConfig(), SystemClock::instance());
    OAuthFlow flow(auth, openInBrowser, [platform] { platform->activateApp(); }, *scheduler);
    co_return co_await flow.signInWithProvider(provider, std::move(wait));
}

} // namespace

onboarding::FlowServices desktopFlowServices(LocalDeskRepo& repo, PlatformBridge& platform, Scheduler& scheduler)
{
    onboarding::FlowServices s;
    DeskSync& sync = repo.syncPart();
    s.nam = &sync.network();
    s.clock = &SystemClock::instance();
    s.account = sync.accountConfig();
    s.apiBase = sync.hostedApiBase();
    // The id is read when the flow asks for it, and a missing one throws, so no caller goes on
    // with an empty id.
    s.deviceId = [&sync] {
        sync.ensureDeviceId();
        if (!sync.deviceId())
            throw VembaError(QStringLiteral("This device has no id: the keyring could not be read."));
        return *sync.deviceId();
    };
    // A plain lambda that forwards: if it were a coroutine itself, its captures would die with the
    // lambda while the sign-in still waits.
    s.browserSignIn = [r = &repo, p = &platform, sch = &scheduler](SupabaseProvider provider,
                                                                   std::shared_ptr<BrowserWait> wait) {
        return browserSignIn(r, p, sch, provider, std::move(wait));
    };
    s.inputInjectionAvailable = [p = &platform] { return p->inputInjectionAvailable(false); };
    return s;
}

SurfaceEntry<OnboardingParams> onboardingSurface(std::function<onboarding::FlowServices()> services)
{
    SurfaceEntry<OnboardingParams> entry;
    entry.create = [services](const OnboardingParams& params) -> QWidget* {
        return new DesktopOnboarding(services(), params);
    };
    // The parameters go unused here: a page keeps the ones it was created with, and a refresh
    // changes its looks without touching the step the user is on.
    entry.refresh = [](QWidget* page, const OnboardingParams&) {
        if (auto* screen = qobject_cast<DesktopOnboarding*>(page))
            screen->restyle();
    };
    return entry;
}

SurfaceEntry<RecoveryKitParams> recoveryKitSurface(PlatformBridge& platform, Scheduler& scheduler)
{
    SurfaceEntry<RecoveryKitParams> entry;
    entry.create = [p = &platform, sch = &scheduler](const RecoveryKitParams& params) -> QWidget* {
        // The kit is the vault key: marked so that no clipboard history keeps it.
        KitPageServices services =
            KitPageServices::desktop([p](const QString& text) { p->writeSensitiveTextToClipboard(text); }, sch);
        auto* screen = new RecoveryKitScreen(params.kitText, params.requireProof, std::move(services));
        QObject::connect(screen, &RecoveryKitScreen::closed, screen, [onClosed = params.onClosed] {
            if (onClosed)
                onClosed();
        });
        return screen;
    };
    entry.refresh = [](QWidget* page, const RecoveryKitParams&) {
        if (auto* screen = qobject_cast<RecoveryKitScreen*>(page))
            screen->restyle();
    };
    return entry;
}

void addOnboardingSurfaces(SurfaceTable& table, LocalDeskRepo& repo, PlatformBridge& platform, Scheduler& scheduler)
{
    table.onboarding = onboardingSurface(
        [r = &repo, p = &platform, sch = &scheduler] { return desktopFlowServices(*r, *p, *sch); });
    table.recoveryKit = recoveryKitSurface(platform, scheduler);
}

} // namespace vemba
