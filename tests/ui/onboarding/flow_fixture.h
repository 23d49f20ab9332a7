#pragma once

#include "desk/desk_sync_test_support.h"
#include "sync/onboarding_service.h"
#include "ui/onboarding/logic/onboarding_flow.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace vemba::testing {

// The first-run flow against the test sync server, its connects run by a real
// controller with its keychain in memory, the way the shell runs them.
class FlowTest : public DeskSyncTest {
  protected:
    void SetUp() override
    {
        DeskSyncTest::SetUp();
        if (HasFatalFailure())
            return;
        syncDesk();
    }

    onboarding::FlowServices services()
    {
        onboarding::FlowServices s;
        s.nam = &nam;
        s.clock = &clock;
        s.account = accountConfig();
        s.apiBase = server.base();
        s.deviceId = [this] { return deviceId; };
        s.browserSignIn = [this](SupabaseProvider, std::shared_ptr<BrowserWait> wait) -> QCoro::Task<SupabaseSession> {
            ++browserSignIns;
            // The browser took the address.
            if (wait && wait->onOpened)
                wait->onOpened();
            if (browserFails)
                throw VembaError(QStringLiteral("StateError: Sign-in was cancelled."));
            co_return signIn(QStringLiteral("oauth@example.com"));
        };
        s.inputInjectionAvailable = [this] { return xtest; };
        s.pairingTiming = PairingTiming{&clock, &pairScheduler};
        return s;
    }

    // The shell's side: run the controller's connect, answer its text on failure.
    static QCoro::Task<std::optional<QString>> answer(QCoro::Task<> connect)
    {
        try {
            co_await std::move(connect);
        }
        catch (const EmailConfirmationPending&) {
            throw;
        }
        catch (const VembaError& e) {
            co_return e.message();
        }
        co_return std::nullopt;
    }

    OnboardingCallbacks callbacks()
    {
        OnboardingCallbacks c;
        c.onSessionCreate = [this](SupabaseSession s, QString p) {
            connects << QStringLiteral("create");
            return answer(desk->syncPart().connectSupabaseSession(s, p, true));
        };
        c.onSessionUnlock = [this](SupabaseSession s, QString p) {
            connects << QStringLiteral("unlock");
            return answer(desk->syncPart().connectSupabaseSession(s, p, false));
        };
        c.onSessionKit = [this](SupabaseSession s, QString kit, QString p) {
            connects << QStringLiteral("kit");
            return answer(desk->syncPart().connectSupabaseSessionWithKit(s, kit, p));
        };
        c.onSessionMasterKey = [this](SupabaseSession s, QByteArray key) {
            connects << QStringLiteral("key");
            return answer(desk->syncPart().connectSupabaseSessionWithMk(s, key));
        };
        c.onNotNow = [this] { connects << QStringLiteral("not now"); };
        c.onDemo = [this] { connects << QStringLiteral("demo"); };
        c.onBrowserHandoff = [this](bool opening) -> QCoro::Task<> {
            handoffs << opening;
            co_return;
        };
        c.onAlwaysOnTop = [this](bool onTop) { onTopCalls << onTop; };
        return c;
    }

    std::unique_ptr<onboarding::OnboardingFlow> makeFlow()
    {
        return std::make_unique<onboarding::OnboardingFlow>(services(), callbacks());
    }

    // Runs the step's work to its end: the flow is busy until it answered.
    template <typename F> void run(onboarding::OnboardingFlow& flow, F&& start)
    {
        auto task = start();
        settle([&] { return !flow.busy(); });
        Q_UNUSED(task);
    }

    // Lets requests and pairing polls run until the condition holds (20 s at most);
    // the pairing's pauses pass on virtual time.
    template <typename P> void settle(P&& done)
    {
        QElapsedTimer wall;
        wall.start();
        QCoreApplication::processEvents();
        while (!done() && wall.elapsed() < 20'000) {
            if (pairScheduler.pendingCount() > 0)
                pairScheduler.advance(700);
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
    }

    QString deviceId = QStringLiteral("dev-new");
    bool xtest = true;
    bool browserFails = false;
    int browserSignIns = 0;
    ManualScheduler pairScheduler{clock};
    QStringList connects;
    QList<bool> handoffs;
    QList<bool> onTopCalls;
};

} // namespace vemba::testing
