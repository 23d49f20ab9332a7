#pragma once

// The root view with the first-run screens and real controllers against the test sync
// server: each device with its own data folder and keychain.
#include "desk/sync_data_test_support.h"
#include "placeholder_surfaces.h"
#include "shell/desk_adapter.h"
#include "shell/onboarding_surface.h"
#include "shell/real_app.h"
#include "shell/root_banners.h"
#include "shell_fakes.h"
#include "ui/onboarding/desktop_onboarding.h"
#include "ui/onboarding/recovery_kit_screen.h"
#include "ui/widgets/controls.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

namespace vemba::testing {

using onboarding::Step;


inline const QString kEmail = QStringLiteral("new.user@example.com");
inline const QString kPassword = QStringLiteral("account-pw");
inline const QString kPassphrase = QStringLiteral("tidy otter lamp 42");

// One installation: a data folder and a keychain that outlive restarts of its
// controller and root view.
struct Device {
    Device(const QString& apiBase, const AccountServiceConfig& config) : apiBase(apiBase), config(config) {}

    // Loads the controller as the app starts it: the store, then the stored connection
    // resumed without waiting for it.
    LocalDeskRepo& start()
    {
        desk = std::make_unique<LocalDeskRepo>(platform, dir.path(), clock, &scheduler);
        desk->load();
        sync().setHostedEndpoints(apiBase, config);
        sync().setKeyStore(&keys);
        sync().setRetryPause([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });
        sync().tryAutoConnect();
        return *desk;
    }
    DeskSync& sync() { return desk->syncPart(); }

    QString apiBase;
    AccountServiceConfig config;
    QTemporaryDir dir;
    FakePlatformBridge platform;
    ManualClock clock{1'700'000'000'000};
    ManualScheduler scheduler{clock};
    MemoryKeyStore keys;
    std::unique_ptr<LocalDeskRepo> desk;
};

// The root view of a running installation, on a window of its own.
struct Installation : FakeShellServices {
    explicit Installation(Device& device) : adapter(*device.desk)
    {
        SurfaceTable table = placeholderSurfaces();
        addOnboardingSurfaces(table, *device.desk, device.platform, device.scheduler);
        app = std::make_unique<RealApp>(adapter, services(), window, false, table);
        app->start();
        scheduler.advance(0); // the first frame
    }
    ~Installation() { app.reset(); }

    DesktopOnboarding* flowScreen() const { return qobject_cast<DesktopOnboarding*>(window.content()); }
    RecoveryKitScreen* kitPage() const { return qobject_cast<RecoveryKitScreen*>(window.content()); }

    DeskShellAdapter adapter;
    RootWindow window;
    std::unique_ptr<RealApp> app;
};

// An `xdg-open` of the test's own first on PATH, as a desktop without a browser (it ends
// at once with an error) or with one (it hands the address over and ends).
class DesktopOpener {
  public:
    explicit DesktopOpener(int exitCode) : m_path(qgetenv("PATH"))
    {
        QFile script(m_dir.filePath(QStringLiteral("xdg-open")));
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/opened\"\n");
        if (exitCode != 0)
            script.write("echo 'xdg-open: no method available for opening '\"$1\" >&2\n");
        script.write("exit " + QByteArray::number(exitCode) + "\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("PATH", m_dir.path().toUtf8() + ':' + m_path);
    }
    ~DesktopOpener() { qputenv("PATH", m_path); }
    // The addresses it was asked to open.
    QStringList opened() const
    {
        QFile f(m_dir.filePath(QStringLiteral("opened")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

  private:
    QTemporaryDir m_dir;
    QByteArray m_path;
};

class OnboardingApp : public DeskSyncTest {
  protected:
    std::unique_ptr<Device> newDevice() { return std::make_unique<Device>(server.base(), accountConfig()); }

    template <typename P> static bool waitFor(P&& done, int ms = 20'000)
    {
        QElapsedTimer wall;
        wall.start();
        while (!done() && wall.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        return done();
    }
    // A button or a door, by what it says.
    static Hoverable* button(QWidget* root, const QString& name)
    {
        for (Hoverable* b : root->findChildren<Hoverable*>())
            if (b->accessibleName() == name && b->isVisibleTo(root))
                return b;
        return nullptr;
    }
    static void press(QWidget* root, const QString& name)
    {
        Hoverable* b = button(root, name);
        ASSERT_NE(b, nullptr) << name.toStdString();
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    }
    static void type(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }
    // The e-mail sign-in up to the vault step.
    static void signIn(Installation& at)
    {
        DesktopOnboarding* screen = at.flowScreen();
        ASSERT_NE(screen, nullptr);
        ASSERT_EQ(screen->flow().step(), Step::welcome);
        press(screen, QStringLiteral("Sign in with email"));
        type(screen->emailEdit(), kEmail);
        type(screen->passwordEdit(), kPassword);
        press(screen, QStringLiteral("Continue"));
        ASSERT_TRUE(waitFor([&] { return !screen->flow().busy() && screen->flow().step() != Step::signIn; }))
            << screen->flow().error().value_or(QString()).toStdString();
    }
    QStringList devicesOnServer()
    {
        QStringList out;
        for (const QString& line : server.log())
            if (line.contains(QStringLiteral("POST /account/devices")))
                out << line;
        return out;
    }
};

} // namespace vemba::testing
