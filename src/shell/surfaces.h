#pragma once

#include "model/vemba.h"
#include "shell/change_signal.h"
#include "shell/hotkey_actions.h"
#include "shell/launch_flags.h"
#include "ui/popup/logic/popup_chrome_rules.h"
#include "ui/settings/settings_params.h"
#include "ui/onboarding/logic/onboarding_callbacks.h"

#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

namespace vemba {

class VembaRepo;

// The item save-and-annotate opens in the popup's editor.
struct EditRequest {
    Vemba item;
    bool vaulted = false;
    // The press put the item into the Vault; Cancel in the editor takes that back.
    bool movedIn = false;
};

// What the root view hands the popup (and the mini picker, which is the popup in
// its mini mode).
struct PopupParams {
    VembaRepo* repo = nullptr;
    std::function<void()> onClose;
    std::function<void()> onOpenSettings;
    std::optional<EditRequest> editRequest;
    std::function<void(bool open)> onDialogChanged;
    // The picked item is on the clipboard: hide, then paste.
    std::function<void()> onPasted;
    std::function<void()> onConnect;
    bool pinned = false;
    std::function<void()> onTogglePin;
    ChangeCounter* resetSearch = nullptr; // bumped on every hide
    ChangeCounter* summoned = nullptr;    // bumped whenever the window came up
    ChangeSignal<bool>* miniMode = nullptr;
    std::function<void()> onExpandFromMini;
    QList<HotkeyHelpRow> hotkeyHelp;
    // The history hotkey as it stands (the tour names it, or says it does not work).
    std::function<popup::SummonHotkey()> historyHotkey;
    // Whether a pick is pasted as well as copied (paste-on-select), as the help tells.
    std::function<bool()> enterPastes;
    ChangeSignal<bool>* paused = nullptr;
    std::function<std::optional<qint64>()> pausedUntilMs;
    std::function<void()> onResume;
};

// The first-run flow's callbacks: the four connects, leaving, the demo, the browser
// hand-off and the window's floating.
using OnboardingParams = OnboardingCallbacks;

struct InstallOfferParams {
    QString location;
    std::function<void()> onQuit;
    // Copies the app into the applications folder and ends the process; false when
    // the copy failed.
    std::function<QCoro::Task<bool>()> install;
    std::function<void()> revealApplicationsFolder;
};

struct RecoveryKitParams {
    QString kitText;
    bool requireProof = true;
    std::function<void()> onClosed;
};

// One surface: made when the root view switches to it, refreshed on every rebuild
// while it stays (the refresh may be left empty).
template <typename Params> struct SurfaceEntry {
    std::function<QWidget*(const Params&)> create;
    std::function<void(QWidget*, const Params&)> refresh;
};

// The root view's surfaces; an entry left empty keeps whatever the window shows.
struct SurfaceTable {
    SurfaceEntry<PopupParams> popup;
    SurfaceEntry<SettingsParams> settings;
    SurfaceEntry<OnboardingParams> onboarding;
    SurfaceEntry<InstallOfferParams> installOffer;
    SurfaceEntry<RecoveryKitParams> recoveryKit;
    // Settings shows a page of its own: pop it and answer true.
    std::function<bool(QWidget* settings)> popSettingsPage;
};

} // namespace vemba
