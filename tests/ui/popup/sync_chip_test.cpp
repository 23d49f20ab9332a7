// What the header's sync chip, its hover text and the refusal texts say.
#include "ui/popup/sync_chip.h"

#include "theme/vemba_theme.h"
#include "ui/widgets/kit_tooltip.h"

#include <QApplication>
#include <QHelpEvent>
#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::popup;
using Mark = SyncChipLook::Mark;
using Tone = SyncChipLook::Tone;

// Each row sets several inputs at once to show which one wins. The first has a pending count, a
// busy sync and an upload, and the upload decides the look: 0.426 is shown rounded as 43%, while
// the ring keeps the exact value.
TEST(SyncChipLook, AnUploadWinsThenABusySyncThenAFailureThatCameWithAnAnswerThenTheState)
{
    const struct {
        SyncState state;
        bool busy;
        // Empty means that no upload runs. Zero is an upload without progress yet, which gives a
        // ring with no percentage.
        std::optional<double> upload;
        SyncChipLook look;
        // Set when the server answered with an error. It defaults to false, so the rows that leave
        // it out describe a sync without such an error. It yields to a busy sync and to the
        // quotaFull count.
        bool failing = false;
    } cases[] = {
        {SyncState{SyncKind::pending, 3}, true, 0.426, {Mark::ring, "Uploading 43%", 0.426, Tone::accent}},
        {SyncState::synced(), false, 0.0, {Mark::ring, "Uploading…", std::nullopt, Tone::accent}},
        {SyncState::offline(), true, std::nullopt, {Mark::ring, "Syncing…", std::nullopt, Tone::accent}},
        {SyncState::synced(), false, std::nullopt, {Mark::dot, "Synced", std::nullopt, Tone::muted}},
        {SyncState{SyncKind::pending, 3}, false, std::nullopt, {Mark::retry, "3 pending", std::nullopt, Tone::warning}},
        {SyncState::offline(), false, std::nullopt, {Mark::offline, "Offline", std::nullopt, Tone::muted}},
        {SyncState{SyncKind::quotaFull, 2},
         false,
         std::nullopt,
         {Mark::retry, "2 not synced", std::nullopt, Tone::warning}},
        // The server answered with an error: neither "Offline" nor a count says why.
        {SyncState::offline(), false, std::nullopt, {Mark::retry, "Sync failed", std::nullopt, Tone::warning}, true},
        {SyncState{SyncKind::pending, 1},
         false,
         std::nullopt,
         {Mark::retry, "Sync failed", std::nullopt, Tone::warning},
         true},
        {SyncState{SyncKind::pending, 1}, true, std::nullopt, {Mark::ring, "Syncing…", std::nullopt, Tone::accent}, true},
        // Refused items keep their count: a click lists them.
        {SyncState{SyncKind::quotaFull, 2},
         false,
         std::nullopt,
         {Mark::retry, "2 not synced", std::nullopt, Tone::warning},
         true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(syncChipLook(c.state, c.busy, c.upload, c.failing), c.look) << c.look.text.toStdString();
}

TEST(SyncChipLook, HoverAndRefusalTexts)
{
    // A fixed time in seconds, so the ages below do not depend on when the test runs.
    const qint64 now = 1'765'700'000;
    EXPECT_EQ(lastSyncLabel(std::nullopt, now), "Not synced yet · click to sync");
    // Right after a sync the label drops the invitation to click; at 300 seconds it is back, with
    // the age as "5m".
    EXPECT_EQ(lastSyncLabel(QDateTime::fromSecsSinceEpoch(now - 5), now), "Last synced just now");
    EXPECT_EQ(lastSyncLabel(QDateTime::fromSecsSinceEpoch(now - 300), now), "Last synced 5m ago · click to sync");
    // Four days is too old for an "ago" form. The exact wording is left open here, and just the
    // ending and the missing "ago" are checked.
    EXPECT_TRUE(lastSyncLabel(QDateTime::fromSecsSinceEpoch(now - 4 * 86400), now).endsWith(" · click to sync"));
    EXPECT_FALSE(lastSyncLabel(QDateTime::fromSecsSinceEpoch(now - 4 * 86400), now).contains(" ago"));

    // Why sync does not go through comes first, when it is known.
    EXPECT_EQ(syncChipHover(QStringLiteral("Couldn't sync. Could not reach 127.0.0.1: Connection refused."),
                            QDateTime::fromSecsSinceEpoch(now - 58), now),
              "Couldn't sync. Could not reach 127.0.0.1: Connection refused.\nLast synced 58s ago · click to sync");
    // With no known reason the hover text is the last-sync label alone, without a leading line
    // break.
    EXPECT_EQ(syncChipHover(std::nullopt, QDateTime::fromSecsSinceEpoch(now - 58), now),
              "Last synced 58s ago · click to sync");

    // Takes plain seconds where lastSyncLabel takes a QDateTime, but switches forms at the same
    // sample ages.
    EXPECT_EQ(refusedAgo(now - 5, now), "refused just now");
    EXPECT_EQ(refusedAgo(now - 300, now), "refused 5m ago");
    EXPECT_FALSE(refusedAgo(now - 4 * 86400, now).endsWith(" ago"));

    EXPECT_EQ(refusalTitle(403), "Confirm your email to sync");
    EXPECT_EQ(refusalTitle(409), "A newer copy exists elsewhere");
    // A status without a title of its own falls back to the general one.
    EXPECT_EQ(refusalTitle(413), "Sync error");
    EXPECT_EQ(refusalDetail(409), "This usually resolves itself on the next sync.");
    EXPECT_EQ(refusalDetail(403), std::nullopt);
    // 409 has a detail line and 403 has none, so its popover needs more height.
    EXPECT_GT(SyncInfoPopover::estimatedHeight(409), SyncInfoPopover::estimatedHeight(403));
}

TEST(SyncChipView, HoverTextShowsInTheKitsTooltip)
{
    // The kit's tooltips have to be installed before the help event is sent, or the event would
    // not reach them.
    installKitTooltips();
    QWidget window;
    VembaTheme::install(&window, VembaColors::dark);
    window.resize(440, 300);
    // The window owns the chip and deletes it when it goes out of scope.
    auto* chip = new SyncChip(&window);
    chip->setLook(syncChipLook(SyncState::synced(), false, std::nullopt), QStringLiteral("Last synced 5m ago"), {});
    // The size is asked for after setLook(), so it can follow the label just set.
    chip->setGeometry(200, 10, chip->sizeHint().width(), chip->sizeHint().height());
    window.show();
    const QPoint at(4, 4);
    // Sending the event directly avoids waiting for the hover delay. It carries the same point
    // twice, in the chip's coordinates and in global ones.
    QHelpEvent help(QEvent::ToolTip, at, chip->mapToGlobal(at));
    QApplication::sendEvent(chip, &help);
    EXPECT_EQ(kitTooltipText(), "Last synced 5m ago");
    EXPECT_TRUE(window.rect().contains(kitTooltipGeometry()));
    // The tooltip functions take no window, so a tip left up could be seen by the next test.
    hideKitTooltip();
}

TEST(SyncChipView, WhySyncFailsIsShownWholeInsideThePopup)
{
    installKitTooltips();
    QWidget window;
    VembaTheme::install(&window, VembaColors::dark);
    window.resize(440, 300);
    auto* chip = new SyncChip(&window);
    // The result has two parts split by a line break: a reason too long for one line of a 440 px
    // window, and the last-sync label.
    const QString hover = syncChipHover(
        QStringLiteral("Couldn't renew the sign-in. Could not reach auth.example.org: Host auth.example.org not found."),
        QDateTime::fromSecsSinceEpoch(1'765'700'000 - 58), 1'765'700'000);
    chip->setLook(syncChipLook(SyncState::offline(), false, std::nullopt), hover, {});
    // The chip sits 100 px further right than in the test above, which leaves the long tip less
    // room before the window's edge.
    chip->setGeometry(300, 10, chip->sizeHint().width(), chip->sizeHint().height());
    window.show();
    const QPoint at(4, 4);
    QHelpEvent help(QEvent::ToolTip, at, chip->mapToGlobal(at));
    QApplication::sendEvent(chip, &help);
    EXPECT_EQ(kitTooltipText(), hover);
    // Kept in a variable because the geometry call describes the current tip, and the next one
    // shown replaces it.
    const QRect tip = kitTooltipGeometry();
    EXPECT_TRUE(window.rect().contains(tip)) << tip.x() << "," << tip.y() << " " << tip.width();

    // Its lines, wrapped to the window, are all within the tip: taller than two tips of a line.
    showKitTooltip(chip, chip->mapToGlobal(at), QStringLiteral("Last synced 58s ago"));
    const int oneLine = kitTooltipGeometry().height();
    // The text has one line break of its own, so two unwrapped lines would not exceed two one-line
    // tips. Greater height means that the reason was wrapped, not cut.
    EXPECT_GT(tip.height(), 2 * oneLine) << tip.height() << " against " << oneLine;
    hideKitTooltip();
}
