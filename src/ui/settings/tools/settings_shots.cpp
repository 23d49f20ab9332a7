/*
 * Renders the settings window once for each listed shot in each palette and saves the pictures as
 * PNG files. A temporary store, a hand-driven clock and scheduler, and fake platform services are
 * set up first and shared by all shots, while the window and its view are built anew each time.
 * The shot table names the section to open, an optional act on its pane and whether to scroll to
 * the end. The loop then selects the section, lets events settle, acts, scrolls and grabs, in that
 * order, since each step works on what the one before left standing.
 */
#include "ui/settings/tools/settings_shots.h"

#include "core/clock.h"
#include "core/scheduler.h"
#include "desk/local_desk_repo.h"
#include "platform/fake_platform_bridge.h"
#include "platform/global_hotkey_service.h"
#include "theme/vemba_theme.h"
#include "ui/settings/capture_pane.h"
#include "ui/settings/general_pane.h"
#include "ui/settings/settings_view.h"
#include "ui/settings/tools/storage_shots.h"

#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <functional>

namespace vemba::settings {

namespace {

QString slug(const QString& label)
{
    QString s = label.toLower();
    // Goes before the plain spaces: "Sync & account" becomes "sync-account", where the other order
    // would leave "sync-&-account".
    s.replace(QStringLiteral(" & "), QStringLiteral("-"));
    s.replace(QLatin1Char(' '), QLatin1Char('-'));
    return s;
}

} // namespace

ShotCount writeSettingsShots(const QString& folder)
{
    ShotCount count;
    QTemporaryDir data;
    ManualClock clock(1'765'700'000'000);
    ManualScheduler scheduler(clock);
    FakePlatformBridge platform;
    platform.running = {{QStringLiteral("org.keepassxc.KeePassXC"), QStringLiteral("KeePassXC")},
                        {QStringLiteral("Navigator"), QStringLiteral("Firefox")},
                        {QStringLiteral("xterm"), QStringLiteral("XTerm")}};
    FakeGlobalHotkeyService hotkeys;
    // Declared after the clock, scheduler, platform and folder it is given, so that it is
    // destroyed before them.
    LocalDeskRepo repo(platform, data.path(), clock, &scheduler);
    repo.load();
    repo.addCaptureBlock(QStringLiteral("bitwarden"));
    repo.addCaptureBlock(QStringLiteral("1password"));
    repo.setMaxItemMb(25);
    repo.setFailedHotkeys({QStringLiteral("quickPaste5")});

    struct Shot {
        QString name;
        SettingsSection section;
        std::function<void(SettingsView&)> act;
        // Scrolled to the end of the pane.
        bool end = false;
    };
    QList<Shot> shots;
    for (const SectionEntry& e : settingsSections())
        shots << Shot{slug(e.label), e.section, {}};
    // The cast holds because the act runs after chooseSection() has made the capture pane current;
    // an act must match the section of its own entry.
    shots << Shot{QStringLiteral("capture-picker"), SettingsSection::capture,
                  [](SettingsView& v) { static_cast<CapturePane*>(v.currentPane())->openBlockPicker(); }, true};
    shots << Shot{QStringLiteral("general-end"), SettingsSection::general, {}, true};
    shots << Shot{QStringLiteral("search-ai-end"), SettingsSection::searchAi, {}, true};
    shots << Shot{QStringLiteral("general-recording"), SettingsSection::general, [](SettingsView& v) {
                      auto* pane = static_cast<GeneralPane*>(v.currentPane());
                      pane->recorder().start(HotkeySlot::mini);
                      pane->refresh();
                  }};
    // "Change", then a click on the amber field: the row shows its keys and "Change" again.
    shots << Shot{QStringLiteral("general-recorder-clicked"), SettingsSection::general, [](SettingsView& v) {
                      QWidget* row = v.currentPane()->findChild<QWidget*>(QStringLiteral("hotkey:history"));
                      if (!row)
                          return;
                      clickOn(row->findChild<QWidget*>(QStringLiteral("change")));
                      // Looked up only after the click on "change" has been delivered and its
                      // events run; clickOn ignores a null result.
                      clickOn(row->findChild<QWidget*>(QStringLiteral("recordField")));
                  }};

    for (const bool dark : {true, false}) {
        for (const Shot& shot : shots) {
            // Counted before the drawing, so a failed save shows as written falling behind wanted.
            ++count.wanted;
            // Must be declared before the view, its child: locals die in reverse order, so the
            // view leaves its parent first and is not deleted twice.
            QWidget window;
            VembaTheme::install(&window, dark ? VembaColors::dark : VembaColors::light);
            SettingsParams params;
            params.onClose = [] {};
            params.repo = &repo;
            SettingsServices services{&platform, &hotkeys, &scheduler, &clock,
                                      [] { return QStringLiteral("0.9.0"); }, {}};
            SettingsView v(params, services, &window);
            window.resize(780, 600);
            v.resize(780, 600);
            window.show();
            v.chooseSection(shot.section);
            // A step of zero gives the scheduler a turn while the clock stays at the same time for
            // all shots.
            scheduler.advance(0);
            QApplication::processEvents();
            if (shot.act) {
                shot.act(v);
                QApplication::processEvents();
                scheduler.advance(0);
            }
            QApplication::processEvents();
            if (shot.end) {
                // Climbs from the pane to the nearest enclosing scroll area and stops there.
                for (QWidget* w = v.currentPane(); w; w = w->parentWidget())
                    if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
                        // The content takes its full height and the events run before maximum() is
                        // read, or the bar could stop at an outdated end.
                        scroll->widget()->adjustSize();
                        QApplication::processEvents();
                        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                        break;
                    }
                QApplication::processEvents();
            }
            const QString file = QDir(folder).filePath(
                QStringLiteral("settings-%1-%2.png").arg(shot.name, dark ? QStringLiteral("dark") : QStringLiteral("light")));
            if (v.grab().save(file))
                ++count.written;
        }
    }
    return count;
}

} // namespace vemba::settings
