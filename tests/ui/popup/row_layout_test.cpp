/*
 * Checks popup rows as plain geometry, then the thumbnail cache and the bundled fonts. A row test
 * fills an input struct, hands it with a rectangle to a layout function, and feeds centres of the
 * returned rectangles to the matching hit test, so what a click finds is checked against the same
 * layout that was measured. The thumbnail test requests, waits and requests again, because the
 * first call returns before the decode is done. Tests that depend on the file-type table or the
 * font files skip themselves when those are absent.
 */
#include "popup_fixture.h"

#include "model/file_types.h"
#include "ui/popup/row_layout.h"
#include "ui/popup/thumbnail_cache.h"
#include "ui/popup/tools/demo_repo.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

using namespace vemba;
using namespace vemba::popup;
using namespace vemba::popup::testing;

namespace {

// Sets the clock 120 seconds after the item's creation, so the age in a row reads "2m" whatever
// createdAt is.
RowInput input(const Vemba& item, bool selected = false)
{
    RowInput in;
    in.item = item;
    in.selected = selected;
    in.now = item.createdAt + 120;
    return in;
}

// Keeps the list order, so one comparison checks which controls exist, how many there are and
// their sequence.
QList<RowHit> hits(const QList<RowButton>& buttons)
{
    QList<RowHit> out;
    for (const RowButton& b : buttons)
        out << b.hit;
    return out;
}

// The right edge is 12 + 416 = 428, the number that the expectations count back from.
const QRectF kRow(12, 0, 416, 76);

} // namespace

TEST(RowLayout, GeometryOfTheCardTileAndResting)
{
    const RowLayout L = layoutResultRow(input(textItem("a", 1000, "hello")), kRow);
    // The card takes the row's full width, with 3 px free above it and 76 - (3 + 69) = 4 px below.
    EXPECT_EQ(L.card, QRectF(12, 3, 416, 69));
    EXPECT_EQ(L.tileRect, QRectF(24, 16, 44, 44));
    ASSERT_EQ(hits(L.resting), QList<RowHit>{RowHit::copy});
    // Counted from the right: card edge 428, 12 of padding, 30 of button, so x = 386. The button's
    // middle is at 23 + 15 = 38, level with the tile's at 16 + 22.
    EXPECT_EQ(L.resting[0].rect, QRectF(428 - 12 - 30, 23, 30, 30));
    EXPECT_EQ(L.title.rect.left(), 24 + 44 + 11);
    // A short title may end earlier, but it must stop by 386 - 8 = 378 to stay clear of the
    // button.
    EXPECT_LE(L.title.rect.right(), L.resting[0].rect.left() - 8);
    EXPECT_TRUE(L.cluster.isEmpty());
}

TEST(RowLayout, TheCursorRowsClusterCoversTheRestingControls)
{
    Vemba file;
    file.uid = "f";
    file.kind = Kind::file;
    file.filename = QStringLiteral("notes.txt");
    file.blobKey = QStringLiteral("k");
    file.createdAt = 1000;
    RowInput in = input(file, true);
    in.hasDownload = true;
    const RowLayout L = layoutResultRow(in, kRow);
    // Selecting the row adds the cluster without taking away the resting controls, so both lists
    // hold openFile and copy.
    EXPECT_EQ(hits(L.resting), (QList<RowHit>{RowHit::openFile, RowHit::copy}));
    EXPECT_EQ(hits(L.cluster), (QList<RowHit>{RowHit::remove, RowHit::promote, RowHit::openFile, RowHit::download,
                                              RowHit::more, RowHit::copy}));
    // QRectF::right() is x + width, so the card ends at 428 and the box at 427, inside the card's
    // edge.
    EXPECT_EQ(L.clusterBox.right(), L.card.right() - 1);
    EXPECT_EQ(L.clusterBox.top(), L.card.top() + 4);
    EXPECT_EQ(L.clusterStrip.width(), 22);
    // Every control answers the click at its own centre; the cluster wins where it lies over the resting row.
    for (const RowButton& b : L.cluster)
        EXPECT_EQ(hitTestResultRow(L, b.rect.center()).hit, b.hit);
    // Every icon says what it does before it is clicked.
    const QStringList tips = {"Delete", "Save to Vault", "Open file", "Download", "More", "Copy"};
    // tips follows the cluster order checked above. value(i) yields an empty string past the end,
    // so an extra button fails the comparison instead of indexing out of range.
    for (int i = 0; i < L.cluster.size(); ++i)
        EXPECT_EQ(hitTestResultRow(L, L.cluster[i].rect.center()).tooltip, tips.value(i));
    for (const RowButton& b : L.resting)
        EXPECT_FALSE(b.spec.tooltip.isEmpty()) << int(b.hit);
    // The input holds its own item, so the changed file has to be assigned again before the next
    // layout. Promote stays at index 1 and its tooltip turns into the opposite action.
    file.promoted = true;
    in.item = file;
    const RowLayout kept = layoutResultRow(in, kRow);
    EXPECT_EQ(hitTestResultRow(kept, kept.cluster[1].rect.center()).tooltip, "Remove from Vault");
    // The tile is no control of its own, so a click there counts as the row; a point beyond the
    // row's right edge hits nothing.
    EXPECT_EQ(hitTestResultRow(L, L.tileRect.center()).hit, RowHit::row);
    EXPECT_EQ(hitTestResultRow(L, QPointF(2000, 30)).hit, RowHit::none);
}

TEST(RowLayout, AnImageFileIsViewedNotOpened)
{
    if (!isDisplayableImageFile(QStringLiteral("x.png"), std::nullopt))
        GTEST_SKIP() << "the file-type table is not part of this build yet";
    Vemba png;
    png.uid = "p";
    png.kind = Kind::file;
    png.filename = QStringLiteral("shot.png");
    png.blobKey = QStringLiteral("k");
    // The same kind of item named notes.txt gets openFile in this place; the displayable name
    // turns it into view.
    EXPECT_EQ(hits(layoutResultRow(input(png), kRow).resting), (QList<RowHit>{RowHit::view, RowHit::copy}));
}

TEST(RowLayout, PhotosLinksAndSecrets)
{
    Vemba photo;
    photo.uid = "p";
    photo.kind = Kind::photo;
    photo.blobKey = QStringLiteral("k");
    const RowLayout P = layoutResultRow(input(photo), kRow);
    EXPECT_EQ(P.tile.look, TileLook::photo);
    EXPECT_EQ(hits(P.resting), (QList<RowHit>{RowHit::view, RowHit::copy}));
    EXPECT_EQ(hitTestResultRow(P, P.resting[0].rect.center()).tooltip, "View");

    // The copy keeps the photo's blobKey, so this item has both a stored file and a link in its
    // text. The link wins: openLink stands where openFile would.
    Vemba linked = photo;
    linked.kind = Kind::file;
    linked.filename = QStringLiteral("notes.txt");
    linked.content = QStringLiteral("see https://example.com");
    EXPECT_EQ(hits(layoutResultRow(input(linked), kRow).resting), (QList<RowHit>{RowHit::openLink, RowHit::copy}));

    // The content holds a link, yet a secret offers copy alone, and neither its title nor its meta
    // line gives away the text.
    Vemba secret = textItem("s", 1000, "hunter2 https://example.com");
    secret.tags = {QStringLiteral("secret")};
    const RowLayout S = layoutResultRow(input(secret), kRow);
    EXPECT_TRUE(S.secret);
    EXPECT_EQ(S.title.lines, QStringList{"Secret \u00b7 Reveal to view"});
    EXPECT_TRUE(S.meta.isEmpty());
    EXPECT_EQ(S.badge, StatusBadge::secret);
    EXPECT_EQ(hits(S.resting), QList<RowHit>{RowHit::copy});
}

TEST(RowLayout, TagsThatDoNotFitFoldIntoACount)
{
    Vemba v = textItem("t", 1000, "x");
    v.device = QStringLiteral("Studio");
    v.userTags = {QStringLiteral("alpha"), QStringLiteral("beta")};
    v.tags = {QStringLiteral("gamma"), QStringLiteral("delta")};
    auto pieces = [](const RowLayout& L, MetaPiece::Kind kind) {
        QStringList out;
        for (const MetaPiece& p : L.meta)
            if (p.kind == kind)
                out << p.text;
        return out;
    };
    // There is room for two of the four tags. User tags come first, and the other two become "+2".
    const RowLayout wide = layoutResultRow(input(v), kRow);
    EXPECT_EQ(pieces(wide, MetaPiece::Kind::chip), (QStringList{"alpha", "beta"}));
    EXPECT_EQ(pieces(wide, MetaPiece::Kind::more), QStringList{"+2"});
    EXPECT_EQ(pieces(wide, MetaPiece::Kind::text), QStringList{"Studio \u00b7 2m"});

    // At 200 px no chip fits, so the count covers all four tags.
    const RowLayout narrow = layoutResultRow(input(v), QRectF(12, 0, 200, 76));
    EXPECT_EQ(pieces(narrow, MetaPiece::Kind::chip), QStringList{});
    EXPECT_EQ(pieces(narrow, MetaPiece::Kind::more), QStringList{"+4"});
    // Chips and hashtags answer clicks with their tag.
    for (const MetaPiece& p : wide.meta) {
        if (p.kind == MetaPiece::Kind::chip) {
            EXPECT_EQ(hitTestResultRow(wide, p.rect.center()).tag, p.tag);
        }
    }
}

TEST(RowLayout, TheMiniRowReservesItsEditSlot)
{
    MiniRowInput in;
    in.item = textItem("m", 1000, "a fairly long title for a mini row");
    in.item.promoted = true;
    in.item.userTags = {QStringLiteral("snippet")};
    in.pending = true;
    // The rectangle ends at 5 + 370 = 375, from which the slot is measured: 9 of padding and 22 of
    // width put it at x = 344.
    const MiniRowLayout without = layoutMiniRow(in, QRectF(5, 4, 370, 30));
    EXPECT_TRUE(without.editRect.isNull());
    // hasEdit alone reserves the space, so the other parts need not move when selection reveals
    // the button. Until then a click in the slot belongs to the row.
    in.hasEdit = true;
    const MiniRowLayout reserved = layoutMiniRow(in, QRectF(5, 4, 370, 30));
    EXPECT_EQ(reserved.editRect, QRectF(375 - 9 - 22, 4, 22, 30));
    EXPECT_EQ(hitTestMiniRow(reserved, reserved.editRect.center()).hit, RowHit::row); // not shown yet
    in.selected = true;
    const MiniRowLayout shown = layoutMiniRow(in, QRectF(5, 4, 370, 30));
    EXPECT_EQ(hitTestMiniRow(shown, shown.editRect.center()).hit, RowHit::edit);
    // Dot, pill and mark sit left of the slot in that order.
    EXPECT_LT(shown.dotRect.right(), shown.pillRect.left());
    EXPECT_LT(shown.pillRect.right(), shown.markRect.left());
    EXPECT_LE(shown.markRect.right(), shown.editRect.left());
}

TEST(Thumbnails, DecodeAtTheShownWidthOffTheUiThreadAndCache)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.png");
    ASSERT_TRUE(DemoRepo::drawPicture(path, 1280, 800, 3));
    ThumbnailCache cache;
    QList<QString> ready;
    QObject::connect(&cache, &ThumbnailCache::ready, [&](const QString& p) { ready << p; });
    // The first request only starts the work; the ready list may be read once waitForIdle() has
    // returned.
    EXPECT_EQ(cache.request(path, 132).state, ThumbnailCache::State::pending);
    cache.waitForIdle();
    EXPECT_EQ(ready, QList<QString>{path});
    const ThumbnailCache::Answer a = cache.request(path, 132);
    ASSERT_EQ(a.state, ThumbnailCache::State::ready);
    // The height follows the picture's proportions: 132 * 800 / 1280 = 82.5, cut to 82.
    EXPECT_EQ(a.image.size(), QSize(132, 82));
    // The second request was answered from the cache, so the count stays at one.
    EXPECT_EQ(cache.decodeCount(), 1);

    // The name promises a PNG but the bytes do not decode. The file is closed before the request
    // so that its content is on disk.
    QFile broken(dir.filePath("bad.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();
    cache.request(broken.fileName(), 60);
    cache.waitForIdle();
    EXPECT_EQ(cache.request(broken.fileName(), 60).state, ThumbnailCache::State::failed);
}

TEST(Fonts, TheBundledFontsLoadAndTheIconCodePointsDraw)
{
    const LoadedFonts fonts = loadAppFonts();
    if (!fonts.complete())
        GTEST_SKIP() << "fonts not fetched (scripts/fetch-assets.sh)";
    // QFontInfo reports the family really in use, so a silent substitute for a missing font shows
    // up here.
    EXPECT_EQ(QFontInfo(sansFont(13)).family(), "IBM Plex Sans");
    EXPECT_EQ(QFontInfo(monoFont(13)).family(), "IBM Plex Mono");
    auto render = [](char32_t glyph) {
        QImage img(32, 32, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        drawGlyph(p, QRectF(0, 0, 32, 32), glyph, 24, Qt::black);
        // The painter must let go of the image before it is returned.
        p.end();
        return img;
    };
    // Counts pixels more than half opaque, so faint antialiased edges do not pass for a drawn
    // glyph.
    auto inked = [](const QImage& img) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += qAlpha(img.pixel(x, y)) > 128;
        return n;
    };
    // Close, search, copy and trash each draw, and differently from one another.
    const QList<char32_t> glyphs = {0xE1B2, 0xE151, 0xE09E, 0xE18E};
    QList<QImage> images;
    for (char32_t g : glyphs) {
        images << render(g);
        EXPECT_GT(inked(images.last()), 20) << std::hex << uint(g);
    }
    // Comparing with the first image catches code points that all fall back to one and the same
    // placeholder shape.
    for (int i = 1; i < images.size(); ++i)
        EXPECT_NE(images[i], images[0]);
}
