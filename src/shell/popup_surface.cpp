/*
 * Mounts the popup and the settings window as surfaces of the root window. appSurfaces() builds
 * the service bundles and stores create and refresh functions in the table; create makes the
 * widget, refresh passes new parameters to the one on show. ShellPopup translates the shell's
 * parameters into the popup's own, listens to the shell's counters and pause signal while it
 * lives, and opens the editor for a pending edit request.
 */
#include "shell/popup_surface.h"

#include "desk/clipboard_copies.h"
#include "model/item_files.h"
#include "platform/x11/x11_key_events.h"
#include "shell/window_summoner.h"
#include "ui/settings/settings_view.h"

namespace vemba {

// Called while the base class is being built, before the members of self exist. It may therefore
// store self in callbacks but must not read or write through it here.
popup::PopupParams ShellPopup::forPopup(const PopupParams& params, ShellPopup* self)
{
    popup::PopupParams p;
    p.repo = params.repo;
    p.onClose = params.onClose;
    p.onOpenSettings = params.onOpenSettings;
    // Forgetting the uid on close lets the same item be opened again by a later request. The owner
    // is told afterwards and has to drop its own request, or the next update() would open the
    // editor once more.
    p.onDialogChanged = [self, onChanged = params.onDialogChanged](bool open) {
        if (!open)
            self->m_handedRequest.reset();
        if (onChanged)
            onChanged(open);
    };
    p.onPasted = params.onPasted;
    p.onConnect = params.onConnect;
    p.pinned = params.pinned;
    p.onTogglePin = params.onTogglePin;
    p.onExpandFromMini = params.onExpandFromMini;
    for (const HotkeyHelpRow& row : params.hotkeyHelp)
        p.hotkeyHelp.append({row.keys, row.description});
    if (params.historyHotkey)
        p.historyHotkey = [hotkey = params.historyHotkey]() -> std::optional<popup::SummonHotkey> { return hotkey(); };
    p.enterPastes = params.enterPastes;
    // These two are values of the moment; update() sets both again on a refresh, and the pause
    // listener follows changes in between.
    p.miniMode = params.miniMode && params.miniMode->value();
    p.paused = params.paused && params.paused->value();
    p.pausedUntilMs = params.pausedUntilMs;
    p.onResume = params.onResume;
    return p;
}

// Both counters are listened to unchecked, so they must not be null; only paused may be. Members
// are initialised in declaration order, which puts m_hides and m_shows before the listeners that
// use them. The closing update() also opens an edit request that was waiting before the popup
// existed.
ShellPopup::ShellPopup(const PopupParams& params, popup::PopupServices services, Scheduler& scheduler,
                       const Clock& clock)
    : popup::PopupView(forPopup(params, this), std::move(services), scheduler, clock), m_hides(params.resetSearch),
      m_shows(params.summoned), m_hideListener(m_hides->listen([this] { resetSearch(); })),
      m_showListener(m_shows->listen([this] { summoned(); })), m_pausedSignal(params.paused)
{
    if (m_pausedSignal)
        m_pausedListener = m_pausedSignal->listen([this] { setPaused(m_pausedSignal->value()); });
    update(params);
}

// The callbacks hold this, while the counters and the signal belong to the shell and may live
// longer.
ShellPopup::~ShellPopup()
{
    if (m_pausedSignal)
        m_pausedSignal->unlisten(m_pausedListener);
    m_hides->unlisten(m_hideListener);
    m_shows->unlisten(m_showListener);
}

void ShellPopup::update(const PopupParams& params)
{
    setMiniMode(params.miniMode && params.miniMode->value());
    setPinned(params.pinned);
    setPaused(params.paused && params.paused->value());
    refresh();
    if (!params.editRequest) {
        m_handedRequest.reset();
        return;
    }
    // Rebuilds repeat the request while the editor is open. With uid "a" handed over, another
    // update() carrying "a" stops here, while one carrying "b" opens the editor for "b".
    if (m_handedRequest == params.editRequest->item.uid)
        return;
    m_handedRequest = params.editRequest->item.uid;
    openAnnotate({params.editRequest->item, params.editRequest->vaulted, params.editRequest->movedIn});
}

SurfaceEntry<PopupParams> popupSurface(popup::PopupServices services, Scheduler& scheduler, const Clock& clock)
{
    SurfaceEntry<PopupParams> entry;
    entry.create = [services, &scheduler, &clock](const PopupParams& params) -> QWidget* {
        return new ShellPopup(params, services, scheduler, clock);
    };
    entry.refresh = [](QWidget* widget, const PopupParams& params) {
        if (auto* popup = qobject_cast<ShellPopup*>(widget))
            popup->update(params);
    };
    return entry;
}

SurfaceEntry<SettingsParams> settingsSurface(settings::SettingsServices services)
{
    SurfaceEntry<SettingsParams> entry;
    entry.create = [services](const SettingsParams& params) -> QWidget* {
        // The app's desk always has its controller; a desk without one shows no settings.
        return params.repo ? new settings::SettingsView(params, services) : nullptr;
    };
    entry.refresh = [](QWidget* widget, const SettingsParams& params) {
        if (auto* view = qobject_cast<settings::SettingsView*>(widget))
            view->setParams(params);
    };
    return entry;
}

SurfaceTable appSurfaces(VembaRepo& repo, PlatformBridge& platform, GlobalHotkeyService& hotkeys,
                         Scheduler& scheduler, const Clock& clock)
{
    SurfaceTable table;
    settings::SettingsServices settingsServices{&platform, &hotkeys, &scheduler, &clock, {}, {}};
    settingsServices.keyDown = [](const QKeyEvent& event) { return keyDownFromKeyEvent(event); };
    table.settings = settingsSurface(std::move(settingsServices));
    // False means that nothing was popped: the content is no settings view, or its popPage() had
    // no page to close.
    table.popSettingsPage = [](QWidget* content) {
        auto* view = qobject_cast<settings::SettingsView*>(content);
        return view && view->popPage();
    };
    popup::PopupServices services = popup::PopupServices::desktop(repo, &platform, clock);
    // Dragged-out files are copies in the same private folder as clipboard copies.
    services.dragCopy = [r = &repo](const Vemba& item) -> std::optional<QString> {
        // Without the item's bytes there is no file to drag. Otherwise base "photo" and extension
        // "png" are written as "photo.png".
        const std::optional<QByteArray> bytes = r->blobBytes(item);
        if (!bytes)
            return std::nullopt;
        const auto [base, ext] = blobNameAndExt(item);
        return ClipboardCopies().write(base + QLatin1Char('.') + ext, *bytes);
    };
    // The flag is shared by the whole process, so code outside the popup can tell that a file
    // picker is open.
    services.dialogs.setFilePickerOpen = [](bool open) { InteractionFlags::process().filePickerOpen = open; };
    table.popup = popupSurface(std::move(services), scheduler, clock);
    return table;
}

} // namespace vemba
