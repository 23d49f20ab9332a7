#include "shell/window_summoner.h"

#include "model/vemba_repo.h"
#include "platform/foreground_app.h"
#include "platform/popup_placement.h"
#include "shell/boot_trace.h"
#include "shell/shell_desk.h"

#include <algorithm>

namespace vemba {

namespace {

// Half-open on the far edges, so a point on the border between two displays
// belongs to exactly one of them.
bool areaContains(const QRectF& area, QPointF point)
{
    return area.left() <= point.x() && point.x() < area.left() + area.width() && area.top() <= point.y() &&
           point.y() < area.top() + area.height();
}

QRectF centredIn(const QRectF& area, QSizeF size)
{
    return QRectF(
        QPointF(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2),
        size);
}

PopupPlacement placeNear(QPointF anchor, QSizeF size, const QRectF& area, double gap)
{
    return placePopupNear(anchor, size, area.topLeft(), area.size(), gap);
}

} // namespace

WindowSummoner::WindowSummoner(ShellWindow& window, const ScreenInfo& screens, PlatformBridge& platform,
                               ShellDesk& desk, SurfaceState& surfaces, const Clock& clock, Scheduler& scheduler,
                               Hooks hooks, const InteractionFlags& flags)
    : m_window(window), m_screens(screens), m_platform(platform), m_desk(desk), m_surfaces(surfaces), m_clock(clock),
      m_scheduler(scheduler), m_hooks(std::move(hooks)), m_flags(flags)
{
}

WindowSummoner::~WindowSummoner()
{
    cancelRefit();
    stopListWait();
}

QSizeF WindowSummoner::miniSize(int rows)
{
    return {kMiniWidth, 54.0 + 30.0 * std::clamp(rows, 1, kMiniMaxRows)};
}

QSizeF WindowSummoner::popupDims() const
{
    const PopupSize size = m_desk.prefs().popupSize;
    return QSizeF(popupSizeWidth(size), popupSizeHeight(size));
}

void WindowSummoner::setVisible(bool visible)
{
    m_visible = visible;
    if (visible)
        m_shownAtMs = m_clock.nowMs();
}

void WindowSummoner::show(Summon summon)
{
    if (m_surfaces.installOffer) {
        present(true);
        setVisible(true);
        return;
    }
    // A summon made while an earlier one waits for the list comes up with it.
    if (m_waitingForList)
        return;
    const bool first = showCount.value() == 0;
    if (first)
        BootTrace::mark(QStringLiteral("first summon"));
    miniMode.set(miniForSummon(summon));
    // Before the window takes the focus, or the app in front would be this one.
    m_desk.setForegroundApp(foregroundAppKey(m_platform));
    if (!surfaceKeepsItsPlace() && miniMode.value())
        captureMiniAnchor();
    VembaRepo* repo = m_desk.repo();
    if (!repo || surfaceKeepsItsPlace() || m_surfaces.kitRouteOpen) {
        reveal(first);
        return;
    }
    // The list may still be read (a summon right after the start, or after a capture),
    // and the counts beside it: the window waits for them, a little at most, so that its
    // first frame is the list as it settles.
    m_waitingForList = true;
    const quint64 wait = ++m_listWait;
    auto settled = [self = std::weak_ptr<WindowSummoner*>(m_self), wait, first] {
        if (const auto summoner = self.lock())
            (*summoner)->listSettled(wait, first);
    };
    m_listWaitTimer = m_scheduler.singleShot(kListWaitMs, settled);
    repo->settleShown(settled);
}

void WindowSummoner::listSettled(quint64 wait, bool first)
{
    if (!m_waitingForList || wait != m_listWait)
        return;
    stopListWait();
    reveal(first);
}

void WindowSummoner::stopListWait()
{
    m_waitingForList = false;
    if (m_listWaitTimer)
        m_scheduler.cancel(*m_listWaitTimer);
    m_listWaitTimer.reset();
}

void WindowSummoner::reveal(bool first)
{
    m_window.acceptMouseEvents();
    m_window.setAlwaysOnTop(true);
    place();
    present(surfaceKeepsItsPlace());
    // Showing may have let the window manager move it.
    place();
    setVisible(true);
    showCount.bump();
    if (m_hooks.rebuild)
        m_hooks.rebuild();
    if (first)
        BootTrace::mark(QStringLiteral("first summon shown"));
}

void WindowSummoner::toggle(Summon summon)
{
    if (m_visible && miniForSummon(summon) == miniMode.value() && !m_surfaces.installOffer)
        hide();
    else
        show(summon);
}

void WindowSummoner::hide()
{
    if (m_surfaces.installOffer)
        return;
    stopListWait();
    m_visible = false;
    m_surfaces.pinned = false;
    dismiss();
    hideCount.bump();
    if (!m_desk.prefs().trayHintShown) {
        m_desk.markTrayHintShown();
        if (m_hooks.firstHide)
            m_hooks.firstHide(m_desk.prefs().historyHotkey);
    }
}

void WindowSummoner::dismiss()
{
    if (!m_platform.dismissWindow())
        m_window.hideWindow();
}

void WindowSummoner::present(bool activate)
{
    if (m_platform.presentWindow(activate))
        return;
    if (activate)
        m_platform.activateApp();
    m_window.showAndFocus();
}

void WindowSummoner::place()
{
    if (surfaceKeepsItsPlace())
        return;
    if (miniMode.value())
        applyMiniBounds();
    else
        m_window.setBounds(summonRect(popupDims()));
}

QRectF WindowSummoner::summonRect(QSizeF size) const
{
    if (m_desk.prefs().pasteAtCaret) {
        if (const auto caret = caretAnchor())
            return placeNear(caret->point, size, caret->workArea, kCaretGap).rect;
    }
    return cursorRect(size);
}

QRectF WindowSummoner::cursorRect(QSizeF size) const
{
    const auto cursor = m_screens.cursorPos();
    const auto area = cursorWorkArea();
    if (cursor && area)
        return placeNear(*cursor, size, *area, kCursorGap).rect;
    if (const auto primary = m_screens.primaryWorkArea())
        return centredIn(*primary, size);
    return QRectF(QPointF(0, 0), size);
}

std::optional<QRectF> WindowSummoner::cursorWorkArea() const
{
    if (const auto cursor = m_screens.cursorPos()) {
        for (const QRectF& area : m_screens.workAreas())
            if (areaContains(area, *cursor))
                return area;
    }
    return m_screens.primaryWorkArea();
}

std::optional<QRectF> WindowSummoner::workAreaContaining(QPointF point) const
{
    for (const QRectF& area : m_screens.workAreas())
        if (areaContains(area, point))
            return area;
    return cursorWorkArea();
}

std::optional<WindowSummoner::Anchor> WindowSummoner::caretAnchor() const
{
    const auto caret = m_platform.caretScreenPoint();
    if (!caret)
        return std::nullopt;
    const auto area = workAreaContaining(*caret);
    if (!area)
        return std::nullopt;
    return Anchor{*caret, *area};
}

void WindowSummoner::captureMiniAnchor()
{
    m_miniAnchor = caretAnchor();
    if (!m_miniAnchor) {
        const auto cursor = m_screens.cursorPos();
        const auto area = cursorWorkArea();
        if (cursor && area)
            m_miniAnchor = Anchor{*cursor, *area};
    }
    if (m_miniAnchor) {
        // Decided once for the tallest picker, so the picker never jumps across its
        // anchor while its row count changes.
        m_miniBelow = placeNear(m_miniAnchor->point, miniSize(kMiniMaxRows), m_miniAnchor->workArea, kMiniGap).below;
    }
}

void WindowSummoner::applyMiniBounds()
{
    if (!m_miniAnchor)
        return;
    const QSizeF size = miniSize(m_desk.visibleCount());
    const QPointF anchor = m_miniAnchor->point;
    const QRectF& area = m_miniAnchor->workArea;
    double x = anchor.x() + kMiniGap;
    if (x > area.left() + area.width() - size.width())
        x = anchor.x() - size.width() - kMiniGap;
    double y = m_miniBelow ? anchor.y() + kMiniGap : anchor.y() - size.height() - kMiniGap;
    x = std::clamp(x, area.left(), std::max(area.left(), area.left() + area.width() - size.width()));
    y = std::clamp(y, area.top(), std::max(area.top(), area.top() + area.height() - size.height()));
    m_window.setBounds(QRectF(QPointF(x, y), size));
    m_fittedHeight = size.height();
}

void WindowSummoner::cancelRefit()
{
    if (m_miniRefit)
        m_scheduler.cancel(*m_miniRefit);
    m_miniRefit.reset();
}

void WindowSummoner::onRepoTick()
{
    if (!m_visible || surfaceKeepsItsPlace() || !miniMode.value())
        return;
    // Only a change of the row count moves the re-fit: the controller also reports
    // changes that leave the rows as they are (a late re-rank, a capture, a sync pass),
    // and restarting the timer on each of them kept a narrowed picker at its old height.
    const double height = miniSize(m_desk.visibleCount()).height();
    const std::optional<double> aimed = m_miniRefit ? std::optional(m_refitHeight) : m_fittedHeight;
    if (aimed == height)
        return;
    cancelRefit();
    m_refitHeight = height;
    m_miniRefit = m_scheduler.singleShot(kMiniRefitMs, [this] {
        m_miniRefit.reset();
        if (m_visible && miniMode.value())
            applyMiniBounds();
    });
}

void WindowSummoner::expandFromMini()
{
    if (!miniMode.value())
        return;
    cancelRefit();
    miniMode.set(false);
    sizeWindow(popupDims());
    if (m_hooks.rebuild)
        m_hooks.rebuild();
}

void WindowSummoner::sizeWindow(QSizeF size)
{
    // The offer, once up, keeps its size whatever road asks for another surface.
    if (m_surfaces.installOffer && m_visible)
        return;
    m_fittedHeight.reset();
    const auto area = cursorWorkArea();
    m_window.setBounds(area ? centredIn(*area, size) : QRectF(QPointF(0, 0), size));
}

void WindowSummoner::onFocusGained()
{
    if (m_visible)
        return;
    setVisible(true);
    showCount.bump();
    if (m_hooks.rebuild)
        m_hooks.rebuild();
}

void WindowSummoner::onFocusLost()
{
    const qint64 now = m_clock.nowMs();
    if (!m_visible)
        return;
    if (m_flags.dragInProgress || m_flags.filePickerOpen)
        return;
    if (m_flags.dragEndedAtMs && now - *m_flags.dragEndedAtMs < kBlurGuardMs)
        return;
    if (m_surfaces.onboarding || m_surfaces.settings || m_surfaces.kitRouteOpen || m_surfaces.dialogOpen ||
        m_surfaces.pinned || m_surfaces.installOffer)
        return;
    if (m_shownAtMs && now - *m_shownAtMs < kBlurGuardMs)
        return;
    hide();
}

bool WindowSummoner::onEscape()
{
    if (m_surfaces.installOffer)
        return true;
    if (m_surfaces.settings && !m_surfaces.onboarding) {
        if (m_hooks.popSettingsPage && m_hooks.popSettingsPage())
            return true;
        leaveSettings(false);
        return true;
    }
    if (!m_surfaces.onboarding) {
        hide();
        return true;
    }
    m_surfaces.onboarding = false;
    if (m_hooks.rebuild)
        m_hooks.rebuild();
    sizeWindow(popupDims());
    return true;
}

void WindowSummoner::leaveSettings(bool closing)
{
    const bool down = closing || m_surfaces.settingsHideOnLeave;
    m_surfaces.settings = false;
    m_surfaces.settingsHideOnLeave = false;
    // Down first: the popup is never seen at the settings' place on its way out.
    if (down)
        hide();
    if (m_hooks.rebuild)
        m_hooks.rebuild();
    sizeWindow(popupDims());
}

} // namespace vemba
