// Starting and ending the real app: a quit signal ends it at once whatever its window
// shows, a plain second start brings the running app's window forward, and the command
// line answers --help, --version, a wrong option and a missing display without starting.
#include "app_process.h"
#include "platform/session/local_link_channel.h"
#include "shell/launch_flags.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QRegularExpression>
#include <csignal>

using namespace vemba;
using namespace vemba::testing;

namespace {

// A desktop's logout or `systemctl --user stop` gives an app this long after SIGTERM.
constexpr int kQuitMs = 2000;

// Says which window is up when the signal arrives. The popup is brought up with its hotkey and the
// settings through the tray, while the first-run page comes from starting without --autostart.
enum class Shows { popup, settings, firstRun };

struct QuitCase {
    const char* name;
    int signal;
    Shows shows;
};

// GoogleTest finds this by argument-dependent lookup and uses it wherever it prints the parameter;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const QuitCase& c, std::ostream* os)
{
    *os << c.name;
}

// AppProcess is already a test fixture, so only the parameter interface is added. TestWithParam
// would bring in a second ::testing::Test base.
class QuitSignal : public AppProcess, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitSignal, EndsTheAppAtOnceWithWhatItStored)
{
    const QuitCase& c = GetParam();
    // Only the settings case goes through a tray, and the tray is served before the app starts.
    if (c.shows == Shows::settings)
        ASSERT_NO_FATAL_FAILURE(serveTray());
    // A first start shows its first-run page; a start at login stays hidden.
    ASSERT_NO_FATAL_FAILURE(startApp(c.shows == Shows::firstRun ? QStringList() : QStringList{"--autostart"}));
    // The text is copied before the popup or the settings are opened, and looked for again once
    // the process is gone: a quit must not lose it.
    ASSERT_NO_FATAL_FAILURE(capture({QStringLiteral("copied just before the end")}));
    switch (c.shows) {
    case Shows::popup:
        key(QStringLiteral("ctrl+shift+q"));
        break;
    case Shows::settings:
        ASSERT_TRUE(QTest::qWaitFor([&] { return trayOffers(QStringLiteral("Settings…")); }, kAppWaitMs));
        clickTray(QStringLiteral("Settings…"));
        // The width tells which window is up: the default popup is 440 wide and the first-run flow
        // 520, so 780 can be neither. The geometry is empty until a window is shown, hence the
        // check before the width is read.
        ASSERT_TRUE(QTest::qWaitFor([&] { return windowGeometry() && windowGeometry()->width() == 780; }, kAppWaitMs));
        break;
    case Shows::firstRun:
        break;
    }
    // All three cases meet here, so the signal is sent only once a window is up and not while it
    // is still being opened.
    ASSERT_TRUE(QTest::qWaitFor([] { return windowExists(true); }, kAppWaitMs)) << appOutput().toStdString();

    // The clock only feeds the failure message; the limit itself is the kQuitMs given to
    // waitForFinished.
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(::kill(pid_t(app.processId()), c.signal), 0);
    ASSERT_TRUE(app.waitForFinished(kQuitMs)) << "still running " << clock.elapsed() << " ms after the signal\n"
                                              << appOutput().toStdString();
    // QProcess reports a process killed by a signal's default action as CrashExit. A normal exit
    // with code 0 therefore shows that the app caught the signal and went through its own
    // shutdown.
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << appOutput().toStdString();
    EXPECT_TRUE(rowWith(QStringLiteral("copied just before the end")));
    // The link socket is gone with it, and the instance lock: the next start is the app.
    EXPECT_TRUE(QDir(runtime).entryList({QStringLiteral("*.sock")}, QDir::System).isEmpty());
    appLog.clear();
    ASSERT_NO_FATAL_FAILURE(startApp());
    // If the old instance still held its place, this start would hand over to it and end with 0,
    // as the second starts do in the test below. Still running means it became the app itself.
    EXPECT_EQ(app.state(), QProcess::Running);
}

// Each signal is paired with one window, so three cases cover every signal and every window once.
// The last argument names the cases, which GoogleTest requires to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Signals, QuitSignal,
                         ::testing::Values(QuitCase{"TermWhileThePopupShows", SIGTERM, Shows::popup},
                                           QuitCase{"HangUpWhileSettingsShow", SIGHUP, Shows::settings},
                                           QuitCase{"InterruptWhileTheFirstRunPageShows", SIGINT, Shows::firstRun}),
                         [](const auto& info) { return std::string(info.param.name); });

class SecondStart : public AppProcess {};

// The quiet start comes first and the plain one after it, so a window seen at the end can only be
// the plain start's doing.
TEST_F(SecondStart, APlainOneBringsTheRunningAppsWindowForward)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    // The app must begin hidden, or a window found later would prove nothing.
    ASSERT_FALSE(windowExists(true));
    // A start at login (a second session's autostart) brings nothing up.
    ASSERT_NO_FATAL_FAILURE(start(second, {QStringLiteral("--autostart")}));
    ASSERT_TRUE(second.waitForFinished(kAppWaitMs));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    // The running app has answered before the second one ended.
    EXPECT_FALSE(windowExists(true));

    // The same QProcess can be started again because its first run has been waited for.
    ASSERT_NO_FATAL_FAILURE(start(second, {}));
    ASSERT_TRUE(second.waitForFinished(kAppWaitMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([] { return windowExists(true); }, kAppWaitMs)) << appOutput().toStdString();
    // Being shown is not enough, the window must also have the keyboard. Both are polled, since
    // the window may come up and take the focus only after the second process has ended.
    ASSERT_TRUE(QTest::qWaitFor([] { return focusedWindowName() == QStringLiteral("Vemba"); }, kAppWaitMs));
    EXPECT_EQ(app.state(), QProcess::Running);
}

// The command line of a start that ends before it shows anything.
struct CommandCase {
    const char* name;
    QStringList args;
    // DISPLAY for the start: unset when empty.
    QString display;
    // 0 for an answered --help or --version, 2 for a command line that is refused, 1 for a display
    // that is missing or can't be opened.
    int exitCode;
    // What it prints, matched whole.
    QString out;
    // A regular expression like the one for the output. A case that leaves either of them out
    // expects nothing at all on that stream.
    QString err;
};

void PrintTo(const CommandCase& c, std::ostream* os)
{
    *os << c.name;
}

// Not built on AppProcess: the test sets up its own environment and starts the process itself.
class CommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLine, AnswersWithoutADisplayAndTouchesNothing)
{
    const CommandCase& c = GetParam();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    // A runtime directory has to be open to its owner alone, and mkpath leaves the mode to the
    // umask.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Only named here and never created by the test, so its existence at the end would be the
    // app's doing.
    const QString dataDir = home.filePath(QStringLiteral("data"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("share")));
    env.insert(QStringLiteral("VEMBA_DATA_DIR"), dataDir);
    // A platform inherited from the test run, such as offscreen, could let the app start without
    // any display, and the missing-display cases would no longer test that.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (c.display.isEmpty())
        env.remove(QStringLiteral("DISPLAY"));
    else
        env.insert(QStringLiteral("DISPLAY"), c.display);

    // A running app's link socket, which none of these starts may reach.
    QLocalServer running;
    // The path is worked out from the same data folder and environment the process gets, so this
    // has to follow the changes to env. A start that looked for a running app would find this
    // server.
    ASSERT_TRUE(running.listen(LocalLinkChannel::defaultSocketPath(dataDir, env)));

    QProcess vemba;
    vemba.setProcessEnvironment(env);
    // The path is relative to the folder of the test binary, so it depends on the layout of the
    // build tree.
    vemba.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../../src/app/vemba"), c.args);
    ASSERT_TRUE(vemba.waitForFinished(kAppWaitMs));
    EXPECT_EQ(vemba.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(vemba.exitCode(), c.exitCode);
    const QString out = QString::fromLocal8Bit(vemba.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(vemba.readAllStandardError());
    // The anchored pattern has to cover the output from its first to its last character, so a
    // stray warning before or after the expected text fails the case.
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(c.out)).match(out).hasMatch())
        << out.toStdString();
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(c.err)).match(err).hasMatch())
        << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dataDir));
    // A timeout of 0 is enough: the process has ended, so a connection it made would already be
    // waiting.
    EXPECT_FALSE(running.waitForNewConnection(0));
}

// The usage text is plain text and is escaped before it serves as a pattern. Where the wording is
// left open, [^\n]* still holds it to one line. The last case sets DISPLAY to :4917, so it gets
// past "no display" and fails on opening it instead, also with 1.
INSTANTIATE_TEST_SUITE_P(
    Starts, CommandLine,
    ::testing::Values(CommandCase{"Help", {"--help"}, {}, 0, QRegularExpression::escape(LaunchFlags::usage()), {}},
                      CommandCase{"HelpWithOtherFlags",
                                  {"--autostart", "-h", "vemba://open"},
                                  {},
                                  0,
                                  QRegularExpression::escape(LaunchFlags::usage()),
                                  {}},
                      CommandCase{"Version", {"--version"}, {}, 0, R"(vemba \d+\.\d+\.\d+\n)", {}},
                      CommandCase{"UnknownOption",
                                  {"--bogus"},
                                  {},
                                  2,
                                  {},
                                  R"(vemba: Unknown option 'bogus'\.\nTry 'vemba --help' for more information\.\n)"},
                      CommandCase{"ValueOnAFlag",
                                  {"--gallery=1"},
                                  {},
                                  2,
                                  {},
                                  R"(vemba: [^\n]*'--gallery[^\n]*\nTry 'vemba --help' for more information\.\n)"},
                      CommandCase{"AnArgumentThatIsNoLink",
                                  {"foo"},
                                  {},
                                  2,
                                  {},
                                  R"(vemba: [^\n]*'foo'\nTry 'vemba --help' for more information\.\n)"},
                      CommandCase{"NoDisplay", {}, {}, 1, {}, R"(vemba: no display: [^\n]*\n)"},
                      CommandCase{"GalleryWithoutADisplay", {"--gallery"}, {}, 1, {}, R"(vemba: no display: [^\n]*\n)"},
                      CommandCase{"ADisplayThatDoesNotAnswer",
                                  {"vemba://open"},
                                  ":4917",
                                  1,
                                  {},
                                  R"(vemba: cannot open the display :4917: [^\n]*\n)"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
