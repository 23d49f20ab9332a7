// The settings operations: one setter per setting. Each stores the value, writes the
// whole settings file, performs its effect and notifies, so every open screen rebuilds.
// Setting the same value again saves and notifies again.
#include "analysis/analysis_jobs.h"
#include "desk/capture_rules.h"
#include "desk/local_desk_repo.h"
#include "platform/platform_bridge.h"
#include "store/vemba_db.h"

namespace vemba {

void LocalDeskRepo::settingChanged(const std::function<void()>& shellCallback)
{
    savePrefs();
    if (shellCallback)
        shellCallback();
    notify();
}

void LocalDeskRepo::setPopupSize(PopupSize size)
{
    m_prefs.popupSize = size;
    settingChanged();
}

void LocalDeskRepo::setAppearance(Appearance appearance)
{
    m_prefs.appearance = appearance;
    settingChanged(onAppearanceChanged);
}

void LocalDeskRepo::setLaunchAtLogin(bool enable)
{
    m_prefs.launchAtLogin = enable;
    const bool accepted = m_platform.setLaunchAtStartup(enable);
    settingChanged();
    if (accepted)
        return;
    // The host's answer is taken after this call returns, as an answer that arrives
    // later would be; a newer call in between wins.
    later(0, [this, enable] {
        if (m_prefs.launchAtLogin != enable)
            return;
        m_prefs.launchAtLogin = !enable;
        settingChanged();
    });
}

void LocalDeskRepo::setShowTrayIcon(bool on)
{
    m_prefs.showTray = on;
    settingChanged(onTrayVisibilityChanged);
}

void LocalDeskRepo::setPasteOnSelect(bool on)
{
    m_prefs.pasteOnSelect = on;
    settingChanged();
}

void LocalDeskRepo::setPasteAtCaret(bool on)
{
    m_prefs.pasteAtCaret = on;
    settingChanged();
}

void LocalDeskRepo::setPromotionSound(bool on)
{
    m_prefs.promotionSound = on;
    settingChanged();
}

void LocalDeskRepo::setVaultAnimation(bool on)
{
    m_prefs.vaultAnimation = on;
    settingChanged();
}

void LocalDeskRepo::setMultiCombine(bool on)
{
    m_prefs.multiCombine = on;
    settingChanged();
}

void LocalDeskRepo::setCaptureText(bool on)
{
    m_prefs.captureTextEnabled = on;
    settingChanged();
}

void LocalDeskRepo::setCaptureImages(bool on)
{
    m_prefs.captureImagesEnabled = on;
    settingChanged();
}

void LocalDeskRepo::setCaptureFiles(bool on)
{
    m_prefs.captureFilesEnabled = on;
    settingChanged();
}

void LocalDeskRepo::setMaskSecrets(bool on)
{
    // Later captures and edits only; stored items keep their tags.
    m_prefs.maskSecrets = on;
    settingChanged();
}

void LocalDeskRepo::setClearSecretClipboard(bool on)
{
    m_prefs.clearSecretClipboard = on;
    if (!on)
        cancelSecretScrub();
    settingChanged();
}

void LocalDeskRepo::setMaxItemMb(int megabytes)
{
    m_prefs.maxItemMb = setting_ranges::clampItemMb(megabytes);
    settingChanged();
}

void LocalDeskRepo::setAutoVault(bool on)
{
    m_prefs.autoVault = on;
    savePrefs();
    if (on)
        promoteAllExisting();
    notify();
}

void LocalDeskRepo::promoteAllExisting()
{
    if (!m_db)
        return;
    for (const Vemba& item : m_db->allRows()) {
        if (item.promoted)
            continue;
        // Stamped after the item's own stamp, as every edit is: a stamp from a device whose
        // clock runs ahead must not make this move lose to the copy it replaces.
        const Vemba copy = item.copyWith({.promoted = true, .updatedAt = editStamp(item.uid)});
        m_db->upsert(copy, false, syncEnabled());
        // A bulk promotion describes photos again, never the user's texts.
        queueCaptionIfNeeded(copy, true);
    }
    refreshWindow();
    notify();
    m_sync.kickSync();
}

void LocalDeskRepo::setDeviceName(const QString& name)
{
    m_prefs.deviceName = cleanDeviceName(name);
    settingChanged();
}

void LocalDeskRepo::setHistoryHotkey(const HotkeyBinding& binding)
{
    m_prefs.historyHotkey = binding;
    settingChanged(onHotkeysChanged);
}

void LocalDeskRepo::setMiniHotkey(const HotkeyBinding& binding)
{
    m_prefs.miniHotkey = binding;
    settingChanged(onHotkeysChanged);
}

void LocalDeskRepo::setCaptureHotkey(const HotkeyBinding& binding)
{
    m_prefs.captureHotkey = binding;
    settingChanged(onHotkeysChanged);
}

void LocalDeskRepo::setPromoteHotkey(const HotkeyBinding& binding)
{
    m_prefs.promoteHotkey = binding;
    settingChanged(onHotkeysChanged);
}

void LocalDeskRepo::setQuickPasteHotkey(int slot, const HotkeyBinding& binding)
{
    if (slot < 0 || slot >= setting_ranges::kQuickPasteSlots)
        return;
    m_prefs.quickPasteHotkeys[size_t(slot)] = binding;
    settingChanged(onHotkeysChanged);
}

void LocalDeskRepo::markCoachMarksSeen()
{
    if (m_prefs.coachMarksSeen)
        return;
    m_prefs.coachMarksSeen = true;
    savePrefs();
}

void LocalDeskRepo::setMlEnrich(bool on)
{
    m_prefs.mlEnrich = on;
    settingChanged();
    if (!m_analysis)
        return;
    if (on) {
        startEnrichWorker();
        m_analysis->enrichCycle();
    }
    else {
        m_analysis->stopWorker();
    }
}

void LocalDeskRepo::setAnalysisSpeed(AnalysisSpeed speed)
{
    m_prefs.analysisSpeed = speed;
    engineFollowsSettings(true);
    settingChanged();
}

void LocalDeskRepo::setPersonalRank(bool on)
{
    m_prefs.personalRank = on;
    settingChanged();
}

void LocalDeskRepo::setDescribeEverything(bool on)
{
    m_prefs.describeEverything = on;
    settingChanged();
}

void LocalDeskRepo::setDescribeItems(bool on)
{
    m_prefs.richCaptions = on;
    engineFollowsSettings(true);
    settingChanged();
}

void LocalDeskRepo::setAiEmbeddings(bool on)
{
    m_prefs.aiEmbeddings = on;
    settingChanged();
}

void LocalDeskRepo::setAiImageTags(bool on)
{
    m_prefs.aiImageTags = on;
    settingChanged();
}

void LocalDeskRepo::setAiOcr(bool on)
{
    m_prefs.aiOcr = on;
    settingChanged();
}

} // namespace vemba
