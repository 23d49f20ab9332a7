// The design gallery off screen: every surface in both palettes, the mock screens'
// states, the toast board, and a run that presses the settings' switches without
// reaching the user's data. With VEMBA_SHOTS_DIR set it writes what it showed there.
#include "core/clock.h"
#include "core/scheduler.h"
#include "desk/local_desk_repo.h"
#include "theme/vemba_theme.h"
#include "ui/gallery/gallery_app.h"
#include "ui/gallery/gallery_boards.h"
#include "ui/gallery/gallery_parts.h"
#include "ui/gallery/gallery_rail.h"
#include "ui/gallery/gallery_repo.h"
#include "ui/gallery/mock_screens.h"
#include "ui/popup/chrome.h"
#include "ui/popup/logic/popup_state.h"
#include "ui/popup/popup_view.h"
#include "ui/settings/settings_controls.h"
#include "ui/settings/settings_pane.h"
#include "ui/settings/settings_view.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/toast_stack.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace vemba;
using namespace vemba::gallery;

namespace {

// Only the side effect matters: the variable is set before main runs, and the value is true
// whatever qputenv returns.
const bool kWidgetsApp = (qputenv("VEMBA_TEST_APP", "widgets"), true);

// One pass can queue work for the next, such as a layout or a repaint, hence several. It does not
// wait for time to pass, so it does not cover anything that runs on a timer with a real delay.
void settle()
{
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
}

// Draws the widget into a picture and hands it back whether or not it is saved; without the
// variable only the file is left out. The name becomes the file name, so two shots with one name
// overwrite each other.
QImage shot(QWidget& w, const QString& name)
{
    const QImage image = w.grab().toImage();
    const QString dir = qEnvironmentVariable("VEMBA_SHOTS_DIR");
    if (!dir.isEmpty())
        image.save(QDir(dir).filePath(name + QStringLiteral(".png")));
    return image;
}

// Converting first gives each picture the same pixel layout, so equal looks give equal bytes. With
// four bytes to a pixel the rows have no padding that could differ.
QByteArray digest(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_ARGB32);
    return QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(rgb.constBits()), rgb.sizeInBytes()),
                                    QCryptographicHash::Sha256);
}

// The texts a widget tree shows through the gallery's own labels, in tree order.
QStringList labels(QWidget* root)
{
    QStringList out;
    // Visibility is asked relative to root, so a label counts when nothing between it and root is
    // hidden, even if root itself is not on screen.
    for (TokenLabel* l : root->findChildren<TokenLabel*>())
        if (l->isVisibleTo(root))
            out << l->text();
    return out;
}

// Opens the gallery on a clock and scheduler that stand still until a test moves them, so toasts
// and other timed parts handed to that scheduler do not change during a slow run.
class Gallery : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(kWidgetsApp);
        loadAppFonts();
    }

    // The app gets plain pointers to the fixture's clock and scheduler. The tests hold it in a
    // local variable, so it is gone before those members are.
    std::unique_ptr<GalleryApp> open(GallerySurface surface, bool dark = true)
    {
        GalleryOptions options;
        options.surface = surface;
        options.dark = dark;
        options.scheduler = &scheduler;
        options.clock = &clock;
        auto app = std::make_unique<GalleryApp>(options);
        app->resize(1240, 900);
        app->show();
        settle();
        return app;
    }

    // The clock is declared before the scheduler because the scheduler is built on it and must be
    // destroyed first.
    ManualClock clock{1'765'700'000'000};
    ManualScheduler scheduler{clock};
};

TEST_F(Gallery, EverySurfaceBuildsInBothPalettesAndLooksItsOwn)
{
    // One set serves both palettes, so each picture is compared with all the earlier ones, light
    // against dark as well. The pictures take in the whole window, rail included.
    QSet<QByteArray> seen;
    for (const bool dark : {true, false}) {
        for (int i = 0; i < kSurfaceCount; ++i) {
            const auto surface = GallerySurface(i);
            SCOPED_TRACE(gallerySurfaceName(surface).toStdString() + (dark ? " dark" : " light"));
            auto app = open(surface, dark);
            ASSERT_NE(app->content(), nullptr);
            EXPECT_GT(app->content()->width(), 0);
            EXPECT_GT(app->content()->height(), 0);
            // The rail's order must match the enum's values, since the loop uses one index for
            // both.
            EXPECT_TRUE(app->rail()->items()[i]->selected());
            EXPECT_EQ(app->rail()->themeSwitch()->text(), dark ? "Dark theme" : "Light theme");
            const QImage image = shot(*app, gallerySurfaceName(surface) + (dark ? "-dark" : "-light"));
            const QByteArray looks = digest(image);
            EXPECT_FALSE(seen.contains(looks)) << "looks like another surface";
            seen.insert(looks);
        }
    }
}

TEST_F(Gallery, TheRailListsTheSurfacesInOrderAndATapShowsOne)
{
    auto app = open(GallerySurface::popup);
    const QList<RailItem*>& items = app->rail()->items();
    ASSERT_EQ(items.size(), 16);
    EXPECT_EQ(items.first()->label(), "History popup");
    EXPECT_EQ(items[4]->label(), "Setup \u00b7 offline");
    EXPECT_EQ(items.last()->label(), "Connect (live data)");
    EXPECT_NE(app->content()->findChild<popup::PopupView*>(), nullptr);

    // Position 7 is the lock screen with its error. The tap must move the mark as well, so item 0,
    // where the gallery opened, has to lose it.
    QTest::mouseClick(items[7], Qt::LeftButton);
    settle();
    EXPECT_EQ(app->surface(), GallerySurface::lockError);
    EXPECT_TRUE(items[7]->selected());
    EXPECT_FALSE(items[0]->selected());
    EXPECT_TRUE(labels(app->content()).contains("Incorrect passphrase. Try again."));
}

// The recovery kit is used because it has state to lose: its tick is set before the switch and
// must still be set after it.
TEST_F(Gallery, TheThemeSwitchFlipsThePaletteAndKeepsTheSurfaceAndItsState)
{
    auto app = open(GallerySurface::recovery, false);
    auto* kit = dynamic_cast<RecoveryKitView*>(app->content());
    ASSERT_NE(kit, nullptr);
    kit->toggleConfirmed();
    const QImage before = shot(*app, QStringLiteral("switch-before"));

    QTest::mouseClick(app->rail()->themeSwitch(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(app->dark());
    EXPECT_EQ(app->rail()->themeSwitch()->text(), "Dark theme");
    // The addresses are compared, not the colours: the content must refer to the shared dark
    // palette itself.
    EXPECT_EQ(&VembaTheme::of(app->content()), &VembaColors::dark);
    EXPECT_EQ(app->content(), kit) << "the surface was rebuilt";
    EXPECT_TRUE(kit->confirmed());
    EXPECT_NE(digest(shot(*app, QStringLiteral("switch-after"))), digest(before));
}

// Style sheets hold colours as text, so a new palette does not reach them unless the sheet is
// written again. Each surface opens light and is switched to dark, so light text left in an input
// or a scroll bar without the dark handle shows a sheet that was not renewed.
TEST_F(Gallery, TheThemeSwitchRecoloursTheAppsOwnScreens)
{
    for (const GallerySurface s : {GallerySurface::dialogEdit, GallerySurface::settings, GallerySurface::connect}) {
        SCOPED_TRACE(gallerySurfaceName(s).toStdString());
        auto app = open(s, false);
        QTest::mouseClick(app->rail()->themeSwitch(), Qt::LeftButton);
        settle();
        shot(*app, gallerySurfaceName(s) + QStringLiteral("-switched"));
        // The two names have different forms: the handle is written with its alpha as #AARRGGBB,
        // the text colour as #RRGGBB. The search must use the form that the sheets use.
        const QString darkHandle = QColor::fromRgba(VembaColors::dark.borderStrong).name(QColor::HexArgb);
        const QString lightText = QColor::fromRgba(VembaColors::light.text).name();
        int kitBars = 0;
        for (QAbstractScrollArea* area : app->content()->findChildren<QAbstractScrollArea*>()) {
            const QString sheet = area->verticalScrollBar()->styleSheet();
            // A bar without a sheet of its own has no colour text to check, so it is not counted.
            if (sheet.isEmpty())
                continue;
            ++kitBars;
            EXPECT_TRUE(sheet.contains(darkHandle)) << sheet.toStdString();
        }
        for (QLineEdit* edit : app->content()->findChildren<QLineEdit*>())
            EXPECT_FALSE(edit->styleSheet().contains(lightText, Qt::CaseInsensitive)) << "an input kept the light text";
        // Without this count the loop above would pass on a surface where it found no styled bar
        // at all. The connect form is exempt from it.
        if (s != GallerySurface::connect)
            EXPECT_GT(kitBars, 0);
    }
}

TEST_F(Gallery, TheMockScreensShowTheirStates)
{
    struct Case {
        SetupKind kind;
        QStringList shows;
        int passFields;
        bool spinner;
    };
    // The field counts follow from the task: a new passphrase is typed twice, a known one once,
    // and the checking and error screens ask for none.
    const QList<Case> cases = {
        {SetupKind::checking, {"Checking your account\u2026"}, 0, true},
        {SetupKind::newAccount, {"Choose an encryption passphrase", "PASSPHRASE", "CONFIRM PASSPHRASE"}, 2, false},
        {SetupKind::existing, {"Enter your encryption passphrase", "PASSPHRASE"}, 1, false},
        {SetupKind::error, {"Can\u2019t reach Vemba right now", "Work offline"}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        QWidget window;
        VembaTheme::install(&window, VembaColors::dark);
        auto* view = new SetupView(c.kind, &window);
        window.show();
        settle();
        for (const QString& text : c.shows)
            EXPECT_TRUE(labels(view).contains(text)) << text.toStdString();
        EXPECT_EQ(view->findChildren<PassField*>().size(), c.passFields);
        // The other kinds must have no spinner, not merely a stopped one.
        EXPECT_EQ(view->findChildren<Spinner*>().size(), c.spinner ? 1 : 0);
        if (c.spinner)
            EXPECT_TRUE(view->findChild<Spinner*>()->running());
    }
    // This view has no parent, no theme and is not shown, so the first field must be marked as
    // focused by the time it is built. The temporary lives until the end of the statement, long
    // enough for the pointer into it.
    EXPECT_TRUE(SetupView(SetupKind::newAccount).findChildren<PassField*>().first()->focused());

    for (const bool error : {false, true}) {
        QWidget window;
        VembaTheme::install(&window, VembaColors::dark);
        auto* lock = new LockView(error, &window);
        window.show();
        settle();
        ASSERT_NE(lock->findChild<LockField*>(), nullptr);
        // The dots are fixed samples that differ between the states: 10 for the plain lock, 8 with
        // the error. The message must appear in the second case only, hence the comparison with
        // error itself.
        EXPECT_EQ(lock->findChild<LockField*>()->dots(), error ? 8 : 10);
        EXPECT_EQ(labels(lock).contains("Incorrect passphrase. Try again."), error);
    }
}

// The row is pressed twice to show that a tick can be taken back, and that the continue button
// follows it in both directions.
TEST_F(Gallery, TheRecoveryKitsTickRowFlipsContinueBothWays)
{
    auto app = open(GallerySurface::recovery);
    auto* kit = dynamic_cast<RecoveryKitView*>(app->content());
    ASSERT_NE(kit, nullptr);
    EXPECT_TRUE(labels(kit).contains("6b1e 2d7a 93c4 5f08 e1b2 7a3d 0c9f 4e6a 8d25 b7f1 3a0e 9c48"));
    EXPECT_FALSE(kit->continueButton()->looksEnabled());
    QTest::mouseClick(kit->tickRow(), Qt::LeftButton);
    EXPECT_TRUE(kit->confirmed());
    EXPECT_TRUE(kit->continueButton()->looksEnabled());
    QTest::mouseClick(kit->tickRow(), Qt::LeftButton);
    EXPECT_FALSE(kit->continueButton()->looksEnabled());

    // Chosen again, the surface starts fresh.
    kit->toggleConfirmed();
    // The toggle has just left the kit confirmed, so state carried over to the next visit would be
    // seen.
    app->select(GallerySurface::lock);
    app->select(GallerySurface::recovery);
    // The view is looked up again, since kit points to the one from the earlier visit.
    EXPECT_FALSE(dynamic_cast<RecoveryKitView*>(app->content())->confirmed());
}

TEST_F(Gallery, TheToastBoardKeepsItsFiveToastsForADayAndUndoTakesOneOff)
{
    auto app = open(GallerySurface::toasts);
    ASSERT_NE(app->toasts(), nullptr);
    QStringList texts;
    QList<popup::ToastSeverity> severities;
    // Texts and severities are gathered in one pass, so the same index in both lists means the
    // same toast: the third is "Vemba deleted" and neutral.
    for (const popup::Toast& t : app->toasts()->items()) {
        texts << t->text;
        severities << t->severity;
    }
    EXPECT_EQ(texts, QStringList({"Saved to Vault", "Copied to clipboard", "Vemba deleted", "Sync paused, offline",
                                  "Couldn\u2019t reach the server"}));
    using S = popup::ToastSeverity;
    EXPECT_EQ(severities, QList<S>({S::success, S::accent, S::neutral, S::warning, S::danger}));
    // Moves the manual clock to one millisecond short of a day, 86,399,999, without any real
    // waiting. All five must still stand just before that limit.
    scheduler.advance(86'400'000 - 1);
    EXPECT_EQ(app->toasts()->items().size(), 5);

    auto* board = app->content()->findChild<ToastStack*>();
    ASSERT_NE(board, nullptr);
    // Index 2 is the third toast, the deleted item, whose chip undoes the deletion. The box is
    // copied, so its rectangle stays usable after the board changes.
    const ToastStack::Box undo = board->boxes()[2];
    ASSERT_FALSE(undo.chipRect.isEmpty());
    QTest::mouseClick(board, Qt::LeftButton, {}, undo.chipRect.center().toPoint());
    // Choosing the surface again must not fill the board back up to five. The stack is looked up
    // anew afterwards, as the old one may have been replaced.
    app->select(GallerySurface::toasts);
    settle();
    EXPECT_EQ(app->toasts()->items().size(), 4);
    EXPECT_EQ(app->content()->findChild<ToastStack*>()->boxes().size(), 4);
}

TEST_F(Gallery, TheItemSurfacesFindTheirSamplesAndThePreviewAppearsOnlyAfterTheImageSurface)
{
    auto app = open(GallerySurface::popup);
    const Vemba photo = app->demoRepo().all()[2];
    ASSERT_EQ(photo.uid, "3");
    // Nothing has asked for the preview yet, so the path is still empty; choosing the image
    // surface is what creates the file.
    EXPECT_FALSE(app->demoRepo().localImagePath(photo));

    app->select(GallerySurface::dialogEditImage);
    settle();
    const std::optional<QString> preview = app->demoRepo().localImagePath(photo);
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->contains("vemba_gallery_"));
    QFile file(*preview);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file is checked both as bytes and as a picture: it must be 74 bytes long, decode as PNG
    // to 8 by 8, and show the expected colour at one inner pixel.
    EXPECT_EQ(bytes.size(), 74);
    const QImage image = QImage::fromData(bytes, "PNG");
    ASSERT_EQ(image.size(), QSize(8, 8));
    EXPECT_EQ(image.pixel(5, 3), qRgb(0x2E, 0x4F, 0x5A));
    // The first item has no preview even now, so the path is tied to the photo and not given to
    // each item.
    EXPECT_FALSE(app->demoRepo().localImagePath(app->demoRepo().all()[0]));

    // Without "3" the first photo stands in, without photos the first item, and an empty
    // list leaves the item surfaces empty.
    QList<Vemba> items = app->demoRepo().all();
    items.removeAt(2);
    Vemba other = items.last();
    other.uid = QStringLiteral("p2");
    other.kind = Kind::photo;
    items.insert(3, other);
    app->demoRepo().setItems(items);
    app->select(GallerySurface::dialogEditImage);
    settle();
    EXPECT_NE(app->content()->width(), 0);
    app->demoRepo().setItems({});
    for (const GallerySurface s :
         {GallerySurface::dialogEdit, GallerySurface::dialogEditImage, GallerySurface::share}) {
        app->select(s);
        settle();
        // With no item to show, the content shrinks to nothing instead of opening a dialog on a
        // missing item.
        EXPECT_EQ(app->content()->size(), QSize(0, 0));
    }

    // The folder's name is taken before the app is destroyed, because the check needs it
    // afterwards.
    const QString folder = QFileInfo(*preview).path();
    app.reset();
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the preview outlived the gallery";
}

TEST_F(Gallery, ThePopupsGearOpensSettingsAndClosingSettingsGoesBack)
{
    auto app = open(GallerySurface::popup);
    auto* popup = app->content()->findChild<popup::PopupView*>();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->state().results().size(), 10);
    QTest::mouseClick(popup->header()->settingsButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(app->surface(), GallerySurface::settings);
    auto* settings = app->content()->findChild<settings::SettingsView*>();
    ASSERT_NE(settings, nullptr);
    // Calls the close handler that the view was given, which tests the gallery's way back without
    // depending on where the close button sits.
    settings->params().onClose();
    settle();
    EXPECT_EQ(app->surface(), GallerySurface::popup);
}

// Every switch of the settings surface is pressed; the user's data folder, autostart
// entries and keychain see nothing of it, and the gallery's own folder goes with it.
TEST_F(Gallery, PressingTheSettingsSwitchesLeavesTheUsersDataAlone)
{
    QTemporaryDir home;
    const QString dataDir = home.path() + "/data";
    const QString config = home.path() + "/config";
    QDir().mkpath(dataDir);
    QDir().mkpath(config + "/autostart");
    // Set before the gallery is opened, so a path taken from these variables leads into the
    // temporary home, where the checks at the end would find what was written.
    qputenv("VEMBA_DATA_DIR", dataDir.toUtf8());
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/share").toUtf8());

    auto app = open(GallerySurface::settings);
    // The same object, not just an equal one: sync must use the sandbox's keys and so stay away
    // from the user's keychain.
    EXPECT_EQ(&app->deskRepo().syncPart().keyStore(), &app->sandbox().keys());
    const QString sandbox = app->sandbox().dataDir();
    // The sandbox must lie outside the temporary home, or its own files could be mistaken for the
    // user's.
    EXPECT_FALSE(sandbox.startsWith(home.path()));
    const bool loginBefore = app->sandbox().platform().loginItem;
    int pressed = 0;
    for (int round = 0; round < 2; ++round) {
        auto* view = app->content()->findChild<settings::SettingsView*>();
        ASSERT_NE(view, nullptr);
        for (const settings::SettingsSection section :
             {settings::SettingsSection::general, settings::SettingsSection::capture,
              settings::SettingsSection::searchAi, settings::SettingsSection::vaultStorage,
              settings::SettingsSection::syncAccount, settings::SettingsSection::about}) {
            // The section is chosen and settled before its switches are gathered, because they are
            // taken from the current pane only.
            view->chooseSection(section);
            settle();
            for (settings::SettingsToggle* toggle : view->currentPane()->findChildren<settings::SettingsToggle*>()) {
                // A hidden switch cannot be clicked by a user, and one without a tap handler would
                // do nothing, so neither may add to the count.
                if (!toggle->isVisibleTo(view) || !toggle->hasTap())
                    continue;
                QTest::mouseClick(toggle, Qt::LeftButton);
                settle();
                ++pressed;
            }
        }
    }
    // Guards the checks below: if hardly any switch had been pressed, an untouched data folder
    // would prove nothing.
    EXPECT_GT(pressed, 6);
    // The switches reached the gallery's own controller and its fake platform layer.
    EXPECT_NE(app->sandbox().platform().loginItem, loginBefore);
    // The preferences were written, and into the sandbox, so the empty folders below are not due
    // to nothing being saved.
    EXPECT_TRUE(QFileInfo::exists(sandbox + "/prefs.json"));

    // The test made these two folders itself, so they must be empty, hidden files included. The
    // share folder was not made, so its mere existence would mean a write.
    EXPECT_TRUE(QDir(dataDir).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    EXPECT_TRUE(QDir(config + "/autostart").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/share"));
    app.reset();
    EXPECT_FALSE(QFileInfo::exists(sandbox)) << "the gallery's folder outlived it";
    // The environment belongs to the whole process, so later tests would otherwise be pointed at a
    // home that is deleted when this test ends.
    qunsetenv("VEMBA_DATA_DIR");
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DATA_HOME");
}

} // namespace
