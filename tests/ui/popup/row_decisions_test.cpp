/*
 * Checks the decisions behind a popup row: glyph, tile, title, meta line, buttons, click handling
 * and the time until an age label changes. Most functions under test take a record or a few flags
 * and return plain values, so results are compared directly, often in tables whose cases show
 * which rule beats which. Secret records come back in several groups, because a secret must win
 * over pictures, links and content. RowTapTracker keeps state between calls, so each click
 * sequence starts with a fresh object and uses rising times.
 */
#include "ui/popup/logic/row_decisions.h"

#include "model/display.h"

#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::popup;

namespace {

Vemba text(const QString& content)
{
    Vemba v;
    v.uid = QStringLiteral("u");
    v.kind = Kind::string;
    v.content = content;
    return v;
}

// Takes the record by value, so the caller's stays as it was, and replaces its machine tags;
// userTags is a separate field that tests fill by hand.
Vemba tagged(Vemba v, const QStringList& tags)
{
    v.tags = tags;
    return v;
}

Vemba ofKind(Kind kind, const char* filename = nullptr)
{
    Vemba v;
    v.kind = kind;
    if (filename)
        v.filename = QString::fromLatin1(filename);
    return v;
}

// ---- Glyphs ----------------------------------------------------------------------

TEST(Glyphs, FileIconsFallBackToTheGenericFile)
{
    // No name, no dot, nothing after the dot and an unknown extension end at the same icon.
    // Extensions match in either case, but category names do not: PDF has a glyph and pdf has
    // none.
    EXPECT_EQ(fileIconFor(std::nullopt), glyph::genericFile);
    EXPECT_EQ(fileIconFor(QStringLiteral("README")), glyph::genericFile);
    EXPECT_EQ(fileIconFor(QStringLiteral("notes.")), glyph::genericFile);
    EXPECT_EQ(fileIconFor(QStringLiteral("x.nosuchextension")), glyph::genericFile);
    EXPECT_EQ(fileIconFor(QStringLiteral("Report.PDF")), fileIconFor(QStringLiteral("report.pdf")));
    EXPECT_EQ(categoryIcon("PDF"), Glyph(0xE0CC));
    EXPECT_EQ(categoryIcon("Document"), Glyph(0xE0CC));
    EXPECT_EQ(categoryIcon("Mobile App"), Glyph(0xE163));
    EXPECT_FALSE(categoryIcon("pdf"));
}

// An exact category name is tried first, then the tag in lower case. Photo is found as a category
// with 0xE064, whereas photo is no category and gets the tag's 0xE0F6; image is neither, so it has
// no glyph.
TEST(Glyphs, TagIconsLookUpCategoriesByCaseAndTagsLowerCased)
{
    EXPECT_EQ(tagIconFor("URL"), Glyph(0xE102));
    EXPECT_FALSE(tagIconFor("image"));
    EXPECT_EQ(tagIconFor("Image"), Glyph(0xE0F6));
    EXPECT_EQ(tagIconFor("Photo"), Glyph(0xE064));
    EXPECT_EQ(tagIconFor("photo"), Glyph(0xE0F6));
    EXPECT_EQ(tagIconFor("Email"), Glyph(0xE10F));
    EXPECT_EQ(tagIconFor("email"), Glyph(0xE04E));
    EXPECT_EQ(tagIconFor("crypto"), Glyph(0xE05B));
}

TEST(Glyphs, ThePrimaryTagIsTheMostTellingOne)
{
    // A ranked tag wins wherever it stands, as url does after note and diagram after PDF. Without
    // one, the first tag that has a glyph decides, which is why swapping Image and crypto changes
    // the result.
    EXPECT_EQ(primaryTagIcon({"note", "url"}), Glyph(0xE102));
    EXPECT_EQ(primaryTagIcon({"Image", "crypto"}), Glyph(0xE0F6));
    EXPECT_EQ(primaryTagIcon({"crypto", "Image"}), Glyph(0xE05B));
    EXPECT_EQ(primaryTagIcon({"chrome", "todo"}), Glyph(0xE1D0));
    EXPECT_EQ(primaryTagIcon({"PDF", "diagram"}), Glyph(0xE425)) << "a listed tag beats any unlisted one";
    EXPECT_EQ(primaryTagIcon({"screenshot", "secret"}), Glyph(0xE10B));
    EXPECT_FALSE(primaryTagIcon({}));
    EXPECT_FALSE(primaryTagIcon({"chrome", "work"}));
}

TEST(Glyphs, TheShortTextWaveSpansTwoPeriodsRisingFirst)
{
    // At size 18 the margin is 2.34 on both sides and the stroke a tenth of the size. The 41
    // points make 40 steps, 20 for each period, so point 5 is the first crest at 7.2 and point 20
    // is back on the middle line at 9.
    const WaveStroke w = shortTextWave(18);
    EXPECT_DOUBLE_EQ(w.width, 1.8);
    ASSERT_EQ(w.points.size(), 41);
    EXPECT_NEAR(w.points.first().x(), 2.34, 1e-9);
    EXPECT_NEAR(w.points.last().x(), 15.66, 1e-9);
    qreal top = 18, bottom = 0;
    for (const QPointF& p : w.points) {
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    EXPECT_NEAR(top, 9 - 1.8, 1e-9);
    EXPECT_NEAR(bottom, 9 + 1.8, 1e-9);
    EXPECT_LT(w.points[5].y(), 9) << "screen y grows downward, so rising means smaller y";
    EXPECT_NEAR(w.points[20].y(), 9, 1e-9);
}

// ---- Leading pictures ------------------------------------------------------------

TEST(Tiles, FirstMatchWins)
{
    Vemba withAttachment = text("see attached");
    withAttachment.attachments = {Attachment{"1", "scan.bin", std::nullopt, 10}};
    Vemba twoAttachments = withAttachment;
    twoAttachments.attachments.append(Attachment{"2", "b.bin", std::nullopt, 10});
    const Vemba photo = ofKind(Kind::photo);
    const Vemba secretPhoto = tagged(ofKind(Kind::photo), {"secret"});

    struct Case {
        const char* name;
        Vemba item;
        bool selected;
        bool imagePath;
        Tile want;
    };
    const RowIcon wave{0, true, 18, IconTone::textSecondary};
    // Secret beats an image path, which beats the text rules, and a selected secret keeps its own
    // look. Text changes from the wave to a glyph at 250 characters. Selection turns the wave to
    // accentText, but the glyph of the other kind stays at hint. One attachment lends its own file
    // icon; two give the general one.
    const Case cases[] = {
        {"short text", text("hi"), false, false, {TileLook::plain, wave}},
        {"249 characters", text(QString(249, 'x')), false, false, {TileLook::plain, wave}},
        {"250 characters",
         text(QString(250, 'x')),
         false,
         false,
         {TileLook::plain, {glyph::longText, false, 18, IconTone::textSecondary}}},
        {"selected text", text("hi"), true, false, {TileLook::selected, {0, true, 18, IconTone::accentText}}},
        {"a tag glyph",
         tagged(text("x"), {"url"}),
         false,
         false,
         {TileLook::plain, {0xE102, false, 18, IconTone::textSecondary}}},
        {"photo without a path", photo, false, false, {TileLook::photo, {}}},
        {"text with an image path", text("x"), true, true, {TileLook::photo, {}}},
        {"secret text",
         tagged(text("pw"), {"secret", "url"}),
         true,
         false,
         {TileLook::secret, {glyph::lock, false, 19, IconTone::vault}}},
        {"secret photo hides its picture",
         secretPhoto,
         false,
         true,
         {TileLook::secret, {glyph::lock, false, 19, IconTone::vault}}},
        {"other kind ignores selection colour",
         ofKind(Kind::other),
         true,
         false,
         {TileLook::selected, {glyph::otherKind, false, 19, IconTone::hint}}},
        {"file",
         ofKind(Kind::file, "a.nosuchext"),
         false,
         false,
         {TileLook::plain, {glyph::genericFile, false, 19, IconTone::textSecondary}}},
        {"one attachment",
         withAttachment,
         false,
         false,
         {TileLook::plain, {fileIconFor(QStringLiteral("scan.bin")), false, 19, IconTone::textSecondary}}},
        {"two attachments",
         twoAttachments,
         false,
         false,
         {TileLook::plain, {glyph::attachment, false, 19, IconTone::textSecondary}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tileFor(c.item, c.selected, c.imagePath), c.want) << c.name;
}

TEST(Tiles, TheMiniLeadingView)
{
    Vemba twoAttachments = text("x");
    twoAttachments.attachments = {Attachment{"1", "a", std::nullopt, 1}, Attachment{"2", "b", std::nullopt, 1}};
    struct Case {
        const char* name;
        Vemba item;
        bool imagePath;
        MiniLeading want;
    };
    // As in the large tile, a secret hides its picture. Glyphs in a chit have size 12 and bare
    // ones 15. The other kind has a glyph of its own in the large tile but falls back to the wave
    // here.
    const Case cases[] = {
        {"photo", ofKind(Kind::photo), false, {MiniLeadingLook::photo, {}}},
        {"secret",
         tagged(text("pw"), {"secret"}),
         false,
         {MiniLeadingLook::vaultChit, {glyph::lock, false, 12, IconTone::vault}}},
        {"secret with an image path",
         tagged(text("pw"), {"secret"}),
         true,
         {MiniLeadingLook::vaultChit, {glyph::lock, false, 12, IconTone::vault}}},
        {"file",
         ofKind(Kind::file, "x"),
         false,
         {MiniLeadingLook::cardChit, {glyph::genericFile, false, 12, IconTone::textSecondary}}},
        {"two attachments",
         twoAttachments,
         false,
         {MiniLeadingLook::cardChit, {glyph::attachment, false, 12, IconTone::textSecondary}}},
        {"tag",
         tagged(text("x"), {"todo"}),
         false,
         {MiniLeadingLook::bare, {0xE1D0, false, 15, IconTone::textSecondary}}},
        {"other kind has no glyph of its own",
         ofKind(Kind::other),
         false,
         {MiniLeadingLook::bare, {0, true, 15, IconTone::textSecondary}}},
        {"long text",
         text(QString(300, 'x')),
         false,
         {MiniLeadingLook::bare, {glyph::longText, false, 15, IconTone::textSecondary}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(miniLeadingFor(c.item, c.imagePath), c.want) << c.name;
}

TEST(Tiles, ThumbnailsDecodeAtThreeTimesTheirSize)
{
    // The decode width is three times the shown one, so 44 gives 132. The placeholder changes from
    // glyph to bars somewhere above 20 and no later than 30.
    EXPECT_EQ(thumbDecodeWidth(44), 132);
    EXPECT_EQ(thumbDecodeWidth(20), 60);
    EXPECT_EQ(thumbPlaceholderFor(44), ThumbPlaceholder::bars);
    EXPECT_EQ(thumbPlaceholderFor(30), ThumbPlaceholder::bars);
    EXPECT_EQ(thumbPlaceholderFor(20), ThumbPlaceholder::glyph);
}

// ---- Titles ----------------------------------------------------------------------

TEST(Titles, ASecretShowsItsTitleOrSecretNeverItsContent)
{
    // Content and preview both hold the hidden text, so falling back to either one for a missing
    // title would fail the checks below.
    Vemba secret = tagged(text("sk-live-123456"), {"secret"});
    secret.preview = QStringLiteral("sk-live-1234");
    // A title that is unset, empty or only blanks counts as missing. The full row then shows the
    // word Secret with the hint to reveal it, the mini row the word alone.
    for (const OptString& title : {OptString{}, OptString{""}, OptString{"  \t"}}) {
        secret.title = title;
        const RowTitle t = rowTitleFor(secret);
        EXPECT_TRUE(t.masked);
        EXPECT_EQ(t.text, QStringLiteral("Secret \u00b7 Reveal to view"));
        EXPECT_EQ(safeDisplayTitle(secret), QStringLiteral("Secret"));
        EXPECT_EQ(miniRowFor(secret, false, false, false, false, false).title, QStringLiteral("Secret"));
    }
    secret.title = QStringLiteral("Stripe key");
    EXPECT_EQ(rowTitleFor(secret).text, QStringLiteral("Stripe key \u00b7 Reveal to view"));
    EXPECT_EQ(miniRowFor(secret, true, false, false, true, false).title, QStringLiteral("Stripe key"));
}

TEST(Titles, MachineTextWithoutATitleIsSetInMono)
{
    // Mono needs machine text, here a url tag or a file name, and no real title. A title of blanks
    // does not count, so the font goes back to mono.
    Vemba link = tagged(text("https://example.com"), {"url"});
    EXPECT_EQ(rowTitleFor(link).font, TitleFont::mono);
    EXPECT_EQ(rowTitleFor(link).text, link.displayTitle());
    link.title = QStringLiteral("Example");
    EXPECT_EQ(rowTitleFor(link), (RowTitle{false, "Example", TitleFont::sans}));
    link.title = QStringLiteral("   ");
    EXPECT_EQ(rowTitleFor(link).font, TitleFont::mono);
    EXPECT_EQ(rowTitleFor(ofKind(Kind::file, "a.txt")).font, TitleFont::mono);
    EXPECT_EQ(rowTitleFor(text("hello there")).font, TitleFont::sans);
}

// ---- Meta line -------------------------------------------------------------------

TEST(MetaLine, StatusCasesInOrder)
{
    struct Case {
        std::optional<double> upload;
        RowSync sync;
        bool analyzing;
        MetaStatus want;
    };
    // An upload outranks a blocked sync, and syncing or blocked outranks analysis; a synced idle
    // row gets the empty status. 0.424 reads 42% while the fraction keeps its full value. At 0.0
    // there is neither percentage nor fraction, just the ellipsis.
    const Case cases[] = {
        {0.424, RowSync::blocked, true, {MetaStatusKind::uploading, "Uploading 42%", 0.424, true}},
        {0.0, RowSync::synced, false, {MetaStatusKind::uploading, "Uploading\u2026", std::nullopt, true}},
        {std::nullopt, RowSync::syncing, true, {MetaStatusKind::syncing, "Syncing\u2026", std::nullopt, true}},
        {std::nullopt, RowSync::blocked, true, {MetaStatusKind::blocked, "Not synced", std::nullopt, true}},
        {std::nullopt, RowSync::synced, true, {MetaStatusKind::analyzing, "Analyzing\u2026", std::nullopt, false}},
        {std::nullopt, RowSync::synced, false, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(metaStatusFor(c.upload, c.sync, c.analyzing), c.want) << c.want.text.toStdString();
}

TEST(MetaLine, DeviceLabelsOfDuplicates)
{
    // A different name is joined on once, even when it repeats, and no count is shown then. Copies
    // without a different name are counted instead, so Studio and two unnamed ones make 3.
    EXPECT_EQ(deviceLabel(QStringLiteral("Studio"), {"", ""}), QStringLiteral("Studio \u00d73"));
    EXPECT_EQ(deviceLabel(QStringLiteral("Studio"), {"Laptop"}), QStringLiteral("Studio + Laptop"));
    EXPECT_EQ(deviceLabel(QStringLiteral("Studio"), {"Laptop", "Studio", "Laptop"}), QStringLiteral("Studio + Laptop"));
    EXPECT_EQ(deviceLabel(QStringLiteral("Studio"), {"Studio"}), QStringLiteral("Studio \u00d72"));
    EXPECT_EQ(deviceLabel(std::nullopt, {"Laptop"}), QString()) << "without its own label only the age shows";
    EXPECT_EQ(deviceLabel(std::nullopt, {""}), QString());
    EXPECT_EQ(deviceLabel(QStringLiteral("Studio"), {}), QStringLiteral("Studio"));
    EXPECT_EQ(metaText(QString(), QStringLiteral("3m")), QStringLiteral("3m"));
    EXPECT_EQ(metaText(QStringLiteral("Studio \u00d73"), QStringLiteral("3m")),
              QStringLiteral("Studio \u00d73 \u00b7 3m"));
}

// Every character is 5 px wide in every style: easy widths to reason about.
qreal fiveEach(const QString& t, MetaFont)
{
    return 5.0 * t.size();
}

TEST(MetaLine, TagsFitTheWidthLeftByTheMetaText)
{
    Vemba item = tagged(text("x"), {"json", "code", "sql"});
    item.userTags = {"work"};
    // Meta text "2h" keeps 10 px. Kept: work (chip), json, code, sql.
    // work chip = 6 + 29 (glyph? no: 16) + 20; "#json" = 6 + 25; "+3"/"+2" = 6 + 10.
    const qreal chip = 6 + 16 + 20;
    const qreal hashJson = 6 + 25;
    const qreal plus = 6 + 10;
    struct Case {
        qreal width;
        int shown;
        int more;
    };
    // In pixels these widths are 99, 98, 68, 67 and 0. At 99 the text (10), the chip (42), #json
    // (31) and the counter (16) just fit; one pixel less drops #json and the counter goes from 2
    // to 3. Below 68 the chip goes too. The counter needs its room as long as a tag stays hidden.
    const Case cases[] = {
        {10 + chip + hashJson + plus, 2, 2},
        {10 + chip + hashJson + plus - 1, 1, 3},
        {10 + chip + plus, 1, 3},
        {10 + chip + plus - 1, 0, 4},
        {0, 0, 4},
    };
    for (const Case& c : cases) {
        const MetaLine line = metaLineFor(item, QStringLiteral("2h"), {}, {}, c.width, fiveEach);
        EXPECT_EQ(line.tags.size(), c.shown) << c.width;
        EXPECT_EQ(line.moreCount, c.more) << c.width;
    }
    // Even 1000 px bring only two of the four tags, so width is not the only limit.
    const MetaLine wide = metaLineFor(item, QStringLiteral("2h"), {}, {}, 1000, fiveEach);
    EXPECT_EQ(wide.tags, (QList<MetaTag>{{"work", true}, {"json", false}}));
    EXPECT_EQ(wide.text, QStringLiteral("2h"));
}

TEST(MetaLine, ReservationsForLongMetaTextAndAttachments)
{
    Vemba item = tagged(text("x"), {"url"});
    // With this name the meta text has 28 characters, 140 px at five each, yet the tag fits into
    // 76 px: 50 reserved and 26 for #url. No counter is reckoned in, since no tag would stay
    // hidden.
    item.device = QStringLiteral("A very long device name");
    // The meta text reserves at most the width of ten digits (50 px); "#url" needs 6 + 20.
    EXPECT_EQ(metaLineFor(item, "1d", {}, {}, 50 + 26, fiveEach).tags.size(), 1);
    EXPECT_EQ(metaLineFor(item, "1d", {}, {}, 50 + 25, fiveEach).tags.size(), 0);

    item.attachments = {Attachment{"1", "a", std::nullopt, 1}, Attachment{"2", "b", std::nullopt, 1}};
    // The attachment mark takes a further 24.5 px, so 100.5 is enough for the tag and 99.5 is not;
    // the tag left out is then counted.
    const qreal attachments = 5 + 19.5;
    const MetaLine line = metaLineFor(item, "1d", {}, {}, 50 + attachments + 26, fiveEach);
    EXPECT_EQ(line.attachments, 2);
    EXPECT_EQ(line.tags.size(), 1);
    EXPECT_EQ(metaLineFor(item, "1d", {}, {}, 50 + attachments + 25, fiveEach).moreCount, 1);
}

TEST(MetaLine, ProvisionalTagsWaitUnlessTheUserGaveThem)
{
    // Both invoice and receipt are provisional. The first is left out and not even counted as
    // more, while Receipt shows because the user gave it. The comparison ignores case, so the
    // machine's receipt does not appear a second time.
    Vemba item = tagged(text("x"), {"invoice", "receipt", "pdf"});
    item.userTags = {"Receipt"};
    const MetaLine line = metaLineFor(item, "now", {}, {"receipt", "invoice"}, 1000, fiveEach);
    EXPECT_EQ(line.tags, (QList<MetaTag>{{"Receipt", true}, {"pdf", false}}));
    EXPECT_EQ(line.moreCount, 0);
}

TEST(MetaLine, UserTagChipsWidenForTheirGlyph)
{
    // A glyph adds 13 px to the 16 of a plain chip: url has one and measures 44, errands has none
    // and measures 51. The gap of 6 that the width test adds before a chip is not included.
    EXPECT_EQ(metaChipWidth("url", fiveEach), 29 + 15);
    EXPECT_EQ(metaChipWidth("errands", fiveEach), 16 + 35);
}

// ---- Buttons, badges and taps -----------------------------------------------------

TEST(RowButtons, BadgesAndFileButtons)
{
    Vemba secret = tagged(text("https://example.com/?token=abc"), {"secret", "url"});
    // The badge goes by rank: upload over secret, secret over blocked. A secret gets no open
    // button even with a url tag and a link in its content.
    const RowButtons s = rowButtonsFor(secret, std::nullopt, RowSync::blocked);
    EXPECT_EQ(s.badge, StatusBadge::secret);
    EXPECT_FALSE(s.openLink);
    EXPECT_EQ(s.fileButton, FileButton::none);
    EXPECT_EQ(rowButtonsFor(secret, 0.0, RowSync::synced).badge, StatusBadge::uploadRing);
    EXPECT_EQ(rowButtonsFor(secret, 0.5, RowSync::synced).badgeFraction, 0.5);

    Vemba kept = text("note");
    kept.promoted = true;
    EXPECT_EQ(rowButtonsFor(kept, std::nullopt, RowSync::synced).badge, StatusBadge::vaultMark);
    EXPECT_TRUE(rowButtonsFor(kept, std::nullopt, RowSync::synced).promoteFilled);
    // The vault mark needs a synced row; while the row is syncing or blocked, that state takes its
    // place.
    EXPECT_EQ(rowButtonsFor(kept, std::nullopt, RowSync::syncing).badge, StatusBadge::syncRing);
    EXPECT_EQ(rowButtonsFor(kept, std::nullopt, RowSync::blocked).badge, StatusBadge::blocked);
    EXPECT_EQ(rowButtonsFor(text("x"), std::nullopt, RowSync::synced).badge, StatusBadge::none);

    Vemba photo = ofKind(Kind::photo);
    photo.blobKey = QStringLiteral("b1");
    const RowButtons p = rowButtonsFor(photo, std::nullopt, RowSync::synced);
    EXPECT_EQ(p.fileButton, FileButton::view);
    EXPECT_TRUE(p.download);

    Vemba archive = ofKind(Kind::file, "backup.zip");
    archive.blobKey = QStringLiteral("b2");
    EXPECT_EQ(rowButtonsFor(archive, std::nullopt, RowSync::synced).fileButton, FileButton::openFile);
    // A link in the content takes over from the stored file, so the same archive trades its file
    // button for openLink.
    archive.content = QStringLiteral("from https://example.com/backup.zip");
    const RowButtons linked = rowButtonsFor(archive, std::nullopt, RowSync::synced);
    EXPECT_TRUE(linked.openLink);
    EXPECT_EQ(linked.fileButton, FileButton::none);

    Vemba note = text("with files");
    // A blob key alone does not bring the download button: this text record has one, together with
    // an attachment, and offers none.
    note.blobKey = QStringLiteral("bundle");
    note.attachments = {Attachment{"1", "a.txt", std::nullopt, 3}};
    EXPECT_FALSE(rowButtonsFor(note, std::nullopt, RowSync::synced).download);
}

TEST(RowButtons, CardLooksAndTheCheckBadge)
{
    EXPECT_EQ(cardLookFor(true, true, true), CardLook::selected);
    EXPECT_EQ(cardLookFor(false, true, true), CardLook::multiSelected);
    EXPECT_EQ(cardLookFor(false, false, true), CardLook::hovered);
    EXPECT_EQ(cardLookFor(false, false, false), CardLook::plain);
    // The first argument picks one of two places; the second says whether there is a badge at all,
    // and without one the result is empty.
    EXPECT_EQ(checkBadgeAt(true, true), QPointF(13, 7));
    EXPECT_EQ(checkBadgeAt(false, true), QPointF(3, 5));
    EXPECT_FALSE(checkBadgeAt(true, false));
}

// The limit itself is outside the window: 499 ms after the first click is an edit, 500 ms is a
// tap. An edit uses up the pair, so the click at 1600 is a tap although it comes 101 ms after the
// last. Clicks with a modifier neither finish nor start a pair, and a right click forgets the
// click before it.
TEST(RowTaps, ASecondPlainClickWithin500msEdits)
{
    using R = RowTapTracker::Result;
    RowTapTracker quick;
    EXPECT_EQ(quick.primary(1000, false), R::tap);
    EXPECT_EQ(quick.primary(1499, false), R::edit);
    EXPECT_EQ(quick.primary(1600, false), R::tap) << "a third quick click starts a new pair";

    RowTapTracker slow;
    EXPECT_EQ(slow.primary(1000, false), R::tap);
    EXPECT_EQ(slow.primary(1500, false), R::tap);

    RowTapTracker withModifier;
    EXPECT_EQ(withModifier.primary(1000, true), R::tap);
    EXPECT_EQ(withModifier.primary(1100, true), R::tap);
    EXPECT_EQ(withModifier.primary(1200, false), R::tap);

    RowTapTracker rightClick;
    rightClick.primary(1000, false);
    rightClick.secondary();
    EXPECT_EQ(rightClick.primary(1100, false), R::tap);
}

TEST(MiniRows, MarkersAndTheEditSlot)
{
    Vemba item = text("snippet text");
    item.promoted = true;
    item.userTags = {"snippet"};
    // The fourth flag allows an edit slot at all. The first or the second then shows it, and with
    // neither set it is only reserved. The last flag sets the pending dot.
    const MiniRow row = miniRowFor(item, false, false, false, true, true);
    EXPECT_TRUE(row.pendingDot);
    EXPECT_TRUE(row.snippetPill);
    EXPECT_TRUE(row.vaultMark);
    EXPECT_EQ(row.editSlot, EditSlot::reserved);
    EXPECT_EQ(miniRowFor(item, true, false, false, true, false).editSlot, EditSlot::shown);
    EXPECT_EQ(miniRowFor(item, false, true, false, true, false).editSlot, EditSlot::shown);
    EXPECT_EQ(miniRowFor(item, true, true, false, false, false).editSlot, EditSlot::absent);

    // The pill needs snippet among the user's tags; a machine tag of that name is not enough.
    Vemba machine = tagged(text("x"), {"snippet"});
    EXPECT_FALSE(miniRowFor(machine, false, false, false, false, false).snippetPill);

    EXPECT_FALSE(miniPending(RowSync::synced, std::nullopt));
    EXPECT_TRUE(miniPending(RowSync::synced, 0.3));
    EXPECT_TRUE(miniPending(RowSync::blocked, std::nullopt));
}

} // namespace

// secondsUntilAgeChanges() must agree with the steps of relativeAge(): 8 s, then seconds, minutes,
// hours and days, until a date takes over at three days. An age of 100 s reads 1m until 120, so
// the wait is 20. An age of 86,405 s waits for 172,800, which is 86,395 away, and -30 has 38 to go
// until 8.
TEST(AgeLabels, TheNextChangeIsWhereTheLabelReadsDifferently)
{
    const qint64 then = 1'000'000;
    const struct {
        qint64 age;
        std::optional<qint64> wait;
    } cases[] = {
        {0, 8},           // "just now" until 8 s
        {7, 1},           //
        {8, 1},           // "8s", "9s" …
        {59, 1},          // "59s" then "1m"
        {60, 60},         // "1m" then "2m"
        {100, 20},        //
        {3599, 1},        // "59m" then "1h"
        {3600, 3600},     //
        {86399, 1},       // "23h" then "1d"
        {86400 + 5, 86395},
        {259199, 1},      // "2d" then a date
        {259200, std::nullopt},
        {-30, 38}, // made "in the future" by a skewed clock: "just now" a while longer
    };
    for (const auto& c : cases) {
        EXPECT_EQ(secondsUntilAgeChanges(then, then + c.age), c.wait) << c.age;
        // A date no longer changes, so without a wait there is no pair of labels to compare. UTC
        // keeps the labels independent of the machine's own zone.
        if (c.wait) // the label really changes there, and not a second before
            EXPECT_NE(relativeAge(then, then + c.age + *c.wait - 1, QTimeZone::utc()),
                      relativeAge(then, then + c.age + *c.wait, QTimeZone::utc()))
                << c.age;
    }
}
