/*
 * Runs the gallery window: a rail picks a surface, and rebuild() deletes the old page and has
 * build() make the chosen surface in a new one. Surfaces draw on demo data loaded at first need,
 * on a desk repository inside the temporary sandbox, or, once a connect attempt has succeeded, on
 * a server-backed repository that the popup then prefers. Switches asked for from inside a surface
 * go through the event loop, because rebuild() deletes the widget whose handler is still running.
 * A theme switch recolours the existing page and does not rebuild it.
 */
#include "ui/gallery/gallery_app.h"

#include "core/error.h"
#include "desk/local_desk_repo.h"
#include "sync/worker_repo.h"
#include "theme/vemba_theme.h"
#include "ui/dialogs/edit_dialog.h"
#include "ui/dialogs/share_dialog.h"
#include "ui/dialogs/small_dialogs.h"
#include "ui/gallery/connect_view.h"
#include "ui/gallery/gallery_boards.h"
#include "ui/gallery/gallery_rail.h"
#include "ui/gallery/gallery_repo.h"
#include "ui/gallery/mock_screens.h"
#include "ui/popup/popup_view.h"
#include "ui/settings/settings_view.h"
#include "ui/widgets/kit_scrollbar.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimeZone>
#include <QVBoxLayout>
#include <array>

namespace vemba::gallery {

namespace {

// Indexed by the numeric value of GallerySurface, so the order must follow the enum's. Too many
// entries do not compile, while too few leave null pointers at the end.
constexpr std::array<const char*, kSurfaceCount> kLabels = {
    "History popup",
    "Setup \u00b7 new account",
    "Setup \u00b7 existing",
    "Setup \u00b7 checking",
    "Setup \u00b7 offline",
    "Recovery kit",
    "Lock",
    "Lock \u00b7 wrong pass",
    "Settings",
    "Dialog \u00b7 confirm",
    "Dialog \u00b7 item",
    "Dialog \u00b7 item image",
    "Dialog \u00b7 share",
    "Toasts",
    "Components",
    "Connect (live data)",
};

const QString kSampleRecoveryKey = QStringLiteral("6b1e 2d7a 93c4 5f08 e1b2 7a3d 0c9f 4e6a 8d25 b7f1 3a0e 9c48");
// Free space on all four sides of the surface inside the scrolled page.
constexpr int kMargin = 40;
// Room the gallery gives a dialog card to size itself in.
const QSize kCardRoom(560, 760);

// The sample item: uid "4", else the first item.
std::optional<Vemba> sampleItem(const QList<Vemba>& items)
{
    for (const Vemba& v : items)
        if (v.uid == QLatin1String("4"))
            return v;
    // first() needs a non-empty list, so the empty case leaves before it.
    if (items.isEmpty())
        return std::nullopt;
    return items.first();
}

// The sample photo: uid "3", else the first photo, else the first item.
std::optional<Vemba> samplePhoto(const QList<Vemba>& items)
{
    // Two passes, so that uid "3" wins even when another photo stands before it in the list. This
    // pass does not look at the kind.
    for (const Vemba& v : items)
        if (v.uid == QLatin1String("3"))
            return v;
    for (const Vemba& v : items)
        if (v.kind == Kind::photo)
            return v;
    if (items.isEmpty())
        return std::nullopt;
    return items.first();
}

// What the item editor reaches of the desktop: in the gallery nothing leaves it.
DialogServices inertDialogServices()
{
    DialogServices s;
    // An empty optional, not an empty list, is the answer for no pick.
    s.pickFiles = [](QWidget*) { return std::optional<QList<PickedFile>>(); };
    s.setFilePickerOpen = [](bool) {};
    s.copyText = [](const QString&) {};
    s.openUrl = [](const QUrl&) { return false; };
    s.openPath = [](const QString&) { return false; };
    s.openFile = [](const Vemba&) { return false; };
    s.unavailableMessage = [](const Vemba&) { return QStringLiteral("Not available in the gallery."); };
    // The two save calls answer a QString and have no false to return, so they refuse by throwing.
    // The return type is written out because a lambda that only throws would be deduced as void.
    s.saveFile = [](const Vemba&) -> QString { throw VembaError(QStringLiteral("Not available in the gallery.")); };
    s.saveFolder = []() -> QString { throw VembaError(QStringLiteral("Not available in the gallery.")); };
    s.snack = [](const QString&) {};
    return s;
}

// An empty box of zero size: a surface whose data is missing.
QWidget* emptyBox(QWidget* parent)
{
    // A real widget and not null, because rebuild() puts whatever build() returns into the page's
    // layout.
    auto* w = new QWidget(parent);
    w->setFixedSize(0, 0);
    return w;
}

} // namespace

QString surfaceLabel(GallerySurface surface)
{
    // The value indexes the table without a range check, so it must be one of the enum's own.
    return QString::fromUtf8(kLabels[size_t(surface)]);
}

// QTemporaryDir swaps the XXXXXX for characters that make the name unique, so two galleries open
// at once do not share a folder. A failure to create it does not throw; valid() reports it.
GallerySandbox::GallerySandbox() : m_dir(QDir::tempPath() + QStringLiteral("/vemba_gallery_data_XXXXXX")) {}

// The initialisers depend on the order of the members in the class: m_options takes over the
// parameter first and the others read the member, and m_ownScheduler must exist before m_scheduler
// is bound to it. A scheduler or clock given by the caller is only borrowed and must outlive the
// window.
GalleryApp::GalleryApp(GalleryOptions options, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)), m_surface(m_options.surface), m_dark(m_options.dark),
      m_ownScheduler(m_options.scheduler ? nullptr : std::make_unique<QtScheduler>()),
      m_scheduler(m_options.scheduler ? *m_options.scheduler : *m_ownScheduler),
      m_clock(m_options.clock ? *m_options.clock : SystemClock::instance()),
      m_sandbox(std::make_unique<GallerySandbox>())
{
    // Checked before anything is placed in the folder. A throw from here skips ~GalleryApp, but
    // the members built so far are still destroyed.
    if (!m_sandbox->valid())
        throw VembaError(QStringLiteral("the gallery's temporary folder could not be made"));
    // Only constructed here; ensureLoaded() calls its load() when a surface needs the items.
    m_demoRepo = std::make_unique<GalleryRepo>(nullptr, m_clock);
    m_deskRepo = std::make_unique<LocalDeskRepo>(m_sandbox->platform(), m_sandbox->dataDir(), m_clock, &m_scheduler);
    // The repository and its sync part are each told which key store to use, so both calls are
    // needed. The store lives in m_sandbox, which is declared earlier and therefore destroyed
    // later than m_deskRepo.
    m_deskRepo->setKeyStore(&m_sandbox->keys());
    m_deskRepo->syncPart().setKeyStore(&m_sandbox->keys());
    // Written back into the options, so that each later build of the connect form starts with the
    // same address.
    if (m_options.connectUrl.isEmpty())
        m_options.connectUrl = m_deskRepo->syncPart().hostedApiBase();

    setWindowTitle(QStringLiteral("Vemba"));
    // Installed before the rail and the first surface are made, since screens look up their
    // palette during construction.
    VembaTheme::install(this, m_dark ? VembaColors::dark : VembaColors::light);
    setAutoFillBackground(true);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The rail reports taps only; the chosen surface and theme are kept here and go back to it
    // through setCurrent().
    m_rail = new Rail(
        m_surface, m_dark, [this](GallerySurface s) { select(s); }, [this] { toggleTheme(); }, this);
    row->addWidget(m_rail);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    // Neither the viewport nor the page fills its background, so the window's own colour shows
    // through and is the only one to change with the theme.
    m_scroll->viewport()->setAutoFillBackground(false);
    applyKitScrollBars(m_scroll);
    row->addWidget(m_scroll, 1);
    resize(1240, 800);
    // Comes last, as it uses the rail and the scroll area made above.
    rebuild();
}

// The cleared flag tells a connectRoad() still waiting for its load to leave this object alone.
// Left to the QWidget base, the surface would be deleted only after the members, among them the
// repositories and the toast queue, were gone.
GalleryApp::~GalleryApp()
{
    *m_alive = false;
    // The surface goes before the repositories it shows.
    delete m_scroll->takeWidget();
}

// Deletes the current surface before it returns, so code running inside that surface must queue
// this call. Choosing the surface already shown is not skipped; it is rebuilt.
void GalleryApp::select(GallerySurface surface)
{
    m_surface = surface;
    rebuild();
}

void GalleryApp::toggleTheme()
{
    m_dark = !m_dark;
    const VembaColors& colors = m_dark ? VembaColors::dark : VembaColors::light;
    if (VembaTheme* theme = VembaTheme::nearest(this))
        theme->setColors(colors);
    // The window background is painted from QPalette, which the theme object does not set here, so
    // it is changed separately.
    QPalette p = palette();
    p.setColor(QPalette::Window, VembaColors::color(colors.bgDeep));
    setPalette(p);
    m_rail->setCurrent(m_surface, m_dark);
    // Scroll bars in the kit's look carry their colours in a style sheet.
    for (QAbstractScrollArea* area : findChildren<QAbstractScrollArea*>())
        if (!area->verticalScrollBar()->styleSheet().isEmpty())
            applyKitScrollBars(area);
    // Cards and inputs take their colours when shown: showing the page again gives the
    // current surface, as it is, the other palette.
    if (m_page) {
        m_page->hide();
        m_page->show();
    }
    update();
    for (QWidget* w : findChildren<QWidget*>())
        w->update();
}

void GalleryApp::ensureLoaded()
{
    // The flag is set only after load() has returned: if load() throws, the next surface that
    // needs the data tries again.
    if (m_loaded)
        return;
    m_demoRepo->load();
    m_loaded = true;
}

void GalleryApp::rebuild()
{
    const VembaColors& colors = m_dark ? VembaColors::dark : VembaColors::light;
    QPalette p = palette();
    p.setColor(QPalette::Window, VembaColors::color(colors.bgDeep));
    setPalette(p);
    m_rail->setCurrent(m_surface, m_dark);

    // takeWidget() hands the old page over to be deleted, and gives null on the first call, which
    // delete accepts. m_content is a QPointer and becomes null along with the old surface.
    delete m_scroll->takeWidget();
    // The page sits under the theme before the surface is built in it: screens read
    // their palette while they are made.
    m_page = new QWidget;
    m_page->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(m_page);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    // The layout is already on the page, as QScrollArea wants it before setWidget(). From here on
    // the scroll area owns the page.
    m_scroll->setWidget(m_page);
    m_content = build(m_surface, m_page);
    // With an alignment the layout keeps the surface at its own size and does not stretch it over
    // the page.
    column->addWidget(m_content, 0, Qt::AlignCenter);
}

// A null content gives an empty box with its layout ready. The popup and settings surfaces use
// that, because their view takes the box as its parent and so must be made after it.
QWidget* GalleryApp::boxed(QWidget* content, QSize size, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setFixedSize(size);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content)
        layout->addWidget(content);
    return box;
}

QWidget* GalleryApp::popupSurface(QWidget* parent)
{
    // Nothing in this class clears m_workerRepo, so after one successful connect the popup no
    // longer falls back to the demo data.
    VembaRepo* repo = m_workerRepo.get();
    if (!repo) {
        ensureLoaded();
        repo = m_demoRepo.get();
    }
    popup::PopupParams params;
    params.repo = repo;
    params.onClose = [] {};
    params.onOpenSettings = [this] {
        // The popup is inside the surface being replaced: switch once its handler returns.
        QMetaObject::invokeMethod(
            this, [this] { select(GallerySurface::settings); }, Qt::QueuedConnection);
    };
    popup::PopupServices services;
    services.dialogs = inertDialogServices();
    QWidget* box = boxed(nullptr, QSize(460, 560), parent);
    auto* view = new popup::PopupView(params, services, m_scheduler, m_clock, QTimeZone::systemTimeZone(), box);
    box->layout()->addWidget(view);
    view->refresh();
    return box;
}

// The result is a child of `parent`, which owns it, and is not null: a surface with no item to
// show becomes an empty box.
QWidget* GalleryApp::build(GallerySurface surface, QWidget* parent)
{
    switch (surface) {
    case GallerySurface::popup:
        return popupSurface(parent);
    case GallerySurface::setupNew:
        return new SetupView(SetupKind::newAccount, parent);
    case GallerySurface::setupExisting:
        return new SetupView(SetupKind::existing, parent);
    case GallerySurface::setupChecking:
        return new SetupView(SetupKind::checking, parent);
    case GallerySurface::setupError:
        return new SetupView(SetupKind::error, parent);
    case GallerySurface::recovery:
        return new RecoveryKitView(kSampleRecoveryKey, parent);
    case GallerySurface::lock:
        return new LockView(false, parent);
    case GallerySurface::lockError:
        return new LockView(true, parent);
    case GallerySurface::settings: {
        SettingsParams params;
        params.repo = m_deskRepo.get();
        params.onClose = [this] {
            // Queued for the same reason as in popupSurface(). With `this` as the context object,
            // Qt drops the call if the window is destroyed first.
            QMetaObject::invokeMethod(
                this, [this] { select(GallerySurface::popup); }, Qt::QueuedConnection);
        };
        // The services are filled by position and the pointers are borrowed; the destructor
        // deletes the surface before the members they lead to.
        settings::SettingsServices services{
            &m_sandbox->platform(), &m_sandbox->hotkeys(), &m_scheduler, &m_clock, {}, {}};
        QWidget* box = boxed(nullptr, QSize(780, 600), parent);
        box->layout()->addWidget(new settings::SettingsView(params, services, box));
        return box;
    }
    case GallerySurface::dialogConfirm: {
        auto* card = new ConfirmDialog(
            QStringLiteral("Delete vemba?"),
            QStringLiteral("This removes it from every device. If sync is on, it cannot be "
                           "undone."),
            QStringLiteral("Delete"), true, [] {}, [] {}, parent);
        // The card works out its own size within 560 x 760 and is then pinned to it.
        card->setFixedSize(card->sizeWithin(kCardRoom));
        return card;
    }
    case GallerySurface::dialogEdit:
    case GallerySurface::dialogEditImage: {
        ensureLoaded();
        // Both editor surfaces share this path and differ only in the sample chosen and the
        // warm-up call before the items are read.
        const bool photo = surface == GallerySurface::dialogEditImage;
        if (photo)
            m_demoRepo->warmGalleryImage();
        const QList<Vemba> items = m_demoRepo->all();
        const std::optional<Vemba> item = photo ? samplePhoto(items) : sampleItem(items);
        if (!item)
            return emptyBox(parent);
        EditDialog::Callbacks callbacks;
        callbacks.onClose = [] {};
        callbacks.onCopy = [] {};
        callbacks.onDelete = [] {};
        callbacks.onShare = [] {};
        callbacks.onSave = [](const EditorSave&) {};
        auto* card = new EditDialog(*item, *m_demoRepo, inertDialogServices(), callbacks, false, parent);
        card->setFixedSize(card->sizeWithin(kCardRoom));
        // Lets the card repeat the measurement later; its fixed size would otherwise stay as it
        // was when the card was made.
        card->setRefit([card] { card->setFixedSize(card->sizeWithin(kCardRoom)); });
        return card;
    }
    case GallerySurface::share: {
        ensureLoaded();
        const std::optional<Vemba> item = sampleItem(m_demoRepo->all());
        if (!item)
            return emptyBox(parent);
        auto* card = new ShareDialog(
            *item, *m_demoRepo, [] {}, parent);
        card->setFixedSize(card->sizeWithin(kCardRoom));
        card->setRefit([card] { card->setFixedSize(card->sizeWithin(kCardRoom)); });
        return card;
    }
    case GallerySurface::toasts:
        // The queue is a member and outlives the board, so choosing this surface again does not
        // add the five toasts a second time.
        if (!m_toasts) {
            m_toasts = std::make_unique<popup::ToastQueue>(m_scheduler);
            fillToastBoard(*m_toasts);
        }
        return new ToastBoard(*m_toasts, parent);
    case GallerySurface::components:
        return new ComponentsBoard(parent);
    case GallerySurface::connect:
        return new ConnectView(
            m_options.connectUrl, QString(),
            [this](QString url, QString token, QString passphrase) {
                return connectRoad(std::move(url), std::move(token), std::move(passphrase));
            },
            parent);
    }
    // Reached only by a value with no case above, since each case returns.
    return emptyBox(parent);
}

// The strings are taken by value because the coroutine goes on after its caller has returned, and
// references could dangle by then.
QCoro::Task<std::optional<QString>> GalleryApp::connectRoad(QString url, QString token, QString passphrase)
{
    // Copied into the coroutine before it can suspend: after the wait `this` may be gone, and
    // m_alive could no longer be read through it.
    const std::shared_ptr<bool> alive = m_alive;
    WorkerRepo::Options options;
    // The server-backed repository's cache stays in the gallery's own folder.
    options.supportDir = m_sandbox->dataDir() + QStringLiteral("/server");
    options.clock = &m_clock;
    options.scheduler = &m_scheduler;
    // Held locally until the load succeeds, so a failed attempt leaves an earlier server
    // repository in place.
    auto repo = std::make_unique<WorkerRepo>(url, token, passphrase, options);
    std::optional<QString> failure;
    try {
        QCoro::Task<> loading = repo->loadAsync();
        co_await std::move(loading);
    }
    catch (const VembaError& e) {
        // VembaError is caught first to keep its own message text; other standard exceptions fall
        // to the handler below.
        failure = e.message();
    }
    catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // No member is touched between the wait and this check. If the window has gone, a successful
    // load also ends here, answers nothing, and the new repository is destroyed with the
    // coroutine.
    if (!*alive || failure)
        co_return failure;
    m_workerRepo = std::move(repo);
    // The connect form is still on the stack of this answer: switch once it has returned.
    QMetaObject::invokeMethod(
        this, [this] { select(GallerySurface::popup); }, Qt::QueuedConnection);
    co_return std::nullopt;
}

} // namespace vemba::gallery
