/*
 * Implements the shell's screen, window, tray and clipboard interfaces with Qt. RootWindow holds
 * one surface in its layout and owns it, and turns Qt events into callbacks that the shell sets;
 * an unset callback is skipped. QtTrayIcon turns a list of menu items into a QMenu and reports
 * clicks by id, and ClipboardWatcher forwards clipboard changes between start() and stop(). The
 * screen and clipboard code first checks for a QGuiApplication, so it also runs under a plain
 * QCoreApplication.
 */
#include "shell/qt_desktop.h"

#include "platform/x11/gem_toast.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace vemba {

// Nothing is returned without a GUI application or a screen, where a cursor position would have no
// meaning.
std::optional<QPointF> QtScreenInfo::cursorPos() const
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || QGuiApplication::screens().isEmpty())
        return std::nullopt;
    return QPointF(QCursor::pos());
}

// The areas leave out what panels and docks reserve, as far as the window manager reports it. The
// list is empty without a GUI application.
QList<QRectF> QtScreenInfo::workAreas() const
{
    QList<QRectF> areas;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas << QRectF(screen->availableGeometry());
    return areas;
}

std::optional<QRectF> QtScreenInfo::primaryWorkArea() const
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return std::nullopt;
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return std::nullopt;
    return QRectF(primary->availableGeometry());
}

RootWindow::RootWindow(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("Vemba"));
    setLayout(new QVBoxLayout);
    layout()->setContentsMargins(0, 0, 0, 0);
    // The shell decides the window's size (the mini picker fits its rows exactly);
    // the surface's own minimum does not stretch it.
    layout()->setSizeConstraint(QLayout::SetNoConstraint);
    setAutoFillBackground(true);
    setColors(VembaColors::dark);
    resize(kStartWidth, kStartHeight);
}

// The layout makes the window the parent of the content, so the window owns it. Passing the
// current widget again does nothing, which keeps it from being deleted and then used; null empties
// the window.
void RootWindow::setContent(QWidget* content)
{
    if (content == m_content)
        return;
    delete m_content;
    m_content = content;
    if (m_content)
        layout()->addWidget(m_content);
}

// The widget stays a child of the window, so it dies with the window unless the caller deletes it
// or puts it back first.
QWidget* RootWindow::takeContent()
{
    QWidget* taken = m_content;
    if (taken) {
        layout()->removeWidget(taken);
        taken->hide();
    }
    // With the pointer cleared, the next setContent() finds nothing to delete and the taken widget
    // survives.
    m_content = nullptr;
    return taken;
}

// takeContent() hid the widget explicitly, and adding it to a layout does not undo that, hence the
// show().
void RootWindow::putBackContent(QWidget* content)
{
    setContent(content);
    if (content)
        content->show();
}

void RootWindow::setColors(const VembaColors& colors)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, VembaColors::color(colors.bg));
    p.setColor(QPalette::WindowText, VembaColors::color(colors.text));
    p.setColor(QPalette::Text, VembaColors::color(colors.text));
    setPalette(p);
}

// Rounds outwards to whole pixels so that nothing is cut off: x 10.4 with width 460.2 ends at
// 470.6 and becomes x 10 with width 461.
void RootWindow::setBounds(const QRectF& bounds)
{
    setGeometry(bounds.toAlignedRect());
}

void RootWindow::acceptMouseEvents()
{
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void RootWindow::setAlwaysOnTop(bool onTop)
{
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop)
        return;
    // Changing the flags of a shown window hides it.
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (wasVisible)
        show();
}

void RootWindow::showAndFocus()
{
    show();
    raise();
    activateWindow();
}

void RootWindow::hideWindow()
{
    hide();
}

// The callbacks run before Qt's own handling, and the event goes on to QWidget in each case, so
// none is swallowed here.
bool RootWindow::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::WindowActivate:
        if (onFocusGained)
            onFocusGained();
        break;
    case QEvent::WindowDeactivate:
        if (onFocusLost)
            onFocusLost();
        break;
    case QEvent::ApplicationPaletteChange:
    case QEvent::ThemeChange:
        if (onThemeChanged)
            onThemeChanged();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

// Key presses arrive here when the focused child has ignored them. If onEscape is unset or answers
// false, Escape is handled as by a plain widget.
void RootWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && onEscape && onEscape()) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RootWindow::closeEvent(QCloseEvent* event)
{
    // A window manager's close only hides the window; the app lives in the tray.
    event->ignore();
    if (onCloseRequested)
        onCloseRequested();
}

namespace {

// The gem is drawn anew at each size, so a tray host finds a sharp picture without scaling one.
QIcon gemIcon()
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        paintGem(p, size, VembaColors::color(VembaColors::dark.accent), VembaColors::color(VembaColors::dark.onAccent));
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

QtTrayIcon::QtTrayIcon(QObject* parent) : QObject(parent)
{
    m_icon.setIcon(gemIcon());
    // The context menu is the tray host's to open (a right click, or its own menu
    // protocol), and it clicks the entries through the menu itself.
    m_icon.setContextMenu(&m_menu);
    // A plain click is reported as leftDown and a context request as rightDown; other reasons,
    // such as a double or middle click, are dropped.
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (!onEvent)
            return;
        if (reason == QSystemTrayIcon::Trigger)
            onEvent(Event::leftDown);
        else if (reason == QSystemTrayIcon::Context)
            onEvent(Event::rightDown);
    });
}

QtTrayIcon::~QtTrayIcon()
{
    m_icon.hide();
}

bool QtTrayIcon::showIcon()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    m_icon.show();
    return true;
}

void QtTrayIcon::removeIcon()
{
    m_icon.hide();
}

void QtTrayIcon::setToolTip(const QString& text)
{
    m_icon.setToolTip(text);
}

// Calls itself for nested menus. An entry with a submenu becomes that menu's title and sends no
// click; a plain entry sends its id.
void QtTrayIcon::addItems(QMenu* menu, const QList<TrayMenuItem>& items)
{
    for (const TrayMenuItem& item : items) {
        if (item.separator) {
            menu->addSeparator();
        }
        else if (!item.submenu.isEmpty()) {
            addItems(menu->addMenu(item.label), item.submenu);
        }
        else {
            QAction* action = menu->addAction(item.label);
            action->setEnabled(item.enabled);
            // The id is copied into the handler because the item list may be gone by the time of
            // the click.
            connect(action, &QAction::triggered, this, [this, id = item.id] {
                if (onMenuClick)
                    onMenuClick(id);
            });
        }
    }
}

// The same QMenu is emptied and refilled, so the icon's context menu need not be set again.
void QtTrayIcon::setMenu(const QList<TrayMenuItem>& menu)
{
    m_menu.clear();
    addItems(&m_menu, menu);
}

void QtTrayIcon::popUpMenu()
{
    // Qt's tray icon, or the tray host, has already opened the context menu.
}

// False tells the caller that no balloon was requested, because the icon is hidden or the platform
// shows no messages.
bool QtTrayIcon::showMessage(const QString& title, const QString& body)
{
    if (!m_icon.isVisible() || !QSystemTrayIcon::supportsMessages())
        return false;
    m_icon.showMessage(title, body);
    return true;
}

ClipboardWatcher::ClipboardWatcher(std::function<void()> onChange, QObject* parent)
    : QObject(parent), m_onChange(std::move(onChange))
{
}

// A second start() while connected does nothing, so one change is not reported twice. Without a
// GUI application running() stays false.
void ClipboardWatcher::start()
{
    if (m_connection || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    // The signal also fires for the X selection, which changes whenever text is marked; only the
    // real clipboard is passed on.
    m_connection = connect(QGuiApplication::clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && m_onChange)
            m_onChange();
    });
}

void ClipboardWatcher::stop()
{
    disconnect(m_connection);
    // start() tests this handle, so clearing it is what allows the watcher to be started again.
    m_connection = {};
}

} // namespace vemba
