/*
 * Turns the desktop settings into a JSON object and back, and keeps that object in one size-capped
 * file. On the way in, the file is read up to the cap, parsed, and handed to a reader that starts
 * from a struct full of defaults and overwrites a field only when its key holds something usable.
 * On the way out the struct is dumped, measured against the same cap and saved whole. The key
 * names are spelled out separately in the reading and the writing code, so a setting added,
 * renamed or dropped has to change in both to survive a restart.
 */
#include "desk/preferences.h"

#include "core/write_whole.h"
#include "platform/bounded_read.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>

namespace vemba {

namespace {

// Finds the name by an exact, case-sensitive match and turns its position into the enum value, so
// each table must list its names in the order of the enumerators. With the popup table, "standard"
// sits at index 2 and becomes PopupSize::standard, while "Standard" matches nothing and gives the
// fallback.
template <typename E, size_t N>
E enumByName(const std::optional<QString>& name, const std::array<const char*, N>& names, E fallback)
{
    if (!name)
        return fallback;
    for (size_t i = 0; i < N; ++i)
        if (*name == QLatin1String(names[i]))
            return E(i);
    return fallback;
}

// These strings are what the settings file holds. Renaming one makes files that hold the old name
// read as the fallback, and reordering them changes the meaning of every stored name.
constexpr std::array<const char*, 3> kPopupSizeNames = {"mini", "small", "standard"};
constexpr std::array<const char*, 3> kAppearanceNames = {"system", "dark", "light"};
constexpr std::array<const char*, 3> kAnalysisSpeedNames = {"gentle", "balanced", "full"};

HotkeyBinding ctrlShift(qint64 usage, const QString& label)
{
    HotkeyBinding b;
    b.ctrl = true;
    b.shift = true;
    b.usage = usage;
    b.label = label;
    return b;
}

// Builds the retired chords that readKeys compares against; the current defaults all come from
// ctrlShift.
HotkeyBinding ctrlAlt(qint64 usage, const QString& label)
{
    HotkeyBinding b;
    b.ctrl = true;
    b.alt = true;
    b.usage = usage;
    b.label = label;
    return b;
}

// Reads one key at a time; absent and null keys, and keys holding a value of the wrong
// JSON type, leave the field alone.
class PrefsReader {
  public:
    explicit PrefsReader(const Json& obj) : m_obj(obj) {}

    // Gives a pointer into the object itself, so it is good only while that object lives
    // unchanged. Null counts as absent here, which spares the typed readers below a check of their
    // own.
    const Json* value(const char* key) const
    {
        auto it = m_obj.find(key);
        if (it == m_obj.end() || it->is_null())
            return nullptr;
        return &*it;
    }

    void boolean(const char* key, bool& field) const
    {
        if (const Json* v = value(key); v && v->is_boolean())
            field = v->get<bool>();
    }

    // Any number, its integer part.
    std::optional<qint64> number(const char* key) const
    {
        const Json* v = value(key);
        if (!v || !v->is_number())
            return std::nullopt;
        // Must come before the signed read: an unsigned value above the signed maximum would
        // otherwise wrap to a negative number.
        if (v->is_number_unsigned() && v->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        if (v->is_number_integer())
            return v->get<qint64>();
        const double d = v->get<double>();
        // The bound lies a little under the signed 64-bit maximum of about 9.22e18, so the cast
        // below stays in range; casting a larger double, an infinity or a NaN would be undefined.
        if (!std::isfinite(d) || std::fabs(d) > 9.0e18)
            return std::nullopt;
        // Cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
        return qint64(std::trunc(d));
    }

    // Integers only: a number with a fraction is a type error.
    void integer(const char* key, qint64& field) const
    {
        // The unsigned test again keeps out values that would wrap. A value written as 3.0 is a
        // floating-point number to the parser and is skipped, although number() would take it as
        // 3.
        if (const Json* v = value(key);
            v && v->is_number_integer() &&
            !(v->is_number_unsigned() && v->get<quint64>() > quint64(std::numeric_limits<qint64>::max())))
            field = v->get<qint64>();
    }

    std::optional<QString> text(const char* key) const
    {
        const Json* v = value(key);
        if (!v || !v->is_string())
            return std::nullopt;
        return fromStd(v->get<std::string>());
    }

    // Trimmed; blank means absent.
    void folder(const char* key, std::optional<QString>& field) const
    {
        // A blank text differs from a missing key: "   " clears the field, while an absent key
        // leaves it as it was.
        if (const auto t = text(key)) {
            const QString trimmed = t->trimmed();
            field = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
        }
    }

    // The set is emptied, then filled in list order; an element that is not a text is
    // skipped.
    void textSet(const char* key, QStringList& field) const
    {
        const Json* v = value(key);
        if (!v || !v->is_array())
            return;
        // Cleared only once the value is known to be an array, so a value of another type leaves
        // the earlier contents in place. From then on ["a", 3, "b", "a"] gives a, b.
        field.clear();
        // Tens of thousands of names are read at each start: each is looked up once.
        QSet<QString> seen;
        for (const Json& el : *v)
            if (el.is_string()) {
                QString name = fromStd(el.get<std::string>());
                if (!seen.contains(name)) {
                    // The set takes its copy first, because the next line moves the name away.
                    seen.insert(name);
                    field << std::move(name);
                }
            }
    }

    // A stored binding unless it is missing or still the retired default chord.
    void hotkeyWithUpgrade(const char* key, HotkeyBinding& field, const HotkeyBinding& fresh,
                           const HotkeyBinding& retired) const
    {
        // Unlike the readers above, this one always assigns the field: a missing key, a value that
        // does not parse as a binding and the retired chord all end in the fresh default.
        const Json* v = value(key);
        const auto stored = v ? HotkeyBinding::fromJson(*v) : std::nullopt;
        field = stored && !stored->sameChordAs(retired) ? *stored : fresh;
    }

  private:
    const Json& m_obj;
};

// Expects p to hold the defaults already, since most calls leave their field untouched when the
// key is missing. The three enum settings are assigned in any case, so the fallbacks in their
// ByName functions must agree with the member initialisers.
void readKeys(const PrefsReader& r, DeskPreferences& p)
{
    p.popupSize = popupSizeByName(r.text("popup_size"));
    r.boolean("ml_enrich", p.mlEnrich);
    r.boolean("rich_captions", p.richCaptions);
    r.boolean("describe_everything", p.describeEverything);
    p.analysisSpeed = analysisSpeedByName(r.text("analysis_speed"));
    r.integer("models_pruned_gen", p.modelsPrunedGen);
    r.boolean("ai_records_converged", p.aiRecordsConverged);
    r.boolean("ai_ocr", p.aiOcr);
    r.boolean("ai_image_tags", p.aiImageTags);
    r.boolean("ai_embeddings", p.aiEmbeddings);
    r.boolean("personal_rank", p.personalRank);
    r.boolean("feature_multi_combine", p.multiCombine);
    r.boolean("feature_snippets", p.featureSnippets);
    r.boolean("feature_reminders", p.reminders);
    r.boolean("feature_paste_at_caret", p.pasteAtCaret);
    p.appearance = appearanceByName(r.text("appearance"));
    r.boolean("launch_at_login", p.launchAtLogin);
    r.boolean("show_tray", p.showTray);
    r.boolean("paste_on_select2", p.pasteOnSelect);
    // The other key counts only when promotion_sound is absent or null. If promotion_sound is
    // there with a wrong type, the default stays and sound_on_capture is not consulted.
    if (r.value("promotion_sound"))
        r.boolean("promotion_sound", p.promotionSound);
    else
        r.boolean("sound_on_capture", p.promotionSound);
    r.boolean("vault_animation", p.vaultAnimation);
    r.boolean("coach_seen", p.coachMarksSeen);
    r.boolean("tray_hint_shown", p.trayHintShown);
    r.boolean("demo_nudge_dismissed", p.demoNudgeDismissed);
    r.boolean("capture_text", p.captureTextEnabled);
    r.boolean("capture_images", p.captureImagesEnabled);
    r.boolean("capture_files", p.captureFilesEnabled);
    r.boolean("mask_secrets", p.maskSecrets);
    r.boolean("clear_secret_clip", p.clearSecretClipboard);
    // Clamped as a 64-bit value before it is narrowed, so a huge number cannot wrap in the int: 0
    // becomes 1, 250 becomes 100, and 12.7 has already been cut to 12.
    if (const auto mb = r.number("max_item_mb"))
        p.maxItemMb = int(std::clamp<qint64>(*mb, 1, 100));
    r.boolean("auto_vault", p.autoVault);
    // A limit the settings could never have stored (0 items, -1 days) would prune the
    // whole history at the next capture: it reads as no limit.
    if (const auto n = r.number("retain_count"); n && DeskPreferences::retainCountAllowed(*n))
        p.retainCount = n;
    if (const auto n = r.number("retain_days"); n && DeskPreferences::retainDaysAllowed(*n))
        p.retainDays = n;
    r.folder("save_dir", p.saveDir);
    r.boolean("auto_backup", p.autoBackup);
    r.folder("backup_dir", p.backupDir);
    // The type test keeps the promise that backupWrap is an object whenever it is set.
    if (const Json* wrap = r.value("backup_wrap"); wrap && wrap->is_object())
        p.backupWrap = *wrap;
    if (const auto at = r.number("last_backup_at"))
        p.lastBackupAt = *at;
    if (const auto s = r.text("last_backup_summary"))
        p.lastBackupSummary = *s;
    if (const auto s = r.text("device_name"))
        p.deviceName = *s;
    if (const auto s = r.text("device_name_listed"))
        p.listedDeviceName = s;
    if (const auto s = r.text("synced_account"))
        p.syncedAccount = s;
    r.boolean("merge_offer_dismissed", p.mergeOfferDismissed);
    if (const auto n = r.number("merge_offer_count"))
        p.mergeOfferCount = *n;
    r.textSet("custom_tags", p.customTags);
    r.textSet("capture_blocklist", p.captureBlocklist);
    r.textSet("demo_uids", p.demoUids);
    // A file that still holds Ctrl+Shift+V for the history moves to the current default,
    // Ctrl+Shift+Q; any other stored chord is kept. The next two calls do the same for their own
    // retired chords.
    r.hotkeyWithUpgrade("hk_history", p.historyHotkey, DeskPreferences::defaultHistoryHotkey(),
                        ctrlShift(458777, QStringLiteral("V")));
    r.hotkeyWithUpgrade("hk_capture", p.captureHotkey, DeskPreferences::defaultCaptureHotkey(),
                        ctrlAlt(458758, QStringLiteral("C")));
    r.hotkeyWithUpgrade("hk_promote", p.promoteHotkey, DeskPreferences::defaultPromoteHotkey(),
                        ctrlAlt(458771, QStringLiteral("P")));
    const Json* quick = r.value("hk_quick_paste");
    const auto defaults = DeskPreferences::defaultQuickPasteHotkeys();
    // Each slot falls back by itself: an array of three bindings fills slots 0 to 2 and leaves 3
    // and 4 at their defaults, and elements past the fifth are ignored.
    for (size_t i = 0; i < defaults.size(); ++i) {
        std::optional<HotkeyBinding> slot;
        if (quick && quick->is_array() && quick->size() > i)
            slot = HotkeyBinding::fromJson((*quick)[i]);
        p.quickPasteHotkeys[i] = slot.value_or(defaults[i]);
    }
    const Json* mini = r.value("hk_mini");
    p.miniHotkey =
        (mini ? HotkeyBinding::fromJson(*mini) : std::nullopt).value_or(DeskPreferences::defaultMiniHotkey());
}

} // namespace

QString popupSizeName(PopupSize size)
{
    return QLatin1String(kPopupSizeNames[size_t(size)]);
}
PopupSize popupSizeByName(const std::optional<QString>& name)
{
    return enumByName(name, kPopupSizeNames, PopupSize::small);
}

QString popupSizeLabel(PopupSize size)
{
    switch (size) {
    case PopupSize::mini:
        return QStringLiteral("Mini");
    case PopupSize::small:
        return QStringLiteral("Small");
    case PopupSize::standard:
        // Leaves the switch for the return below, which also gives the function a result on every
        // path.
        break;
    }
    return QStringLiteral("Standard");
}

int popupSizeWidth(PopupSize size)
{
    // Indexed by the enum value, as are the heights below, so both must follow the order of
    // PopupSize: small is 440 by 540.
    constexpr std::array<int, 3> widths = {380, 440, 520};
    return widths[size_t(size)];
}

int popupSizeHeight(PopupSize size)
{
    constexpr std::array<int, 3> heights = {420, 540, 680};
    return heights[size_t(size)];
}

QString appearanceName(Appearance appearance)
{
    return QLatin1String(kAppearanceNames[size_t(appearance)]);
}
Appearance appearanceByName(const std::optional<QString>& name)
{
    return enumByName(name, kAppearanceNames, Appearance::system);
}

QString analysisSpeedName(AnalysisSpeed speed)
{
    return QLatin1String(kAnalysisSpeedNames[size_t(speed)]);
}
AnalysisSpeed analysisSpeedByName(const std::optional<QString>& name)
{
    return enumByName(name, kAnalysisSpeedNames, AnalysisSpeed::balanced);
}

bool addToOrderedSet(QStringList& set, const QString& name)
{
    // A case-sensitive scan of the whole list, fine for single additions; textSet uses a hash set
    // for bulk loading instead.
    if (set.contains(name))
        return false;
    set << name;
    return true;
}

// Serves both as the member initialiser and as the fallback in readKeys. Since toJson always
// writes the hotkeys, changing a default does not reach files saved with the old one unless
// readKeys also treats that chord as retired.
HotkeyBinding DeskPreferences::defaultHistoryHotkey()
{
    return ctrlShift(458772, QStringLiteral("Q"));
}
HotkeyBinding DeskPreferences::defaultCaptureHotkey()
{
    return ctrlShift(458760, QStringLiteral("E"));
}
HotkeyBinding DeskPreferences::defaultPromoteHotkey()
{
    return ctrlShift(458778, QStringLiteral("W"));
}
HotkeyBinding DeskPreferences::defaultMiniHotkey()
{
    return ctrlShift(458796, QStringLiteral("Space"));
}

std::array<HotkeyBinding, 5> DeskPreferences::defaultQuickPasteHotkeys()
{
    std::array<HotkeyBinding, 5> out;
    // Usages and labels advance together: slot 0 gets 458782 with the label "1", slot 4 gets
    // 458786 with "5".
    for (int i = 0; i < 5; ++i)
        out[size_t(i)] = ctrlShift(458782 + i, QString::number(i + 1));
    return out;
}

DeskPreferences DeskPreferences::fromJson(const Json& value)
{
    DeskPreferences p;
    if (value.is_object())
        readKeys(PrefsReader(value), p);
    return p;
}

namespace {

// Renames the file to a free name beside it; rename never replaces an existing file.
void setAside(const QString& path)
{
    // The stamp is in UTC and counts whole seconds, so two files set aside within one second need
    // the suffix added below: the first takes the bare stem, the next ends in "-2".
    const QString stem = path + QStringLiteral(".unreadable-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1; n < 100; ++n) {
        const QString target = n == 1 ? stem : stem + QLatin1Char('-') + QString::number(n);
        if (!QFileInfo::exists(target) && QFile::rename(path, target)) {
            qWarning("The settings file could not be read; it was kept as %s and the defaults are used",
                     qUtf8Printable(target));
            return;
        }
    }
}

} // namespace

DeskPreferences DeskPreferences::readFile(const QString& path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for one whose target is gone. Such a link is not taken
    // for a missing file but goes on to the read below.
    if (!info.exists() && !info.isSymLink())
        return DeskPreferences();
    // Only a plain file of sensible size is read: a pipe would block the start, and a
    // huge file would hold it up for long.
    std::optional<Json> parsed;
    if (const BoundedRead read = readFileBounded(path, kMaxFileBytes); read.result == BoundedRead::Result::ok)
        parsed = parseJson(read.bytes);
    // A failed read and a failed parse both leave parsed empty and end here, as does valid JSON of
    // another kind, such as an array. An empty object passes and simply gives the defaults.
    if (!parsed || !parsed->is_object()) {
        setAside(path);
        return DeskPreferences();
    }
    return fromJson(*parsed);
}

Json DeskPreferences::toJson() const
{
    Json o = Json::object();
    o["popup_size"] = toStd(popupSizeName(popupSize));
    o["ml_enrich"] = mlEnrich;
    o["rich_captions"] = richCaptions;
    o["describe_everything"] = describeEverything;
    o["analysis_speed"] = toStd(analysisSpeedName(analysisSpeed));
    o["models_pruned_gen"] = modelsPrunedGen;
    o["ai_records_converged"] = aiRecordsConverged;
    o["ai_ocr"] = aiOcr;
    o["ai_image_tags"] = aiImageTags;
    o["ai_embeddings"] = aiEmbeddings;
    o["personal_rank"] = personalRank;
    o["feature_multi_combine"] = multiCombine;
    o["feature_snippets"] = featureSnippets;
    o["feature_reminders"] = reminders;
    o["feature_paste_at_caret"] = pasteAtCaret;
    o["appearance"] = toStd(appearanceName(appearance));
    o["launch_at_login"] = launchAtLogin;
    o["show_tray"] = showTray;
    o["paste_on_select2"] = pasteOnSelect;
    o["promotion_sound"] = promotionSound;
    o["vault_animation"] = vaultAnimation;
    o["coach_seen"] = coachMarksSeen;
    o["tray_hint_shown"] = trayHintShown;
    o["demo_nudge_dismissed"] = demoNudgeDismissed;
    o["capture_text"] = captureTextEnabled;
    o["capture_images"] = captureImagesEnabled;
    o["capture_files"] = captureFilesEnabled;
    o["mask_secrets"] = maskSecrets;
    o["clear_secret_clip"] = clearSecretClipboard;
    o["max_item_mb"] = maxItemMb;
    o["auto_vault"] = autoVault;
    // Left out when unset, so that it reads back as no limit.
    if (retainCount)
        o["retain_count"] = *retainCount;
    if (retainDays)
        o["retain_days"] = *retainDays;
    if (saveDir)
        o["save_dir"] = toStd(*saveDir);
    o["auto_backup"] = autoBackup;
    if (backupDir)
        o["backup_dir"] = toStd(*backupDir);
    if (backupWrap)
        o["backup_wrap"] = *backupWrap;
    if (lastBackupAt > 0)
        o["last_backup_at"] = lastBackupAt;
    if (!lastBackupSummary.isEmpty())
        o["last_backup_summary"] = toStd(lastBackupSummary);
    o["device_name"] = toStd(deviceName);
    if (listedDeviceName)
        o["device_name_listed"] = toStd(*listedDeviceName);
    if (syncedAccount)
        o["synced_account"] = toStd(*syncedAccount);
    // Written only when true, because an absent key already reads as false.
    if (mergeOfferDismissed)
        o["merge_offer_dismissed"] = true;
    o["custom_tags"] = stringListToJson(customTags);
    o["capture_blocklist"] = stringListToJson(captureBlocklist);
    if (!demoUids.isEmpty())
        o["demo_uids"] = stringListToJson(demoUids);
    o["hk_history"] = historyHotkey.toJson();
    o["hk_capture"] = captureHotkey.toJson();
    o["hk_promote"] = promoteHotkey.toJson();
    o["hk_mini"] = miniHotkey.toJson();
    Json quick = Json::array();
    // Slot order is the only link between a binding and its slot, as readKeys matches them by
    // index.
    for (const HotkeyBinding& b : quickPasteHotkeys)
        quick.push_back(b.toJson());
    o["hk_quick_paste"] = quick;
    return o;
}

bool DeskPreferences::fitsFile() const
{
    // Measures the same bytes writeFile would save; a file of exactly kMaxFileBytes still fits.
    return dumpJsonBytes(toJson()).size() <= kMaxFileBytes;
}

bool DeskPreferences::writeFile(const QString& path, WriteFailure* failure) const
{
    WriteFailure ignored;
    // Gives the code below one place to report to, whether or not the caller asked for the reason.
    // Nothing here resets tooLarge, so a caller should pass a fresh WriteFailure for each write.
    WriteFailure& why = failure ? *failure : ignored;
    const QByteArray bytes = dumpJsonBytes(toJson());
    // Checked before saveWhole is called, so the existing file stays untouched when the new one
    // would be too large.
    if (bytes.size() > kMaxFileBytes) {
        why.tooLarge = true;
        return false;
    }
    return saveWhole(path, bytes, &why.reason);
}

} // namespace vemba
