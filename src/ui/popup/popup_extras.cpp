// The popup's chrome beyond the search and the list: the banners, the filter controls
// and the active-filter strip, the bulk bar and its actions, the help sheet, the date
// filter sheet, the first-run tour and dragging rows out.
#include "model/item_files.h"
#include "ui/dialogs/small_dialogs.h"
#include "ui/popup/chrome.h"
#include "ui/popup/logic/bulk_actions.h"
#include "ui/popup/logic/popup_chrome_rules.h"
#include "ui/popup/logic/popup_toasts.h"
#include "ui/popup/overlays.h"
#include "ui/popup/popup_bars.h"
#include "ui/popup/popup_view.h"
#include "ui/popup/sync_chip.h"
#include "ui/popup/result_list.h"
#include "ui/widgets/coach_marks.h"
#include "ui/widgets/date_range_calendar.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/vemba_drag.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace vemba::popup {
namespace {

// Stands in for the empty list while the tour runs: an example item to point at.
class CoachSampleTile : public QWidget {
  public:
    explicit CoachSampleTile(QWidget* parent) : QWidget(parent) {}
    // The tile's box inside the widget (8 px inset).
    QRect tile() const { return QRect(8, 8, width() - 16, 84); }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the one-pixel border on pixel centres, so antialiasing does
        // not smear it over two rows.
        const QRectF box = QRectF(tile()).adjusted(0.5, 0.5, -0.5, -0.5);
        fillRounded(p, box, 9, tokenColor(c.card), tokenColor(c.border));
        drawGlyph(p, QRectF(box.left() + 12, box.top() + 12, 18, 18), 0xE0F6, 18, tokenColor(c.accent));
        // The text column starts 12 + 18 + 11 = 41 px from the box's left edge: the inset, the
        // glyph and a gap. The title, the second line and the first chip share this x.
        const qreal x = box.left() + 12 + 18 + 11;
        p.setFont(sansFont(13, 500));
        p.setPen(tokenColor(c.text));
        p.drawText(QRectF(x, box.top() + 12, box.right() - x - 12, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Design mockup, checkout screen"));
        p.setFont(sansFont(11.5));
        p.setPen(tokenColor(c.textMuted));
        p.drawText(QRectF(x, box.top() + 33, box.right() - x - 12, 16), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Example item. Open it to edit its tags & description."));
        // The chips flow left to right. cx moves on by the measured width plus a 6 px gap, so the
        // widths follow the font actually in use; the 16 px added to the text is 8 px of padding
        // on either side.
        qreal cx = x;
        const QFont chip = monoFont(10);
        for (const QString& tag :
             {QStringLiteral("design"), QStringLiteral("checkout"), QStringLiteral("screenshot")}) {
            const QString text = QStringLiteral("#") + tag;
            const qreal w = QFontMetricsF(chip).horizontalAdvance(text) + 16;
            const QRectF r(cx, box.top() + 56, w, QFontMetricsF(chip).height() + 6);
            fillRounded(p, r, 6, tokenAt(c.accent, 0.12));
            p.setFont(chip);
            p.setPen(tokenColor(c.accentMuted));
            p.drawText(r, Qt::AlignCenter, text);
            cx += w + 6;
        }
    }
};

GhostButton* iconButton(char32_t glyph, qreal iconSize, const QString& tooltip, std::function<void()> onTap,
                        QWidget* parent)
{
    GhostButtonSpec spec;
    spec.icon = glyph;
    spec.height = 28;
    spec.iconSize = iconSize;
    spec.tooltip = tooltip;
    return new GhostButton(spec, std::move(onTap), parent);
}

} // namespace

// Builds the chrome once, into a column that already holds the search field at searchIndex and,
// further down, m_controls. m_empty must also have its parent by now. Visibility and most texts
// are left to syncChrome, which does nothing until m_bulkBar exists.
void PopupView::buildChrome(QVBoxLayout* column, int searchIndex)
{
    // Banners between the header and the search field, in this order.
    m_connectBanner = new PopupBanner(PopupBanner::Kind::connect, this);
    m_connectBanner->setText(QStringLiteral("You're browsing locally. Sign in to save & sync everywhere."));
    // The handler is looked up at click time, so an empty onConnect makes the click do nothing
    // instead of throwing.
    m_connectBanner->setAction([this] {
        if (m_params.onConnect)
            m_params.onConnect();
    });
    m_mergeBanner = new PopupBanner(PopupBanner::Kind::mergeOffer, this);
    m_mergeBanner->setAction([this] {
        if (m_params.onOpenSettings)
            m_params.onOpenSettings();
    });
    m_pausedBanner = new PopupBanner(PopupBanner::Kind::paused, this);
    // The action is set only when there is something to resume with, because a paused banner
    // without an action hides its Resume button.
    if (m_params.onResume)
        m_pausedBanner->setAction([this] {
            if (m_params.onResume)
                m_params.onResume();
        });
    // Inserting three times at the same index pushes the earlier ones down, so the calls run in
    // reverse of the order on screen. With searchIndex 1 the column ends up as connect 1, merge 2,
    // paused 3, search field 4.
    column->insertWidget(searchIndex, m_pausedBanner);
    column->insertWidget(searchIndex, m_mergeBanner);
    column->insertWidget(searchIndex, m_connectBanner);
    // Only the starting value comes from the parameters; later changes arrive through setPaused.
    m_paused = m_params.paused;

    // The controls row: scopes, collections, date and sort.
    auto* row = static_cast<QHBoxLayout*>(m_controls->layout());
    // The cast above is unchecked: m_controls must already carry a QHBoxLayout. New entries go
    // after whatever the row holds.
    row->addSpacing(10);
    m_collectionsStrip =
        new CollectionsStrip([this](const QString& tag) { m_state->query().toggleTag(tag); }, m_controls);
    // Stretch 1 gives the strip the spare width, which keeps the date and sort buttons at the
    // right end even when the strip has no chips.
    row->addWidget(m_collectionsStrip, 1, Qt::AlignVCenter);
    row->addSpacing(8);
    m_dateButton = iconButton(
        0xE063, 14, QStringLiteral("Filter by date"), [this] { openDateFilter(); }, m_controls);
    row->addWidget(m_dateButton, 0, Qt::AlignVCenter);
    row->addSpacing(2);
    // Created without tooltip or label, since both depend on the current sort and on the width.
    // syncChrome fills them in.
    m_sortButton = iconButton(
        0xE37D, 14, QString(), [this] { m_state->query().cycleSort(); }, m_controls);
    row->addWidget(m_sortButton, 0, Qt::AlignVCenter);

    // Taken before the bulk bar goes in above the controls row. The final order is bulk bar,
    // controls row, active filters.
    const int after = column->indexOf(m_controls) + 1;
    m_activeFilters = new ActiveFiltersStrip({[this] { m_state->query().clearDateFilter(); },
                                              [this](const QString& t) { m_state->query().toggleTag(t); },
                                              [this] { m_state->query().clearTags(); }},
                                             this);
    column->insertWidget(after, m_activeFilters);
    m_bulkBar =
        new BulkBar({[this] { bulkCopy(); }, [this] { bulkPromote(); }, [this] { bulkTag(); }, [this] { bulkDelete(); },
                     [this] {
                         m_state->selection().clear();
                         syncFromState();
                     },
                     [this] { cycleCombineSeparator(); }, [this] { combinePaste(); }},
                    this);
    // The bar stands in the controls row's place, at its height, while items are selected:
    // the list below never moves, so a second Ctrl-click lands on the row aimed at. Scope,
    // filters and sort would end the selection anyway.
    column->insertWidget(column->indexOf(m_controls), m_bulkBar);
    // Read from the row's minimum height, so that height must be set before this runs. A different
    // value here would shift the list whenever the bar and the row change places.
    m_bulkBar->setLineHeight(m_controls->minimumHeight());

    // Shares m_empty's parent and layout, so it can take the empty view's place during the tour.
    m_coachSample = new CoachSampleTile(m_empty->parentWidget());
    if (auto* area = qobject_cast<QVBoxLayout*>(m_empty->parentWidget()->layout()))
        area->addWidget(m_coachSample, 1);
    m_coachSample->hide();
    // dragRow dereferences this without a test, so it has to exist before a row can be dragged.
    m_dragGuard = std::make_unique<DragGuard>(m_scheduler, m_clock);
}

// Brings the chrome in line with the repo, the query and the selection. It derives everything from
// current state, so it can be called after any change and as often as needed; code that changes
// m_paused, m_combineSep or m_coach relies on it to show the result.
void PopupView::syncChrome()
{
    if (!alive() || !m_state || !m_bulkBar)
        return;
    VembaRepo& repo = *m_params.repo;
    const bool mini = m_state->miniMode();
    const QueryComposer& q = m_state->query();

    // Needs a connect handler as well as sync being off: without the handler the banner would
    // invite a click that leads nowhere.
    m_connectBanner->setVisible(!mini && bool(m_params.onConnect) && !repo.syncEnabled());
    if (m_header) {
        // Hover text and taps only while sync is on: refused items open their sheet,
        // anything else asks for a sync.
        const SyncState state = repo.sync();
        std::function<void()> tap;
        QString hover;
        // Sync off with a reason (the keyring will not give the vault key) still says why.
        const bool stopped = !repo.syncEnabled() && repo.syncFailure();
        if (stopped)
            hover = *repo.syncFailure();
        if (repo.syncEnabled()) {
            hover = syncChipHover(repo.syncFailure(), repo.lastSyncedAt(), m_clock.nowSecs());
            if (state.kind == SyncKind::quotaFull)
                tap = [this] { openSyncIssues(); };
            else
                tap = [this] { m_params.repo->syncNow(); };
        }
        // A failure while the server is merely unreachable does not count as failing. Sync on with
        // a failure and reachable gives true; the same failure while unreachable gives false; sync
        // off with a recorded reason gives true.
        const bool failing = stopped || (repo.syncEnabled() && repo.syncFailure() && !repo.syncUnreachable());
        m_header->syncChip()->setLook(syncChipLook(state, repo.syncBusy(), repo.uploadingFraction(), failing), hover,
                                      tap);
        // Without sync there is no sync state to show: a "Synced" dot beside "You're
        // browsing locally" would say the opposite of the banner.
        m_header->syncChip()->setVisible(repo.syncEnabled() || stopped);
    }
    // The count is taken as 0 while sync is off, which keeps the merge banner from appearing
    // together with the connect banner.
    const int merge = repo.syncEnabled() ? repo.mergeOfferCount() : 0;
    m_mergeBanner->setVisible(!mini && merge > 0);
    if (merge > 0)
        m_mergeBanner->setText(
            QStringLiteral("%1 items from your previous account are tucked away on this device.").arg(merge));
    m_pausedBanner->setVisible(!mini && m_paused);
    // The text is worked out from the clock on each pass, so it is as current as the last
    // syncChrome. Without a pausedUntilMs callback it is built with no end time.
    if (m_paused)
        m_pausedBanner->setText(
            pausedBannerText(m_params.pausedUntilMs ? m_params.pausedUntilMs() : std::nullopt, m_clock.nowMs()));

    // The wide test is on the width offered to the controls row.
    const bool wide = width() - 2 - 28 >= 470;
    const bool searching = q.searching();
    // During a search the strip gets an empty list and so shows no chips, but it stays in the row
    // and still holds the buttons to the right.
    m_collectionsStrip->setCollections(searching ? QList<Collection>() : presentCollections(m_collectionCounts),
                                       m_collectionCounts);
    GhostButtonSpec date = m_dateButton->spec();
    date.style = q.effectiveRange() ? GhostStyle::active : GhostStyle::ghost;
    m_dateButton->setSpec(date);
    const SortLook look = sortLook(q.sort());
    GhostButtonSpec sort = m_sortButton->spec();
    sort.icon = look.icon;
    sort.style = look.active ? GhostStyle::active : GhostStyle::ghost;
    // Wide begins at a view width of 500 px, since 500 - 2 - 28 = 470. From there the sort's name
    // is a label; below it the name moves into the tooltip, so it is always in exactly one of the
    // two.
    sort.label = wide ? look.label : QString();
    sort.iconSize = wide ? 13 : 14;
    sort.fontSize = 11;
    sort.tooltip = wide ? QString() : QStringLiteral("Sort: ") + look.label;
    // Skips the restyle and resize when nothing visible changed. The icon size needs no test of
    // its own: it changes only with wide, and then the tooltip changes too, between empty and
    // "Sort: …".
    if (!(sort.label == m_sortButton->spec().label && sort.icon == m_sortButton->spec().icon &&
          sort.style == m_sortButton->spec().style && sort.tooltip == m_sortButton->spec().tooltip)) {
        m_sortButton->setSpec(sort);
        // The hint depends on the label, so it is read after the new spec is in place.
        m_sortButton->setFixedSize(m_sortButton->sizeHint());
    }

    const QString dateLabel = dateChipLabel();
    const bool filters = !mini && (!q.activeTags().isEmpty() || !dateLabel.isEmpty());
    m_activeFilters->setFilters(filters ? dateLabel : QString(), filters ? q.activeTags() : QStringList());
    m_activeFilters->setVisible(filters);

    const int selected = m_state->selection().size();
    // Read before setState, which may add or drop Combine's line. The test below compares against
    // it to notice a bar that changes height while it stays in view.
    const int barHeight = m_bulkBar->height();
    m_bulkBar->setState(selected, repo.multiCombine(), m_combineSep);
    // One of the two at a time, in the same place: hiding one and showing the other before
    // the next layout leaves everything below where it was.
    const bool bar = !mini && selected > 0;
    // isHidden is the widget's own flag and does not depend on the popup being on screen, so this
    // also works before the first show. Each of the first two tests is true when a widget's flag
    // differs from what is wanted; the swap is skipped when both already match and the height is
    // unchanged.
    if (bar == m_bulkBar->isHidden() || m_controls->isHidden() != (mini || bar) ||
        (bar && m_bulkBar->height() != barHeight)) {
        // The list's top before the swap. If a bar with Combine's extra 26 + 6 = 32 px replaces
        // the row, the list starts 32 px lower and its offset grows by 32; when the bar goes away
        // the difference is -32 and the offset goes back.
        const int listTop = m_list->mapTo(this, QPoint()).y();
        m_controls->setVisible(!mini && !bar);
        m_bulkBar->setVisible(bar);
        // Forces the layout now. Otherwise the new geometry would come only with a later event,
        // and the difference measured below would be 0.
        if (layout())
            layout()->activate();
        // A bar with Combine's line is taller than the controls row: the list scrolls by
        // as much, so the rows stay under the pointer for the next click.
        if (const int moved = m_list->mapTo(this, QPoint()).y() - listTop; moved != 0 && m_list->isVisible())
            m_list->jumpTo(m_list->offset() + moved);
    }

    // The tour's sample appears only where the list has nothing to point at. It depends on
    // m_coach, so the tour must be stored before syncChrome runs and cleared before the sample can
    // go away.
    const bool sample = m_coach && !mini && m_state->results().isEmpty() && !searching;
    m_coachSample->setVisible(sample);
    if (sample)
        m_empty->hide();
}

void PopupView::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    syncChrome();
}

// ---- help and date -------------------------------------------------------------------------------

void PopupView::openHelp()
{
    // Whether Enter pastes is asked once, as the sheet opens. A missing callback counts as no.
    setDialog(new HelpSheet(
        m_params.hotkeyHelp, m_params.enterPastes && m_params.enterPastes(), [this] { closeDialog(); }, m_dialogHost));
}

void PopupView::openDateFilter()
{
    // The current time is expressed in m_zone, so the sheet's idea of today follows the view's
    // zone and clock and not the system's.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(m_clock.nowMs(), m_zone);
    setDialog(new DateFilterSheet(
        m_state->query().effectiveRange(), now,
        [this](std::optional<DateRange> range, std::optional<QString> label) {
            closeDialog();
            m_state->query().pickDateFilter(range, label);
        },
        [this] { closeDialog(); }, m_dialogHost));
}

// ---- bulk actions --------------------------------------------------------------------------------

QList<Vemba> PopupView::selectedItems() const
{
    return m_state->selection().items();
}

void PopupView::cycleCombineSeparator()
{
    m_combineSep = nextCombineSeparator(m_combineSep);
    syncChrome();
}

// Joins the selected texts with line breaks and puts them on the clipboard. The selection survives
// when nothing could be joined, so the user can change it and try again; after a successful copy
// it is cleared.
void PopupView::bulkCopy()
{
    const QList<Vemba> items = selectedItems();
    if (items.isEmpty())
        return;
    const std::optional<JoinedText> joined =
        joinSelectedText(*m_params.repo, items, m_state->results(), QStringLiteral("\n"));
    if (!joined) {
        showToast(toasts::nothingToMerge());
        return;
    }
    // The joined text carries its own sensitive flag, which has to travel with it to the clipboard
    // call.
    m_params.repo->putTextOnClipboard(joined->text, joined->sensitive);
    showToast(toasts::bulkCopied(joined->used, joined->skipped));
    m_state->selection().clear();
    syncFromState();
}

// Works as bulkCopy does, but joins with the separator picked through cycleCombineSeparator and
// then hands over to the host. onClose is only the fallback when there is no onPasted.
void PopupView::combinePaste()
{
    const QList<Vemba> items = selectedItems();
    if (items.isEmpty())
        return;
    const std::optional<JoinedText> joined = joinSelectedText(*m_params.repo, items, m_state->results(), m_combineSep);
    if (!joined) {
        showToast(toasts::nothingToCombine());
        return;
    }
    // The clipboard must be filled before onPasted runs. The view's own state is also settled
    // first, so nothing here touches the view after the host's callback.
    m_params.repo->putTextOnClipboard(joined->text, joined->sensitive);
    m_state->selection().clear();
    syncFromState();
    if (m_params.onPasted)
        m_params.onPasted();
    else if (m_params.onClose)
        m_params.onClose();
}

// Promotes only the items that are not promoted yet and counts those. Of three selected items with
// one already promoted, the toast reports 2; with all three promoted the count is 0 and the other
// toast appears, without a sound. The selection ends either way.
void PopupView::bulkPromote()
{
    const QList<Vemba> items = selectedItems();
    if (items.isEmpty())
        return;
    int promoted = 0;
    for (const Vemba& item : items)
        if (!item.promoted) {
            m_params.repo->promote(item, true);
            ++promoted;
        }
    if (promoted > 0) {
        if (m_params.repo->promotionSound() && m_services.playPromotionSound)
            m_services.playPromotionSound();
        showToast(toasts::bulkPromoted(promoted));
    }
    else {
        showToast(toasts::alreadyInVault());
    }
    // Unlike a copy, this changed the items themselves, so the results and the collection counts
    // are both worked out again.
    m_state->selection().clear();
    rebuild();
    recomputeCollections();
}

void PopupView::bulkTag()
{
    if (m_state->selection().isEmpty())
        return;
    // This count is only for the dialog's wording; the items to tag are read again on Apply.
    const int count = m_state->selection().size();
    setDialog(new BulkTagDialog(
        count,
        [this](const QString& tag) {
            closeDialog();
            // The selection as it is when Apply is pressed.
            const QList<Vemba> items = selectedItems();
            for (const Vemba& item : items) {
                // An item that has the tag already is not written again, which also avoids a
                // duplicate in its list. The toast still counts it: five selected with two already
                // tagged means three updates and a toast for 5.
                if (item.userTags.contains(tag))
                    continue;
                // The whole new tag list is passed, not just the addition.
                m_params.repo->updateMeta(item, item.userTags + QStringList{tag}, std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt);
            }
            m_params.repo->addCustomTag(tag);
            showToast(toasts::bulkTagged(int(items.size()), tag));
            m_state->selection().clear();
            rebuild();
            recomputeCollections();
        },
        [this] { closeDialog(); }, m_dialogHost));
}

// Asks for confirmation only when at least one selected item is promoted. Otherwise the items go
// at once, with the undo offer as the way back.
void PopupView::bulkDelete()
{
    const QList<Vemba> items = selectedItems();
    if (items.isEmpty())
        return;
    const bool vault = std::any_of(items.begin(), items.end(), [](const Vemba& v) { return v.promoted; });
    if (!vault) {
        runBulkDelete(items);
        return;
    }
    // The items are captured by value, so what gets deleted is exactly what the title counted,
    // even if the selection changes while the dialog is open.
    setDialog(new ConfirmDialog(
        bulkDeleteTitle(int(items.size())), bulkDeleteMessage(), QStringLiteral("Delete"), true,
        [this, items] {
            closeDialog();
            runBulkDelete(items);
        },
        [this] { closeDialog(); }, m_dialogHost));
}

void PopupView::runBulkDelete(const QList<Vemba>& items)
{
    // The undo action keeps this pointer and not the view, because the offer can outlive the
    // popup. The repo must therefore live at least as long as the offer.
    VembaRepo* repo = m_params.repo;
    QList<std::pair<Vemba, std::optional<QByteArray>>> removed;
    for (const Vemba& item : items) {
        // Both the full item and its blob are fetched before deleteItem, while they can still be
        // read. They are all that undo has to restore from, and they stay in memory as long as the
        // offer holds them.
        removed.append({repo->whole(item), repo->snapshotBlob(item)});
        repo->deleteItem(item);
    }
    QPointer<PopupView> self(this);
    m_state->undos().offer(toasts::deletedText(int(items.size()), true), [self, repo, removed] {
        for (const auto& [item, bytes] : removed)
            repo->restore(item, bytes);
        // Restoring does not need the view; only the refresh does, and it is skipped once the view
        // is gone or no longer alive.
        if (self && self->alive()) {
            self->rebuild();
            self->recomputeCollections();
        }
    });
    m_state->selection().clear();
    rebuild();
    recomputeCollections();
}

// ---- tour ------------------------------------------------------------------------------------------

void PopupView::maybeShowCoach()
{
    if (m_coachChecked || m_params.repo->coachMarksSeen())
        return;
    // Set before the delay, so further calls within the 350 ms do not schedule a second tour.
    m_coachChecked = true;
    QPointer<PopupView> self(this);
    m_scheduler.singleShot(350, [self] {
        // The conditions are tested again because the view may have gone, or the tour may have
        // been started or marked as seen, during the wait.
        if (!self || !self->alive() || self->m_coach || self->m_params.repo->coachMarksSeen())
            return;
        QList<CoachMarkStep> steps;
        const std::optional<SummonHotkey> hotkey =
            self->m_params.historyHotkey ? self->m_params.historyHotkey() : std::nullopt;
        for (const CoachStep& step : coachSteps(hotkey)) {
            CoachMarkStep s;
            s.title = step.title;
            s.body = step.body;
            PopupView* v = self;
            switch (step.target) {
            case CoachTarget::search:
                // Targets are functions and not fixed rectangles, so a position is worked out when
                // the tour asks for it and follows any layout change in between.
                s.target = [v] { return globalRectOf(v->m_search->edit()); };
                break;
            case CoachTarget::compose:
                s.target = [v] { return globalRectOf(v->m_header->composeButton()); };
                break;
            case CoachTarget::settings:
                s.target = [v] { return globalRectOf(v->m_header->settingsButton()); };
                break;
            case CoachTarget::firstRow:
                // Points at the sample tile if it is showing, else at the list's entry 0, and
                // gives no rectangle when the list is hidden or has no results. The sample is
                // tested first because it stands in exactly when there are no results.
                s.target = [v]() -> std::optional<QRect> {
                    if (v->m_coachSample->isVisible()) {
                        const auto tile = static_cast<CoachSampleTile*>(v->m_coachSample)->tile();
                        return QRect(v->m_coachSample->mapToGlobal(tile.topLeft()), tile.size());
                    }
                    if (!v->m_list->isVisible() || v->m_model->resultCount() == 0)
                        return std::nullopt;
                    // The entry's rectangle is in viewport coordinates, hence the mapping through
                    // the viewport and not the list.
                    const QRectF r = v->m_list->entryRect(0);
                    return QRect(v->m_list->viewport()->mapToGlobal(r.topLeft().toPoint()), r.size().toSize());
                };
                break;
            }
            steps << s;
        }
        self->m_coach = new CoachMarks(
            steps,
            [self] {
                if (self)
                    self->dismissCoach();
            },
            self);
        // Runs after m_coach is set, so that the sample tile is already in place when the marks
        // are shown and look for their targets.
        self->syncChrome();
        self->m_coach->show();
        self->layoutLayers();
    });
}

void PopupView::dismissCoach()
{
    if (m_coach) {
        m_coach->hide();
        // Deletion is deferred because this is usually reached from the tour's own callback, with
        // its code still on the call stack.
        m_coach->deleteLater();
        m_coach = nullptr;
    }
    // m_coach is null by now, so this pass hides the sample tile. syncChrome never shows m_empty
    // again itself, which is why an empty result list is rebuilt next.
    syncChrome();
    if (m_state->results().isEmpty())
        rebuild();
    m_params.repo->markCoachMarksSeen();
}

// ---- drag-out ---------------------------------------------------------------------------------------

void PopupView::dragRow(int index)
{
    if (index < 0 || index >= m_state->results().size())
        return;
    // A copy, since the results may be replaced while the drag is running. The providers below
    // hold their own copies for the same reason.
    const Vemba item = m_state->results()[index];
    if (!vembaDraggable(item))
        return;
    VembaRepo* repo = m_params.repo;
    DragProviders providers;
    providers.text = [repo, item] { return repo->textOf(item); };
    const auto dragCopy = m_services.dragCopy;
    // A failed or missing file copy turns into "no path", so the exception does not travel out
    // through the drag code that calls the provider.
    providers.filePath = [dragCopy, item]() -> std::optional<QString> {
        try {
            return dragCopy ? dragCopy(item) : std::nullopt;
        }
        catch (const std::exception&) {
            return std::nullopt;
        }
    };
    providers.png = [repo, item] { return repo->blobBytes(item); };
    QString name;
    // Only an item with a blob gets a file name: base "shot" and extension "png" give "shot.png".
    // Otherwise the name stays empty.
    if (item.blobKey) {
        const auto [base, ext] = blobNameAndExt(item);
        name = base + QLatin1Char('.') + ext;
    }
    runVembaDrag(m_list->viewport(), item, providers, name, *m_dragGuard);
}

} // namespace vemba::popup

namespace vemba::popup {

void PopupView::openSyncIssues()
{
    VembaRepo& repo = *m_params.repo;
    auto* sheet = new SyncIssuesSheet(
        repo, m_clock.nowSecs(), [this] { closeDialog(); },
        [this](int count) {
            m_params.repo->retryAllBlocked();
            closeDialog();
            showToast(makeToast(ToastMsg{QStringLiteral("Retrying %1 items").arg(count), ToastSeverity::neutral,
                                         glyph::retry}));
        });
    setDialog(sheet);
}

// Opens the popover for one rejected item beside its badge; badge is in global coordinates. The
// layer spans the whole view, and its events pass through this view's event filter.
void PopupView::openSyncInfo(const Vemba& item, const QRect& badge)
{
    const auto rejection = m_params.repo->syncRejection(item);
    if (!rejection)
        return; // cleared by another sync since the row was drawn
    auto* layer = new ShadowLayer({&VembaColors::menuShadow, 8, QPointF(0, 6), 16}, this);
    layer->setGeometry(rect());
    layer->setObjectName(QStringLiteral("syncInfoLayer"));
    auto* pop = new SyncInfoPopover(*rejection, m_clock.nowSecs(), {}, layer);
    layer->setCaster(pop);
    GhostButton* retry = pop->findChild<GhostButton*>();
    // Lets the retry handler tell whether the layer still exists before it schedules the deletion.
    QPointer<QWidget> guard(layer);
    if (retry)
        retry->setOnPressed([this, guard, item] {
            if (guard)
                guard->deleteLater();
            m_params.repo->retrySync(item);
            showToast(makeToast(ToastMsg{QStringLiteral("Retrying sync"), ToastSeverity::neutral, glyph::retry}));
        });
    const int h = SyncInfoPopover::estimatedHeight(rejection->status);
    const QRect anchor(layer->mapFromGlobal(badge.topLeft()), badge.size());
    // Keeps the 230 px popover 6 px clear of both sides. In a 480 px view the limit is 480 - 230 -
    // 6 = 244, so a badge at 400 gives 244 and one at 2 gives 6. The range is valid only from a
    // width of 242 px.
    const int left = qBound(6, anchor.left(), width() - 230 - 6);
    int top = anchor.bottom() + 4;
    // Flips above the badge when there is no room below. With a view height of 600, h = 90 and a
    // 16 px badge at 560, top is 575 + 4 = 579 and the end at 669 passes 594, so it moves to 560 -
    // 90 - 4 = 466.
    if (top + h > height() - 6)
        top = anchor.top() - h - 4;
    pop->move(left, top);
    layer->installEventFilter(this);
    layer->show();
    layer->raise();
    m_syncInfoLayer = layer;
}

} // namespace vemba::popup
