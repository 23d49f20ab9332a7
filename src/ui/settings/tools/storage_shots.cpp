#include "ui/settings/tools/storage_shots.h"

#include "core/clock.h"
#include "core/scheduler.h"
#include "desk/local_desk_repo.h"
#include "platform/fake_platform_bridge.h"
#include "platform/global_hotkey_service.h"
#include "theme/vemba_theme.h"
#include "ui/settings/settings_pane.h"
#include "ui/settings/settings_view.h"
#include "vault/memory_key_store.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <cstdio>

namespace vemba::settings {

namespace {

QByteArray demoPng()
{
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(QColor(0x2f, 0x6f, 0x8f));
    QPainter p(&image);
    p.fillRect(40, 40, 120, 80, QColor(0xf0, 0xc0, 0x60));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Draws the window in one palette, scrolled to the foot of the pane.
bool grab(LocalDeskRepo& repo, FakePlatformBridge& platform, FakeGlobalHotkeyService& hotkeys, ManualClock& clock,
          ManualScheduler& scheduler, bool dark, const QString& file)
{
    QWidget host;
    VembaTheme::install(&host, dark ? VembaColors::dark : VembaColors::light);
    SettingsParams params;
    params.onClose = [] {};
    params.repo = &repo;
    SettingsServices services{&platform, &hotkeys, &scheduler, &clock, [] { return QStringLiteral("1.0.0"); }, {}};
    SettingsView view(params, services, &host);
    host.resize(780, 600);
    view.resize(780, 600);
    host.show();
    view.chooseSection(SettingsSection::vaultStorage);
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    for (QScrollArea* scroll : view.findChildren<QScrollArea*>())
        if (scroll->isVisible())
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QApplication::processEvents();
    return view.grab().save(file);
}

} // namespace

int writeStoragePaneShots(const QString& folder)
{
    QTemporaryDir data;
    QTemporaryDir backups;
    ManualClock clock(1'765'700'000'000);
    ManualScheduler scheduler(clock);
    FakePlatformBridge platform;
    FakeGlobalHotkeyService hotkeys;
    MemoryKeyStore keys;
    LocalDeskRepo repo(platform, data.path(), clock, &scheduler);
    repo.setKeyStore(&keys);
    repo.load();
    for (const char* text : {"Quarterly numbers, final", "ssh deploy@build-02", "Meeting moved to 3 pm",
                             "https://example.org/release-notes", "Flight LH 1234 on Friday"}) {
        repo.captureText(QString::fromUtf8(text));
        clock.advanceMs(60'000);
    }
    repo.captureImage(demoPng());
    repo.promote(repo.all().value(0), true);
    repo.setRetainCount(1000);

    int written = 0;
    auto shoot = [&](const QString& name) {
        for (const bool dark : {true, false}) {
            const QString file = QDir(folder).filePath(QStringLiteral("%1-%2.png").arg(name, dark ? "dark" : "light"));
            if (grab(repo, platform, hotkeys, clock, scheduler, dark, file))
                ++written;
            else
                std::fprintf(stderr, "could not write %s\n", qPrintable(file));
        }
    };
    if (const std::optional<QString> problem = repo.setupBackup(backups.path(), QStringLiteral("screenshot pass")))
        std::fprintf(stderr, "backup set-up: %s\n", qPrintable(*problem));
    shoot(QStringLiteral("storage-backup-on"));

    // The key leaves the keychain; the next backup pauses and asks for the passphrase.
    for (const QString& slot : keys.slotNames())
        keys.deleteSlot(slot);
    clock.advanceMs(3'600'000);
    repo.runBackupNow();
    shoot(QStringLiteral("storage-backup-paused"));
    return written;
}

} // namespace vemba::settings
