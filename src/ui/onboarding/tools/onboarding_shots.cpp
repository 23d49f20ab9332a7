/*
 * Renders the first-run steps and the recovery-kit page as real widgets and saves each as a PNG,
 * once in the dark palette and once in the light. Every picture gets its own window on the stack:
 * the palette is installed first, the screen is built as the window's child and put into its
 * state, then the window is shown, pending events run and the result is grabbed. The network
 * manager, manual clock and scheduler are shared by pointer, so they are declared before the
 * windows and outlive them.
 */
#include "ui/onboarding/tools/onboarding_shots.h"

#include "core/clock.h"
#include "core/scheduler.h"
#include "theme/vemba_theme.h"
#include "ui/onboarding/desktop_onboarding.h"
#include "ui/onboarding/recovery_kit_screen.h"
#include "vault/recovery_kit.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <memory>

namespace vemba {

namespace {

using onboarding::Step;

struct Shot {
    const char* name;
    Step step;
    // What inputInjectionAvailable answers for this shot; only the accessibility shot sets it to
    // false.
    bool xtest = true;
    // Runs after the step is previewed and before the window is shown; left empty when the step
    // needs no typed text.
    std::function<void(DesktopOnboarding&)> setUp;
};

// Handling one batch of events can post another, such as a layout that asks for a repaint, so the
// queue is run three times.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

} // namespace

int writeOnboardingShots(const QString& out, int* expected)
{
    QNetworkAccessManager nam;
    ManualClock clock{1'800'000'000'000};
    ManualScheduler scheduler{clock};
    // Eleven steps plus two kit pages, in two palettes, make `expected` 2 * (11 + 2) = 26. A step
    // added here is counted by itself; another kit page needs the 2 changed.
    const QList<Shot> shots = {
        {"onboarding-accessibility", Step::accessibility, false, {}},
        {"onboarding-welcome", Step::welcome, true, {}},
        {"onboarding-create", Step::create, true,
         [](DesktopOnboarding& s) { s.emailEdit()->setText(QStringLiteral("ada@example.com")); }},
        {"onboarding-confirm-email", Step::confirmEmail, true, {}},
        {"onboarding-sign-in", Step::signIn, true,
         [](DesktopOnboarding& s) {
             s.emailEdit()->setText(QStringLiteral("ada@example.com"));
             s.passwordEdit()->setText(QStringLiteral("password"));
         }},
        {"onboarding-new-vault", Step::oauthCreate, true,
         [](DesktopOnboarding& s) { s.passphraseEdit()->setText(QStringLiteral("correct horse battery")); }},
        {"onboarding-chooser", Step::chooser, true, {}},
        {"onboarding-passphrase", Step::passphrase, true, {}},
        {"onboarding-recovery", Step::recovery, true, {}},
        {"onboarding-pair-code", Step::pairCode, true, {}},
        {"onboarding-match-code", Step::sas, true, {}},
    };
    *expected = 2 * (int(shots.size()) + 2);
    // Only successful saves count. `out` is not created here, so a folder that does not exist
    // leaves this at 0.
    int written = 0;
    const QString kit = RecoveryKit::fromMk(QByteArray(32, '\x5c'), QStringLiteral("ada@example.com"));
    for (const bool light : {false, true}) {
        const VembaColors& colors = light ? VembaColors::light : VembaColors::dark;
        const QString suffix = light ? QStringLiteral("-light.png") : QStringLiteral("-dark.png");
        for (const Shot& shot : shots) {
            QWidget window;
            VembaTheme::install(&window, colors);
            window.setAutoFillBackground(true);
            QPalette pal = window.palette();
            pal.setColor(QPalette::Window, VembaColors::color(colors.bg));
            window.setPalette(pal);
            window.resize(520, 560);
            onboarding::FlowServices services;
            services.nam = &nam;
            services.clock = &clock;
            services.deviceId = [] { return QStringLiteral("preview"); };
            const bool xtest = shot.xtest;
            services.inputInjectionAvailable = [xtest] { return xtest; };
            auto* screen = new DesktopOnboarding(services, {}, &window);
            screen->resize(window.size());
            // The accessibility step is not previewed: the screen stays as it starts when input
            // injection is unavailable.
            if (shot.step != Step::accessibility)
                screen->flow().preview(shot.step, QStringLiteral("ada@example.com"),
                                       shot.step == Step::sas ? std::optional<QString>(QStringLiteral("4821"))
                                                              : std::nullopt);
            if (shot.setUp)
                shot.setUp(*screen);
            window.show();
            settle();
            if (window.grab().save(QDir(out).filePath(QString::fromLatin1(shot.name) + suffix)))
                ++written;
        }
        for (const bool proof : {true, false}) {
            QWidget window;
            VembaTheme::install(&window, colors);
            window.resize(520, 620);
            KitPageServices services;
            services.scheduler = &scheduler;
            services.downloadsFolder = [] { return QString(); };
            // Fixed picks instead of random ones, still below the bound: 8 gives 3, 3 gives 0.
            services.randomBelow = [](int bound) { return bound > 3 ? 3 : 0; };
            auto* page = new RecoveryKitScreen(kit, proof, services, &window);
            page->resize(window.size());
            // Only the first of the two asked groups is filled in, so the proof page is shown half
            // done.
            if (proof && page->firstGroupEdit())
                page->firstGroupEdit()->setText(page->proof().groups().value(page->proof().picks().first));
            window.show();
            settle();
            const QString name = proof ? QStringLiteral("recovery-kit") : QStringLiteral("recovery-kit-no-proof");
            if (window.grab().save(QDir(out).filePath(name + suffix)))
                ++written;
        }
    }
    return written;
}

} // namespace vemba
