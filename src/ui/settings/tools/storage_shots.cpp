/*
 * Draws the vault and storage section in several states, each in the dark and the light palette,
 * and supplies the simulated click that the other settings pictures use too. One store is filled
 * with sample items and given a backup, then passed to every picture, so what one act does to it
 * carries over to the next. For each picture a new window is built, an optional act clicks through
 * the pane and waits for background work, and the result is saved. The act's return value decides
 * the scrolling: a position means it has already scrolled, nothing means the foot of the pane.
 */
#include "ui/settings/tools/storage_shots.h"

#include "core/clock.h"
#include "core/scheduler.h"
#include "desk/local_desk_repo.h"
#include "platform/fake_platform_bridge.h"
#include "platform/global_hotkey_service.h"
#include "theme/vemba_theme.h"
#include "ui/settings/settings_pane.h"
#include "ui/dialogs/dialog_parts.h"
#include "ui/settings/logic/file_chooser.h"
#include "ui/settings/settings_view.h"
#include "vault/memory_key_store.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <optional>

namespace vemba::settings {

namespace {

QByteArray demoPng()
{
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(QColor(0x2f, 0x6f, 0x8f));
    QPainter p(&image);
    p.fillRect(40, 40, 120, 80, QColor(0xf0, 0xc0, 0x60));
    // The painter has to let go of the image before it is encoded.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The pane's control of that name that stands now (rows built anew leave the old ones
// behind until they are deleted).
template <typename W> W* standing(SettingsView& view, const QString& name)
{
    // isVisible() also needs every parent to be shown, so this finds nothing before the host
    // window is shown. With several matches the first visible one wins.
    for (W* w : view.currentPane()->findChildren<W*>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}

// Runs the event loop until `done` holds, for at most 30 s (a restore derives its key on
// a worker thread).
bool waitUntil(const std::function<bool()>& done)
{
    // Measures real time, not the manual clock, because the worker threads awaited here run in
    // real time.
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 30'000)
            return false;
        // The 50 ms is an upper bound for one pass; with nothing pending the call returns at once
        // and the condition is polled again.
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // A few more rounds let updates queued by the finished work reach the widgets before the
    // picture is taken.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    return true;
}

QString lineText(SettingsView& view, const QString& name)
{
    // A missing line reads as empty text, so a wait on its content simply goes on until the line
    // appears.
    const LineText* t = standing<LineText>(view, name);
    return t ? t->text() : QString();
}

// What a shot does in the pane before it is drawn; it answers where the pane is scrolled
// to: the foot of the pane when it answers nothing.
using Act = std::function<std::optional<int>(SettingsView& view)>;

// Draws the window in one palette, after the act, scrolled where it says.
bool grab(LocalDeskRepo& repo, FakePlatformBridge& platform, FakeGlobalHotkeyService& hotkeys, ManualClock& clock,
          ManualScheduler& scheduler, FileChooser& chooser, bool dark, const QString& file, const Act& act)
{
    // Outlives the view built on it below, which is a child on the stack and must be destroyed
    // first.
    QWidget host;
    VembaTheme::install(&host, dark ? VembaColors::dark : VembaColors::light);
    SettingsParams params;
    params.onClose = [] {};
    params.repo = &repo;
    SettingsServices services{&platform, &hotkeys, &scheduler, &clock, [] { return QStringLiteral("1.0.0"); }, {}};
    services.chooser = &chooser;
    SettingsView view(params, services, &host);
    host.resize(780, 600);
    view.resize(780, 600);
    host.show();
    view.chooseSection(SettingsSection::vaultStorage);
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    QScrollBar* bar = nullptr;
    // With more than one visible scroll area, the last one found supplies the bar.
    for (QScrollArea* scroll : view.findChildren<QScrollArea*>())
        if (scroll->isVisible())
            bar = scroll->verticalScrollBar();
    const std::optional<int> at = act ? act(view) : std::nullopt;
    // The position itself is not applied here; its presence only keeps the bar where the act left
    // it. Without an act, as for "storage-backup-on", the pane goes to its foot.
    if (bar && !at)
        bar->setValue(bar->maximum());
    QApplication::processEvents();
    return view.grab().save(file);
}

// Scrolls the pane so that the named control stands near its top; answers where to.
std::optional<int> scrollTo(SettingsView& view, const QString& name)
{
    QWidget* w = standing<QWidget>(view, name);
    for (QScrollArea* scroll : view.findChildren<QScrollArea*>())
        if (w && scroll->isVisible() && scroll->isAncestorOf(w)) {
            QScrollBar* bar = scroll->verticalScrollBar();
            // The position is taken within the scrolled content, so the current scroll offset does
            // not matter. A control at y 500 gives 460 if the bar reaches 700, but 300 if it ends
            // there; one at y 20 gives -20, which the bar raises to its minimum.
            bar->setValue(std::min(bar->maximum(), w->mapTo(scroll->widget(), QPoint(0, 0)).y() - 40));
            QApplication::processEvents();
            return bar->value();
        }
    // Also the answer when the control was not found, which makes grab() fall back to the foot of
    // the pane.
    return std::nullopt;
}

} // namespace

void clickOn(QWidget* w)
{
    // Lets callers pass a lookup result straight in; a control that is absent is skipped.
    if (!w)
        return;
    const QPointF at = QRectF(w->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    // The button is named as the cause but no longer listed as held, as in a real release.
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &release);
    QApplication::processEvents();
}

ShotCount writeStoragePaneShots(const QString& folder)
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
        // Spaces the items a minute apart: the first text carries the start time, and the image
        // below comes 300,000 ms after it.
        clock.advanceMs(60'000);
    }
    repo.captureImage(demoPng());
    // value(0) yields a default item instead of failing if the list is empty.
    repo.promote(repo.all().value(0), true);
    repo.setRetainCount(1000);

    ShotCount count;
    FakeFileChooser chooser;
    // Runs the act once per palette on the same store, so an act must work a second time on what
    // its first run left behind.
    auto shoot = [&](const QString& name, const Act& act = {}) {
        for (const bool dark : {true, false}) {
            ++count.wanted;
            const QString file = QDir(folder).filePath(QStringLiteral("%1-%2.png").arg(name, dark ? "dark" : "light"));
            if (grab(repo, platform, hotkeys, clock, scheduler, chooser, dark, file, act))
                ++count.written;
            else
                std::fprintf(stderr, "could not write %s\n", qPrintable(file));
        }
    };
    // A returned text is the problem and nothing means success; the pictures are taken either way.
    if (const std::optional<QString> problem = repo.setupBackup(backups.path(), QStringLiteral("screenshot pass")))
        std::fprintf(stderr, "backup set-up: %s\n", qPrintable(*problem));
    shoot(QStringLiteral("storage-backup-on"));

    // An export, with the pane scrolled to its row first: the pane stays there and the
    // result with "Open folder" is in view.
    QTemporaryDir exports;
    shoot(QStringLiteral("storage-after-export"), [&](SettingsView& view) -> std::optional<int> {
        const std::optional<int> at = scrollTo(view, QStringLiteral("export"));
        // Set before the click that leads to the chooser, and again on each palette's run.
        chooser.answers = {exports.path()};
        clickOn(standing<QWidget>(view, QStringLiteral("export")));
        clickOn(standing<QWidget>(view, QStringLiteral("runExport")));
        // If the text never appears, this gives up after 30 s, reports it and still lets the
        // picture be drawn.
        if (!waitUntil([&] { return lineText(view, QStringLiteral("exportStatus")).startsWith(QStringLiteral("Exported")); }))
            std::fprintf(stderr, "the export did not end\n");
        return at;
    });

    // A restore from the backup file with a passphrase that is not its own.
    const QString backupFile = QDir(backups.path()).filePath(QDir(backups.path()).entryList(QDir::Files).value(0));
    shoot(QStringLiteral("storage-wrong-passphrase"), [&](SettingsView& view) -> std::optional<int> {
        chooser.answers = {backupFile};
        clickOn(standing<QWidget>(view, QStringLiteral("backupFile")));
        // Looked up after the backup file has been picked, so that it is the field standing at
        // that moment.
        if (auto* pass = standing<QLineEdit>(view, QStringLiteral("restorePassphrase")))
            pass->setText(QStringLiteral("not the passphrase"));
        clickOn(standing<QWidget>(view, QStringLiteral("runRestore")));
        if (!waitUntil([&] { return lineText(view, QStringLiteral("restoreStatus")) == QStringLiteral("Wrong backup passphrase."); }))
            std::fprintf(stderr, "the restore did not answer\n");
        // Scrolls after the wait, unlike the export, so the position is worked out with the answer
        // already in the pane.
        return scrollTo(view, QStringLiteral("backupFile"));
    });

    return count;
}

} // namespace vemba::settings
