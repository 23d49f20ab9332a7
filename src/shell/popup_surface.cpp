#include "shell/popup_surface.h"

#include "shell/window_summoner.h"

namespace vemba {

popup::PopupParams ShellPopup::forPopup(const PopupParams& params, ShellPopup* self)
{
    popup::PopupParams p;
    p.repo = params.repo;
    p.onClose = params.onClose;
    p.onOpenSettings = params.onOpenSettings;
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
    p.miniMode = params.miniMode && params.miniMode->value();
    return p;
}

ShellPopup::ShellPopup(const PopupParams& params, popup::PopupServices services, Scheduler& scheduler,
                       const Clock& clock)
    : popup::PopupView(forPopup(params, this), std::move(services), scheduler, clock), m_hides(params.resetSearch),
      m_shows(params.summoned), m_hideListener(m_hides->listen([this] { resetSearch(); })),
      m_showListener(m_shows->listen([this] { summoned(); }))
{
    update(params);
}

ShellPopup::~ShellPopup()
{
    m_hides->unlisten(m_hideListener);
    m_shows->unlisten(m_showListener);
}

void ShellPopup::update(const PopupParams& params)
{
    setMiniMode(params.miniMode && params.miniMode->value());
    setPinned(params.pinned);
    refresh();
    if (!params.editRequest) {
        m_handedRequest.reset();
        return;
    }
    if (m_handedRequest == params.editRequest->item.uid)
        return;
    m_handedRequest = params.editRequest->item.uid;
    openAnnotate({params.editRequest->item, params.editRequest->vaulted});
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

SurfaceTable appSurfaces(VembaRepo& repo, PlatformBridge& platform, Scheduler& scheduler, const Clock& clock)
{
    SurfaceTable table = SurfaceTable::placeholders();
    popup::PopupServices services = popup::PopupServices::desktop(repo, &platform, clock);
    services.dialogs.setFilePickerOpen = [](bool open) { InteractionFlags::process().filePickerOpen = open; };
    table.popup = popupSurface(std::move(services), scheduler, clock);
    return table;
}

} // namespace vemba
