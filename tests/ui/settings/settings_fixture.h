#pragma once

// The settings window on the desk controller over a temporary store, on virtual time
// and fake desktop services, drawn offscreen.
#include "core/clock.h"
#include "core/scheduler.h"
#include "desk/local_desk_repo.h"
#include "platform/fake_platform_bridge.h"
#include "platform/global_hotkey_service.h"
#include "theme/vemba_theme.h"
#include "ui/settings/settings_pane.h"
#include "ui/settings/settings_view.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace vemba::testing {

// The widgets need a QApplication; the shared test main makes one when asked before it runs.
inline const bool kSettingsWidgetsApp = (qputenv("VEMBA_TEST_APP", "widgets"), true);

class SettingsFixture : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        repo = std::make_unique<LocalDeskRepo>(platform, dir.path(), clock, &scheduler);
        repo->load();
        repo->onHotkeysChanged = [this] { ++hotkeysChanged; };
    }
    void TearDown() override
    {
        view.reset();
        host.reset();
        repo.reset();
    }

    settings::SettingsServices services()
    {
        return {&platform, &hotkeys, &scheduler, &clock, [this] { return version; }, &testKeyDown};
    }

    // What the X11 layer reads of a key press, for the letters, Escape and the
    // modifiers, from the event alone.
    static KeyDown testKeyDown(const QKeyEvent& e)
    {
        KeyDown k;
        const Qt::KeyboardModifiers m = e.modifiers();
        if (m & Qt::ControlModifier)
            k.heldUsages << hid::leftControl;
        if (m & Qt::ShiftModifier)
            k.heldUsages << hid::leftShift;
        if (m & Qt::AltModifier)
            k.heldUsages << hid::leftAlt;
        if (m & Qt::MetaModifier)
            k.heldUsages << hid::leftMeta;
        if (e.key() >= Qt::Key_A && e.key() <= Qt::Key_Z) {
            k.usage = 0x70004 + (e.key() - Qt::Key_A);
            k.label = QChar(char16_t(e.key()));
        }
        else if (e.key() == Qt::Key_Escape) {
            k.usage = 0x70029;
            k.label = QStringLiteral("Escape");
        }
        else if (e.key() == Qt::Key_Control) {
            k.usage = hid::leftControl;
        }
        else if (e.key() == Qt::Key_Shift) {
            k.usage = hid::leftShift;
        }
        return k;
    }

    // Opens the window in a 780 x 600 host, as the shell shows it.
    settings::SettingsView& open(bool startOnSync = false, bool light = false)
    {
        host = std::make_unique<QWidget>();
        VembaTheme::install(host.get(), light ? VembaColors::light : VembaColors::dark);
        SettingsParams params;
        params.onClose = [this] { ++closed; };
        params.repo = repo.get();
        params.startOnSync = startOnSync;
        view.reset(new settings::SettingsView(params, services(), host.get()));
        host->resize(780, 600);
        view->resize(780, 600);
        host->show();
        settle();
        return *view;
    }

    // Lets the answers the window waits for arrive.
    void settle()
    {
        scheduler.advance(0);
        QApplication::processEvents();
    }

    template <typename W> W* find(const QString& name = QString()) const
    {
        return view->findChild<W*>(name);
    }

    static void click(QWidget* w, QPointF at = QPointF(-1, -1))
    {
        ASSERT_NE(w, nullptr);
        const QPoint p = at.x() < 0 ? w->rect().center() : at.toPoint();
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, p);
        QApplication::processEvents();
    }

    QTemporaryDir dir;
    ManualClock clock;
    ManualScheduler scheduler{clock};
    FakePlatformBridge platform;
    FakeGlobalHotkeyService hotkeys;
    std::unique_ptr<LocalDeskRepo> repo;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<settings::SettingsView> view;
    QString version = QStringLiteral("1.2.3");
    int closed = 0;
    int hotkeysChanged = 0;
};

} // namespace vemba::testing
