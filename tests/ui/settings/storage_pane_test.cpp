// The Vault & storage pane in the settings window, on the desk controller over a
// temporary store, drawn offscreen: what a user does through its rows, from clicks and
// typing to what the controller stored, with the pickers answered by a fake.
#include "settings_fixture.h"

#include "await_task.h"
#include "ui/account/account_kit.h"
#include "ui/dialogs/dialog_parts.h"
#include "ui/settings/settings_controls.h"
#include "ui/settings/settings_rows.h"
#include "ui/settings/storage_pane.h"
#include "ui/widgets/marked_line.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/text_block.h"
#include "vault/memory_key_store.h"
#include "vault_test_support.h"

#include <QDir>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

using namespace vemba;
using namespace vemba::settings;
using namespace vemba::testing;

namespace {

// Opens the Vault & storage pane over the fixture's repository, with keys held in memory and
// pickers answered by a fake. A test seeds the repository, calls show(), and then works through
// widgets found by object name. The pane builds rows anew after changes, so look a widget up again
// after an action instead of keeping its pointer.
class StoragePaneTest : public SettingsFixture {
  protected:
    // Opens the window, lets the first answers arrive and then switches to the storage section.
    // Items that the pane should show from the start are seeded before the call. The returned pane
    // lets a test replace its confirm function.
    StoragePane& show()
    {
        // Set before the view exists, so that the pane finds a key store from its first reading
        // on.
        repo->setKeyStore(&keys);
        // Replacing the host deletes the widgets inside it. Before a second show() the old view
        // must therefore be reset, or it would be deleted by its host and again by its own
        // pointer.
        host = std::make_unique<QWidget>();
        VembaTheme::install(host.get(), VembaColors::dark);
        SettingsParams params;
        params.onClose = [] {};
        params.repo = repo.get();
        SettingsServices s = services();
        s.chooser = &chooser;
        view.reset(new SettingsView(params, s, host.get()));
        host->resize(780, 600);
        view->resize(780, 600);
        host->show();
        settle();
        view->chooseSection(SettingsSection::vaultStorage);
        QApplication::processEvents();
        auto* pane = qobject_cast<StoragePane*>(view->currentPane());
        EXPECT_NE(pane, nullptr);
        return *pane;
    }
    // A row that has been replaced can stay among the children for a while under the same name.
    // This returns the first match that is not discarded, or null, where a plain findChild() could
    // return the old one.
    template <typename W> W* inPane(const QString& name) const
    {
        for (W* w : view->currentPane()->findChildren<W*>(name))
            if (!discarded(w))
                return w;
        return nullptr;
    }
    // The text of a one-line text or of a marked line (a status or failure line).
    QString textOf(const QString& name) const
    {
        if (const LineText* t = inPane<LineText>(name))
            return t->text();
        const MarkedLine* m = inPane<MarkedLine>(name);
        return m ? m->text() : QStringLiteral("<none>");
    }
    // Adds to whatever the field already holds, so clear it first to replace a text. It returns
    // void because a failed ASSERT leaves with a bare return; that ends this helper, not the test
    // that called it.
    void type(const QString& field, const QString& text)
    {
        QLineEdit* edit = inPane<QLineEdit>(field);
        ASSERT_NE(edit, nullptr) << field.toStdString();
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }
    // Looks the widget up at the moment of the click, so a run of presses keeps working when one
    // of them rebuilds the rows.
    void press(const QString& name) { click(inPane<QWidget>(name)); }
    // Runs the event loop until `done` holds: the key derivation answers from a worker thread.
    static bool until(const std::function<bool()>& done) { return waitFor(done, 20'000); }

    // Stores history + vault items and then promotes as many of them as the vault is to hold.
    // seed(12, 3) captures 15 texts, promotes 3 and leaves 12 in the history.
    void seed(int history, int vault)
    {
        for (int i = 0; i < history + vault; ++i) {
            // The number makes the texts differ, so none of them repeats another.
            ASSERT_TRUE(repo->captureText(QStringLiteral("copied text %1").arg(i)));
            // One second between captures gives each item its own time.
            clock.advanceMs(1000);
        }
        // A copy taken before the first promotion, so the indexes below stay put while the
        // repository changes.
        const QList<Vemba> items = repo->all();
        for (int i = 0; i < vault; ++i)
            repo->promote(items[i], true);
    }

    // Which of two colours a widget is drawn in: the one that some pixel of it matches.
    static QColor drawnIn(QWidget* w, const QColor& a, const QColor& b, QRect part = {})
    {
        // A null part means the whole widget: the origin with a size of -1 by -1 is the rectangle
        // that QWidget::grab() takes by default.
        const QImage shot = w->grab(part.isNull() ? QRect(QPoint(0, 0), QSize(-1, -1)) : part).toImage();
        // Adds up the differences in red, green and blue: 0 for an exact match and at most 3 * 255
        // = 765. The starting value of 1000 below therefore always gives way to the first pixel.
        const auto distance = [](QRgb p, const QColor& c) {
            return std::abs(qRed(p) - c.red()) + std::abs(qGreen(p) - c.green()) + std::abs(qBlue(p) - c.blue());
        };
        int bestA = 1000, bestB = 1000;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                bestA = std::min(bestA, distance(shot.pixel(x, y), a));
                bestB = std::min(bestB, distance(shot.pixel(x, y), b));
            }
        // The closest pixel decides, since the smooth edges of text are blends that match neither
        // colour. With a best of 0 for a and 120 for b the answer is a, and a tie also goes to a.
        // One of the two comes back even when neither was used, so pass the colours that are
        // really in question.
        return bestA <= bestB ? a : b;
    }
    // The mark in front of a status line, and the colours its mark and text are drawn in.
    struct StatusLook {
        char32_t glyph = 0;
        QColor mark;
        QColor text;
    };
    StatusLook statusLook(const QString& name) const
    {
        auto* line = inPane<MarkedLine>(name);
        // A missing line or one without a mark gives glyph 0 and invalid colours, so the
        // comparisons in the test fail instead of crashing.
        if (!line || !line->mark())
            return {};
        const VembaColors& c = VembaColors::dark;
        const QColor danger = tokenColor(c.dangerText), success = tokenColor(c.successText),
                     plain = tokenColor(c.textSecondary);
        // The mark stands in the first 14 px of the line, the text after it.
        const QRect mark(0, 0, 14, line->height()), text(20, 0, line->width() - 20, line->height());
        // The mark is weighed between danger and success, the text between danger and the plain
        // secondary colour, because a success colours its mark but not its words.
        return {*line->mark(), drawnIn(line, danger, success, mark), drawnIn(line, danger, plain, text)};
    }
    QScrollBar* paneScrollBar() const
    {
        // The view may hold several scroll areas; the pane's own is the one that has the pane
        // somewhere below it.
        for (QScrollArea* s : view->findChildren<QScrollArea*>())
            if (s->isAncestorOf(view->currentPane()))
                return s->verticalScrollBar();
        return nullptr;
    }
    // Whether the widget is inside what the pane's scroll area shows now.
    bool inView(QWidget* w) const
    {
        for (QScrollArea* s : view->findChildren<QScrollArea*>())
            if (s->isAncestorOf(w)) {
                // Mapping to the viewport takes the scroll position into account. The whole
                // rectangle has to fit, so a widget cut off at an edge counts as out of view.
                const QRect at(w->mapTo(s->viewport(), QPoint(0, 0)), w->size());
                return s->viewport()->rect().contains(at);
            }
        return false;
    }

    ScopedCryptoEnv cheap{nullptr, cheapKek};
    MemoryKeyStore keys;
    // A test sets the answers before the press that opens a picker.
    FakeFileChooser chooser;
    QTemporaryDir elsewhere;
};

} // namespace

TEST_F(StoragePaneTest, RetentionAndClearingTheHistoryKeepTheVault)
{
    seed(12, 3);
    StoragePane& pane = show();
    EXPECT_EQ(textOf(QStringLiteral("historyCount")), QStringLiteral("12"));

    auto* count = inPane<SettingsSegmented>(QStringLiteral("retainCount"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->labels(), (QStringList{"Keep everything", "100", "500", "1,000", "10,000"}));
    // Index 1 is the label "100", and the preference must hold that number, not the index. Twelve
    // items are under the limit, so the later count of 12 still stands.
    click(count, count->segmentRect(1).center());
    EXPECT_EQ(repo->prefs().retainCount, 100);
    EXPECT_EQ(count->selected(), 1);

    std::optional<StorageRows::Question> asked;
    // Takes the place of the dialog: it keeps the question and answers yes at once, so no sheet
    // has to be clicked. The optional also shows whether anything was asked at all.
    pane.confirm = [&](const StorageRows::Question& q, std::function<void()> yes) {
        asked = q;
        yes();
    };
    press(QStringLiteral("clearHistory"));
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->title, QStringLiteral("Delete 12 history items?"));
    ASSERT_TRUE(until([&] { return textOf(QStringLiteral("storageStatus")) == QStringLiteral("Cleared 12 items."); }));
    EXPECT_EQ(repo->historyCount(), 0);
    // The three promoted items are what is left; clearing the history must not reach into the
    // vault.
    EXPECT_EQ(repo->all().size(), 3);
    EXPECT_EQ(textOf(QStringLiteral("historyCount")), QStringLiteral("0"));
    auto* clear = inPane<GhostButton>(QStringLiteral("clearHistory"));
    ASSERT_NE(clear, nullptr);
    EXPECT_FALSE(clear->isActionable()) << "nothing left to clear";
}

TEST_F(StoragePaneTest, ExportClearAndImportBringTheItemsBack)
{
    seed(5, 0);
    show();
    chooser.answers = {elsewhere.path()};
    press(QStringLiteral("export"));
    ASSERT_NE(inPane<QWidget>(QStringLiteral("exportPanel")), nullptr);
    press(QStringLiteral("runExport"));
    ASSERT_TRUE(until([&] { return textOf(QStringLiteral("exportStatus")) == QStringLiteral("Exported 5 items (0 files)"); }));
    ASSERT_NE(inPane<QWidget>(QStringLiteral("openExport")), nullptr);
    // The export makes a folder of its own inside the chosen one, and that inner folder is what
    // the import needs. If there were none, value(0) would give an empty name and the import would
    // not find its 5 items.
    const QString exported = elsewhere.path() + "/" + QDir(elsewhere.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0);

    // Empties the history through the controller, past the pane, so the 5 items counted at the end
    // can have come from the import alone.
    EXPECT_EQ(repo->clearHistory(), 5);
    chooser.answers = {exported};
    press(QStringLiteral("importFolder"));
    press(QStringLiteral("runImport"));
    ASSERT_TRUE(until([&] { return textOf(QStringLiteral("importStatus")) == QStringLiteral("Imported 5 items (0 files)"); }));
    EXPECT_EQ(repo->historyCount(), 5);
}

TEST_F(StoragePaneTest, TheBackupPassphraseIsTypedIntoTheThemesWellLikeItsRepeat)
{
    // In the dark theme a light text on the toolkit's white field could not be read.
    show();
    click(inPane<ToggleRow>(QStringLiteral("autoBackup"))->toggle());
    type(QStringLiteral("backupPassphrase"), QStringLiteral("a long backup passphrase"));
    type(QStringLiteral("backupRepeat"), QStringLiteral("a long backup passphrase"));
    settle();
    const VembaColors& c = VembaColors::dark;
    const auto wellBehind = [](QLineEdit* edit) {
        // The far end of the field holds no text: what shows there is the well behind it.
        QWidget* box = edit->parentWidget();
        // Grabs the parent box and not the field, so a field that paints no background of its own
        // shows what lies behind it.
        const QImage shot = box->grab().toImage();
        // Two pixels in from the right edge and half way down, in the parent's coordinates as
        // geometry() gives them. The picture is in device pixels, hence the factor: with a ratio
        // of 2, x 198 becomes 396.
        const QPoint end = (edit->geometry().topRight() + QPoint(-2, edit->height() / 2)) * shot.devicePixelRatio();
        EXPECT_TRUE(shot.rect().contains(end));
        // A point outside the picture counts as white, which fails the darkness check.
        return shot.rect().contains(end) ? QColor(shot.pixel(end)) : QColor(Qt::white);
    };
    const auto dark = [](const QColor& well) { return well.lightnessF() < 0.35; };
    // Checks the yardstick itself: if the theme's own card were not below 0.35, the limit would
    // say nothing about the wells.
    ASSERT_LT(tokenColor(c.card).lightnessF(), 0.35);
    EXPECT_TRUE(dark(wellBehind(inPane<QLineEdit>(QStringLiteral("backupRepeat")))));
    const QColor well = wellBehind(inPane<QLineEdit>(QStringLiteral("backupPassphrase")));
    EXPECT_TRUE(dark(well)) << well.name().toStdString();
    EXPECT_EQ(inPane<QLineEdit>(QStringLiteral("backupPassphrase"))->palette().color(QPalette::Text),
              tokenColor(c.text));
}

TEST_F(StoragePaneTest, EnterInTheBackupSetupConfirmsWithTheButtonsChecks)
{
    seed(2, 0);
    show();
    const QString backups = elsewhere.path() + "/backups";
    click(inPane<ToggleRow>(QStringLiteral("autoBackup"))->toggle());
    chooser.answers = {backups};
    press(QStringLiteral("changeSetupDir"));
    const auto setupError = [this] { return textOf(QStringLiteral("setupError")); };

    // Both fields are still empty, so Enter must give the same refusal as the button would.
    QTest::keyClick(inPane<QLineEdit>(QStringLiteral("backupPassphrase")), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(setupError(), QStringLiteral("Choose a backup passphrase."));
    type(QStringLiteral("backupPassphrase"), QStringLiteral("a long backup passphrase"));
    // The space at the end makes the repeat differ. The Backspace further down removes just that
    // one character, after which the two match.
    type(QStringLiteral("backupRepeat"), QStringLiteral("a long backup passphrase "));
    QTest::keyClick(inPane<QLineEdit>(QStringLiteral("backupRepeat")), Qt::Key_Enter);
    QApplication::processEvents();
    EXPECT_EQ(setupError(), QStringLiteral("Passphrases don't match."));
    EXPECT_FALSE(repo->prefs().autoBackup) << "nothing is set up from a form that does not pass";

    QTest::keyClick(inPane<QLineEdit>(QStringLiteral("backupRepeat")), Qt::Key_Backspace);
    QTest::keyClick(inPane<QLineEdit>(QStringLiteral("backupRepeat")), Qt::Key_Return);
    ASSERT_TRUE(until([&] { return textOf(QStringLiteral("backupMsg")) == QStringLiteral("Backed up."); }));
    EXPECT_TRUE(repo->prefs().autoBackup);
    // One file: neither of the two refused attempts wrote a backup.
    EXPECT_EQ(QDir(backups).entryList(QDir::Files).size(), 1);
}

TEST_F(StoragePaneTest, BackupsSetUpPausedAndResumedThroughTheRows)
{
    seed(4, 1);
    show();
    const QString backups = elsewhere.path() + "/backups";
    click(inPane<ToggleRow>(QStringLiteral("autoBackup"))->toggle());
    ASSERT_NE(inPane<QWidget>(QStringLiteral("backupSetup")), nullptr);
    chooser.answers = {backups};
    press(QStringLiteral("changeSetupDir"));
    type(QStringLiteral("backupPassphrase"), QStringLiteral("a long backup passphrase"));
    type(QStringLiteral("backupRepeat"), QStringLiteral("a long backup passphrase"));
    press(QStringLiteral("confirmSetup"));
    ASSERT_TRUE(until([&] { return textOf(QStringLiteral("backupMsg")) == QStringLiteral("Backed up."); }));
    EXPECT_EQ(inPane<QWidget>(QStringLiteral("backupSetup")), nullptr);
    EXPECT_EQ(textOf(QStringLiteral("backupDir")), backups);
    // Five items are the 4 from the history and the 1 in the vault, so a backup covers both.
    EXPECT_TRUE(textOf(QStringLiteral("lastBackup")).endsWith(QStringLiteral(" \u00b7 5 items, 0 files")));
    EXPECT_EQ(QDir(backups).entryList(QDir::Files).size(), 1);

    // The key gone from the keychain: the next backup pauses and asks for the passphrase.
    for (const QString& slot : keys.slotNames())
        keys.deleteSlot(slot);
    clock.advanceMs(120'000);
    press(QStringLiteral("backupNow"));
    // The backup finds out about the missing key while it runs, so the row that asks for the
    // passphrase appears some turns later and has to be waited for.
    ASSERT_TRUE(until([&] { return inPane<QWidget>(QStringLiteral("backupResume")) != nullptr; }));
    EXPECT_EQ(textOf(QStringLiteral("lastBackup")),
              QStringLiteral("Backups are paused. Enter your backup passphrase to resume."));
    type(QStringLiteral("resumePassphrase"), QStringLiteral("not the one"));
    press(QStringLiteral("resume"));
    ASSERT_TRUE(until([&] { return textOf(QStringLiteral("backupMsg")) == QStringLiteral("Wrong backup passphrase."); }));
    EXPECT_NE(inPane<QWidget>(QStringLiteral("backupResume")), nullptr);
    // The refused passphrase is still in the field and type() adds to it; without the clear the
    // right one would be typed after the wrong one.
    inPane<QLineEdit>(QStringLiteral("resumePassphrase"))->clear();
    type(QStringLiteral("resumePassphrase"), QStringLiteral("a long backup passphrase"));
    press(QStringLiteral("resume"));
    ASSERT_TRUE(until([&] { return textOf(QStringLiteral("backupMsg")) == QStringLiteral("Backups resumed."); }));
    EXPECT_EQ(inPane<QWidget>(QStringLiteral("backupResume")), nullptr);

    // Restore into a fresh store through the import row.
    const QString file = backups + "/" + QDir(backups).entryList(QDir::Files).value(0);
    QTemporaryDir freshDir;
    // The order matters. The view is a child of the host and works on the repository, so it goes
    // first, then the host, and the repository is replaced last.
    view.reset();
    host.reset();
    // A repository on an empty folder, sharing just the platform, clock and scheduler with the old
    // one. The 5 items found at the end must therefore come out of the backup file.
    repo = std::make_unique<LocalDeskRepo>(platform, freshDir.path(), clock, &scheduler);
    repo->load();
    // Also gives the new repository the key store, which the replaced one had been given by the
    // first call.
    show();
    chooser.answers = {file};
    press(QStringLiteral("backupFile"));
    type(QStringLiteral("restorePassphrase"), QStringLiteral("a long backup passphrase"));
    press(QStringLiteral("runRestore"));
    ASSERT_TRUE(until([&] { return textOf(QStringLiteral("restoreStatus")) == QStringLiteral("Restored 5 items (0 files)"); }));
    EXPECT_EQ(repo->all().size(), 5);
}

TEST_F(StoragePaneTest, FailuresCarryTheErrorMarkAndSuccessesTheCheck)
{
    seed(3, 0);
    show();
    chooser.answers = {elsewhere.path()};
    press(QStringLiteral("export"));
    press(QStringLiteral("runExport"));
    ASSERT_TRUE(until([&] { return textOf(QStringLiteral("exportStatus")) == QStringLiteral("Exported 3 items (0 files)"); }));
    const VembaColors& c = VembaColors::dark;
    const QColor danger = tokenColor(c.dangerText);
    const StatusLook exported = statusLook(QStringLiteral("exportStatus"));
    EXPECT_EQ(exported.glyph, char32_t(0xE226));
    EXPECT_EQ(exported.mark, tokenColor(c.successText));
    EXPECT_EQ(exported.text, tokenColor(c.textSecondary));

    // The name has the ending of a backup but the content is plain text, so the refusal has to
    // come from reading the file.
    const QString notABackup = elsewhere.filePath(QStringLiteral("notes.vembavault"));
    QFile f(notABackup);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("plain text");
    f.close();
    // The steps run in this order and build on each other. The first picks the file and leaves the
    // passphrase empty; the second types one into the panel that is still open; the third turns to
    // the folder import.
    const struct {
        const char* status;
        QString expected;
        std::function<void()> act;
    } failures[] = {
        {"restoreStatus", QStringLiteral("Enter the backup passphrase."),
         [&] {
             chooser.answers = {notABackup};
             press(QStringLiteral("backupFile"));
             press(QStringLiteral("runRestore"));
         }},
        {"restoreStatus", QStringLiteral("Restore failed: That doesn't look like a Vemba backup file."),
         [&] {
             type(QStringLiteral("restorePassphrase"), QStringLiteral("anything"));
             press(QStringLiteral("runRestore"));
         }},
        {"importStatus", QStringLiteral("Import failed: No vault.json in that folder. Pick a Vemba export."),
         [&] {
             // This folder holds the export made above, but one level down. No vault.json lies
             // directly in it, so the import is refused.
             chooser.answers = {elsewhere.path()};
             press(QStringLiteral("importFolder"));
             press(QStringLiteral("runImport"));
         }},
    };
    for (const auto& failure : failures) {
        failure.act();
        const QString name = QString::fromLatin1(failure.status);
        // Waits for the exact text, not for just some status: the first two steps share one line,
        // and the message of the first is still there when the second begins.
        ASSERT_TRUE(until([&] { return textOf(name) == failure.expected; })) << textOf(name).toStdString();
        const StatusLook look = statusLook(name);
        EXPECT_EQ(look.glyph, char32_t(0xE193)) << failure.status;
        EXPECT_EQ(look.mark, danger) << failure.status;
        EXPECT_EQ(look.text, danger) << failure.status;
    }
}

TEST_F(StoragePaneTest, ThePaneKeepsItsPlaceThroughAnExport)
{
    seed(3, 0);
    show();
    QScrollBar* bar = paneScrollBar();
    ASSERT_NE(bar, nullptr);
    // The range of the bar stays 0 until the pane has been laid out, so scrolling before this
    // would have no effect.
    ASSERT_TRUE(until([&] { return bar->maximum() > 0; })) << "the pane is taller than the window";
    // Scrolled down until the export row is near the top.
    QWidget* exportButton = inPane<QWidget>(QStringLiteral("export"));
    // The button's distance from the top of the pane is used as the scroll value, which brings it
    // to the top of the view. The maximum is the cap when the pane ends too soon for that.
    bar->setValue(std::min(bar->maximum(), exportButton->mapTo(view->currentPane(), QPoint(0, 0)).y()));
    const int at = bar->value();
    // At 0 the check below would hold even for a pane that had jumped back to its top.
    ASSERT_GT(at, 0);

    chooser.answers = {elsewhere.path()};
    press(QStringLiteral("export"));
    ASSERT_NE(inPane<QWidget>(QStringLiteral("exportPanel")), nullptr);
    press(QStringLiteral("runExport"));
    ASSERT_TRUE(until([&] { return textOf(QStringLiteral("exportStatus")) == QStringLiteral("Exported 3 items (0 files)"); }));
    // The rows built anew are laid out over the next turns.
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
    // Since then the export panel has opened and its result line has appeared; neither may move
    // the bar.
    EXPECT_EQ(bar->value(), at);
    QWidget* openFolder = inPane<QWidget>(QStringLiteral("openExport"));
    ASSERT_NE(openFolder, nullptr);
    EXPECT_TRUE(inView(openFolder));
    EXPECT_TRUE(inView(inPane<QWidget>(QStringLiteral("exportStatus"))));
}

namespace {

// A picker as the desktop's is: its own window comes to the front while the user looks
// for the file, and goes away before the answer arrives.
class PickerInFront final : public FileChooser {
  public:
    // Passed on by both choose functions; left empty, it hands over no path.
    std::optional<QString> answer;
    void chooseFolder(const QString&, const QString&, FolderUse, Answer done) override { pick(std::move(done)); }
    void chooseFile(const QString&, const QString&, const QString&, Answer done) override { pick(std::move(done)); }

  private:
    // The steps follow a desktop picker: its window takes the keyboard from the settings window,
    // is hidden, and only then is the answer given. The answer runs before the choose call
    // returns, so whatever the pane does with it happens while no window of ours has been brought
    // back to the front.
    void pick(Answer done)
    {
        QWidget picker;
        picker.resize(300, 200);
        picker.show();
        picker.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&picker));
        picker.hide();
        done(answer);
    }
};

} // namespace

TEST_F(StoragePaneTest, AfterAFileIsChosenTheTypingGoesToThePassphraseAndNoKeyClosesTheWindow)
{
    int closes = 0;
    PickerInFront picker;
    picker.answer = elsewhere.filePath(QStringLiteral("old.vembavault"));
    // Does by hand what show() does, because this test needs its own picker, a close callback that
    // counts, and a window that is active before the section is opened.
    repo->setKeyStore(&keys);
    host = std::make_unique<QWidget>();
    VembaTheme::install(host.get(), VembaColors::dark);
    SettingsParams params;
    params.onClose = [&] { ++closes; };
    params.repo = repo.get();
    SettingsServices s = services();
    s.chooser = &picker;
    view.reset(new SettingsView(params, s, host.get()));
    host->resize(780, 600);
    view->resize(780, 600);
    host->show();
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    settle();
    view->chooseSection(SettingsSection::vaultStorage);
    QApplication::processEvents();

    press(QStringLiteral("backupFile"));
    // Brings the settings window back to the front, as happens on a desktop once the picker has
    // gone. Until a window is active no widget has the focus, and the check below would see null.
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    QApplication::processEvents();
    QLineEdit* pass = inPane<QLineEdit>(QStringLiteral("restorePassphrase"));
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), pass);

    // Typed where the keyboard is: letters and spaces land in the field.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("open sesame"));
    // The text has a space in it, the key that presses a focused button, so finding it whole in
    // the field shows that no key went elsewhere.
    EXPECT_EQ(pass->text(), QStringLiteral("open sesame"));
    EXPECT_EQ(closes, 0);
    // Enter runs the restore; whatever holds the keyboard after it, Space and Enter do
    // not close the window.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The chosen file was not created, so the restore is bound to fail. The reason does not matter
    // here and only the start of the message is compared.
    ASSERT_TRUE(until([&] { return textOf(QStringLiteral("restoreStatus")).startsWith(QStringLiteral("Restore failed: ")); }));
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        QApplication::processEvents();
        // Asked for anew before each key, since the key before may have moved the focus. When
        // nothing has the keyboard there is nothing to send it to.
        if (QWidget* at = QApplication::focusWidget())
            QTest::keyClick(at, key);
    }
    EXPECT_EQ(closes, 0);
    EXPECT_NE(view, nullptr);
}

TEST_F(StoragePaneTest, ClearingTheHistoryAsksInTheSharedCardAndAClickOutsideCancels)
{
    seed(4, 1);
    show();
    // The pane's confirm function is left as it is here, so the press opens the real sheet.
    press(QStringLiteral("clearHistory"));
    ModalSheet* sheet = openSheet(view.get());
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(sheet->card()->findChild<QWidget*>(QStringLiteral("confirmAction")), nullptr);
    // The backdrop covers the whole window; a click on it, outside the card, is Cancel.
    EXPECT_EQ(sheet->geometry(), host->rect());
    QTest::mouseClick(sheet, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    QApplication::processEvents();
    EXPECT_EQ(openSheet(view.get()), nullptr);
    EXPECT_EQ(repo->historyCount(), 4);

    press(QStringLiteral("clearHistory"));
    // The first sheet closed with the cancel, so its pointer is stale and the new one has to be
    // looked up.
    sheet = openSheet(view.get());
    ASSERT_NE(sheet, nullptr);
    click(sheet->card()->findChild<QWidget*>(QStringLiteral("confirmAction")));
    ASSERT_TRUE(until([&] { return textOf(QStringLiteral("storageStatus")) == QStringLiteral("Cleared 4 items."); }));
    EXPECT_EQ(repo->historyCount(), 0);
    // The item in the vault remains; the message counts the 4 history items alone.
    EXPECT_EQ(repo->all().size(), 1);
}

TEST_F(StoragePaneTest, TurningBackupsOnScrollsTheFormThatAsksForThePassphraseIntoView)
{
    seed(3, 0);
    show();
    QScrollBar* bar = paneScrollBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(until([&] { return bar->maximum() > 0; })) << "the pane is taller than the window";
    auto* toggle = inPane<ToggleRow>(QStringLiteral("autoBackup"));
    ASSERT_NE(toggle, nullptr);
    // Scrolled so that the switch is the last thing in view, as a user reaching it sees it.
    QScrollArea* area = nullptr;
    // Found through the switch, the widget whose place in the view matters here.
    for (QScrollArea* s : view->findChildren<QScrollArea*>())
        if (s->isAncestorOf(toggle))
            area = s;
    ASSERT_NE(area, nullptr);
    // Measured within the scrolled content, so the value does not depend on where the bar stands
    // now. The point at (0, height) is the lower edge of the row.
    const int toggleBottom = toggle->mapTo(area->widget(), QPoint(0, toggle->height())).y();
    // Puts the lower edge of the row at the bottom of the view: an edge at 900 in a view 500 high
    // gives 400. A row that already fits without scrolling would give a negative value, so 0 is
    // the floor.
    bar->setValue(std::max(0, toggleBottom - area->viewport()->height()));
    QApplication::processEvents();
    ASSERT_TRUE(inView(toggle->toggle()));

    click(toggle->toggle());
    EXPECT_FALSE(repo->prefs().autoBackup) << "nothing is on before the passphrase is set";
    QWidget* form = inPane<QWidget>(QStringLiteral("backupSetup"));
    ASSERT_NE(form, nullptr);
    // The whole form comes into view, its passphrase field and its confirm button with it.
    QWidget* confirm = inPane<QWidget>(QStringLiteral("confirmSetup"));
    ASSERT_NE(confirm, nullptr);
    // A form just built may be in view while it has not got its size yet. Asking that it be more
    // than three times as high as its button makes the wait last until it is laid out.
    EXPECT_TRUE(until([&] { return inView(form) && inView(confirm) && form->height() > confirm->height() * 3; }))
        << "form at " << form->mapTo(view->currentPane(), QPoint(0, 0)).y() << ", " << form->height()
        << " px high; bar at " << bar->value() << " of " << bar->maximum();
    EXPECT_TRUE(inView(inPane<QWidget>(QStringLiteral("backupPassphrase"))));

    // From there the user scrolls as before: the pane does not pull back to the form.
    bar->setValue(0);
    QApplication::processEvents();
    // Typing gives the field the focus and changes its text, two occasions on which the pane could
    // scroll back to the form. The bar must stay at 0.
    type(QStringLiteral("backupPassphrase"), QStringLiteral("x"));
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(StoragePaneTest, ABackupIntoASystemFolderFailsOnceWithItsReasonAndTheMark)
{
    seed(2, 0);
    show();
    const QString backups = elsewhere.path() + "/backups";
    click(inPane<ToggleRow>(QStringLiteral("autoBackup"))->toggle());
    chooser.answers = {backups};
    press(QStringLiteral("changeSetupDir"));
    type(QStringLiteral("backupPassphrase"), QStringLiteral("a long backup passphrase"));
    type(QStringLiteral("backupRepeat"), QStringLiteral("a long backup passphrase"));
    press(QStringLiteral("confirmSetup"));
    // A good backup comes first: it brings up the row for changing the folder and shows that key
    // and passphrase work, so the later failure can be put down to the folder.
    ASSERT_TRUE(until([&] { return textOf(QStringLiteral("backupMsg")) == QStringLiteral("Backed up."); }));

    // A folder that exists but is the kernel's: the reason, not the error of the write.
    chooser.answers = {QStringLiteral("/proc/1")};
    press(QStringLiteral("changeBackupDir"));
    // Choosing a folder stores it without trying it; the refusal comes with the next backup. The
    // path needs a system with /proc, such as Linux.
    ASSERT_EQ(repo->prefs().backupDir, QStringLiteral("/proc/1"));
    clock.advanceMs(120'000);
    press(QStringLiteral("backupNow"));
    const QString failed = QStringLiteral("Backup failed: /proc/1 is not a normal folder.");
    ASSERT_TRUE(until([&] { return textOf(QStringLiteral("lastBackup")) == failed; }))
        << textOf(QStringLiteral("lastBackup")).toStdString();
    const StatusLook look = statusLook(QStringLiteral("lastBackup"));
    EXPECT_EQ(look.glyph, kFailureMark);
    EXPECT_EQ(look.mark, tokenColor(VembaColors::dark.dangerText));
    EXPECT_EQ(look.text, tokenColor(VembaColors::dark.dangerText));
    // Said once: the pane's own result line does not repeat it.
    int shown = 0;
    // Goes through the widgets themselves and not through names, so a repeat under an unexpected
    // name is found too. Widgets of other types leave the text empty and are not counted.
    for (QWidget* w : view->currentPane()->findChildren<QWidget*>()) {
        // A replaced row may still hold the same sentence and would be counted as a second
        // showing.
        if (discarded(w))
            continue;
        QString text;
        if (auto* marked = dynamic_cast<MarkedLine*>(w))
            text = marked->text();
        else if (auto* line = dynamic_cast<LineText*>(w))
            text = line->text();
        if (text.contains(QStringLiteral("Backup failed")))
            ++shown;
    }
    EXPECT_EQ(shown, 1);
}

TEST_F(StoragePaneTest, ACancelledRestoreTakesItsFailureAwayAndTheImportRowShowsOneFailure)
{
    seed(2, 0);
    show();
    const QString file = elsewhere.filePath(QStringLiteral("old.vembavault"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("plain text");
    f.close();

    // The passphrase left empty: the panel says so, and Cancel takes it away with the panel.
    chooser.answers = {file};
    press(QStringLiteral("backupFile"));
    press(QStringLiteral("runRestore"));
    // Read without waiting: an empty passphrase is refused before any work is handed to the worker
    // thread.
    EXPECT_EQ(textOf(QStringLiteral("restoreStatus")), QStringLiteral("Enter the backup passphrase."));
    press(QStringLiteral("cancelRestore"));
    EXPECT_EQ(inPane<QWidget>(QStringLiteral("restorePanel")), nullptr);
    EXPECT_EQ(textOf(QStringLiteral("restoreStatus")), QStringLiteral("<none>"));

    // A failed restore, then a failed folder import: only the newest failure stands.
    chooser.answers = {file};
    press(QStringLiteral("backupFile"));
    type(QStringLiteral("restorePassphrase"), QStringLiteral("anything"));
    press(QStringLiteral("runRestore"));
    ASSERT_TRUE(
        until([&] { return textOf(QStringLiteral("restoreStatus")).startsWith(QStringLiteral("Restore failed: ")); }));
    // This folder holds nothing but the text file written above, so there is no export in it and
    // the import fails.
    chooser.answers = {elsewhere.path()};
    press(QStringLiteral("importFolder"));
    press(QStringLiteral("runImport"));
    ASSERT_TRUE(
        until([&] { return textOf(QStringLiteral("importStatus")).startsWith(QStringLiteral("Import failed: ")); }));
    // Nobody cancelled the restore this time; the failure of the import alone must have taken its
    // line away.
    EXPECT_EQ(textOf(QStringLiteral("restoreStatus")), QStringLiteral("<none>"));
}

TEST_F(StoragePaneTest, TheSetupFormsFailuresCarryTheMark)
{
    show();
    click(inPane<ToggleRow>(QStringLiteral("autoBackup"))->toggle());
    // No folder is picked, so the form keeps the one it opened with. The two passphrases differ,
    // which stops the setup before a backup is tried.
    type(QStringLiteral("backupPassphrase"), QStringLiteral("one passphrase"));
    type(QStringLiteral("backupRepeat"), QStringLiteral("another"));
    press(QStringLiteral("confirmSetup"));
    ASSERT_EQ(textOf(QStringLiteral("setupError")), QStringLiteral("Passphrases don't match."));
    const StatusLook look = statusLook(QStringLiteral("setupError"));
    EXPECT_EQ(look.glyph, kFailureMark);
    EXPECT_EQ(look.mark, tokenColor(VembaColors::dark.dangerText));
}
