#pragma once

#include "core/clock.h"
#include "core/scheduler.h"
#include "platform/fake_platform_bridge.h"
#include "platform/global_hotkey_service.h"
#include "ui/gallery/gallery_surface.h"
#include "ui/popup/logic/toast_queue.h"
#include "vault/memory_key_store.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QScrollArea;
class QVBoxLayout;

namespace vemba {
class LocalDeskRepo;
class WorkerRepo;
class VembaRepo;
} // namespace vemba

namespace vemba::gallery {

class GalleryRepo;
class Rail;

// The rail's label of a surface.
QString surfaceLabel(GallerySurface surface);
inline constexpr int kSurfaceCount = int(GallerySurface::connect) + 1;

// What the gallery's controller and the server-backed repository touch instead of the
// user's own: a data folder of their own, removed when the gallery ends, the platform
// layer's fake (no autostart entry, no clipboard, no sounds), fake global hotkeys and
// a key store in memory. A toggle pressed in the gallery changes only these.
class GallerySandbox {
  public:
    GallerySandbox();
    bool valid() const { return m_dir.isValid(); }
    QString dataDir() const { return m_dir.path(); }
    FakePlatformBridge& platform() { return m_platform; }
    FakeGlobalHotkeyService& hotkeys() { return m_hotkeys; }
    MemoryKeyStore& keys() { return m_keys; }

  private:
    QTemporaryDir m_dir;
    FakePlatformBridge m_platform;
    FakeGlobalHotkeyService m_hotkeys;
    MemoryKeyStore m_keys;
};

struct GalleryOptions {
    GallerySurface surface = GallerySurface::popup;
    bool dark = true;
    // Qt's timers and the system clock when absent.
    Scheduler* scheduler = nullptr;
    Clock* clock = nullptr;
    // The server address the connect form starts with; the hosted service's when empty.
    QString connectUrl;
};

// The design gallery's window: a rail of the app's surfaces, a palette switch, and the
// chosen surface on demo data in the main area. Each surface starts fresh whenever it is
// chosen; switching the palette keeps it and what it holds.
class GalleryApp : public QWidget {
    Q_OBJECT
  public:
    explicit GalleryApp(GalleryOptions options, QWidget* parent = nullptr);
    ~GalleryApp() override;

    GallerySurface surface() const { return m_surface; }
    bool dark() const { return m_dark; }
    // A tap on a rail entry.
    void select(GallerySurface surface);
    // A tap on the theme switch.
    void toggleTheme();

    // The surface's content as built now (the popup, the settings window, a card…).
    QWidget* content() const { return m_content; }
    Rail* rail() const { return m_rail; }
    GalleryRepo& demoRepo() { return *m_demoRepo; }
    LocalDeskRepo& deskRepo() { return *m_deskRepo; }
    WorkerRepo* workerRepo() const { return m_workerRepo.get(); }
    GallerySandbox& sandbox() { return *m_sandbox; }
    popup::ToastQueue* toasts() const { return m_toasts.get(); }

    // The connect road: builds the server-backed repository and waits for its load;
    // answers the failure's text, or nothing once the popup shows it.
    QCoro::Task<std::optional<QString>> connectRoad(QString url, QString token, QString passphrase);

  private:
    void rebuild();
    QWidget* build(GallerySurface surface, QWidget* parent);
    QWidget* popupSurface(QWidget* parent);
    QWidget* boxed(QWidget* content, QSize size, QWidget* parent);
    void ensureLoaded();

    GalleryOptions m_options;
    GallerySurface m_surface;
    bool m_dark;
    bool m_loaded = false;
    std::unique_ptr<QtScheduler> m_ownScheduler;
    Scheduler& m_scheduler;
    Clock& m_clock;
    std::unique_ptr<GallerySandbox> m_sandbox;
    std::unique_ptr<GalleryRepo> m_demoRepo;
    std::unique_ptr<LocalDeskRepo> m_deskRepo;
    std::unique_ptr<WorkerRepo> m_workerRepo;
    std::unique_ptr<popup::ToastQueue> m_toasts;
    Rail* m_rail;
    QScrollArea* m_scroll;
    QWidget* m_page = nullptr;
    QPointer<QWidget> m_content;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vemba::gallery
