#include "shell/onboarding_surface.h"

#include "core/clock.h"
#include "core/error.h"
#include "desk/local_desk_repo.h"
#include "platform/platform_bridge.h"
#include "sync/oauth_flow.h"
#include "ui/onboarding/desktop_onboarding.h"
#include "ui/onboarding/recovery_kit_screen.h"

#include <QDesktopServices>

namespace vemba {

namespace {

QCoro::Task<SupabaseSession> browserSignIn(LocalDeskRepo* repo, PlatformBridge* platform, Scheduler* scheduler,
                                           SupabaseProvider provider)
{
    SupabaseAuth auth(repo->syncPart().network(), repo->syncPart().accountConfig(), SystemClock::instance());
    OAuthFlow flow(
        auth, [](const QUrl& url) { return QDesktopServices::openUrl(url); }, [platform] { platform->activateApp(); },
        *scheduler);
    co_return co_await flow.signInWithProvider(provider);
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
    s.deviceId = [&sync] {
        sync.ensureDeviceId();
        if (!sync.deviceId())
            throw VembaError(QStringLiteral("This device has no id: the keyring could not be read."));
        return *sync.deviceId();
    };
    s.browserSignIn = [r = &repo, p = &platform, sch = &scheduler](SupabaseProvider provider) {
        return browserSignIn(r, p, sch, provider);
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
