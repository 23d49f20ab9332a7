#pragma once

#include "core/clock.h"
#include "core/scheduler.h"
#include "platform/hotkey_binding.h"
#include "ui/settings/about_services.h"
#include "ui/settings/logic/settings_sections.h"

#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QKeyEvent;

namespace vemba {

class GlobalHotkeyService;
class LocalDeskRepo;
class PlatformBridge;
class FileChooser;

// What the root view hands the settings window, in this order.
struct SettingsParams {
    // Leaves the window; the shell goes back to the popup at the popup's size.
    std::function<void()> onClose;
    // The controller every setting is read from and written to.
    LocalDeskRepo* repo = nullptr;
    // Hosted sign-in.
    std::function<void()> onConnect;
    // Turns sync off.
    std::function<QCoro::Task<>()> onDisconnect;
    std::function<void()> onSwitchAccount;
    // Signs in again to the account bound here (its session was refused).
    std::function<void()> onSignInAgain;
    // Runs after a self-hosted connect.
    std::function<QCoro::Task<>()> onConnected;
    // Stores a new device name.
    std::function<QCoro::Task<>(QString name)> onRenameDevice;
    // No vault key yet: the window opens on its sync section.
    bool startOnSync = false;
    // The section the user was on when the window was last open: it opens there again,
    // whatever startOnSync says. The window reports each section the user turns to.
    std::optional<settings::SettingsSection> lastSection;
    std::function<void(settings::SettingsSection)> onSectionChosen;
    // A self-hosted server's address that a link brought, handed over once: the window
    // turns to its sync section and opens the connect dialog on that server.
    std::function<std::optional<QString>()> takeServerAddress;
    // The About section's update check and install, logs, links and diagnostics.
    AboutServices about;
};

namespace settings {

// The desktop services the window and its panes reach besides the controller.
struct SettingsServices {
    PlatformBridge* platform = nullptr;
    GlobalHotkeyService* hotkeys = nullptr;
    Scheduler* scheduler = nullptr;
    const Clock* clock = nullptr;
    // The app's package version; empty when it cannot be told. By default the
    // application's own version.
    std::function<QString()> packageVersion;
    // A key press as the shortcut recorder reads it (the physical key and the
    // modifiers held); without it the recorder takes no chord.
    std::function<KeyDown(const QKeyEvent&)> keyDown;
    // The folder and file pickers; Qt's own dialogs when none is given.
    FileChooser* chooser = nullptr;
};

} // namespace settings
} // namespace vemba
