// What the item editor shows and saves, decided without pixels, against the in-memory
// repository (no attachment edits) and the desk controller (attachment edits).
#include "model/display.h"
#include "repo_fixture.h"
#include "ui/dialogs/logic/editor_model.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

// Title, mime, device and tags stay unset, and tests build on that: with no mime and 2048 bytes
// the meta line reads "PNG · 2 KB". Filename and preview are the same text, so an item text of
// "shot.png" must not count as extracted text.
Vemba photo(const QString& uid)
{
    Vemba v;
    v.uid = uid;
    v.createdAt = v.updatedAt = 1'699'990'000;
    v.kind = Kind::photo;
    v.blobKey = QStringLiteral("blob-") + uid;
    v.byteSize = 2048;
    v.filename = QStringLiteral("shot.png");
    v.preview = QStringLiteral("shot.png");
    return v;
}

// Starts from photo(), so blob key, size and times are the same and only the kind and the naming
// fields differ. The mime is application/pdf whatever the name: "scan.png" still has to end up in
// the image well, which shows that the file name counts there and not the mime alone.
Vemba fileItem(const QString& uid, const QString& name)
{
    Vemba v = photo(uid);
    v.kind = Kind::file;
    v.filename = v.preview = name;
    v.mime = QStringLiteral("application/pdf");
    v.device = QStringLiteral("mac");
    return v;
}

// Each TEST_P below runs once per repository kind. make() fills the repository under test and
// stored() reads an item back by uid, so the models are built from what the repository returns and
// not from the local values.
class EditorModelTest : public RepoTest {};

} // namespace

// One row per item, checked against every section switch of the model. Only the last column
// depends on the repository, and only for text items: photos and files refuse attachment edits in
// both.
TEST_P(EditorModelTest, SectionsFollowTheKindOfItem)
{
    Vemba link = textVemba(QStringLiteral("link"), QStringLiteral("see https://example.com/a"), {"url"});
    Vemba secret = textVemba(QStringLiteral("secret"), QStringLiteral("hunter2"), {"secret"});
    Vemba secretPhoto = photo(QStringLiteral("sphoto"));
    // The secret tag outranks the kind. This photo gets the secret block in place of the image
    // well and loses Open file, but keeps Save to device.
    secretPhoto.tags = {QStringLiteral("secret")};
    Vemba note = textVemba(QStringLiteral("note"), QStringLiteral("with files"));
    // An attachment does not change the sections: the row for this note is the same as the one for
    // plain text.
    note.attachments = {Attachment{QStringLiteral("a1"), QStringLiteral("a.pdf"), std::nullopt, 10}};
    VembaRepo& r = make({textVemba(QStringLiteral("text"), QStringLiteral("plain words")), link, secret,
                         photo(QStringLiteral("photo")), fileItem(QStringLiteral("doc"), QStringLiteral("report.pdf")),
                         fileItem(QStringLiteral("pic"), QStringLiteral("scan.png")), secretPhoto, note});
    const bool desk = GetParam() == RepoKind::desk;
    struct Case {
        const char* uid;
        EditorMedia media;
        bool content;
        bool openLink;
        bool openFile;
        bool saveToDevice;
        bool attachmentsEditable;
    };
    const Case cases[] = {
        {"text", EditorMedia::none, true, false, false, false, desk},
        {"link", EditorMedia::none, true, true, false, false, desk},
        {"secret", EditorMedia::secret, false, false, false, false, desk},
        {"photo", EditorMedia::imageWell, false, false, true, true, false},
        {"doc", EditorMedia::fileCard, false, false, true, true, false},
        {"pic", EditorMedia::imageWell, false, false, true, true, false},
        {"sphoto", EditorMedia::secret, false, false, false, true, false},
        {"note", EditorMedia::none, true, false, false, false, desk},
    };
    for (const Case& c : cases) {
        // Names the uid in a failure, since all rows share the same assertions.
        SCOPED_TRACE(c.uid);
        const EditorModel m(*stored(QString::fromLatin1(c.uid)), r);
        EXPECT_EQ(m.media(), c.media);
        EXPECT_EQ(m.bodyEditable(), c.content);
        EXPECT_EQ(m.offersOpenLink(), c.openLink);
        EXPECT_EQ(m.offersOpenFile(), c.openFile);
        EXPECT_EQ(m.offersSaveToDevice(), c.saveToDevice);
        EXPECT_EQ(m.attachmentsEditable(), c.attachmentsEditable);
    }
}

TEST_P(EditorModelTest, ASecretNeverShowsItsTextBeforeReveal)
{
    Vemba untitled = textVemba(QStringLiteral("s1"), QStringLiteral("hunter2"), {"secret"});
    Vemba titled = textVemba(QStringLiteral("s2"), QStringLiteral("tok-123"), {"secret"});
    // The spaces around the title are deliberate: the header is expected to show it trimmed, as
    // "GitHub token".
    titled.title = QStringLiteral("  GitHub token ");
    VembaRepo& r = make({untitled, titled, textVemba(QStringLiteral("t"), QStringLiteral("first line\nmore"))});

    EditorModel a(*stored(QStringLiteral("s1")), r);
    EXPECT_EQ(a.headerTitle(), QStringLiteral("Secret"));
    EXPECT_EQ(a.title, QString()) << "an untitled secret starts with an empty Title field";
    EXPECT_FALSE(a.save().content) << "a secret's text is never passed back";
    EXPECT_EQ(EditorModel(*stored(QStringLiteral("s2")), r).headerTitle(), QStringLiteral("GitHub token"));

    // The counterpart to the secret: an ordinary text without a title puts its preview in the
    // Title field, line break included.
    EditorModel t(*stored(QStringLiteral("t")), r);
    EXPECT_EQ(t.title, QStringLiteral("first line\nmore")) << "an untitled text opens with its preview";
}

TEST_P(EditorModelTest, ThePreviewInTheTitleFieldIsSavedAsTheTitleOnlyOnceTheUserChangedIt)
{
    Vemba titled = textVemba(QStringLiteral("n"), QStringLiteral("body"));
    titled.title = QStringLiteral("Named");
    VembaRepo& r = make({textVemba(QStringLiteral("t"), QStringLiteral("old words")), titled});
    // In `typed`, nullopt means that the field was not touched; in `saved`, that the save carries
    // no title. An empty string is a different value in both: the user cleared the field, and that
    // must reach the save. So "t" untouched gives nullopt although its field shows "old words",
    // while "n" untouched gives back its real title "Named".
    const struct {
        const char* uid;
        std::optional<QString> typed;
        std::optional<QString> saved;
    } cases[] = {
        {"t", std::nullopt, std::nullopt}, {"t", QStringLiteral("old words!"), QStringLiteral("old words!")},
        {"t", QString(), QString()},       {"n", std::nullopt, QStringLiteral("Named")},
        {"n", QString(), QString()},
    };
    for (const auto& c : cases) {
        EditorModel m(*stored(QString::fromLatin1(c.uid)), r);
        // The body changes in every case, so a new body alone must not turn the old preview into a
        // title.
        m.body = QStringLiteral("new words");
        if (c.typed)
            m.title = *c.typed;
        const EditorSave s = m.save();
        EXPECT_EQ(s.title, c.saved) << c.uid << " " << c.typed.value_or(QStringLiteral("(untouched)")).toStdString();
        EXPECT_EQ(s.content, QStringLiteral("new words"));
    }
}

TEST_P(EditorModelTest, TagsNormaliseOnEnterAndTheSecretChipStays)
{
    VembaRepo& r = make({textVemba(QStringLiteral("s"), QStringLiteral("x"), {"secret", "url", "code"})});
    EditorModel m(*stored(QStringLiteral("s")), r);
    // The cases run in order on one model. Outer blanks go, inner runs of blanks or tabs become
    // one hyphen, and letters become lower case: "  My  Big Tag " gives "my-big-tag". The third
    // case is refused as a duplicate of the first, the fourth because nothing is left after
    // trimming. "URL" is accepted although the item already has "url" as a machine tag.
    const struct {
        const char* typed;
        bool added;
        const char* tag;
    } cases[] = {{"  My  Big Tag ", true, "my-big-tag"},
                 {"a b\tc", true, "a-b-c"},
                 {"my-big-tag", false, ""},
                 {"   ", false, ""},
                 {"URL", true, "url"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(m.enterTag(QString::fromUtf8(c.typed)), c.added);
        // A new tag goes to the end of the list. After a refusal last() would still be the tag of
        // an earlier case, so it is not compared.
        if (c.added)
            EXPECT_EQ(m.userTags().last(), QString::fromLatin1(c.tag));
    }
    // Asking to remove "secret" has no effect, while "url" goes from the machine tags only. The
    // user tag "url" added above stays.
    m.removeMachineTag(QStringLiteral("secret"));
    m.removeMachineTag(QStringLiteral("url"));
    EXPECT_EQ(m.machineTags(), QStringList({"secret", "code"}));
    EXPECT_EQ(m.userTags(), QStringList({"my-big-tag", "a-b-c", "url"})) << "a user tag may share a machine tag's name";
}

TEST_P(EditorModelTest, SuggestionsAreTheFirstTwentyFourOtherUserTags)
{
    QList<Vemba> items;
    for (int i = 0; i < 30; ++i) {
        Vemba v = textVemba(QStringLiteral("i%1").arg(i), QStringLiteral("item %1").arg(i));
        // Padded to two digits, so that alphabetical order and creation order agree: "tag02" comes
        // before "tag10" either way.
        v.userTags = {QStringLiteral("tag%1").arg(i, 2, 10, QLatin1Char('0'))};
        items << v;
    }
    // The item being edited has no tags of its own, so all 30 tags are candidates and the cut at
    // 24 shows.
    items << textVemba(QStringLiteral("me"), QStringLiteral("mine"));
    VembaRepo& r = make(items);
    EditorModel m(*stored(QStringLiteral("me")), r);
    QStringList s = m.suggestions();
    ASSERT_EQ(s.size(), 24);
    EXPECT_EQ(s.first(), QStringLiteral("tag00"));
    EXPECT_EQ(s.last(), QStringLiteral("tag23"));
    // Taking a suggestion makes it a user tag of this item and so no longer a candidate. What
    // remains is tag00 to tag24 without tag05, again 24 entries.
    m.takeSuggestion(QStringLiteral("tag05"));
    s = m.suggestions();
    EXPECT_FALSE(s.contains(QStringLiteral("tag05")));
    EXPECT_EQ(s.last(), QStringLiteral("tag24")) << "the next one takes the freed place";

    // The snippet switch twice leaves the list with "snippet" re-appended at the end.
    m.toggleSnippet();
    EXPECT_TRUE(m.isSnippet());
    m.toggleSnippet();
    EXPECT_FALSE(m.isSnippet());
    // Two switches leave the user tags as they were before: just tag05, put there by
    // takeSuggestion().
    EXPECT_EQ(m.userTags(), QStringList({"tag05"}));
}

TEST_P(EditorModelTest, TheMetaLineNamesWhatTheStoredFileIs)
{
    // fileItem() sets a PDF mime, which has to be cleared to reach the naming by file extension.
    // The small size keeps the second half of each expected line at "18 B".
    const auto withMime = [](Vemba v, std::optional<QString> mime) {
        v.mime = std::move(mime);
        v.byteSize = 18;
        return v;
    };
    // A stored mime is shown as it is. Without one the file extension decides, and an unknown
    // extension or none at all gives "File". The device that fileItem() sets is not part of the
    // line.
    const struct {
        Vemba item;
        const char* meta;
    } cases[] = {
        {withMime(fileItem("txt", "notes.txt"), std::nullopt), "Plain Text \u00b7 18 B"},
        {withMime(fileItem("md", "README.md"), std::nullopt), "Markdown \u00b7 18 B"},
        {withMime(fileItem("odd", "data.zzqq"), std::nullopt), "File \u00b7 18 B"},
        {withMime(fileItem("bare", "Makefile"), std::nullopt), "File \u00b7 18 B"},
        {withMime(fileItem("pdf", "report.pdf"), QStringLiteral("application/pdf")), "application/pdf \u00b7 18 B"},
        {withMime(photo("png"), std::nullopt), "PNG \u00b7 18 B"},
        {withMime(photo("jpg"), QStringLiteral("image/jpeg")), "image/jpeg \u00b7 18 B"},
    };
    // All items go into one repository and are read back by uid, so every uid in the table must be
    // different.
    QList<Vemba> items;
    for (const auto& c : cases)
        items << c.item;
    VembaRepo& r = make(items);
    for (const auto& c : cases) {
        const EditorModel m(*stored(c.item.uid), r);
        EXPECT_EQ(m.metaLine(), QString::fromUtf8(c.meta)) << c.item.uid.toStdString();
    }
}

TEST_P(EditorModelTest, MetaLineAndExtractedText)
{
    Vemba text = textVemba(QStringLiteral("t"), QStringLiteral("twelve chars"));
    text.device = QStringLiteral("mac");
    Vemba shot = photo(QStringLiteral("p"));
    shot.title = QStringLiteral("Receipt");
    VembaRepo& r = make({text, shot});

    EditorModel t(*stored(QStringLiteral("t")), r);
    // The item's text is handed to the model separately. "twelve chars" has 12 characters counting
    // the space, hence "12 chars"; for a text the device follows.
    t.setItemText(r.textOf(t.item()));
    EXPECT_EQ(t.metaLine(), QStringLiteral("12 chars \u00b7 mac"));
    EXPECT_FALSE(t.showsExtracted()) << "text items never show an extracted block";

    EditorModel p(*stored(QStringLiteral("p")), r);
    EXPECT_EQ(p.metaLine(), QStringLiteral("PNG \u00b7 2 KB"));
    // Three texts that add nothing to what the editor already shows: the filename, the title with
    // blanks around it, and blanks alone.
    for (const char* same : {"shot.png", " Receipt ", "   "}) {
        p.setItemText(QString::fromLatin1(same));
        EXPECT_FALSE(p.showsExtracted()) << same;
    }
    // Only the ends are trimmed; the line break inside stays.
    p.setItemText(QStringLiteral("  TOTAL 12.50\nThank you "));
    EXPECT_EQ(p.extractedText(), QStringLiteral("TOTAL 12.50\nThank you"));
    p.setAnalysisText(QStringLiteral("recognised text"));
    EXPECT_EQ(p.extractedText(), QStringLiteral("recognised text")) << "the analysis result comes first";
}

TEST_P(EditorModelTest, TheContentLimitDecidesEditingAndSaving)
{
    // The limit itself is still allowed. One character more makes a stored text read-only.
    const QString atLimit(kEditableTextLimit, QLatin1Char('a'));
    const QString over(kEditableTextLimit + 1, QLatin1Char('b'));
    VembaRepo& r = make({textVemba(QStringLiteral("at"), atLimit), textVemba(QStringLiteral("over"), over)});

    EditorModel a(*stored(QStringLiteral("at")), r);
    EXPECT_FALSE(a.bodyReadOnly());
    EXPECT_TRUE(a.canSave());
    a.body += QStringLiteral("x");
    EXPECT_TRUE(a.bodyOverLimit());
    EXPECT_FALSE(a.canSave()) << "an edit past the limit is refused whole";
    EXPECT_TRUE(a.footerWarning().has_value());
    a.body.chop(1);
    EXPECT_TRUE(a.canSave());

    // Being over the limit blocks a save only when an edit caused it. A text stored too long can't
    // be edited here, yet the item can still be saved.
    EditorModel o(*stored(QStringLiteral("over")), r);
    EXPECT_TRUE(o.bodyReadOnly());
    EXPECT_TRUE(o.canSave());
    EXPECT_EQ(o.save().content, over) << "the read-only text goes back unchanged";
}

TEST_P(EditorModelTest, AttachmentsKeepWithinTheBudgetAndTheNoteNeverEmpties)
{
    VembaRepo& r = make({});
    // The note has no text and a single attachment of 300 bytes, so marking that one as removed is
    // enough to leave it empty.
    ASSERT_TRUE(r.createNote(QString(), {FileToAttach{QStringLiteral("a.txt"), std::nullopt, QByteArray(300, 'a')}},
                             false, std::nullopt, {}));
    const Vemba note = storedAll().first();
    EditorModel m(note, r);
    // With the in-memory repository the test ends here, as everything below needs attachment
    // edits.
    if (!m.attachmentsEditable()) {
        EXPECT_FALSE(m.wouldBeEmpty()) << "without attachment edits nothing counts as would-be-empty";
        return;
    }
    ASSERT_EQ(note.attachments.size(), 1);
    const QString id = note.attachments.first().id;
    EXPECT_FALSE(m.wouldBeEmpty());
    m.toggleRemoved(id);
    EXPECT_TRUE(m.isRemoved(id));
    EXPECT_EQ(m.keptBytes(), 0);
    EXPECT_TRUE(m.wouldBeEmpty());
    EXPECT_FALSE(m.canSave());
    EXPECT_EQ(m.footerWarning(), QStringLiteral("Keep some text or an attachment, or delete this vemba instead."));

    // Picks against the budget: a later, smaller file still fits after a skipped one.
    const qint64 limit = m.limit();
    // A tenth of the limit, so the picks weigh 4, 4, 3 and 1 tenths. The first two make 8, the
    // third would make 11 and is skipped, and the fourth brings the total to 9. The stored
    // attachment is marked as removed at this point and takes no room.
    const qint64 mb = limit / 10;
    m.addPicked({PickedFile{QStringLiteral("one"), QByteArray(4 * mb, 'x')},
                 PickedFile{QStringLiteral("two"), QByteArray(4 * mb, 'x')},
                 PickedFile{QStringLiteral("three"), QByteArray(3 * mb, 'x')},
                 PickedFile{QStringLiteral("four"), QByteArray(mb, 'x')}});
    ASSERT_EQ(m.added().size(), 3);
    EXPECT_EQ(m.added()[2].name, QStringLiteral("four"));
    EXPECT_EQ(m.attachMessage(), QStringLiteral("1 file skipped, over the %1 limit").arg(humanBytes(limit)));
    // The note's own attachment is still marked as removed; the added files alone keep it from
    // being empty.
    EXPECT_FALSE(m.wouldBeEmpty());
    m.toggleRemoved(id);
    EXPECT_EQ(m.attachMessage(), QStringLiteral("1 file skipped, over the %1 limit").arg(humanBytes(limit)))
        << "restoring an existing attachment keeps the message";
    // Drops "one" by its position, which leaves "two" and "four" for the save. The stored
    // attachment was restored above, so no id is listed for removal.
    m.removeAdded(0);
    EXPECT_FALSE(m.attachMessage()) << "removing an added file clears it";
    const EditorSave s = m.save();
    EXPECT_EQ(s.added.size(), 2);
    EXPECT_TRUE(s.removedIds.isEmpty());
    m.pickFailed(QStringLiteral("portal gone"));
    EXPECT_EQ(m.attachMessage(), QStringLiteral("Could not open the file picker: portal gone"));
}

// These are free functions that need no repository, hence a plain TEST that runs once.
TEST(EditorSaveRoad, TheSecretMarkCannotBeLostAndRefusalsHaveTheirTexts)
{
    Vemba secret = textVemba(QStringLiteral("s"), QStringLiteral("x"), {"secret"});
    // A secret item whose edited tags lack "secret" gets it back at the end. If it is there
    // already, the list keeps its order and gets no second one; an item that is not secret gains
    // nothing.
    EXPECT_EQ(keepSecretMark(secret, {"url"}), QStringList({"url", "secret"}));
    EXPECT_EQ(keepSecretMark(secret, {"secret", "url"}), QStringList({"secret", "url"}));
    EXPECT_EQ(keepSecretMark(textVemba(QStringLiteral("t"), QStringLiteral("x")), {"url"}), QStringList({"url"}));
    // Success has no message at all, as opposed to an empty one.
    EXPECT_FALSE(attachmentEditMessage(AttachmentEditResult::ok));
    EXPECT_EQ(attachmentEditMessage(AttachmentEditResult::tooLarge),
              QStringLiteral("Attachments kept as they were: over the size limit."));
    EXPECT_EQ(attachmentEditMessage(AttachmentEditResult::bundleUnavailable),
              QStringLiteral("Attachments kept as they were: connect to the internet and try again."));
    EXPECT_EQ(attachmentEditMessage(AttachmentEditResult::unsupported),
              QStringLiteral("Attachments kept as they were."));
}

// The desk run is the one that gets past the early return in the attachment test; the memory run
// covers the editor without attachment edits.
INSTANTIATE_TEST_SUITE_P(Repos, EditorModelTest, ::testing::Values(RepoKind::memory, RepoKind::desk), repoName);
