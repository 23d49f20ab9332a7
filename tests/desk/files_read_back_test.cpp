// What the app writes is what its next start reads: a settings file never grows past the
// size the start reads, a change it cannot take is not shown as taken, the ids it lists as
// demo samples delete nothing else, and search tables garbled beyond what any search meets
// are found after start-up and made again from the items, instead of staying damaged for good.
#include "capture_test_support.h"
#include "store/sqlite.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

class FilesReadBack : public CaptureTest {};

// A list of tags whose settings file falls at most `spare` bytes short of the read limit.
QStringList tagsFilling(qint64 spare)
{
    auto tags = [](int n) {
        QStringList out;
        for (int i = 0; i < n; ++i)
            out << QStringLiteral("tag-%1").arg(i, 6, 10, QLatin1Char('0'));
        return out;
    };
    auto bytes = [](const QStringList& list) {
        DeskPreferences prefs;
        prefs.customTags = list;
        return dumpJsonBytes(prefs.toJson()).size();
    };
    // Every tag is as long as the others: each adds the same bytes.
    const qint64 one = bytes(tags(1));
    const qint64 each = bytes(tags(2)) - one;
    const qint64 room = DeskPreferences::kMaxFileBytes - spare;
    QStringList out = tags(int(1 + (room - one) / each));
    while (bytes(out) > room)
        out.removeLast();
    return out;
}

} // namespace

TEST_F(FilesReadBack, ATagThatWouldMakeTheSettingsTooLargeToReadIsRefusedAndTheFileKept)
{
    const QStringList tags = tagsFilling(30);
    LocalDeskRepo& d = start([&](DeskPreferences& p) { p.customTags = tags; });
    ASSERT_EQ(d.customTags().size(), tags.size());

    d.addCustomTag(QStringLiteral("short"));
    d.addCustomTag(QStringLiteral("a-tag-long-enough-to-tip-the-file-over-the-limit"));
    d.addCaptureBlock(QStringLiteral("an-app-whose-name-would-tip-the-file-over-too"));
    EXPECT_EQ(d.customTags().size(), tags.size() + 1);
    EXPECT_EQ(d.customTags().last(), "short");
    EXPECT_TRUE(d.captureBlocklist().isEmpty());

    // Every setting that was taken is read back by the next start.
    EXPECT_LE(QFileInfo(path("prefs.json")).size(), DeskPreferences::kMaxFileBytes);
    const DeskPreferences next = DeskPreferences::readFile(path("prefs.json"));
    EXPECT_EQ(next.customTags, d.customTags());
    EXPECT_TRUE(QDir(path(".")).entryList({QStringLiteral("prefs.json.unreadable-*")}).isEmpty());

    // A settings object that no longer fits is not written over the last good file.
    DeskPreferences over = next;
    over.customTags << QStringLiteral("x").repeated(100);
    EXPECT_FALSE(over.fitsFile());
    EXPECT_FALSE(over.writeFile(path("prefs.json")));
    EXPECT_EQ(DeskPreferences::readFile(path("prefs.json")).customTags, d.customTags());
}

TEST_F(FilesReadBack, AChangeTheSettingsFileCannotTakeIsSaidAndNotShownAsKept)
{
    // A file the start reads, just under the limit, whose keys written in full (every
    // setting, not only the two it holds) no longer fit: no save can write it.
    QStringList tags = tagsFilling(0);
    for (int i = 0; i < 20; ++i)
        tags << QStringLiteral("add-%1").arg(i, 6, 10, QLatin1Char('0'));
    const QByteArray raw = dumpJsonBytes(Json{{"launch_at_login", false}, {"custom_tags", stringListToJson(tags)}});
    ASSERT_LE(raw.size(), DeskPreferences::kMaxFileBytes);
    writeFile(QStringLiteral("prefs.json"), raw);
    platform.loginItem = false;
    LocalDeskRepo& d = loadDesk();
    ASSERT_EQ(d.customTags().size(), tags.size());
    ASSERT_FALSE(d.prefs().fitsFile());
    EXPECT_FALSE(d.settingsNotSaved());

    struct Case {
        const char* what;
        std::function<void()> change;
        std::function<bool(const DeskPreferences&)> unchanged;
    } cases[] = {
        {"launch at login", [&] { d.setLaunchAtLogin(true); },
         [](const DeskPreferences& p) { return !p.launchAtLogin; }},
        {"tray icon", [&] { d.setShowTrayIcon(false); }, [](const DeskPreferences& p) { return p.showTray; }},
        {"popup size", [&] { d.setPopupSize(PopupSize::standard); },
         [](const DeskPreferences& p) { return p.popupSize == PopupSize::small; }},
        {"retention", [&] { d.setRetainDays(30); }, [](const DeskPreferences& p) { return !p.retainDays; }},
        {"auto vault", [&] { d.setAutoVault(true); }, [](const DeskPreferences& p) { return !p.autoVault; }},
        {"reminders", [&] { d.setReminders(true); }, [](const DeskPreferences& p) { return !p.reminders; }},
        {"blocked app", [&] { d.addCaptureBlock(QStringLiteral("someapp")); },
         [](const DeskPreferences& p) { return p.captureBlocklist.isEmpty(); }},
        {"custom tag", [&] { d.addCustomTag(QStringLiteral("one-more")); },
         [&](const DeskPreferences& p) { return p.customTags.size() == tags.size(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = notifications;
        c.change();
        EXPECT_TRUE(c.unchanged(d.prefs())) << "the screens show what the file keeps";
        EXPECT_EQ(readFile(QStringLiteral("prefs.json")), raw);
        ASSERT_TRUE(d.settingsNotSaved());
        EXPECT_TRUE(d.settingsNotSaved()->startsWith(QStringLiteral("Settings could not be saved")))
            << d.settingsNotSaved()->toStdString();
        EXPECT_GT(notifications, before) << "the screens are told";
    }
    EXPECT_FALSE(platform.loginItem) << "the login entry follows what was kept";

    // The next start finds what the screens showed.
    desk.reset();
    LocalDeskRepo& again = loadDesk();
    EXPECT_FALSE(again.prefs().launchAtLogin);
    EXPECT_FALSE(platform.loginItem);
}

TEST_F(FilesReadBack, OnlyTheDemosOwnSamplesAreDeletedWhateverTheSettingsFileLists)
{
    seed({textItem(QStringLiteral("r1"), 100, QStringLiteral("my bank notes"))});
    LocalDeskRepo& d = start();
    // Not empty: nothing would be seeded; the samples are put in as a demo that ran.
    peek->deleteItem(QStringLiteral("r1"));
    d.seedDemoIfEmpty();
    const QStringList samples = d.demoUids();
    ASSERT_EQ(samples.size(), 5);
    seed({textItem(QStringLiteral("r1"), 100, QStringLiteral("my bank notes"))});
    advanceSecs(5);
    ASSERT_TRUE(d.captureText(QStringLiteral("mine, copied during the demo")));
    const QString mine = peek->uidByContent(QStringLiteral("mine, copied during the demo")).value_or(QString());
    // A sample the user rewrote is theirs now.
    Vemba edited = row(samples[2]);
    edited.content = QStringLiteral("my own words over a sample");
    peek->upsert(edited);

    // The settings file claims the user's own items as samples too.
    desk.reset();
    DeskPreferences claimed = DeskPreferences::readFile(path("prefs.json"));
    claimed.demoUids = samples + QStringList{mine, QStringLiteral("r1"), QStringLiteral("no-such-item")};
    ASSERT_TRUE(claimed.writeFile(path("prefs.json")));
    LocalDeskRepo& again = loadDesk();
    const QStringList stillSamples{samples[0], samples[1], samples[3], samples[4]};
    EXPECT_EQ(again.demoUids(), stillSamples);
    EXPECT_TRUE(again.isDemo());

    again.leaveDemo();
    EXPECT_FALSE(again.isDemo());
    QStringList left = uidsOf(again.all());
    left.sort();
    QStringList expected{mine, QStringLiteral("r1"), samples[2]};
    expected.sort();
    EXPECT_EQ(left, expected);

    // Binding an account purges the same way: a list of nothing but the user's items
    // deletes nothing.
    desk.reset();
    claimed.demoUids = expected;
    ASSERT_TRUE(claimed.writeFile(path("prefs.json")));
    LocalDeskRepo& third = loadDesk();
    EXPECT_FALSE(third.isDemo());
    third.setAccountSessionBound(true);
    third.purgeDemoSeed();
    left = uidsOf(third.all());
    left.sort();
    EXPECT_EQ(left, expected);
}

TEST_F(FilesReadBack, FullyGarbledSearchTablesAreFoundAfterStartUpAndMadeAgain)
{
    seed({textItem("fruit", 100, "banana split recipe"), taggedItem("link", 200, "https://example.com", {"url"})});
    {
        sql::Status status;
        sql::Connection c = sql::Connection::open(path("vembas.db"), &status);
        ASSERT_TRUE(status.ok());
        ASSERT_TRUE(c.exec("UPDATE vembas_fts_data SET block = randomblob(length(block)) WHERE id >= 10").ok());
        ASSERT_TRUE(c.exec("UPDATE vembas_tri_data SET block = randomblob(length(block)) WHERE id >= 10").ok());
    }
    ASSERT_FALSE(VembaDb::openReader(path("vembas.db"))->fullTextReadable());
    ASSERT_FALSE(store()->fullTextSound());

    start();
    EXPECT_TRUE(store()->fullTextSound()) << "made again once the check after start-up ran";
    EXPECT_TRUE(VembaDb::openReader(path("vembas.db"))->fullTextReadable());
    desk->setQuery("banana", Scope::all, std::nullopt, std::nullopt, SortMode::relevance);
    ASSERT_EQ(desk->visible().size(), 1);
    EXPECT_EQ(desk->visible().first().uid, "fruit");
}
