/*
 * Checks how the argument list becomes a LaunchFlags value, with its options, links and error
 * text, and how BootTrace times the steps of a start. Both are tested without starting the app:
 * the parser gets plain string lists, displayProblem gets a made-up environment, and the trace
 * runs on a manual clock.
 */
#include "shell/boot_trace.h"
#include "shell/launch_flags.h"

#include <gtest/gtest.h>

using namespace vemba;

namespace {

// One argument list and the flags it must give. The name also becomes the test's name, so it must
// be unique and hold only letters, digits or underscores.
struct FlagCase {
    const char* name;
    QStringList args;
    bool gallery;
    GallerySurface surface;
    bool light;
    bool autostart;
};

// GoogleTest finds this by argument type, so it must stay in the same namespace as FlagCase.
// Failures then show the case name instead of raw bytes.
void PrintTo(const FlagCase& c, std::ostream* os)
{
    *os << c.name;
}

class LaunchFlagsTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(LaunchFlagsTest, ReadsTheWholeArgumentList)
{
    const FlagCase& c = GetParam();
    const LaunchFlags flags = LaunchFlags::parse(c.args);
    EXPECT_EQ(flags.gallery, c.gallery);
    EXPECT_EQ(flags.surface, c.surface);
    EXPECT_EQ(flags.light, c.light);
    EXPECT_EQ(flags.autostart, c.autostart);
}

// An unknown surface falls back to the popup and is no error. The first surface argument decides
// even when it is unknown: "bogus" before "share" gives the popup, not share. Names are compared
// with their case, and the value may follow "=" or stand as the next argument.
INSTANTIATE_TEST_SUITE_P(
    Flags, LaunchFlagsTest,
    ::testing::Values(
        FlagCase{"none", {}, false, GallerySurface::popup, false, false},
        FlagCase{"galleryLockErrorLight",
                 {"--gallery", "--surface=lockError", "--light"},
                 true,
                 GallerySurface::lockError,
                 true,
                 false},
        FlagCase{"unknownSurfaceIsPopup", {"--gallery", "--surface=nope"}, true, GallerySurface::popup, false, false},
        FlagCase{"firstSurfaceArgumentWins",
                 {"--surface=bogus", "--surface=share", "--gallery"},
                 true,
                 GallerySurface::popup,
                 false,
                 false},
        FlagCase{"caseMatters", {"--gallery", "--surface=LockError"}, true, GallerySurface::popup, false, false},
        FlagCase{"autostartWithGallery", {"--autostart", "--gallery"}, true, GallerySurface::popup, false, true},
        FlagCase{
            "surfaceAsASeparateValue", {"--gallery", "--surface", "share"}, true, GallerySurface::share, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A flag that is not whole, or not one of the app's, and an argument that is not a
// "vemba:" link are errors the start reports (with status 2, as the README says).
TEST(LaunchFlags, WrongOptionsAndArgumentsThatAreNoLinksAreErrors)
{
    // After "--" nothing is an option any more, so "-x" there fails as an argument that is no
    // link. An empty argument is wrong too, and a good option or link beside a bad one does not
    // save the list.
    const QList<QStringList> wrong = {{"--gallery=1"}, {"--autostarted"},     {"-light"},          {"--bogus", "--gallery"},
                                      {"--surface"},   {"-x"},               {"foo"},             {"vemba://open", "foo"},
                                      {"--", "-x"},    {"https://vemba.app"}, {"vemba-open"},     {"--autostart", ""}};
    for (const QStringList& args : wrong) {
        const LaunchFlags flags = LaunchFlags::parse(args);
        EXPECT_FALSE(flags.error.isEmpty()) << args.join(' ').toStdString();
        // The error has to fit on one line.
        EXPECT_FALSE(flags.error.contains('\n')) << flags.error.toStdString();
        EXPECT_TRUE(flags.links.isEmpty()) << args.join(' ').toStdString();
    }
    EXPECT_TRUE(LaunchFlags::parse({"foo"}).error.contains("'foo'"));
    EXPECT_TRUE(LaunchFlags::parse({"--gallery", "--light", "vemba://open"}).error.isEmpty());
}

TEST(LaunchFlags, VembaLinksInAnyCaseArePassedOnAfterTheOptions)
{
    const LaunchFlags flags =
        LaunchFlags::parse({"--autostart", "vemba://open", "VEMBA://selfhost?url=http%3A%2F%2Fa", "--", "vemba:x"});
    EXPECT_TRUE(flags.error.isEmpty()) << flags.error.toStdString();
    // Links keep their order and spelling, upper-case scheme and percent codes included. "vemba:x"
    // shows that the slashes are not needed and that links are still read after "--".
    EXPECT_EQ(flags.links, QStringList({"vemba://open", "VEMBA://selfhost?url=http%3A%2F%2Fa", "vemba:x"}));
    EXPECT_TRUE(flags.autostart);
}

TEST(LaunchFlags, HelpAndVersionAreReadWithAnythingElse)
{
    EXPECT_TRUE(LaunchFlags::parse({"--help"}).help);
    EXPECT_TRUE(LaunchFlags::parse({"--autostart", "-h"}).help);
    EXPECT_TRUE(LaunchFlags::parse({"vemba://open", "--version"}).version);
    EXPECT_TRUE(LaunchFlags::parse({"-v"}).version);
    EXPECT_FALSE(LaunchFlags::parse({}).help);
    // The usage names every flag and the link form a desktop entry passes.
    const QString usage = LaunchFlags::usage();
    for (const char* part :
         {"--autostart", "--gallery", "--surface=NAME", "--light", "--help", "--version", "vemba://open", "lockError"})
        EXPECT_TRUE(usage.contains(QLatin1String(part))) << part;
}

TEST(LaunchFlags, AMissingDisplayIsNamed)
{
    QProcessEnvironment env;
    EXPECT_TRUE(displayProblem(env).startsWith("no display"));
    env.insert("DISPLAY", ":4917");
    EXPECT_TRUE(displayProblem(env).startsWith("cannot open the display :4917")) << displayProblem(env).toStdString();
    // Another platform plug-in is Qt's to judge.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // DISPLAY is still set from above, so the empty answer comes from the plug-in choice alone.
    EXPECT_TRUE(displayProblem(env).isEmpty());
}

TEST(LaunchFlags, EverySurfaceNameRoundTrips)
{
    // The loop counts on connect being the last surface and on values without gaps. A surface
    // added after it would go unchecked until this bound is moved.
    for (int i = 0; i <= int(GallerySurface::connect); ++i) {
        const auto surface = GallerySurface(i);
        EXPECT_EQ(gallerySurfaceByName(gallerySurfaceName(surface)), surface);
    }
    // The round trip would also pass with wrong but matching names, so one spelling is pinned
    // here.
    EXPECT_EQ(gallerySurfaceName(GallerySurface::dialogEditImage), "dialogEditImage");
}

TEST(BootTrace, MarksOnlyWhileRunningAndBeginsOnce)
{
    // The clock starts at 1,000, not 0, so the first mark can read 0 only if times are counted
    // from start().
    ManualClock clock(1'000);
    BootTrace trace(clock);
    trace.record(QStringLiteral("too early"));
    EXPECT_TRUE(trace.marks().isEmpty());

    trace.start();
    clock.advanceMs(25);
    // It must not restart the count either: the next mark reads 25, not 0.
    trace.start(); // a second begin records nothing
    trace.record(QStringLiteral("crash logging"));
    clock.advanceMs(5);
    trace.record();

    // The first mark is made by start() itself, the other two by record(). The last reads 25 + 5 =
    // 30, measured from the start and not from the mark before.
    ASSERT_EQ(trace.marks().size(), 3);
    EXPECT_EQ(trace.marks().at(0).elapsedMs, 0);
    EXPECT_EQ(trace.marks().at(1).elapsedMs, 25);
    EXPECT_EQ(trace.marks().at(1).label, "crash logging");
    EXPECT_EQ(trace.marks().at(2).elapsedMs, 30);
}

} // namespace
