// The popup's roads into the item dialogs and what it does with their results,
// against both repositories.
#include "view_fixture.h"

#include "core/scheduler.h"
#include "ui/dialogs/compose_dialog.h"
#include "ui/dialogs/edit_dialog.h"
#include "ui/dialogs/remind_dialog.h"
#include "ui/dialogs/share_dialog.h"
#include "ui/dialogs/small_dialogs.h"
#include "ui/dialogs/tags_sheet.h"
#include "ui/popup/logic/toast_queue.h"

#include <QLineEdit>

using namespace vemba;
using namespace vemba::popup;
using namespace vemba::testing;

namespace {

// Shows a real popup view over either repository and records what it reports to its owner. The
// view is a child of the window and goes with it, so the plain pointer must not be deleted or used
// after the window is gone.
class DialogRoadTest : public RepoTest {
  protected:
    std::unique_ptr<QWidget> window;
    PopupView* view = nullptr;
    RecordedServices recorded;
    // Holds the dialog reports in the order they came: true when a card opens, false when it
    // closes.
    QList<bool> dialogReports;
    int expands = 0;

    // Fills the repository and builds the popup on it. The repository has to be made first,
    // because the view is given a plain pointer to it. Call this before anything that uses the
    // view, which is null until then.
    void open(const QList<Vemba>& items)
    {
        make(items);
        window = std::make_unique<QWidget>();
        VembaTheme::install(window.get(), VembaColors::dark);
        PopupParams params;
        params.repo = repo.get();
        params.onClose = [] {};
        params.onOpenSettings = [] {};
        params.onPasted = [] {};
        params.onDialogChanged = [this](bool open) { dialogReports << open; };
        params.onExpandFromMini = [this] { ++expands; };
        PopupServices services;
        services.dialogs = recorded.make();
        view = new PopupView(params, services, scheduler, clock, QTimeZone::utc(), window.get());
        window->resize(440, 640);
        // The window has no layout, so the view must be given its size by hand.
        view->resize(440, 640);
        window->show();
        // Lets the show and resize events arrive before a test looks for widgets or sends clicks.
        QApplication::processEvents();
    }
    // Gives null both when no card is open and when the open card is of another type, so one null
    // check in a test covers both cases.
    template <class D> D* dialog() { return dynamic_cast<D*>(view->dialog()); }
    QStringList toasts() const
    {
        QStringList out;
        for (const Toast& t : view->state().toasts().items())
            out << t->text;
        return out;
    }
    // Refreshes first, so the list reflects what the store holds now and not what was last drawn.
    QStringList shownUids()
    {
        view->refresh();
        QStringList out;
        for (const Vemba& v : view->state().results())
            out << v.uid;
        return out;
    }
    // Gives the title as the row shows it, after a refresh. An empty string means the item is not
    // among the current results.
    QString rowTitle(const QString& uid)
    {
        view->refresh();
        for (const Vemba& v : view->state().results())
            if (v.uid == uid)
                return v.displayTitle();
        return QString();
    }
};

} // namespace

// Follows one save from the editor's fields through the popup into the store and back to the row.
TEST_P(DialogRoadTest, SavingTheEditorStoresTitleAndTagAndShowsThemInTheRow)
{
    open({textVemba(QStringLiteral("a"), QStringLiteral("docker compose up"), {"code"})});
    view->edit(view->state().results().first());
    auto* editor = dialog<EditDialog>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(dialogReports, QList<bool>({true}));
    editor->titleField()->setText(QStringLiteral("Start the stack"));
    editor->tagInput()->setText(QStringLiteral("Dev Ops"));
    // Return turns the typed text into a tag; "Dev Ops" is stored as dev-ops.
    QTest::keyClick(editor->tagInput(), Qt::Key_Return);
    editor->model().removeMachineTag(QStringLiteral("code"));
    editor->save();
    EXPECT_EQ(view->dialog(), nullptr);
    EXPECT_EQ(dialogReports.last(), false);
    EXPECT_EQ(toasts(), QStringList({"Saved"}));
    // The item is read again from the repository, since the copy the editor was opened with does
    // not show what was stored.
    const Vemba s = *stored(QStringLiteral("a"));
    EXPECT_EQ(s.title, QStringLiteral("Start the stack"));
    EXPECT_EQ(s.userTags, QStringList({"dev-ops"}));
    EXPECT_FALSE(s.tags.contains(QStringLiteral("code")));
    EXPECT_EQ(rowTitle(QStringLiteral("a")), QStringLiteral("Start the stack"));
    // The desk repository keeps its data in a file, so the list of suppressed tags can be checked
    // by opening that file a second time. The in-memory one has no such file.
    if (GetParam() == RepoKind::desk)
        EXPECT_TRUE(VembaDb::open(dir.filePath(QStringLiteral("vembas.db")))
                        ->suppressedTags(QStringLiteral("a"))
                        .contains(QStringLiteral("code")))
            << "a removed machine tag is held off from later detection";
}

// Opening through annotate changes the wording of the toast. The save itself must leave the secret
// tag and the content alone even though nothing was typed.
TEST_P(DialogRoadTest, ASecretKeepsItsMarkAndAnnotateSaysSavedToVault)
{
    open({textVemba(QStringLiteral("s"), QStringLiteral("hunter2"), {"secret"})});
    view->openAnnotate(EditRequest{*stored(QStringLiteral("s")), true});
    auto* editor = dialog<EditDialog>();
    ASSERT_NE(editor, nullptr);
    editor->save();
    EXPECT_EQ(toasts(), QStringList({"Saved to Vault"}));
    EXPECT_TRUE(stored(QStringLiteral("s"))->tags.contains(QStringLiteral("secret")));
    EXPECT_EQ(stored(QStringLiteral("s"))->content, QStringLiteral("hunter2"));
}

// The editor does not delete by itself: its button closes the card and the popup runs its own
// deletion, with the popup's toast.
TEST_P(DialogRoadTest, TheEditorsActionsCloseItAndRunThePopupsOwn)
{
    open({textVemba(QStringLiteral("a"), QStringLiteral("alpha")),
          textVemba(QStringLiteral("b"), QStringLiteral("bravo"))});
    view->expandAndEdit(*stored(QStringLiteral("a")));
    EXPECT_EQ(expands, 1) << "the mini picker's edit button expands first";
    ASSERT_NE(dialog<EditDialog>(), nullptr);
    // Closes the first card without saving, so the next editor belongs to the second item.
    view->setDialog(nullptr);
    view->edit(*stored(QStringLiteral("b")));
    auto* editor = dialog<EditDialog>();
    ASSERT_NE(editor, nullptr);
    // Delete closes the editor and deletes with undo.
    QList<GhostButton*> buttons = editor->findChildren<GhostButton*>();
    // The button has no accessor of its own and is found by its tooltip; a changed tooltip text
    // would stop the test at the null check.
    GhostButton* del = nullptr;
    for (GhostButton* b : buttons)
        if (b->spec().tooltip == QStringLiteral("Delete"))
            del = b;
    ASSERT_NE(del, nullptr);
    QTest::mouseClick(del, Qt::LeftButton);
    EXPECT_EQ(view->dialog(), nullptr);
    EXPECT_FALSE(stored(QStringLiteral("b")).has_value());
    EXPECT_EQ(toasts(), QStringList({"Deleted"}));
}

// The text and the attachments of one save can have different outcomes. A repository that refuses
// the files must still take the new title, and the toast tells which part was left out.
TEST_P(DialogRoadTest, ARefusedAttachmentEditSavesTheTextAndSaysWhy)
{
    open({textVemba(QStringLiteral("a"), QStringLiteral("alpha"))});
    view->edit(*stored(QStringLiteral("a")));
    auto* editor = dialog<EditDialog>();
    ASSERT_NE(editor, nullptr);
    editor->titleField()->setText(QStringLiteral("Renamed"));
    // The memory repository takes no attachment edits; the desk controller does.
    editor->model().addPicked({PickedFile{QStringLiteral("a.txt"), QByteArray("abc")}});
    editor->save();
    EXPECT_EQ(stored(QStringLiteral("a"))->title, QStringLiteral("Renamed"));
    // With the in-memory repository the refusal replaces the usual Saved toast; the two do not
    // appear together.
    if (GetParam() == RepoKind::memory) {
        EXPECT_EQ(toasts(), QStringList({"Attachments kept as they were."}));
    }
    else {
        EXPECT_EQ(toasts(), QStringList({"Saved"}));
        EXPECT_EQ(stored(QStringLiteral("a"))->attachments.size(), 1);
    }
}

// Setting a reminder closes the card, while clearing one leaves it open so that further reminders
// can be handled.
TEST_P(DialogRoadTest, ReminderSetShowsWhenAndAClearKeepsTheCardOpen)
{
    open({textVemba(QStringLiteral("a"), QStringLiteral("alpha"))});
    view->openRemind(*stored(QStringLiteral("a")));
    auto* remind = dialog<RemindDialog>();
    ASSERT_NE(remind, nullptr);
    // Nothing is chosen by hand here, so the card's own first proposal is what gets stored.
    remind->set();
    EXPECT_EQ(view->dialog(), nullptr);
    ASSERT_EQ(repo->remindersFor(QStringLiteral("a")).size(), 1);
    // From 22:13:20 to 23:15:00 is 1 hour, 1 minute and 40 seconds; the toast drops the seconds.
    EXPECT_EQ(toasts(), QStringList({"Reminder set for 1 hour, 1 minute from now"}))
        << "opened at 22:13:20 the first choice is 23:15";

    // The card closed after the first reminder was set, so a new one is opened and must list what
    // is now stored.
    view->openRemind(*stored(QStringLiteral("a")));
    remind = dialog<RemindDialog>();
    ASSERT_NE(remind, nullptr);
    EXPECT_EQ(remind->scheduledTexts(), QStringList({"Today 11:15 PM"}));
    remind->clearAt(0);
    EXPECT_EQ(dialog<RemindDialog>(), remind) << "the same card stays open";
    // The events are run before the rows are read again, so that the card has taken in the change.
    QApplication::processEvents();
    EXPECT_TRUE(remind->scheduledTexts().isEmpty());
    EXPECT_TRUE(repo->remindersFor(QStringLiteral("a")).isEmpty());
}

// A successful create closes the card and names the Vault in its toast when the note went there.
TEST_P(DialogRoadTest, ComposeCreatesOrWarnsAndClosesEitherWay)
{
    open({});
    view->compose();
    auto* compose = dialog<ComposeDialog>();
    ASSERT_NE(compose, nullptr);
    compose->bodyField()->setPlainText(QStringLiteral("a fresh note"));
    // The choice is set on the model directly; create reads it from there, along with the text
    // from the field.
    compose->model().toVault = true;
    compose->create();
    EXPECT_EQ(view->dialog(), nullptr);
    EXPECT_EQ(toasts(), QStringList({"Created in Vault"}));
    ASSERT_EQ(storedAll().size(), 1);
    EXPECT_TRUE(storedAll().first().promoted);
}

TEST_P(DialogRoadTest, TheNewCardTakesWhatIsTypedAtOnceIntoItsText)
{
    open({});
    // Keyboard focus goes to widgets of the active window. Without this there might be no focus
    // widget to type into.
    QApplication::setActiveWindow(window.get());
    view->compose();
    auto* compose = dialog<ComposeDialog>();
    ASSERT_NE(compose, nullptr);
    QApplication::processEvents();
    // Typed at once, before any click: the keys go wherever the focus is.
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    // The keys are sent to whatever holds the focus, not to the body field by name, so a card that
    // opened with the focus in the title would fail here.
    QTest::keyClicks(focused, QStringLiteral("typed at once"));
    EXPECT_EQ(compose->bodyField()->toPlainText(), QStringLiteral("typed at once"));
    EXPECT_TRUE(compose->titleField()->text().isEmpty());
}

// A new note carries no code tag, so the active filter would leave it out of the list. Creating it
// clears the filter, and the user sees the note at once.
TEST_P(DialogRoadTest, ANewItemShowsAtTheTopEvenWhereTheFilterWouldHideIt)
{
    open({textVemba(QStringLiteral("a"), QStringLiteral("alpha"), {"code"}),
          textVemba(QStringLiteral("b"), QStringLiteral("bravo"))});
    view->state().query().toggleTag(QStringLiteral("code"));
    // Makes sure the filter really hides an item before the note is created; otherwise the later
    // count would prove nothing.
    ASSERT_EQ(shownUids(), QStringList({"a"}));
    view->compose();
    auto* compose = dialog<ComposeDialog>();
    ASSERT_NE(compose, nullptr);
    compose->bodyField()->setPlainText(QStringLiteral("a fresh note"));
    compose->create();
    EXPECT_EQ(toasts(), QStringList({"Created"}));
    EXPECT_TRUE(view->state().query().activeTags().isEmpty());
    const QStringList shown = shownUids();
    // The two old items and the new note make three, which shows that the filter is gone from the
    // results too.
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(stored(shown.first())->content, QStringLiteral("a fresh note"));
}

// The Title field of an untitled item is filled with its preview. Saving must tell this filled-in
// text from a title the user typed, or an edit of the content would freeze the old words as the
// title.
TEST_P(DialogRoadTest, AContentEditOfAnUntitledItemShowsTheNewWordsOnTheRow)
{
    open({textVemba(QStringLiteral("a"), QStringLiteral("old words"))});
    view->edit(*stored(QStringLiteral("a")));
    auto* editor = dialog<EditDialog>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->titleField()->text(), QStringLiteral("old words")) << "the preview stands in the Title field";
    editor->bodyField()->setPlainText(QStringLiteral("new words"));
    editor->save();
    const Vemba s = *stored(QStringLiteral("a"));
    EXPECT_EQ(s.content, QStringLiteral("new words"));
    EXPECT_FALSE(s.title.has_value()) << "the old words are not made its title";
    // The in-memory repository keeps its preview as it was given; the desk controller
    // takes it from the new text.
    if (GetParam() == RepoKind::desk) {
        EXPECT_EQ(rowTitle(QStringLiteral("a")), QStringLiteral("new words"));
    }
}

// The third value of the request says whether the press itself moved the item into the Vault.
// Cancel undoes that move and nothing else, and a save makes it permanent.
TEST_P(DialogRoadTest, CancelAfterSaveAndAnnotateTakesOutOfTheVaultOnlyWhatThePressPutThere)
{
    // This item is in the Vault from the start, so it stands for the case in which the press moved
    // nothing.
    Vemba kept = textVemba(QStringLiteral("k"), QStringLiteral("kept before"));
    kept.promoted = true;
    open({textVemba(QStringLiteral("h"), QStringLiteral("from the history")), kept});
    // What the press did to the history item: moved it into the Vault.
    repo->promote(*stored(QStringLiteral("h")), true);
    view->openAnnotate(EditRequest{*stored(QStringLiteral("h")), true, true});
    auto* editor = dialog<EditDialog>();
    ASSERT_NE(editor, nullptr);
    QTest::mouseClick(editor->header()->closeButton(), Qt::LeftButton);
    EXPECT_EQ(view->dialog(), nullptr);
    // Closing the card by its header button counts as a cancel and takes the item out of the Vault
    // again.
    EXPECT_FALSE(stored(QStringLiteral("h"))->promoted);
    EXPECT_TRUE(stored(QStringLiteral("h")).has_value()) << "the item itself stays";

    // An item that was in the Vault before the press stays there.
    view->openAnnotate(EditRequest{*stored(QStringLiteral("k")), true, false});
    ASSERT_NE(dialog<EditDialog>(), nullptr);
    QTest::mouseClick(dialog<EditDialog>()->header()->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(stored(QStringLiteral("k"))->promoted);

    // Saved, the moved item stays in the Vault.
    repo->promote(*stored(QStringLiteral("h")), true);
    view->openAnnotate(EditRequest{*stored(QStringLiteral("h")), true, true});
    ASSERT_NE(dialog<EditDialog>(), nullptr);
    dialog<EditDialog>()->save();
    EXPECT_TRUE(stored(QStringLiteral("h"))->promoted);
    // The last toast is compared, because the queue may still hold earlier ones.
    EXPECT_EQ(toasts().last(), QStringLiteral("Saved to Vault"));
}

// Creating a tag leaves the sheet open for more work, while toggling one closes it and applies the
// filter to the popup.
TEST_P(DialogRoadTest, TheTagManagerTogglesAFilterAndCreatesTags)
{
    Vemba a = textVemba(QStringLiteral("a"), QStringLiteral("alpha"), {"code"});
    open({a, textVemba(QStringLiteral("b"), QStringLiteral("bravo"))});
    view->openTags();
    auto* sheet = dialog<TagsSheet>();
    ASSERT_NE(sheet, nullptr);
    sheet->startCreate();
    sheet->newTagField()->setText(QStringLiteral("Later"));
    sheet->commitCreate();
    // The new tag is known to the repository although no item carries it yet; its name was
    // lower-cased on the way.
    EXPECT_TRUE(repo->tagFrequencies().user.contains(QStringLiteral("later")));
    sheet->toggle(QStringLiteral("code"));
    EXPECT_EQ(view->dialog(), nullptr);
    EXPECT_EQ(view->state().query().activeTags(), QStringList({"code"}));
}

// The sheet redraws its chips from the repository when the popup refreshes. While a rename field
// is open it must not do so, or the user would lose the field and what was typed in it.
TEST_P(DialogRoadTest, TheTagManagerFollowsARenameThatLandsLaterUnlessATagIsBeingEdited)
{
    open({textVemba(QStringLiteral("a"), QStringLiteral("alpha"), {"code"}),
          textVemba(QStringLiteral("b"), QStringLiteral("bravo"), {"code", "draft"})});
    view->openTags();
    auto* sheet = dialog<TagsSheet>();
    ASSERT_NE(sheet, nullptr);
    // The number in a chip is the count of items with that tag: both items carry code, one carries
    // draft.
    ASSERT_EQ(sheet->machineChips(), (QStringList{"code 2", "draft 1"}));

    // Made elsewhere (the store's worker answering later): the sheet shows it on the next refresh.
    repo->renameTag(QStringLiteral("code"), QStringLiteral("source"), false);
    // Changing the repository does not reach the sheet by itself; the chips stay as they were
    // until the refresh.
    EXPECT_EQ(sheet->machineChips(), (QStringList{"code 2", "draft 1"}));
    view->refresh();
    EXPECT_EQ(sheet->machineChips(), (QStringList{"source 2", "draft 1"}));

    // An open rename field is left as it is.
    sheet->enterEdit(QStringLiteral("draft"), false);
    QLineEdit* field = sheet->renameField();
    ASSERT_NE(field, nullptr);
    repo->deleteTag(QStringLiteral("source"), false);
    view->refresh();
    // The same pointer means the field was kept and not built anew, even though another tag was
    // deleted in between.
    EXPECT_EQ(sheet->renameField(), field);
}

// The cards are opened one after another without closing, so each road also has to replace the
// card that was there before.
TEST_P(DialogRoadTest, EachRoadOpensItsOwnCard)
{
    open({textVemba(QStringLiteral("a"), QStringLiteral("alpha"))});
    // A copy is held for the whole test, so the calls below do not depend on the list staying the
    // same.
    const Vemba a = *stored(QStringLiteral("a"));
    view->edit(a);
    EXPECT_NE(dialog<EditDialog>(), nullptr);
    view->openRemind(a);
    EXPECT_NE(dialog<RemindDialog>(), nullptr);
    view->compose();
    EXPECT_NE(dialog<ComposeDialog>(), nullptr);
    view->openTags();
    EXPECT_NE(dialog<TagsSheet>(), nullptr);
    view->share(a);
    auto* share = dialog<ShareDialog>();
    ASSERT_NE(share, nullptr);
    EXPECT_NE(share->offlineQr(), nullptr);
    // The header's close button has to end the card through the popup, which then holds no dialog.
    QTest::mouseClick(share->header()->closeButton(), Qt::LeftButton);
    EXPECT_EQ(view->dialog(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Repos, DialogRoadTest, ::testing::Values(RepoKind::memory, RepoKind::desk), repoName);

namespace {

// The roads that start in the desk controller's capture.
class DeskRoadTest : public DialogRoadTest {
  protected:
    // The cast is unchecked and is valid because this suite is instantiated with the desk
    // repository alone. Adding another kind below would make it undefined behaviour.
    LocalDeskRepo& desk() { return static_cast<LocalDeskRepo&>(*repo); }
};

} // namespace

// The selected words equal the content of a stored file. The capture must not take the file for a
// match: it makes a text item of its own, and a cancel takes that item out of the Vault again.
TEST_P(DeskRoadTest, ASelectionWithTheWordsOfAFileIsSavedAsTextAndCancelLeavesNothingNewInTheVault)
{
    Vemba file;
    file.uid = QStringLiteral("f");
    file.kind = Kind::file;
    file.filename = QStringLiteral("note.txt");
    file.createdAt = file.updatedAt = 1'699'990'000;
    // A document's read-out text is its content.
    file.content = QStringLiteral("buy milk and eggs");
    file.preview = QStringLiteral("note.txt");
    open({file});

    const auto target = desk().captureForAnnotate(std::nullopt, std::nullopt, QStringLiteral("buy milk and eggs"));
    // The capture can come back empty, so it is checked before the target is read.
    ASSERT_TRUE(target);
    EXPECT_NE(target->item.uid, QStringLiteral("f"));
    EXPECT_EQ(target->item.kind, Kind::string);
    EXPECT_EQ(target->item.content, QStringLiteral("buy milk and eggs"));
    EXPECT_TRUE(target->promoted);
    EXPECT_FALSE(stored(QStringLiteral("f"))->promoted) << "the file is left where it was";

    // The capture's own answers are passed on to the editor. The last one decides whether a cancel
    // takes the item out of the Vault.
    view->openAnnotate(EditRequest{target->item, target->promoted, target->movedIn});
    auto* editor = dialog<EditDialog>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->model().headerTitle(), QStringLiteral("buy milk and eggs")) << "not the file's card";
    QTest::mouseClick(editor->header()->closeButton(), Qt::LeftButton);
    // Every stored item is looked at, so neither the file nor the new text may be left in the
    // Vault.
    for (const Vemba& v : storedAll())
        EXPECT_FALSE(v.promoted) << v.uid.toStdString() << " is in the Vault after Cancel";

    // A second press finds the text in the history and puts it into the Vault again.
    const auto again = desk().captureForAnnotate(std::nullopt, std::nullopt, QStringLiteral("buy milk and eggs"));
    ASSERT_TRUE(again);
    // The same uid shows that the text item was found again and no second copy was made.
    EXPECT_EQ(again->item.uid, target->item.uid);
    EXPECT_TRUE(stored(target->item.uid)->promoted);
    // The cancel had taken the item out, so this press moved it in afresh and a further cancel
    // would have something to undo.
    EXPECT_TRUE(again->movedIn);
}

// The derived suite needs its own instantiation; googletest does not run it through that of its
// base.
INSTANTIATE_TEST_SUITE_P(Desk, DeskRoadTest, ::testing::Values(RepoKind::desk), repoName);
