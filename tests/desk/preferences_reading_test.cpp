// Settings files that are damaged, hand-edited or hostile: the user's choices that the
// file does hold survive, and nothing the file says can wipe the history.
#include "desk/preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace vemba;

namespace {

DeskPreferences read(const char* json)
{
    return DeskPreferences::fromJson(Json::parse(json));
}

// A failed ASSERT leaves only this helper, not the test that called it, so the test goes on and
// fails at its own checks too.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A file that cannot be opened reads as empty, which differs from the contents the tests expect.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lists plain files only; a folder that was set aside needs a listing of its own.
QStringList asideFiles(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList({QStringLiteral("prefs.json.unreadable-*")}, QDir::Files, QDir::Name);
}

} // namespace

TEST(PreferencesReading, WrongTypedKeyIsSkippedAndLaterKeysKept)
{
    // The privacy choices after the bad key must not flip back to their defaults.
    const DeskPreferences p = read(R"({"popup_size":"mini","appearance":5,"launch_at_login":false,)"
                                   R"("show_tray":"no","capture_images":false,"max_item_mb":5,)"
                                   R"("custom_tags":["a",7,"b"],"device_name":"d"})");
    // Good and bad keys alternate: appearance 5 and show_tray "no" leave their defaults, while the
    // keys around them are taken. In custom_tags only the 7 is dropped, so one bad element does
    // not cost the list.
    EXPECT_EQ(p.popupSize, PopupSize::mini);
    EXPECT_EQ(p.appearance, Appearance::system);
    EXPECT_FALSE(p.launchAtLogin);
    EXPECT_TRUE(p.showTray);
    EXPECT_FALSE(p.captureImagesEnabled);
    EXPECT_EQ(p.maxItemMb, 5);
    EXPECT_EQ(p.customTags, QStringList({"a", "b"}));
    EXPECT_EQ(p.deviceName, "d");

    // Each text puts a different kind of bad value before capture_text, so a reader that gives up
    // at the first error would leave text capture on.
    const struct {
        const char* json;
    } bad[] = {
        {R"({"models_pruned_gen":2.5,"capture_text":false})"},
        {R"({"popup_size":3,"capture_text":false})"},
        {R"({"save_dir":5,"capture_text":false})"},
        {R"({"backup_wrap":[1],"capture_text":false})"},
        {R"({"retain_count":"10","capture_text":false})"},
        {R"({"max_item_mb":18446744073709551615,"capture_text":false})"},
        {R"({"capture_blocklist":"x","capture_text":false})"},
    };
    for (const auto& b : bad) {
        const DeskPreferences q = read(b.json);
        EXPECT_FALSE(q.captureTextEnabled) << b.json;
    }
    // The number is 2^64 - 1, which no signed 64-bit integer holds. The default of 100 has to
    // stand, not a wrapped or clamped value.
    EXPECT_EQ(read(R"({"max_item_mb":18446744073709551615})").maxItemMb, 100);
    // A fraction is not cut to 2 but makes the key count as absent.
    EXPECT_EQ(read(R"({"models_pruned_gen":2.5})").modelsPrunedGen, 0);
}

// A count is taken from 10 to 10000 and days from 1 to 365. Outside that the limit is dropped, not
// moved to the nearest bound: a count of 9 gives no limit, where clamping would give 10 and could
// delete items.
TEST(PreferencesReading, RetentionOutsideTheSettableRangeReadsAsAbsent)
{
    // The ends of both ranges are tried with their neighbours: 9 and 10, 10000 and 10001, 0 and 1.
    // 1e300 fits no integer type, so it must be refused before any conversion.
    const struct {
        const char* json;
        std::optional<qint64> count;
        std::optional<qint64> days;
    } cases[] = {
        {R"({"retain_count":0,"retain_days":-1})", std::nullopt, std::nullopt},
        {R"({"retain_count":9,"retain_days":0})", std::nullopt, std::nullopt},
        {R"({"retain_count":-5,"retain_days":0.5})", std::nullopt, std::nullopt},
        {R"({"retain_count":10001,"retain_days":1e300})", std::nullopt, std::nullopt},
        {R"({"retain_count":10,"retain_days":1})", 10, 1},
        {R"({"retain_count":10000,"retain_days":365})", 10000, 365},
    };
    for (const auto& c : cases) {
        const DeskPreferences p = read(c.json);
        EXPECT_EQ(p.retainCount, c.count) << c.json;
        EXPECT_EQ(p.retainDays, c.days) << c.json;
    }
}

// Whatever makes the file unusable, the outcome is the same: defaults in memory, the original
// bytes under another name, and the settings path free for the next save.
TEST(PreferencesReading, UnusableFileIsKeptAsideAndDefaultsUsed)
{
    QByteArray huge = "{\"device_name\":\"";
    // The text around the filler adds 18 bytes, so the file is just over the cap. It is otherwise
    // valid JSON, which leaves its size as the only reason to refuse it.
    huge += QByteArray(int(DeskPreferences::kMaxFileBytes), 'x');
    huge += "\"}";
    QByteArray random(4096, '\0');
    // A fixed formula gives the same bytes on every run. The first is 13, a carriage return that
    // JSON skips as white space, and the second is 151, which cannot start a value.
    for (int i = 0; i < random.size(); ++i)
        random[i] = char((i * 7919 + 13) % 251);
    const struct {
        const char* what;
        QByteArray bytes;
    } files[] = {
        {"over 1 MB", huge},
        {"random bytes", random},
        {"cut off", "{\"popup_size\":\"mini\","},
        {"not an object", QByteArray(500, '[') + QByteArray(500, ']')},
        // Under the size cap, but deep enough to overflow the stack of a recursive copy.
        {"nested 300000 deep",
         "{\"a\":" + QByteArray(300000, '[') + QByteArray(300000, ']') + ",\"popup_size\":\"mini\"}"},
    };
    for (const auto& f : files) {
        // A new folder for each case, so the count of one set-aside file below is not mixed with
        // earlier cases.
        QTemporaryDir dir;
        const QString path = dir.filePath("prefs.json");
        writeBytes(path, f.bytes);
        const DeskPreferences p = DeskPreferences::readFile(path);
        // Comparing the whole dump also shows that nothing was taken from the part that could be
        // read: "mini" in the cut-off and the nested file must not come through.
        EXPECT_EQ(dumpJson(p.toJson()), dumpJson(DeskPreferences().toJson())) << f.what;
        EXPECT_FALSE(QFile::exists(path)) << f.what;
        const QStringList aside = asideFiles(dir);
        ASSERT_EQ(aside.size(), 1) << f.what;
        EXPECT_EQ(readBytes(dir.filePath(aside.first())), f.bytes) << f.what;

        // The next save writes a fresh file and leaves the old one where it was put.
        ASSERT_TRUE(p.writeFile(path));
        EXPECT_EQ(readBytes(dir.filePath(aside.first())), f.bytes) << f.what;
    }
}

TEST(PreferencesReading, SettingAsideNeverOverwritesAnEarlierCopy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.json");
    writeBytes(path, "first garbage");
    DeskPreferences::readFile(path);
    writeBytes(path, "second garbage");
    DeskPreferences::readFile(path);
    const QStringList aside = asideFiles(dir);
    ASSERT_EQ(aside.size(), 2);
    // A set, because the test does not rely on which of the two names sorts first. The reads
    // follow each other at once, so a name made from the time alone could repeat.
    QSet<QByteArray> kept;
    for (const QString& name : aside)
        kept.insert(readBytes(dir.filePath(name)));
    EXPECT_EQ(kept, QSet<QByteArray>({"first garbage", "second garbage"}));
}

TEST(PreferencesReading, UnreadableOrNotAFileIsKeptAside)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.json");
    // A folder in the file's place, and a file without read permission.
    ASSERT_TRUE(QDir().mkpath(path));
    EXPECT_EQ(DeskPreferences::readFile(path).popupSize, PopupSize::small);
    EXPECT_FALSE(QFileInfo(path).exists());
    // The folder is moved as a whole, so it is looked for among directories.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("prefs.json.unreadable-*")}, QDir::Dirs).size(), 1);

    // Root reads files whatever their permission bits say, so under root the file would open and
    // give mini.
    if (::geteuid() != 0) {
        writeBytes(path, R"({"popup_size":"mini"})");
        QFile::setPermissions(path, QFileDevice::WriteOwner);
        EXPECT_EQ(DeskPreferences::readFile(path).popupSize, PopupSize::small);
        // The file can be moved although it cannot be read, since a rename needs write permission
        // on the folder, not on the file.
        EXPECT_FALSE(QFile::exists(path));
    }
}
