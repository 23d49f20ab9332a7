#pragma once

#include "core/json.h"
#include "desk/setting_ranges.h"
#include "platform/hotkey_binding.h"
#include "theme/appearance.h"

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace vemba {

// Persisted by value name; an unknown or absent name reads as the middle default.
enum class PopupSize { mini, small, standard };
enum class AnalysisSpeed { gentle, balanced, full };

QString popupSizeName(PopupSize size);
PopupSize popupSizeByName(const std::optional<QString>& name);
// "Mini", "Small", "Standard".
QString popupSizeLabel(PopupSize size);
// The popup window's size in logical pixels.
int popupSizeWidth(PopupSize size);
int popupSizeHeight(PopupSize size);

QString appearanceName(Appearance appearance);
Appearance appearanceByName(const std::optional<QString>& name);

QString analysisSpeedName(AnalysisSpeed speed);
AnalysisSpeed analysisSpeedByName(const std::optional<QString>& name);

// Every setting of the desktop app, as held in memory and in "prefs.json". The member
// initialisers are the defaults for a missing file and for absent keys.
struct DeskPreferences {
    PopupSize popupSize = PopupSize::small;
    bool mlEnrich = true;
    bool richCaptions = false;
    bool describeEverything = false;
    AnalysisSpeed analysisSpeed = AnalysisSpeed::balanced;
    qint64 modelsPrunedGen = 0;
    bool aiRecordsConverged = false;
    bool aiOcr = true;
    bool aiImageTags = true;
    bool aiEmbeddings = true;
    bool personalRank = true;
    bool multiCombine = false;
    bool featureSnippets = false;
    bool reminders = false;
    bool pasteAtCaret = false;
    Appearance appearance = Appearance::system;
    bool launchAtLogin = true;
    bool showTray = true;
    bool pasteOnSelect = true;
    bool promotionSound = false;
    bool vaultAnimation = true;
    bool coachMarksSeen = false;
    bool trayHintShown = false;
    bool demoNudgeDismissed = false;
    bool captureTextEnabled = true;
    bool captureImagesEnabled = true;
    bool captureFilesEnabled = true;
    bool maskSecrets = true;
    bool clearSecretClipboard = true;
    int maxItemMb = 100;
    bool autoVault = false;
    std::optional<qint64> retainCount;
    std::optional<qint64> retainDays;
    std::optional<QString> saveDir;
    bool autoBackup = false;
    std::optional<QString> backupDir;
    std::optional<Json> backupWrap; // always an object when set
    qint64 lastBackupAt = 0;
    QString lastBackupSummary;
    QString deviceName;
    // The label this device and the account's device list last agreed on; nothing until a
    // registration. A list label that differs while the device name has not changed since
    // was given on the list (a rename on another device) and becomes the device name.
    std::optional<QString> listedDeviceName;
    std::optional<QString> syncedAccount;
    bool mergeOfferDismissed = false;
    // The sample items of a demo the user has not left yet, in seeding order; kept so a
    // restart can tell them from what the user copied.
    QStringList demoUids;
    // Read, never written: the legacy holdback migration consumes it at load.
    qint64 mergeOfferCount = 0;
    // Insertion-ordered sets: no duplicates, kept in the order added.
    QStringList customTags;
    QStringList captureBlocklist;
    HotkeyBinding historyHotkey = defaultHistoryHotkey();
    HotkeyBinding captureHotkey = defaultCaptureHotkey();
    HotkeyBinding promoteHotkey = defaultPromoteHotkey();
    HotkeyBinding miniHotkey = defaultMiniHotkey();
    std::array<HotkeyBinding, 5> quickPasteHotkeys = defaultQuickPasteHotkeys();

    static HotkeyBinding defaultHistoryHotkey();
    static HotkeyBinding defaultCaptureHotkey();
    static HotkeyBinding defaultPromoteHotkey();
    static HotkeyBinding defaultMiniHotkey();
    static std::array<HotkeyBinding, 5> defaultQuickPasteHotkeys();

    // The retention limits a setter can store. A value outside them read from the file
    // counts as absent: it never prunes anything.
    static constexpr qint64 kMinRetainCount = setting_ranges::kMinRetainCount;
    static constexpr qint64 kMaxRetainCount = setting_ranges::kMaxRetainCount;
    static constexpr qint64 kMinRetainDays = setting_ranges::kMinRetainDays;
    static constexpr qint64 kMaxRetainDays = setting_ranges::kMaxRetainDays;
    static bool retainCountAllowed(qint64 count) { return count >= kMinRetainCount && count <= kMaxRetainCount; }
    static bool retainDaysAllowed(qint64 days) { return setting_ranges::retainDaysValid(days); }

    // Reads key by key in the file's order. A value of the wrong type is skipped (that
    // key keeps its default) and the read goes on, so one bad key never resets the
    // keys after it.
    static DeskPreferences fromJson(const Json& value);
    // A settings file larger than this is not read.
    static constexpr qint64 kMaxFileBytes = 1'048'576;
    // A missing file gives the defaults. A file that cannot be read, is larger than
    // kMaxFileBytes, or does not hold a JSON object gives the defaults too, and is
    // renamed aside ("prefs.json.unreadable-<time>", never over an existing file) so
    // the next save cannot overwrite what the user had.
    static DeskPreferences readFile(const QString& path);

    // Every key in its fixed order; optional keys only when set.
    Json toJson() const;
    // Why a write did not happen.
    struct WriteFailure {
        bool tooLarge = false; // the file would be larger than readFile reads
        QString reason;        // the system's words otherwise
    };
    // The whole file at once through a temporary file renamed over the old one, so a
    // crash or a full disk never leaves a half-written settings file. False on failure,
    // and without writing when the file would be larger than readFile reads: the next
    // start would set it aside and lose every setting, where the file before keeps them.
    // One cap for reading and writing, so whatever is written is read back.
    bool writeFile(const QString& path, WriteFailure* failure = nullptr) const;
    // Whether these settings make a file that readFile reads.
    bool fitsFile() const;
};

// Adds the name unless present; true when it was added.
bool addToOrderedSet(QStringList& set, const QString& name);

} // namespace vemba
