// The settings operations: one setter per setting. Each writes the whole settings file
// with the new value, and only once it is written takes the value and performs its
// effect; then it notifies, so every open screen rebuilds. Setting the same value again
// saves and notifies again.
#include "analysis/analysis_jobs.h"
#include "desk/capture_rules.h"
#include "desk/local_desk_repo.h"
#include "platform/platform_bridge.h"
#include "store/vemba_db.h"
#include "sync/device_directory.h"

namespace vemba {

bool LocalDeskRepo::settingChanged(const std::function<void(DeskPreferences&)>& change,
                                   const std::function<void()>& shellCallback)
{
    // Notified either way: a change that was not kept puts the stored value back on screen.
    const bool kept = keepSetting(change);
    if (kept && shellCallback)
        shellCallback();
    notify();
    return kept;
}

void LocalDeskRepo::setPopupSize(PopupSize size)
{
    settingChanged([&](DeskPreferences& p) { p.popupSize = size; });
}

void LocalDeskRepo::setAppearance(Appearance appearance)
{
    settingChanged([&](DeskPreferences& p) { p.appearance = appearance; }, onAppearanceChanged);
}

void LocalDeskRepo::setLaunchAtLogin(bool enable)
{
    // The login entry follows what the settings file keeps: a change it cannot keep
    // would come back changed at the next start, with the entry out of step.
    if (!keepSetting([enable](DeskPreferences& p) { p.launchAtLogin = enable; })) {
        notify();
        return;
    }
    QString why;
    const bool accepted = m_platform.setLaunchAtStartup(enable, &why);
    notify();
    if (accepted)
        return;
    // The host's answer is taken after this call returns, as an answer that arrives
    // later would be; a newer call in between wins.
    later(0, [this, enable, why] {
        if (m_prefs.launchAtLogin != enable)
            return;
        // The switch goes back, and the settings window says why where it says that
        // settings were not saved.
        if (keepSetting([enable](DeskPreferences& p) { p.launchAtLogin = !enable; }))
            m_settingsNotSaved = QStringLiteral("Launch at login could not be changed") +
                                 (why.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + why + QStringLiteral("."));
        notify();
    });
}

void LocalDeskRepo::setShowTrayIcon(bool on)
{
    settingChanged([&](DeskPreferences& p) { p.showTray = on; }, onTrayVisibilityChanged);
}

void LocalDeskRepo::setPasteOnSelect(bool on)
{
    settingChanged([&](DeskPreferences& p) { p.pasteOnSelect = on; });
}

void LocalDeskRepo::setPasteAtCaret(bool on)
{
    settingChanged([&](DeskPreferences& p) { p.pasteAtCaret = on; });
}

void LocalDeskRepo::setPromotionSound(bool on)
{
    settingChanged([&](DeskPreferences& p) { p.promotionSound = on; });
}

void LocalDeskRepo::setVaultAnimation(bool on)
{
    settingChanged([&](DeskPreferences& p) { p.vaultAnimation = on; });
}

void LocalDeskRepo::setMultiCombine(bool on)
{
    settingChanged([&](DeskPreferences& p) { p.multiCombine = on; });
}

void LocalDeskRepo::setCaptureText(bool on)
{
    settingChanged([&](DeskPreferences& p) { p.captureTextEnabled = on; });
}

void LocalDeskRepo::setCaptureImages(bool on)
{
    settingChanged([&](DeskPreferences& p) { p.captureImagesEnabled = on; });
}

void LocalDeskRepo::setCaptureFiles(bool on)
{
    settingChanged([&](DeskPreferences& p) { p.captureFilesEnabled = on; });
}

void LocalDeskRepo::setMaskSecrets(bool on)
{
    // Later captures and edits only; stored items keep their tags.
    settingChanged([&](DeskPreferences& p) { p.maskSecrets = on; });
}

void LocalDeskRepo::setClearSecretClipboard(bool on)
{
    if (settingChanged([&](DeskPreferences& p) { p.clearSecretClipboard = on; }) && !on)
        cancelSecretScrub();
}

void LocalDeskRepo::setMaxItemMb(int megabytes)
{
    settingChanged([&](DeskPreferences& p) { p.maxItemMb = setting_ranges::clampItemMb(megabytes); });
}

void LocalDeskRepo::setAutoVault(bool on)
{
    const bool kept = keepSetting([on](DeskPreferences& p) { p.autoVault = on; });
    if (kept && on)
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
    settingChanged([&](DeskPreferences& p) { p.deviceName = cleanDeviceName(name); });
}

void LocalDeskRepo::deviceListed(const QString& label)
{
    if (m_prefs.listedDeviceName == label && DeviceDirectory::registrationLabel(m_prefs.deviceName) == label)
        return;
    settingChanged([&](DeskPreferences& p) {
        // A host name the list still shows is no name given: the setting stays unset.
        if (DeviceDirectory::registrationLabel(p.deviceName) != label)
            p.deviceName = cleanDeviceName(label);
        p.listedDeviceName = label;
    });
}

void LocalDeskRepo::setHistoryHotkey(const HotkeyBinding& binding)
{
    settingChanged([&](DeskPreferences& p) { p.historyHotkey = binding; }, onHotkeysChanged);
}

void LocalDeskRepo::setMiniHotkey(const HotkeyBinding& binding)
{
    settingChanged([&](DeskPreferences& p) { p.miniHotkey = binding; }, onHotkeysChanged);
}

void LocalDeskRepo::setCaptureHotkey(const HotkeyBinding& binding)
{
    settingChanged([&](DeskPreferences& p) { p.captureHotkey = binding; }, onHotkeysChanged);
}

void LocalDeskRepo::setPromoteHotkey(const HotkeyBinding& binding)
{
    settingChanged([&](DeskPreferences& p) { p.promoteHotkey = binding; }, onHotkeysChanged);
}

void LocalDeskRepo::setQuickPasteHotkey(int slot, const HotkeyBinding& binding)
{
    if (slot < 0 || slot >= setting_ranges::kQuickPasteSlots)
        return;
    settingChanged([&](DeskPreferences& p) { p.quickPasteHotkeys[size_t(slot)] = binding; }, onHotkeysChanged);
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
    if (!settingChanged([&](DeskPreferences& p) { p.mlEnrich = on; }) || !m_analysis)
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
    if (settingChanged([&](DeskPreferences& p) { p.analysisSpeed = speed; }))
        engineFollowsSettings(true);
}

void LocalDeskRepo::setPersonalRank(bool on)
{
    settingChanged([&](DeskPreferences& p) { p.personalRank = on; });
}

void LocalDeskRepo::setDescribeEverything(bool on)
{
    settingChanged([&](DeskPreferences& p) { p.describeEverything = on; });
}

void LocalDeskRepo::setDescribeItems(bool on)
{
    if (settingChanged([&](DeskPreferences& p) { p.richCaptions = on; }))
        engineFollowsSettings(true);
}

void LocalDeskRepo::setAiEmbeddings(bool on)
{
    settingChanged([&](DeskPreferences& p) { p.aiEmbeddings = on; });
}

void LocalDeskRepo::setAiImageTags(bool on)
{
    settingChanged([&](DeskPreferences& p) { p.aiImageTags = on; });
}

void LocalDeskRepo::setAiOcr(bool on)
{
    settingChanged([&](DeskPreferences& p) { p.aiOcr = on; });
}

} // namespace vemba
