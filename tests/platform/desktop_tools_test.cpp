/*
 * Checks the desktop helpers: playing a sound with an installed player, opening a folder in the
 * file manager, and the autostart entry. No program is started, because the helpers receive a
 * launcher that records calls and, for sounds, a finder that pretends which programs exist. The
 * autostart tests write a real desktop file below a temporary folder.
 */
#include "platform/desktop_tools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vemba;

namespace {

// Stands in for starting processes: it keeps each program with its arguments and reports answer as
// the outcome.
struct Launches {
    QList<QPair<QString, QStringList>> calls;
    bool answer = true;
    ProcessLauncher launcher()
    {
        // The lambda holds a pointer to this object, so the object must stay in place for as long
        // as the launcher is used.
        return [this](const QString& program, const QStringList& args) {
            calls.append({program, args});
            return answer;
        };
    }
};

ProgramFinder finderOf(QStringList present)
{
    // The list is captured by value, so the finder stays valid after the argument is gone.
    return [present](const QString& name) { return present.contains(name) ? "/usr/bin/" + name : QString(); };
}

} // namespace

TEST(SoundPlayer, TakesTheFirstPlayerPresentWithTheFileAsItsOnlyArgument)
{
    QTemporaryDir tmp;
    const QString sound = tmp.path() + "/vemba-sound.wav";
    QFile f(sound);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    struct Case {
        QStringList present;
        QString program; // empty: nothing plays
    };
    // The players are listed in reverse order of preference, so the choice cannot come from their
    // position: paplay beats pw-play, which beats aplay.
    const Case cases[] = {
        {{"aplay", "pw-play", "paplay"}, "/usr/bin/paplay"},
        {{"aplay", "pw-play"}, "/usr/bin/pw-play"},
        {{"aplay"}, "/usr/bin/aplay"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        Launches launches;
        EXPECT_EQ(SoundPlayer(sound, finderOf(c.present), launches.launcher()).play(), !c.program.isEmpty());
        if (c.program.isEmpty()) {
            EXPECT_TRUE(launches.calls.isEmpty());
        }
        else {
            ASSERT_EQ(launches.calls.size(), 1);
            EXPECT_EQ(launches.calls[0].first, c.program);
            EXPECT_EQ(launches.calls[0].second, QStringList{sound});
        }
    }

    Launches failing;
    // A launch that fails makes play() return false, although a player was found.
    failing.answer = false;
    EXPECT_FALSE(SoundPlayer(sound, finderOf({"aplay"}), failing.launcher()).play());
    Launches none;
    // A missing sound file is noticed before anything is launched, even with a player present.
    EXPECT_FALSE(SoundPlayer(tmp.path() + "/missing.wav", finderOf({"aplay"}), none.launcher()).play());
    EXPECT_TRUE(none.calls.isEmpty());
}

TEST(RevealInFileManager, PassesAnAbsolutePathToXdgOpen)
{
    Launches launches;
    revealInFileManager("/data/v/logs", launches.launcher());
    // A relative path is made absolute, so xdg-open cannot take a name with leading dashes for an
    // option. The empty path on the next line launches nothing, hence two calls from three.
    revealInFileManager("--help", launches.launcher());
    revealInFileManager("", launches.launcher());
    ASSERT_EQ(launches.calls.size(), 2);
    EXPECT_EQ(launches.calls[0].first, "xdg-open");
    EXPECT_EQ(launches.calls[0].second, QStringList{"/data/v/logs"});
    EXPECT_EQ(launches.calls[1].second, QStringList{QDir::currentPath() + "/--help"});
}

TEST(XdgAutostart, ExecValueQuotesTheExecutable)
{
    struct Case {
        const char* executable;
        std::optional<QString> exec;
    };
    // Values are escaped twice, once for the quoted argument and once as a desktop file string. So
    // "$" gets two backslashes and a single backslash becomes four. "%" is doubled because it
    // starts a field code. A line break or an empty path has no valid form and gives nullopt.
    const Case cases[] = {
        {"/usr/bin/vemba", R"("/usr/bin/vemba" --autostart)"},
        {"/home/a b/Vemba App/vemba", R"("/home/a b/Vemba App/vemba" --autostart)"},
        {"/opt/$HOME/`x`/\"q\"", R"("/opt/\\$HOME/\\`x\\`/\\"q\\"" --autostart)"},
        {"/opt/back\\slash", R"("/opt/back\\\\slash" --autostart)"},
        {"/opt/100%/vemba", R"("/opt/100%%/vemba" --autostart)"},
        {"/opt/line\nbreak", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XdgAutostart::execValue(QString::fromUtf8(c.executable)), c.exec) << c.executable;
}

TEST(XdgAutostart, EntryFollowsTheSetting)
{
    QTemporaryDir tmp;
    const QString file = tmp.path() + "/config/autostart/vemba.desktop";
    XdgAutostart entry(file, "/opt/vemba app/vemba");
    EXPECT_FALSE(entry.isEnabled());

    // Neither config nor autostart exists yet, so enabling also has to create the folders.
    EXPECT_TRUE(entry.setEnabled(true));
    EXPECT_TRUE(entry.isEnabled());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    f.close();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nExec=\"/opt/vemba app/vemba\" --autostart\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));

    // Desktops switch an entry off without removing it.
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("Hidden=true\n");
    f.close();
    EXPECT_FALSE(entry.isEnabled());

    EXPECT_TRUE(entry.setEnabled(false));
    EXPECT_FALSE(QFile::exists(file));
    // Switching off an entry that is already gone counts as success.
    EXPECT_TRUE(entry.setEnabled(false));
    // With a path that cannot be quoted, enabling fails.
    EXPECT_FALSE(XdgAutostart(file, "/opt/line\nbreak").setEnabled(true));
}

TEST(XdgAutostart, DefaultLocation)
{
    // An environment built here keeps the result independent of the machine. XDG_CONFIG_HOME
    // replaces the .config folder under HOME once it is set.
    QProcessEnvironment env;
    env.insert("HOME", "/home/u");
    EXPECT_EQ(XdgAutostart::defaultDesktopFile(env), "/home/u/.config/autostart/vemba.desktop");
    env.insert("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(XdgAutostart::defaultDesktopFile(env), "/cfg/autostart/vemba.desktop");
}
