/*
 * Checks how desk preferences become JSON, come back from it, and are kept in a file. Most tests
 * parse a small literal, look at the fields that result and, where saving matters, dump the object
 * again to see which keys survive. Key order counts as well as values, since saved output is
 * compared as text or as an ordered key list. The file tests work in a temporary folder and hold
 * the bytes on disk against the dump of the object in memory.
 */
#include "desk/preferences.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vemba;

namespace {

// Keys left out of the literal take the value fromJson falls back to, so a test names just the
// keys it is about.
DeskPreferences read(const char* json)
{
    return DeskPreferences::fromJson(Json::parse(json));
}

// The win modifier is not a parameter and keeps the value a new HotkeyBinding has, so this suits
// chords that do not use it.
HotkeyBinding binding(bool ctrl, bool shift, bool alt, qint64 usage, const char* label)
{
    HotkeyBinding b;
    b.ctrl = ctrl;
    b.shift = shift;
    b.alt = alt;
    b.usage = usage;
    b.label = QString::fromUtf8(label);
    return b;
}

} // namespace

TEST(Preferences, DefaultsSaveEveryKeyInOrder)
{
    const DeskPreferences p;
    // Compared as text, so a key that moves fails here even if its value is right. Unset optional
    // keys such as retain_count and save_dir are left out rather than written as null, while
    // device_name, custom_tags and capture_blocklist are written even when empty.
    EXPECT_EQ(dumpJson(p.toJson()),
              R"({"popup_size":"small","ml_enrich":true,"rich_captions":false,"describe_everything":false,)"
              R"("analysis_speed":"balanced","models_pruned_gen":0,"ai_records_converged":false,"ai_ocr":true,)"
              R"("ai_image_tags":true,"ai_embeddings":true,"personal_rank":true,"feature_multi_combine":false,)"
              R"("feature_snippets":false,"feature_reminders":false,"feature_paste_at_caret":false,)"
              R"("appearance":"system","launch_at_login":true,"show_tray":true,"paste_on_select2":true,)"
              R"("promotion_sound":false,"vault_animation":true,"coach_seen":false,"tray_hint_shown":false,)"
              R"("demo_nudge_dismissed":false,"capture_text":true,"capture_images":true,"capture_files":true,)"
              R"("mask_secrets":true,"clear_secret_clip":true,"max_item_mb":100,"auto_vault":false,)"
              R"("auto_backup":false,"device_name":"","custom_tags":[],"capture_blocklist":[],)"
              R"("hk_history":{"ctrl":true,"shift":true,"alt":false,"win":false,"usage":458772,"label":"Q"},)"
              R"("hk_capture":{"ctrl":true,"shift":true,"alt":false,"win":false,"usage":458760,"label":"E"},)"
              R"("hk_promote":{"ctrl":true,"shift":true,"alt":false,"win":false,"usage":458778,"label":"W"},)"
              R"("hk_mini":{"ctrl":true,"shift":true,"alt":false,"win":false,"usage":458796,"label":"Space"},)"
              R"("hk_quick_paste":[)"
              R"({"ctrl":true,"shift":true,"alt":false,"win":false,"usage":458782,"label":"1"},)"
              R"({"ctrl":true,"shift":true,"alt":false,"win":false,"usage":458783,"label":"2"},)"
              R"({"ctrl":true,"shift":true,"alt":false,"win":false,"usage":458784,"label":"3"},)"
              R"({"ctrl":true,"shift":true,"alt":false,"win":false,"usage":458785,"label":"4"},)"
              R"({"ctrl":true,"shift":true,"alt":false,"win":false,"usage":458786,"label":"5"}]})");
}

TEST(Preferences, OptionalKeysRoundTripInTheirPlaces)
{
    DeskPreferences p;
    p.retainCount = 300;
    p.retainDays = 30;
    p.saveDir = "/tmp/s";
    p.backupDir = "/tmp/b";
    p.backupWrap = Json::parse(R"({"v":1,"salt":"x"})");
    p.lastBackupAt = 99;
    p.lastBackupSummary = "12 items";
    p.syncedAccount = "acct";
    p.mergeOfferDismissed = true;
    p.customTags = {"work", "home"};
    // These three differ from the defaults (small, system, balanced), so a value lost on the way
    // back cannot pass unnoticed as the fallback.
    p.popupSize = PopupSize::standard;
    p.appearance = Appearance::dark;
    p.analysisSpeed = AnalysisSpeed::full;
    const Json j = p.toJson();
    QStringList keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys << QString::fromStdString(it.key());
    // Optional keys sit among the fixed ones, not at the end: retain_count follows auto_vault, and
    // backup_dir follows auto_backup.
    const QStringList expectedTail = {
        "max_item_mb", "auto_vault",     "retain_count",          "retain_days",    "save_dir",
        "auto_backup", "backup_dir",     "backup_wrap",           "last_backup_at", "last_backup_summary",
        "device_name", "synced_account", "merge_offer_dismissed", "custom_tags"};
    // The slice takes as many keys as the list expects, 14 from max_item_mb on, so an extra key
    // anywhere between them shifts the rest and fails the comparison.
    const qsizetype at = keys.indexOf("max_item_mb");
    EXPECT_EQ(keys.mid(at, expectedTail.size()), expectedTail);

    const DeskPreferences back = DeskPreferences::fromJson(j);
    // A value that fromJson dropped or altered would make the second dump differ from the first.
    EXPECT_EQ(dumpJson(back.toJson()), dumpJson(j));
    EXPECT_EQ(back.backupWrap->at("salt"), "x");
    EXPECT_EQ(back.popupSize, PopupSize::standard);
}

TEST(Preferences, ReadRulesPerKey)
{
    // The size is held between 1 and 100: 0 is raised to 1 and 250 lowered to 100. A fraction is
    // cut, not rounded, so 12.9 gives 12.
    EXPECT_EQ(read(R"({"max_item_mb":0})").maxItemMb, 1);
    EXPECT_EQ(read(R"({"max_item_mb":250})").maxItemMb, 100);
    EXPECT_EQ(read(R"({"max_item_mb":12.9})").maxItemMb, 12);
    EXPECT_EQ(read(R"({"retain_count":30.5})").retainCount, 30);
    // Cutting shows best here: rounding 7.8 would give 8 and keep items a day longer.
    EXPECT_EQ(read(R"({"retain_days":7.8})").retainDays, 7);
    // An unknown name falls back to the default without failing the whole read. Names match by
    // exact case, so "Dark" is as unknown as "huge" and gives system.
    EXPECT_EQ(read(R"({"popup_size":"huge"})").popupSize, PopupSize::small);
    EXPECT_EQ(read(R"({"popup_size":"mini"})").popupSize, PopupSize::mini);
    EXPECT_EQ(read(R"({"appearance":"Dark"})").appearance, Appearance::system);
    EXPECT_EQ(read(R"({"appearance":"light"})").appearance, Appearance::light);
    // The path is trimmed first, and one that is blank after that counts as not set.
    EXPECT_EQ(read(R"({"save_dir":"   "})").saveDir, std::nullopt);
    EXPECT_EQ(read(R"({"save_dir":"  /x  "})").saveDir, QStringLiteral("/x"));
    // A repeated tag is dropped and the first one keeps its place.
    EXPECT_EQ(read(R"({"custom_tags":["a","b","a"]})").customTags, QStringList({"a", "b"}));
    // A null under one key does not disturb the reading of the others.
    EXPECT_TRUE(read(R"({"feature_reminders":true,"coach_seen":null})").reminders);
    EXPECT_EQ(read(R"({"merge_offer_count":4.5})").mergeOfferCount, 4);

    // sound_on_capture is the older name of this setting. It is consulted when promotion_sound
    // holds no boolean, as with null here, and the next save writes the value under the newer name
    // alone.
    const DeskPreferences legacy = read(R"({"promotion_sound":null,"sound_on_capture":true})");
    EXPECT_TRUE(legacy.promotionSound);
    const Json saved = legacy.toJson();
    EXPECT_EQ(saved.at("promotion_sound"), true);
    EXPECT_FALSE(saved.contains("sound_on_capture"));
    // An explicit false is an answer, so the older key does not override it.
    EXPECT_FALSE(read(R"({"promotion_sound":false,"sound_on_capture":true})").promotionSound);

    // Written only when set: an empty summary, a zero backup time and a false dismissal.
    const Json bare = read(R"({"last_backup_at":0,"last_backup_summary":"","merge_offer_dismissed":false})").toJson();
    EXPECT_FALSE(bare.contains("last_backup_at"));
    EXPECT_FALSE(bare.contains("last_backup_summary"));
    EXPECT_FALSE(bare.contains("merge_offer_dismissed"));
}

TEST(Preferences, HotkeysUpgradeRetiredDefaults)
{
    // The retired Ctrl+Shift+V under any label reads as the new default.
    DeskPreferences p =
        read(R"({"hk_history":{"ctrl":true,"shift":true,"alt":false,"win":false,"usage":458777,"label":"x"},)"
             R"("hk_capture":{"ctrl":true,"alt":true,"usage":458758,"label":"C"},)"
             R"("hk_promote":{"ctrl":1,"shift":true,"usage":458771,"label":"P"}})");
    EXPECT_EQ(p.historyHotkey, DeskPreferences::defaultHistoryHotkey());
    // The capture entry names neither shift nor win and is still recognised as a retired chord,
    // because modifiers left out read as false.
    EXPECT_EQ(p.captureHotkey, DeskPreferences::defaultCaptureHotkey());
    // ctrl 1 is not exactly true, so this is Shift+P, not the retired chord: kept.
    EXPECT_EQ(p.promoteHotkey, binding(false, true, false, 458771, "P"));

    p = read(R"({"hk_history":{"ctrl":true,"shift":true,"usage":458778,"label":"W"},"hk_mini":"space"})");
    // This chord is the default for promoting, yet it stays: reading does not replace a binding
    // for matching another action's default.
    EXPECT_EQ(p.historyHotkey, binding(true, true, false, 458778, "W"));
    // A binding that is not an object gives the default for its action.
    EXPECT_EQ(p.miniHotkey, DeskPreferences::defaultMiniHotkey());

    // Slots are matched by position. The null leaves slot 0 at its default, the second entry sets
    // slot 1, and slots 2 to 4, which the short list does not reach, keep theirs.
    p = read(R"({"hk_quick_paste":[null,{"alt":true,"usage":458782,"label":"1"}]})");
    const auto defaults = DeskPreferences::defaultQuickPasteHotkeys();
    EXPECT_EQ(p.quickPasteHotkeys[0], defaults[0]);
    EXPECT_EQ(p.quickPasteHotkeys[1], binding(false, false, true, 458782, "1"));
    for (size_t i = 2; i < 5; ++i)
        EXPECT_EQ(p.quickPasteHotkeys[i], defaults[i]);
    // Anything but an array leaves all five slots at their defaults.
    EXPECT_EQ(read(R"({"hk_quick_paste":{"a":1}})").quickPasteHotkeys, defaults);
}

TEST(PreferencesFile, MissingBrokenAndNewerFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.json");
    // A missing file reads as plain defaults, with no error for the caller to handle.
    EXPECT_EQ(dumpJson(DeskPreferences::readFile(path).toJson()), dumpJson(DeskPreferences().toJson()));
    EXPECT_FALSE(QFile::exists(path)); // reading never writes

    QFile f(path);
    // A file from a newer version: unknown keys are ignored and dropped by the next save.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // merge_offer_count is a key that is read but not written back: it arrives as 2 below and is
    // gone after the save.
    f.write(R"({"future_key":{"a":1},"popup_size":"standard","merge_offer_count":2})");
    f.close();
    const DeskPreferences p = DeskPreferences::readFile(path);
    EXPECT_EQ(p.popupSize, PopupSize::standard);
    EXPECT_EQ(p.mergeOfferCount, 2);
    ASSERT_TRUE(p.writeFile(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray saved = f.readAll();
    f.close();
    // The file holds exactly the dump, with no header or trailing newline around it.
    EXPECT_EQ(saved, dumpJsonBytes(p.toJson()));
    EXPECT_FALSE(saved.contains("future_key"));
    EXPECT_FALSE(saved.contains("merge_offer_count"));
}

TEST(PreferencesFile, SavesByReplacingTheFileNotRewritingIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.json");
    DeskPreferences p;
    ASSERT_TRUE(p.writeFile(path));

    // A reader holding the old file keeps seeing the old, complete content: the new
    // one is written aside and renamed over it, never truncated in place.
    QFile old(path);
    // This handle has to be opened before the second save and read after it; opening it later
    // would show the new file.
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    p.deviceName = "renamed";
    ASSERT_TRUE(p.writeFile(path));
    // The first save was made while p still had its defaults, so a new object gives the expected
    // old content.
    EXPECT_EQ(old.readAll(), dumpJsonBytes(DeskPreferences().toJson()));
    EXPECT_EQ(DeskPreferences::readFile(path).deviceName, "renamed");
    // The file written aside must not be left in the folder after the rename.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"prefs.json"}));

    // A folder that does not exist: the write fails quietly.
    EXPECT_FALSE(p.writeFile(dir.filePath("missing/prefs.json")));
}
