#pragma once

#include "shell/surfaces.h"
#include "ui/onboarding/logic/onboarding_flow.h"

#include <QObject>

namespace vemba {

// Whether the desktop took an address: decided once, by the opener's end or by the time
// it may take.
class BrowserOpening : public QObject {
    Q_OBJECT
  public:
    void decide(bool opened)
    {
        if (m_decided)
            return;
        m_decided = true;
        emit decided(opened);
    }

  signals:
    void decided(bool opened);

  private:
    bool m_decided = false;
};

class LocalDeskRepo;
class PlatformBridge;
class Scheduler;

// What the first-run flow reaches on the desktop: the controller's network and hosted
// endpoints, the device id from the keychain, the browser sign-in through the system
// browser, and whether XTest can press keys.
onboarding::FlowServices desktopFlowServices(LocalDeskRepo& repo, PlatformBridge& platform, Scheduler& scheduler);

// The first-run flow and the recovery-kit page as the root view's surfaces.
SurfaceEntry<OnboardingParams> onboardingSurface(std::function<onboarding::FlowServices()> services);
SurfaceEntry<RecoveryKitParams> recoveryKitSurface(PlatformBridge& platform, Scheduler& scheduler);

// Puts both into the app's table.
void addOnboardingSurfaces(SurfaceTable& table, LocalDeskRepo& repo, PlatformBridge& platform, Scheduler& scheduler);

} // namespace vemba
