// The dialog cards themselves: what they show for an item and what their controls do.
#include "view_fixture.h"

#include "desk/desk_test_support.h"

#include "model/display.h"
#include "ui/dialogs/compose_dialog.h"
#include "ui/dialogs/edit_dialog.h"
#include "ui/dialogs/remind_dialog.h"
#include "ui/dialogs/share_dialog.h"
#include "ui/dialogs/tags_sheet.h"

#include <QAbstractItemView>
#include "ui/widgets/date_range_calendar.h"
#include <QFile>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

using namespace vemba;
using namespace vemba::testing;

namespace {

// Shows single cards without the popup around them. The host window holds the card, the recorded
// services take the place of the clipboard, picker and file actions, and the callbacks collect
// results.
class DialogViewTest : public RepoTest {
  protected:
    RecordedServices services;
    DialogWindow host;
    // Saves end up here and are not written to the repository, so a stored item stays unchanged
    // after an editor's save.
    QList<EditorSave> saves;

    // Opens an editor on a copy of the stored item. The item must exist, as the lookup is used
    // without a check. The callbacks hold this fixture, and the card refers to its repository, so
    // both must outlive the card.
    EditDialog* editor(const QString& uid, bool autofocus = false)
    {
        EditDialog::Callbacks cb;
        cb.onClose = [] {};
        cb.onSave = [this](const EditorSave& s) { saves << s; };
        return host.show(new EditDialog(*stored(uid), *repo, services.make(), cb, autofocus));
    }
};

// Builds a photo whose content is the text read from the picture. The blob key is made from the
// uid, so two photos in one test do not share a key.
Vemba photoItem(const QString& uid)
{
    Vemba v;
    v.uid = uid;
    v.createdAt = v.updatedAt = 1'699'990'000;
    v.kind = Kind::photo;
    v.blobKey = QStringLiteral("k-") + uid;
    v.byteSize = 2048;
    v.filename = v.preview = QStringLiteral("shot.png");
    v.content = QStringLiteral("TOTAL 12.50\nThank you");
    return v;
}

} // namespace

// The secret's text may appear in one place, and there just while it is revealed. The header, the
// Title field and the tooltips would each be a way for it to show unasked.
TEST_P(DialogViewTest, ASecretIsMaskedUntilRevealAndNeverInTheHeader)
{
    make({textVemba(QStringLiteral("s"), QStringLiteral("sk_live_abcdef"), {"secret"})});
    EditDialog* d = editor(QStringLiteral("s"));
    EXPECT_EQ(d->header()->title(), QStringLiteral("Secret"));
    EXPECT_EQ(d->mediaShown(), QStringLiteral("secretMasked"));
    EXPECT_EQ(d->secretShown(), QString());
    EXPECT_TRUE(d->titleField()->text().isEmpty());
    EXPECT_EQ(d->bodyField(), nullptr) << "a secret has no Content section";
    EXPECT_FALSE(d->footerActions().contains(QStringLiteral("Open link")));
    d->reveal(true);
    EXPECT_EQ(d->mediaShown(), QStringLiteral("secretRevealed"));
    EXPECT_EQ(d->secretShown(), QStringLiteral("sk_live_abcdef"));
    d->reveal(false);
    // Masking again has to take the text back out of the card, not merely cover it.
    EXPECT_EQ(d->secretShown(), QString());
    // The search goes through the whole widget tree, so a tooltip on a nested label or button is
    // covered as well.
    for (QWidget* w : d->findChildren<QWidget*>())
        EXPECT_FALSE(w->toolTip().contains(QStringLiteral("sk_live")));
}

// The footer depends on the kind and on the secret mark: a photo can be opened as a file, a secret
// photo cannot, and a link is opened as a link. The lists are compared in order, so the order of
// the buttons counts too.
TEST_P(DialogViewTest, FooterActionsPerKind)
{
    Vemba secretPhoto = photoItem(QStringLiteral("sp"));
    secretPhoto.tags = {QStringLiteral("secret")};
    make({photoItem(QStringLiteral("p")), secretPhoto,
          textVemba(QStringLiteral("l"), QStringLiteral("https://example.com"), {"url"})});
    EXPECT_EQ(editor(QStringLiteral("p"))->footerActions(),
              QStringList({"Share", "Open file", "Save to device", "Copy"}));
    EXPECT_EQ(editor(QStringLiteral("sp"))->footerActions(), QStringList({"Share", "Save to device", "Copy"}));
    EditDialog* link = editor(QStringLiteral("l"));
    EXPECT_EQ(link->footerActions(), QStringList({"Share", "Open link", "Copy"}));
}

// For a photo the content is shown as extracted text, and so there must be no Content section
// showing the same words again.
TEST_P(DialogViewTest, APhotoShowsItsExtractedTextAndCopiesItForAWhile)
{
    make({photoItem(QStringLiteral("p"))});
    EditDialog* d = editor(QStringLiteral("p"));
    EXPECT_EQ(d->mediaShown(), QStringLiteral("imageWell"));
    EXPECT_TRUE(d->sectionLabels().contains(QStringLiteral("Extracted text")));
    EXPECT_FALSE(d->sectionLabels().contains(QStringLiteral("Content")));
    d->copyExtractedText();
    // The line break inside the text is kept when it is copied.
    EXPECT_EQ(services.copied, QStringList({"TOTAL 12.50\nThank you"}));
    EXPECT_TRUE(d->extractedCopied());
    // Waits in real time with the event loop running, since the copied mark goes back by itself.
    // The wait must stay longer than the time the mark is shown.
    QTest::qWait(1500);
    EXPECT_FALSE(d->extractedCopied());
}

// The button carries the result of the last try, and a failure does not block a new one: the
// second press replaces the error with the saved state.
TEST_P(DialogViewTest, SaveToDeviceShowsItsOutcomeOnTheButton)
{
    make({photoItem(QStringLiteral("p"))});
    services.saveFails = true;
    EditDialog* d = editor(QStringLiteral("p"));
    d->saveToDevice();
    EXPECT_EQ(d->saveToDeviceState(), QStringLiteral("error: Bad state: the file\u2019s data isn\u2019t available"));
    // The footer shows the bare reason with its own opening words, while the state string starts
    // with "error: ".
    EXPECT_TRUE(d->footerActions().contains(
        QStringLiteral("Couldn\u2019t save: Bad state: the file\u2019s data isn\u2019t available")));
    services.saveFails = false;
    // The recorder was copied into the card: its flag is read at call time.
    d->saveToDevice();
    EXPECT_EQ(d->saveToDeviceState(), QStringLiteral("saved"));
    EXPECT_TRUE(d->footerActions().contains(QStringLiteral("Saved")));
    d->openFile();
    EXPECT_EQ(services.snacks, QStringList({"Couldn't open this file"}));
}

// The form and the content view show the same text. Switching between them has to carry the edit
// along, and the save must hand over all fields, changed or not.
TEST_P(DialogViewTest, EditsInTheContentViewCarryBackAndSaveHandsEverythingOver)
{
    Vemba t = textVemba(QStringLiteral("t"), QStringLiteral("first draft"), {"code"});
    t.title = QStringLiteral("Draft");
    make({t});
    EditDialog* d = editor(QStringLiteral("t"), true);
    // The focus is checked after the events have run, because a widget can take it just once the
    // window is shown and active.
    QApplication::processEvents();
    EXPECT_TRUE(d->titleField()->hasFocus()) << "autofocus puts the focus in the Title field";
    d->setView(EditorView::content);
    d->bodyField()->setPlainText(QStringLiteral("second draft"));
    d->setView(EditorView::form);
    // The body field is asked for again after each switch and not kept in a variable, as the views
    // need not share one widget.
    EXPECT_EQ(d->bodyField()->toPlainText(), QStringLiteral("second draft"));
    d->titleField()->setText(QStringLiteral("Final"));
    // Spaces at the ends are dropped and the two in the middle become one hyphen, which gives
    // work-stuff.
    d->tagInput()->setText(QStringLiteral(" Work  Stuff "));
    QTest::keyClick(d->tagInput(), Qt::Key_Return);
    EXPECT_TRUE(d->tagInput()->text().isEmpty());
    d->save();
    ASSERT_EQ(saves.size(), 1);
    EXPECT_EQ(saves[0].title, QStringLiteral("Final"));
    EXPECT_EQ(saves[0].content, QStringLiteral("second draft"));
    EXPECT_EQ(saves[0].userTags, QStringList({"work-stuff"}));
    // The machine tag was not touched and still goes along in its own list, apart from the user's
    // tags.
    EXPECT_EQ(saves[0].tags, QStringList({"code"}));
}

// Marking the last attachment of a note without text would leave nothing to store. The card then
// shows a warning in place of its buttons, until something is added or kept.
TEST_P(DialogViewTest, ANoteWithEverythingRemovedCannotBeSaved)
{
    make({});
    // The empty text is accepted here because the note has a file.
    ASSERT_TRUE(repo->createNote(QString(), {FileToAttach{QStringLiteral("a.txt"), std::nullopt, "abc"}}, false,
                                 std::nullopt, {}));
    EditDialog* d = editor(storedAll().first().uid);
    EXPECT_TRUE(d->sectionLabels().contains(QStringLiteral("Attachments")));
    if (!repo->supportsAttachmentEdits()) {
        // The read-only list: nothing can be removed, so nothing counts as would-be-empty.
        EXPECT_FALSE(d->model().attachmentsEditable());
        EXPECT_FALSE(d->footerWarning());
        return;
    }
    // This marks the attachment for removal and deletes nothing yet; the id is handed over with
    // the save.
    d->model().toggleRemoved(d->model().item().attachments.first().id);
    // The model was changed from outside the card, so the card has to be told to draw itself anew.
    d->refresh();
    EXPECT_EQ(d->footerWarning(), QStringLiteral("Keep some text or an attachment, or delete this vemba instead."));
    EXPECT_TRUE(d->footerActions().isEmpty());
    // Save can also be called without its button, so it must refuse by itself.
    d->save();
    EXPECT_TRUE(saves.isEmpty());
    services.nextPick = QList<PickedFile>{PickedFile{QStringLiteral("b.txt"), QByteArray("b")}};
    d->pickAttachFiles();
    // The card reports the picker as open before it asks for files and as closed afterwards, once
    // for each.
    EXPECT_EQ(services.pickerOpen, QList<bool>({true, false}));
    EXPECT_FALSE(d->footerWarning());
    d->save();
    ASSERT_EQ(saves.size(), 1);
    // The new file and the removal of the old one travel in the same save.
    EXPECT_EQ(saves[0].added.size(), 1);
    EXPECT_EQ(saves[0].removedIds.size(), 1);
}

// Clearing a reminder redraws the list in the open card. The time being chosen belongs to the user
// and must survive that, as must the rule that a past moment cannot be set.
TEST_P(DialogViewTest, ReminderClearsInPlaceKeepingTheChoice)
{
    make({textVemba(QStringLiteral("a"), QStringLiteral("alpha"))});
    const qint64 now = clock.nowMs();
    const auto first = repo->addReminder(QStringLiteral("a"), now + 3'600'000);
    repo->addReminder(QStringLiteral("a"), now + 7'200'000);
    // Reads the repository at each call, so the list passed after a clear holds what is left.
    auto list = [this] {
        QList<RemindDialog::Scheduled> out;
        for (const Reminder& r : repo->remindersFor(QStringLiteral("a")))
            out << RemindDialog::Scheduled{r.id, r.remindAt};
        return out;
    };
    QList<qint64> set;
    // Declared ahead of its creation because the clear callback uses it by reference; by the time
    // the callback runs it points to the card.
    RemindDialog* d = nullptr;
    d = host.show(new RemindDialog(
        QStringLiteral("alpha"), list(), [&](qint64 at) { set << at; },
        [&](qint64 id) {
            repo->clearReminder(id);
            d->setScheduled(list());
        },
        [] {}, [this] { return clock.nowMs(); }, QTimeZone::utc()));
    EXPECT_TRUE(d->showsTitle());
    EXPECT_EQ(d->scheduledTexts().size(), 2);
    // Moves the minute off the proposed value, so a choice that was reset by the clear would be
    // noticed.
    d->choice().minuteUp();
    const int minute = d->choice().minute();
    d->clearAt(0);
    QApplication::processEvents();
    EXPECT_EQ(d->scheduledTexts().size(), 1);
    EXPECT_EQ(d->choice().minute(), minute);
    EXPECT_EQ(repo->remindersFor(QStringLiteral("a")).size(), 1);
    // The row at index 0 belonged to the first reminder, so the one that remains must be the
    // other.
    EXPECT_NE(repo->remindersFor(QStringLiteral("a")).first().id, *first);
    d->set();
    ASSERT_EQ(set.size(), 1);
    EXPECT_GT(set[0], now);
    // Builds a moment that is surely over: today with 12 on the clock before noon is just after
    // midnight, while the test's clock stands late in the evening.
    d->choice().setDay(QDateTime::fromMSecsSinceEpoch(now, QTimeZone::utc()).date());
    d->choice().setPm(false);
    // The hour can be moved by single steps; it comes round to 12 whichever hour it starts from.
    while (d->choice().hour12() != 12)
        d->choice().hourUp();
    d->refresh();
    EXPECT_EQ(d->statusText(), QStringLiteral("Pick a future time"));
    d->set();
    EXPECT_EQ(set.size(), 1) << "Set does nothing for a past moment";
}

// The calendar keeps a selected day and the model keeps one too. A move by keys must change both,
// or Set would use the day that was proposed first.
TEST_P(DialogViewTest, ReminderDayMovedWithTheKeysIsTheDaySetUses)
{
    make({textVemba(QStringLiteral("a"), QStringLiteral("alpha"))});
    QList<qint64> set;
    RemindDialog* d = host.show(new RemindDialog(
        QString(), {}, [&](qint64 at) { set << at; }, [](qint64) {}, [] {}, [this] { return clock.nowMs(); },
        QTimeZone::utc()));
    const QDate first = d->choice().day();
    const QString before = d->statusText();
    QTest::keyClick(d->calendar(), Qt::Key_Down); // a week on
    ASSERT_EQ(d->calendar()->selected(), first.addDays(7));
    EXPECT_EQ(d->choice().day(), first.addDays(7));
    // The status line names the chosen moment, so it has to change with the day.
    EXPECT_NE(d->statusText(), before);
    d->set();
    ASSERT_EQ(set.size(), 1);
    EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(set[0], QTimeZone::utc()).date(), first.addDays(7));
}

// The range includes both ends. The table takes the day on each side of either end, so a limit
// that is off by one shows up.
TEST_P(DialogViewTest, ReminderCalendarOffersTodayToAYearAhead)
{
    make({});
    RemindDialog* d = host.show(new RemindDialog(
        QString(), {}, [](qint64) {}, [](qint64) {}, [] {}, [this] { return clock.nowMs(); }, QTimeZone::utc()));
    const QDate today = QDateTime::fromMSecsSinceEpoch(clock.nowMs(), QTimeZone::utc()).date();
    const QDate last = today.addDays(365);
    const struct {
        QDate day;
        bool picked;
    } cases[] = {{today.addDays(-1), false}, {today, true}, {last, true}, {last.addDays(1), false}};
    for (const auto& c : cases) {
        const QDate before = d->choice().day();
        // The call answers whether the day was accepted.
        EXPECT_EQ(d->calendar()->select(c.day), c.picked) << c.day.toString(Qt::ISODate).toStdString();
        // A refused day leaves the earlier choice in place and does not jump to the nearest
        // allowed one.
        EXPECT_EQ(d->choice().day(), c.picked ? c.day : before);
    }
    // A click on a day of the grid picks it like the keys do.
    d->calendar()->select(today);
    // The click needs a day of the month on show. From the 14th that is the 15th; on the last day
    // of a month it is today itself.
    const QDate next = today.addDays(1).month() == today.month() ? today.addDays(1) : today;
    QTest::mouseClick(d->calendar(), Qt::LeftButton, {}, d->calendar()->dayRect(next).center().toPoint());
    EXPECT_EQ(d->choice().day(), next);
}

// The frame around the text shows the focus by its colour, so it has to follow the focus both ways
// and not keep the mark from opening.
TEST_P(DialogViewTest, ComposeMarksOnlyTheTextThatHasTheFocus)
{
    make({});
    ComposeDialog* c = host.show(
        new ComposeDialog(*repo, services.make(), [] {}, [](const ComposeResult&) {}));
    QApplication::setActiveWindow(host.window.get());
    // The frame is drawn by the field's parent and not by the field, and so the colour is read
    // there.
    auto* box = dynamic_cast<Box*>(c->bodyField()->parentWidget());
    ASSERT_NE(box, nullptr);
    const VembaColors& colors = VembaColors::dark;
    // Asks for the colour at each call, because the look changes with the focus.
    const auto border = [&] { return box->look().border(colors); };
    QApplication::processEvents();
    EXPECT_TRUE(c->bodyField()->hasFocus()) << "the text takes the focus on opening";
    EXPECT_EQ(border(), token(&VembaColors::accent)(colors));
    c->titleField()->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(border(), token(&VembaColors::borderStrong)(colors));
    c->bodyField()->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(c->bodyField()->hasFocus());
    EXPECT_EQ(border(), token(&VembaColors::accent)(colors));
}

// The input covers just a part of the framed box. A click beside it must still lead to typing, as
// the whole box looks like one field.
TEST_P(DialogViewTest, TheEditorsTagsBoxTakesAClickAnywhereIntoItsInput)
{
    make({textVemba(QStringLiteral("a"), QStringLiteral("alpha"))});
    EditDialog* d = editor(QStringLiteral("a"));
    QApplication::setActiveWindow(host.window.get());
    QWidget* box = d->tagsBox();
    ASSERT_FALSE(d->tagInput()->hasFocus());
    // A point 12 pixels from the right edge at half height, away from where the input sits.
    const QPoint farRight(box->width() - 12, box->height() / 2);
    // The input's geometry is given in its parent's coordinates, so the point is converted first.
    // Were it inside the input, the click would prove nothing about the box.
    ASSERT_FALSE(d->tagInput()->geometry().contains(d->tagInput()->parentWidget()->mapFrom(box, farRight)));
    QTest::mouseClick(box, Qt::LeftButton, {}, farRight);
    EXPECT_TRUE(d->tagInput()->hasFocus());
}

// Scrolling just the input's line into view would leave the rest of the box cut off. The card has
// to bring the whole box into view, however the focus arrives.
TEST_P(DialogViewTest, TheKeyboardInTheTagsInputBringsTheirWholeBoxIntoView)
{
    make({textVemba(QStringLiteral("a"), QStringLiteral("alpha"))});
    EditDialog* d = editor(QStringLiteral("a"));
    QApplication::setActiveWindow(host.window.get());
    QWidget* box = d->tagsBox();
    QScrollArea* scroll = nullptr;
    // Climbs from the box to the first scroll area around it; the loop also ends when the parents
    // run out, which the check below catches.
    for (QWidget* w = box->parentWidget(); w && !scroll; w = w->parentWidget())
        scroll = qobject_cast<QScrollArea*>(w);
    ASSERT_NE(scroll, nullptr);
    // Compares in the viewport's coordinates, so the answer changes with each scroll. One hidden
    // edge is enough for false.
    const auto shownWhole = [&] {
        const QRect r(box->mapTo(scroll->viewport(), QPoint(0, 0)), box->size());
        return scroll->viewport()->rect().contains(r);
    };
    // A card too short for its body, its tags box cut by the bottom edge: the input's
    // line shows, the box's lower part does not.
    const QRect input(d->tagInput()->mapTo(scroll->viewport(), QPoint(0, 0)), d->tagInput()->size());
    // The change in height that leaves 4 pixels under the input. With the input ending at 300 in a
    // viewport of 400 it is 300 + 4 - 400 = -96, so the card loses 96 pixels.
    const int cut = input.bottom() + 4 - scroll->viewport()->height();
    d->setRefit({});
    d->resize(d->width(), d->height() + cut);
    QApplication::processEvents();
    // These checks make sure the starting point is the intended one: not scrolled, the input in
    // full view and the box cut.
    ASSERT_EQ(scroll->verticalScrollBar()->value(), 0);
    ASSERT_TRUE(scroll->viewport()->rect().contains(
        QRect(d->tagInput()->mapTo(scroll->viewport(), QPoint(0, 0)), d->tagInput()->size())));
    ASSERT_FALSE(shownWhole());

    // By Tab from the note, and by the keyboard handed over in code.
    d->noteField()->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(d->noteField(), Qt::Key_Tab);
    ASSERT_TRUE(d->tagInput()->hasFocus());
    EXPECT_TRUE(shownWhole());

    // The focus is moved away and the scroll set back, so that the second way starts from the same
    // cut box.
    d->titleField()->setFocus(Qt::OtherFocusReason);
    scroll->verticalScrollBar()->setValue(0);
    ASSERT_FALSE(shownWhole());
    d->tagInput()->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(shownWhole());
}

// A file's size has to be weighed before its bytes are read: reading the large one would exhaust
// the memory. The reading also must not hold up the window, so the result comes after the pick has
// returned.
TEST_P(DialogViewTest, PickedFilesAreReadAwayFromTheWindowAndOnlyWhenTheyFit)
{
    make({});
    QTemporaryDir dir;
    QFile huge(dir.filePath(QStringLiteral("disk.img")));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize(qint64(1) << 36)); // far more than memory; sparse, so nothing is written
    huge.close();
    QFile small(dir.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(small.open(QIODevice::WriteOnly));
    small.write("small enough");
    small.close();
    // Three paths are handed over: one far too large, one that fits and one that does not exist.
    services.nextPick = pickedFromPaths({huge.fileName(), small.fileName(), dir.filePath(QStringLiteral("gone.txt"))});
    ComposeDialog* c = host.show(new ComposeDialog(*repo, services.make(), [] {}, [](const ComposeResult&) {}));
    c->pickFiles();
    // The picker is already reported as closed, although the reading of the files goes on.
    EXPECT_EQ(services.pickerOpen, QList<bool>({true, false}));
    EXPECT_TRUE(c->model().picking) << "the files are read while the window goes on";
    // Runs events until the model says the reading is over; the attachments are complete from then
    // on.
    ASSERT_TRUE(settleEvents([&] { return !c->model().picking; }));
    ASSERT_EQ(c->model().attachments().size(), 1);
    EXPECT_EQ(c->model().attachments()[0].name, QStringLiteral("notes.txt"));
    EXPECT_EQ(c->model().attachments()[0].bytes, QByteArray("small enough"));
    // The large file and the missing one make two. The limit is taken from the model, so the same
    // line fits either repository.
    EXPECT_EQ(c->model().notice(),
              QStringLiteral("2 files skipped, over the %1 limit").arg(humanBytes(c->model().limit())));
}

// A tag name can stand in the user's section and in the automatic one at once. Each section has
// its own chips and its own rename, and the guard on secret applies to the automatic one.
TEST_P(DialogViewTest, TagSheetChipsAndTheSecretGuard)
{
    Vemba a = textVemba(QStringLiteral("a"), QStringLiteral("alpha"), {"secret", "code"});
    a.userTags = {QStringLiteral("secret")};
    make({a});
    QStringList toggled;
    QStringList created;
    TagsSheet* s = host.show(new TagsSheet(
        *repo, false, {QStringLiteral("code")}, [&](const QString& t) { toggled << t; },
        [&](const QString& t) {
            // The tag is also stored, as the popup would do, so that the sheet can find it when it
            // draws its chips again.
            created << t;
            repo->addCustomTag(t);
        },
        [] {}));
    // The plus chip leads the user's section; the automatic section has none, as its tags are not
    // made by hand.
    EXPECT_EQ(s->userChips(), QStringList({"+", "secret 1"}));
    EXPECT_EQ(s->machineChips(), QStringList({"code 1", "secret 1"}));
    s->enterEdit(QStringLiteral("secret"), false);
    EXPECT_EQ(s->renameField(), nullptr) << "the automatic secret tag has no rename chip";
    s->enterEdit(QStringLiteral("secret"), true);
    ASSERT_NE(s->renameField(), nullptr) << "a user tag of that name has one";
    EXPECT_EQ(s->machineChips(), QStringList({"code 1", "secret 1"})) << "only the pressed section changes";
    s->startCreate();
    ASSERT_NE(s->newTagField(), nullptr);
    s->newTagField()->setText(QStringLiteral("  Work Items "));
    QTest::keyClick(s->newTagField(), Qt::Key_Return);
    EXPECT_EQ(created, QStringList({"work-items"}));
    // The filter ignores case. The plus chip stays whatever is typed, and the new tag shows 0
    // because no item carries it.
    s->filterField()->setText(QStringLiteral("WORK"));
    QApplication::processEvents();
    EXPECT_EQ(s->userChips(), QStringList({"+", "work-items 0"}));
    EXPECT_TRUE(s->machineChips().isEmpty()) << "no AUTO section without a match";
    s->toggle(QStringLiteral("work-items"));
    EXPECT_EQ(toggled, QStringList({"work-items"}));
}

// The button and the call behind it follow the same rule: blank text alone is not enough, and a
// file makes it enough.
TEST_P(DialogViewTest, ComposeCreatesOnlyWithTextOrFiles)
{
    make({});
    QList<ComposeResult> results;
    ComposeDialog* c = host.show(new ComposeDialog(
        *repo, services.make(), [] {}, [&](const ComposeResult& r) { results << r; }));
    c->bodyField()->setPlainText(QStringLiteral("   "));
    EXPECT_FALSE(c->createButton()->allowed());
    // Called past the disabled button on purpose; it must not hand over a result.
    c->create();
    EXPECT_TRUE(results.isEmpty());
    services.nextPick = QList<PickedFile>{PickedFile{QStringLiteral("a.txt"), QByteArray("abc")}};
    c->pickFiles();
    EXPECT_TRUE(c->createButton()->allowed());
    c->create();
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].text, QStringLiteral("   "));
    EXPECT_EQ(results[0].attachments.size(), 1);
}

namespace {

// The desk controller with a share link made at once, as a signed-in one makes it.
class LinkDesk : public LocalDeskRepo {
  public:
    using LocalDeskRepo::LocalDeskRepo;
    bool canShare() const override { return true; }
    // Finishes without waiting for anything and passes the one-time flag through into the link.
    QCoro::Task<ShareLink> createShare(Vemba, bool oneTime, std::chrono::seconds) override
    {
        co_return ShareLink{QStringLiteral("https://share.example/s/abc#key"), 1'800'000'000, oneTime};
    }
};

} // namespace

// The desk clears a secret's text from the clipboard after a while. A share link goes through the
// same clipboard but has to stay until the user pastes it, while still being marked as sensitive.
TEST(ShareDialogCopy, ACopiedLinkStaysOnTheClipboardMarkedForClipboardManagers)
{
    QTemporaryDir dir;
    FakePlatformBridge platform;
    ManualClock clock{1'700'000'000'000};
    ManualScheduler scheduler{clock};
    LinkDesk desk(platform, dir.path(), clock, &scheduler);
    desk.load();
    desk.setClearSecretClipboard(true); // a secret item's text goes after 30 s; a link is no such text
    Vemba item;
    item.uid = QStringLiteral("t1");
    item.content = QStringLiteral("hello");
    DialogWindow host;
    ShareDialog* d = host.show(new ShareDialog(item, desk, [] {}));
    d->createLink();
    // The copy button exists once the link has arrived, so its appearance is the sign to go on.
    ASSERT_TRUE(settleEvents([&] { return d->copyButton() != nullptr; }));
    QTest::mouseClick(d->copyButton(), Qt::LeftButton);
    EXPECT_EQ(platform.clipboardText(), QStringLiteral("https://share.example/s/abc#key"));
    EXPECT_TRUE(platform.sensitive) << "never captured into a history";
    // 60 seconds on the manual clock is twice the delay after which a secret would be cleared, so
    // a wrongly planned clearing would have run by now.
    scheduler.advance(60'000);
    EXPECT_EQ(platform.clipboardText(), QStringLiteral("https://share.example/s/abc#key"));
}

// Each test of the suite runs once per repository, so what it expects has to hold for both or
// branch on what the repository supports.
INSTANTIATE_TEST_SUITE_P(Repos, DialogViewTest, ::testing::Values(RepoKind::memory, RepoKind::desk), repoName);
