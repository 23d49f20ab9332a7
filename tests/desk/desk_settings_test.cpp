/*
 * These tests check what a settings call leaves behind: the value in memory, the value in the
 * saved preferences file, and the notifications or shell callbacks it sets off. Setters clean
 * their input first, by clamping numbers, trimming names or ignoring a bad index, and then save at
 * once. Some reach further: automatic vaulting promotes the stored history, the login item waits
 * for the platform's answer, and the secret-clearing switch cancels a timer already armed. Fakes
 * for the platform, clock and scheduler make these effects visible without waiting.
 */
#include "capture_test_support.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

class SettingsTest : public CaptureTest {
  protected:
    // This parses the file anew on each call, so it shows what was really written and not what the
    // desk holds in memory. Text that does not parse gives a default Json value, on which the
    // comparisons fail.
    Json savedPrefs() const { return parseJson(readFile("prefs.json")).value_or(Json()); }
    // Different usage numbers give bindings that differ in that field alone, so a binding stored
    // in the wrong slot shows up.
    HotkeyBinding altKey(int usage) const
    {
        HotkeyBinding b = DeskPreferences::defaultMiniHotkey();
        b.alt = true;
        b.usage = usage;
        return b;
    }
};

} // namespace

TEST_F(SettingsTest, EverySwitchStoresSavesAndNotifiesEachTime)
{
    LocalDeskRepo& d = start();
    // Each row ties a file key to its setter and its field through member pointers, so one loop
    // covers them all. A new switch needs one row. The three names need not resemble each other:
    // "rich_captions" goes with setDescribeItems.
    struct Case {
        const char* key;
        void (LocalDeskRepo::*set)(bool);
        bool DeskPreferences::*field;
    } cases[] = {
        {"show_tray", &LocalDeskRepo::setShowTrayIcon, &DeskPreferences::showTray},
        {"paste_on_select2", &LocalDeskRepo::setPasteOnSelect, &DeskPreferences::pasteOnSelect},
        {"feature_paste_at_caret", &LocalDeskRepo::setPasteAtCaret, &DeskPreferences::pasteAtCaret},
        {"promotion_sound", &LocalDeskRepo::setPromotionSound, &DeskPreferences::promotionSound},
        {"vault_animation", &LocalDeskRepo::setVaultAnimation, &DeskPreferences::vaultAnimation},
        {"feature_multi_combine", &LocalDeskRepo::setMultiCombine, &DeskPreferences::multiCombine},
        {"capture_text", &LocalDeskRepo::setCaptureText, &DeskPreferences::captureTextEnabled},
        {"capture_images", &LocalDeskRepo::setCaptureImages, &DeskPreferences::captureImagesEnabled},
        {"capture_files", &LocalDeskRepo::setCaptureFiles, &DeskPreferences::captureFilesEnabled},
        {"mask_secrets", &LocalDeskRepo::setMaskSecrets, &DeskPreferences::maskSecrets},
        {"clear_secret_clip", &LocalDeskRepo::setClearSecretClipboard, &DeskPreferences::clearSecretClipboard},
        {"auto_vault", &LocalDeskRepo::setAutoVault, &DeskPreferences::autoVault},
        {"ml_enrich", &LocalDeskRepo::setMlEnrich, &DeskPreferences::mlEnrich},
        {"personal_rank", &LocalDeskRepo::setPersonalRank, &DeskPreferences::personalRank},
        {"describe_everything", &LocalDeskRepo::setDescribeEverything, &DeskPreferences::describeEverything},
        {"rich_captions", &LocalDeskRepo::setDescribeItems, &DeskPreferences::richCaptions},
        {"ai_embeddings", &LocalDeskRepo::setAiEmbeddings, &DeskPreferences::aiEmbeddings},
        {"ai_image_tags", &LocalDeskRepo::setAiImageTags, &DeskPreferences::aiImageTags},
        {"ai_ocr", &LocalDeskRepo::setAiOcr, &DeskPreferences::aiOcr},
    };
    for (const Case& c : cases) {
        // Flipping the current value makes the first call a real change whatever the default is.
        // The same desk serves all rows, so earlier changes stay in force.
        const bool flipped = !(d.prefs().*c.field);
        const int before = notifications;
        // Turning auto-vault on also announces the promotion of the history.
        const int each = (c.field == &DeskPreferences::autoVault && flipped) ? 2 : 1;
        (d.*c.set)(flipped);
        EXPECT_EQ(d.prefs().*c.field, flipped) << c.key;
        EXPECT_EQ(savedPrefs()[c.key], flipped) << c.key;
        EXPECT_EQ(notifications, before + each) << c.key;
        (d.*c.set)(flipped);
        // Setters do not skip an unchanged value. For auto-vault switched on, each call counts two
        // notifications, so the total is four even with no history to promote.
        EXPECT_EQ(notifications, before + 2 * each) << c.key << ": the same value saves and notifies again";
    }
}

TEST_F(SettingsTest, ValuedSettersClampTrimAndCallTheShell)
{
    LocalDeskRepo& d = start();
    int hotkeys = 0, tray = 0, appearance = 0;
    d.onHotkeysChanged = [&] { ++hotkeys; };
    d.onTrayVisibilityChanged = [&] { ++tray; };
    d.onAppearanceChanged = [&] { ++appearance; };

    // The size is held between 1 and 100: 0 is raised to 1, and 500 is lowered to 100 before it is
    // saved.
    d.setMaxItemMb(0);
    EXPECT_EQ(d.prefs().maxItemMb, 1);
    d.setMaxItemMb(500);
    EXPECT_EQ(savedPrefs()["max_item_mb"], 100);
    d.setPopupSize(PopupSize::standard);
    EXPECT_EQ(savedPrefs()["popup_size"], "standard");
    d.setAppearance(Appearance::dark);
    EXPECT_EQ(savedPrefs()["appearance"], "dark");
    EXPECT_EQ(appearance, 1);
    d.setAnalysisSpeed(AnalysisSpeed::gentle);
    EXPECT_EQ(savedPrefs()["analysis_speed"], "gentle");
    d.setShowTrayIcon(false);
    EXPECT_EQ(tray, 1);
    d.setDeviceName(QStringLiteral("  Study desk \t"));
    EXPECT_EQ(savedPrefs()["device_name"], "Study desk");
    d.setDeviceName(QStringLiteral("   "));
    // Qt treats a null and an empty string as equal, so this accepts either form for a blank name.
    EXPECT_EQ(d.prefs().deviceName, QString());

    // Each setter gets its own usage number, so the checks on the saved file can tell the five
    // apart. Each must also call the hotkey callback once, which makes five calls.
    d.setHistoryHotkey(altKey(458756));
    d.setMiniHotkey(altKey(458757));
    d.setCaptureHotkey(altKey(458758));
    d.setPromoteHotkey(altKey(458759));
    d.setQuickPasteHotkey(2, altKey(458760));
    EXPECT_EQ(hotkeys, 5);
    const Json saved = savedPrefs();
    EXPECT_EQ(saved["hk_history"], altKey(458756).toJson());
    EXPECT_EQ(saved["hk_mini"], altKey(458757).toJson());
    EXPECT_EQ(saved["hk_capture"], altKey(458758).toJson());
    EXPECT_EQ(saved["hk_promote"], altKey(458759).toJson());
    EXPECT_EQ(saved["hk_quick_paste"][2], altKey(458760).toJson());
    EXPECT_EQ(d.quickPasteHotkeys()[2], altKey(458760));

    const int before = notifications;
    const QByteArray file = readFile("prefs.json");
    // With the file gone, any save would create it again, so its absence below proves that the two
    // calls wrote nothing.
    QFile::remove(path("prefs.json"));
    // Indexes 5 and -1 lie outside the slots and are ignored completely: no save, no notification
    // and no callback.
    d.setQuickPasteHotkey(5, altKey(1));
    d.setQuickPasteHotkey(-1, altKey(1));
    EXPECT_EQ(notifications, before);
    EXPECT_EQ(hotkeys, 5);
    EXPECT_FALSE(QFile::exists(path("prefs.json")));
    writeFile("prefs.json", file);

    d.markCoachMarksSeen();
    EXPECT_TRUE(d.coachMarksSeen());
    EXPECT_EQ(savedPrefs()["coach_seen"], true);
    QFile::remove(path("prefs.json"));
    d.markCoachMarksSeen();
    EXPECT_FALSE(QFile::exists(path("prefs.json"))) << "already seen: nothing written";
    // The first call did write the file, yet the count is the one taken before the bad indexes:
    // marking the coach marks as seen never notifies.
    EXPECT_EQ(notifications, before);
}

TEST_F(SettingsTest, ARefusedLoginItemTurnsBackOnceTheAnswerArrives)
{
    platform.loginItem = true;
    LocalDeskRepo& d = start();
    platform.loginItemSetSucceeds = false;
    // The wish is stored and saved at once, before the platform has answered. The answer comes
    // through the scheduler, so it takes advance(0) to bring it in; a refusal then restores the
    // old value in memory and in the file.
    d.setLaunchAtLogin(false);
    EXPECT_FALSE(d.prefs().launchAtLogin);
    EXPECT_EQ(savedPrefs()["launch_at_login"], false);
    scheduler.advance(0);
    EXPECT_TRUE(d.prefs().launchAtLogin);
    EXPECT_EQ(savedPrefs()["launch_at_login"], true);

    // A newer call before the answer wins.
    d.setLaunchAtLogin(false);
    platform.loginItemSetSucceeds = true;
    // Two calls are outstanding at this point. The answer to the first must not overwrite the
    // second, so both the preference and the platform end up on.
    d.setLaunchAtLogin(true);
    scheduler.advance(0);
    EXPECT_TRUE(d.prefs().launchAtLogin);
    EXPECT_TRUE(platform.loginItem);
}

TEST_F(SettingsTest, AutoVaultMovesTheHistoryOnceAndNothingBack)
{
    seed({textItem("h1", 100, "one"), textItem("h2", 200, "two"), textItem("h3", 300, "three")});
    Vemba kept = textItem("v1", 400, "kept");
    kept.promoted = true;
    seed({kept});
    LocalDeskRepo& d = start();
    // Sync has to be on before the switch so that the promotions are queued for upload. Three are
    // expected, one for each history item, since the item already in the vault is not touched.
    turnSyncOn();
    d.setAutoVault(true);
    for (const char* uid : {"h1", "h2", "h3"}) {
        EXPECT_TRUE(row(uid).promoted) << uid;
        EXPECT_EQ(row(uid).updatedAt, nowSecs()) << uid;
    }
    // Comparing the whole row also proves that the update time of an item already promoted stays
    // as it was.
    EXPECT_EQ(row("v1").toJson(), kept.toJson());
    EXPECT_EQ(peek->pendingCount(), 3);

    const int before = notifications;
    // Moving the clock makes a second promotion detectable, as it would stamp h1 with a time ten
    // seconds later.
    advanceSecs(10);
    d.setAutoVault(true);
    EXPECT_EQ(row("h1").updatedAt, nowSecs() - 10) << "nothing left to promote";
    EXPECT_GT(notifications, before);
    // Switching off affects later items; those already promoted stay in the vault.
    d.setAutoVault(false);
    EXPECT_TRUE(row("h1").promoted);
}

TEST_F(SettingsTest, TurningSecretScrubbingOffCancelsAPendingScrub)
{
    LocalDeskRepo& d = start();
    d.putTextOnClipboard(QStringLiteral("hunter2"), true);
    EXPECT_EQ(armedTimers(), 1);
    // The switch acts on the timer that is already armed as well as on later copies, so the text
    // is still there after 31 seconds.
    d.setClearSecretClipboard(false);
    scheduler.advance(31'000);
    EXPECT_EQ(clipboardText(), QByteArray("hunter2"));
}

TEST_F(SettingsTest, ADeviceNameIsKeptAsOneShortLineAndMarksNewItemsSo)
{
    LocalDeskRepo& d = start();
    // The line break becomes a space, and the tab with the two control characters after it shrinks
    // to one space. The printable rest of the escape sequence, "[31m", stays, and the outer blanks
    // go.
    d.setDeviceName(QStringLiteral("  Studio\nMac\t\x01\x1b[31m  "));
    EXPECT_EQ(savedPrefs()["device_name"], "Studio Mac [31m");
    ASSERT_TRUE(d.captureText(QStringLiteral("copied after the rename")));
    const QList<Vemba> items = peek->allRows();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.front().device, QStringLiteral("Studio Mac [31m"));

    // An overlong name is cut to kDeviceNameMax characters and not rejected.
    d.setDeviceName(QString(40'000, QLatin1Char('x')));
    EXPECT_EQ(d.prefs().deviceName, QString(kDeviceNameMax, QLatin1Char('x')));
}
