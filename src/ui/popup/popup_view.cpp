/*
 * Builds the popup's widget tree and ties it to PopupState, which holds the query, cursor,
 * selection, menu, toasts and undos. List signals, header callbacks and filtered key events go
 * into the state, and the state calls back through its hooks. A new query goes to the repository
 * and then to rebuild(), which turns the visible items into rows and ends in syncFromState(),
 * which copies cursor, selection and scope to the widgets and stacks the layers. Item actions such
 * as copy, promote and remove change the repository first and then tell the user with a toast.
 * Opening files and links, saving and sounds go through PopupServices, whose functions may be
 * unset and are tested before use.
 */
#include "ui/popup/popup_view.h"

#include "core/error.h"
#include "model/display.h"
#include "model/item_bytes_missing.h"
#include "model/item_files.h"
#include "platform/platform_bridge.h"
#include "search/result_grouping.h"
#include "search/text_transforms.h"
#include "ui/dialogs/share_dialog.h"
#include "ui/dialogs/small_dialogs.h"
#include "ui/dialogs/tags_sheet.h"
#include "ui/popup/chrome.h"
#include "ui/popup/logic/popup_chrome_rules.h"
#include "ui/popup/logic/popup_toasts.h"
#include "ui/popup/logic/row_decisions.h"
#include "ui/popup/overlays.h"
#include "ui/popup/result_list.h"
#include "ui/popup/thumbnail_cache.h"
#include "ui/widgets/coach_marks.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/toast_stack.h"
#include "ui/widgets/vemba_drag.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace vemba::popup {
namespace {

// The switch has no default, so a compiler that checks enum switches can point out a value added
// later. The return after it covers a value outside the three cases.
RowSync rowSyncOf(VembaSync s)
{
    switch (s) {
    case VembaSync::synced:
        return RowSync::synced;
    case VembaSync::syncing:
        return RowSync::syncing;
    case VembaSync::blocked:
        return RowSync::blocked;
    }
    return RowSync::synced;
}

KeyPress keyPressOf(const QKeyEvent* e)
{
    return KeyPress{e->key(), e->modifiers(), e->text(), e->isAutoRepeat(), e->type() == QEvent::KeyRelease};
}

// Something on this desktop can open links of the URL's scheme. xdg-open hands a link
// to its handler in the background and reports nothing back, so without this check a
// link on a machine with no browser would close the popup and silently go nowhere.
bool linkHandlerExists(const QUrl& url)
{
    // A non-empty BROWSER settles the answer without starting a process.
    if (!qEnvironmentVariableIsEmpty("BROWSER"))
        return true;
    // The query runs synchronously and holds up the caller for up to about three seconds: 1000 ms
    // to start and 2000 ms to finish. For an https link it asks for the default of
    // x-scheme-handler/https.
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                             QStringLiteral("x-scheme-handler/") + url.scheme().toLower()});
    // Exit code 0 is not enough: empty output means no default handler was named, and the search
    // for an installed browser below gets its turn.
    if (query.waitForStarted(1000) && query.waitForFinished(2000) && query.exitCode() == 0 &&
        !query.readAllStandardOutput().trimmed().isEmpty())
        return true;
    for (const char* browser : {"x-www-browser", "www-browser", "firefox", "firefox-esr", "chromium", "google-chrome",
                                "epiphany", "konqueror", "falkon"})
        if (!QStandardPaths::findExecutable(QString::fromLatin1(browser)).isEmpty())
            return true;
    return false;
}

// The first process-wide mount prunes the view folder.
bool g_viewCachePruned = false;

} // namespace

const QStringList& collectionTags()
{
    // Filled on the first call and kept for the life of the process, so callers may hold on to the
    // returned reference. The tags stand in the order of collections().
    static const QStringList tags = [] {
        QStringList out;
        for (const Collection& c : collections())
            out << c.tag;
        return out;
    }();
    return tags;
}

PopupServices PopupServices::desktop(VembaRepo& repo, PlatformBridge* platform, const Clock& clock)
{
    PopupServices s;
    // Captured as a pointer, because capturing the reference by value would copy the repository.
    // The functions keep this pointer, the clock's and the platform's, so all three objects must
    // outlive the returned services.
    VembaRepo* r = &repo;
    s.openFile = [r](const Vemba& item) { return openVembaExternally(*r, item); };
    s.unavailableMessage = [r](const Vemba& item) { return blobUnavailableMessage(*r, item); };
    s.saveFile = [r](const Vemba& item) { return saveBlobToDisk(*r, item); };
    // The handler check comes first: without a handler QDesktopServices is not asked at all, and
    // the false result makes openLink() show its warning.
    s.openUrl = [](const QUrl& url) { return linkHandlerExists(url) && QDesktopServices::openUrl(url); };
    s.playPromotionSound = [platform] {
        if (platform)
            platform->playPromotionSound();
    };
    const Clock* c = &clock;
    s.pruneViewCache = [c] { pruneVembaViewCache(c->expiryMs()); };
    // Receives s as filled so far, so the functions above must be set before this line.
    s.dialogs = desktopDialogServices(repo, s);
    return s;
}

PopupView::PopupView(PopupParams params, PopupServices services, Scheduler& scheduler, const Clock& clock,
                     QTimeZone zone, QWidget* parent)
    : QWidget(parent), m_params(std::move(params)), m_services(std::move(services)), m_scheduler(scheduler),
      m_clock(clock), m_zone(std::move(zone)), m_thumbs(std::make_unique<ThumbnailCache>()),
      m_model(std::make_unique<ResultListModel>())
{
    // Lets the popup itself hold the focus, so that keyPressEvent() gets keys while no child has
    // it.
    setFocusPolicy(Qt::StrongFocus);
    // Promises Qt that paintEvent() covers the whole rectangle, so Qt does not clear it
    // beforehand. The full fill there must stay as long as this is set.
    setAttribute(Qt::WA_OpaquePaintEvent);

    auto* column = new QVBoxLayout(this);
    // The one-pixel margin leaves room for the border that paintEvent() draws.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    PopupHeader::Callbacks cb;
    cb.onOpenSettings = [this] {
        if (m_params.onOpenSettings)
            m_params.onOpenSettings();
    };
    cb.onClose = [this] {
        if (m_params.onClose)
            m_params.onClose();
    };
    cb.onTags = [this] { openTags(); };
    cb.onCompose = [this] { compose(); };
    // Stays empty when the owner cannot pin, so the header can tell the two cases apart.
    if (m_params.onTogglePin)
        cb.onTogglePin = [this] { m_params.onTogglePin(); };
    m_header = new PopupHeader(cb, m_params.pinned, this);
    column->addWidget(m_header);

    m_search = new SearchBar([this] { openHelp(); }, this);
    column->addWidget(m_search);
    m_field = std::make_unique<LineEditSearchField>(*m_search->edit());

    m_controls = new QWidget(this);
    auto* controlsRow = new QHBoxLayout(m_controls);
    controlsRow->setContentsMargins(14, 0, 14, 10);
    controlsRow->setSpacing(0);
    // m_state does not exist yet at this point. The lambda reads it when a scope is picked, so
    // nothing may trigger it before the state is created below.
    m_scopeBar = new ScopeBar([this](Scope s) { m_state->query().setScope(s); }, m_controls);
    controlsRow->addWidget(m_scopeBar, 0, Qt::AlignVCenter);
    // 42 pixels: 32 for the row itself and 10 for the bottom margin set above.
    m_controls->setFixedHeight(32 + 10);
    column->addWidget(m_controls);

    // The list and the empty view share this area, and rebuild() shows one of them at a time. The
    // stretch of 1 gives it the height the other rows leave over.
    auto* area = new QWidget(this);
    auto* areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    areaLayout->setSpacing(0);
    m_list = new ResultListView(*m_model, *m_thumbs, area);
    m_list->setClock(m_clock);
    m_empty = new EmptyView(area);
    areaLayout->addWidget(m_list);
    areaLayout->addWidget(m_empty);
    column->addWidget(area, 1);
    buildChrome(column, column->indexOf(m_search));

    // The dialog host and the menu layer stay out of the column layout. layoutLayers() spreads
    // them over the whole popup instead.
    m_dialogHost = new DialogHost([this] { closeDialog(); }, this);
    m_dialogHost->setFocusPolicy(Qt::StrongFocus);
    m_menuLayer = new RowMenuLayer([this] { closeMenu(); }, this);

    PopupState::Hooks hooks;
    // A query without a range gives nullopt for both ends. With a range, the start may still be
    // missing, as it is optional in the range itself.
    const auto from = [](const ComposedQuery& q) { return q.range ? q.range->from : std::nullopt; };
    const auto to = [](const ComposedQuery& q) { return q.range ? std::optional(q.range->to) : std::nullopt; };
    hooks.sendQuery = [this, from, to](const ComposedQuery& q) {
        m_params.repo->setQuery(q.text, q.scope, from(q), to(q), q.sort);
        // The top hit is what Enter picks: a new query brings the cursor row into view.
        m_scrollToCursor = true;
        rebuild();
    };
    // Passes the same arguments as sendQuery but does not rebuild, so the rows on screen stay as
    // they are.
    hooks.queryAhead = [this, from, to](const ComposedQuery& q) {
        m_params.repo->queryAhead(q.text, q.scope, from(q), to(q), q.sort);
    };
    hooks.copy = [this](const Vemba& item) { copy(item); };
    // "Multi-select to combine" pastes the picked items as one block: Enter with several
    // selected pastes them all, not the one under the cursor.
    hooks.combineSelection = [this] {
        // The result tells PopupState whether the selection was pasted here.
        if (!m_params.repo->multiCombine())
            return false;
        combinePaste();
        return true;
    };
    // The callback may run after the popup is gone, hence the QPointer and the alive() check.
    // rebuild() comes before settled(), so that the continuation works on the fresh results and
    // not on the old ones.
    hooks.settleResults = [this](std::function<void()> settled) {
        m_params.repo->settleWindow([self = QPointer<PopupView>(this), settled = std::move(settled)] {
            if (!self || !self->alive())
                return;
            self->rebuild();
            settled();
        });
    };
    hooks.close = [this] {
        if (m_params.onClose)
            m_params.onClose();
    };
    hooks.recomputeCollections = [this] { recomputeCollections(); };
    hooks.hasMore = [this] { return m_params.repo->hasMore(); };
    hooks.loadMore = [this] {
        m_params.repo->loadMore();
        rebuild();
    };
    hooks.viewport = [this] { return viewport(); };
    hooks.scrollTo = [this](qreal offset) { m_list->jumpTo(offset); };
    hooks.dialogChanged = [this](bool open) {
        // Esc closes the dialog through the key map: the layer empties and the search
        // field takes the keys again.
        if (!open && m_dialogHost->dialog()) {
            // setDialog(nullptr) empties the host before it informs the state, so on that path
            // this branch finds no dialog and the focus is left to setDialog().
            m_dialogHost->setDialog(nullptr);
            m_field->focus();
        }
        if (m_params.onDialogChanged)
            m_params.onDialogChanged(open);
    };
    // Changes of cursor, selection or menu need no new rows, so the lighter sync is enough here.
    hooks.changed = [this] { syncFromState(); };
    // Takes the field and the finished hooks, so both have to be ready before this line. The toast
    // stack and the connections below in turn need m_state.
    m_state = std::make_unique<PopupState>(*m_field, m_scheduler, m_clock, m_zone, hooks);
    m_state->setMiniMode(m_params.miniMode);

    m_toastStack = new ToastStack(m_state->toasts(), this);

    connect(m_search->edit(), &QLineEdit::textEdited, this, [this] { m_state->searchEdited(); });
    m_search->edit()->installEventFilter(this);
    connect(m_list, &ResultListView::tapped, this, [this](int i, Qt::KeyboardModifiers mods) {
        // In mini mode a single tap copies the row. Otherwise the state decides, with the
        // modifiers at hand for selecting several rows.
        if (m_model->mini()) {
            if (i < m_state->results().size())
                copy(m_state->results()[i]);
            return;
        }
        m_state->rowTapped(i, mods);
    });
    connect(m_list, &ResultListView::doubleTapped, this, [this](int i) {
        if (i < m_state->results().size())
            edit(m_state->results()[i]);
    });
    connect(m_list, &ResultListView::hoveredRow, this, [this](int i) { m_state->setCursor(i); });
    connect(m_list, &ResultListView::contextMenu, this, [this](int i, const QPointF& global) {
        if (i >= m_state->results().size())
            return;
        // The zero-sized anchor and the true flag mark a menu opened at the pointer. The row's own
        // menu button passes its rectangle and false instead.
        const Vemba item = m_state->results()[i];
        m_state->setCursor(i);
        openMenu(QRectF(global, QSizeF(0, 0)), true, item);
    });
    connect(m_list, &ResultListView::action, this, [this](int i, RowHit hit, const QRectF& rect, const QString& tag) {
        if (i >= m_state->results().size())
            return;
        // A copy and not a reference: promote() and remove(), among others, rebuild the results,
        // and a reference into the old list would dangle.
        const Vemba item = m_state->results()[i];
        switch (hit) {
        case RowHit::copy:
            copy(item);
            break;
        case RowHit::openLink:
            openLink(item);
            break;
        case RowHit::view:
            edit(item);
            break;
        case RowHit::openFile:
            openFile(item);
            break;
        case RowHit::download:
            download(item);
            break;
        case RowHit::more:
            openMenu(rect, false, item);
            break;
        case RowHit::promote:
            promote(item);
            break;
        case RowHit::remove:
            remove(item);
            break;
        case RowHit::tag:
            m_state->query().toggleTag(tag);
            break;
        case RowHit::edit:
            expandAndEdit(item);
            break;
        case RowHit::syncBadge:
            openSyncInfo(item, rect.toAlignedRect());
            break;
        // Listed without an action, since taps on the row itself arrive through the tapped signal.
        case RowHit::row:
        case RowHit::none:
            break;
        }
    });
    connect(m_list, &ResultListView::loadMoreClicked, this, [this] {
        m_params.repo->loadMore();
        rebuild();
    });
    connect(m_list, &ResultListView::scrolled, this, [this] { m_state->scrolled(); });
    connect(m_list, &ResultListView::dragRequested, this, [this](int i) { dragRow(i); });

    // Shows this object the keys of every widget before the widget gets them, which the undo key
    // depends on. The destructor takes the filter off again.
    qApp->installEventFilter(this);
    if (!g_viewCachePruned) {
        // Set even when no prune service was given, so later popups in the same process skip the
        // step as well.
        g_viewCachePruned = true;
        if (m_services.pruneViewCache)
            m_services.pruneViewCache();
    }

    // Reads the mini mode from m_state, so it has to follow setMiniMode() above.
    applyMode();
    // What follows the first frame: the search field takes the focus, the first query
    // runs and the collections are counted.
    m_field->focus();
    m_state->query().apply();
    recomputeCollections();
    maybeShowCoach();
}

PopupView::~PopupView()
{
    m_removing = true;
    // The age timer, the application filter and the query's debounce all lead back into this
    // object, so they are cut while its members still exist.
    m_scheduler.cancel(m_ageTimer);
    qApp->removeEventFilter(this);
    m_state->query().cancelDebounce();
}

// ---- building -------------------------------------------------------------------------------

void PopupView::refresh()
{
    // Every copy, edit or tagging by the engine changes the counts: the strip asks for them
    // again, which the controller reads in the background.
    if (m_collectionsPending || m_params.repo->tagCountsStale())
        recomputeCollections();
    rebuild();
    // The cast gives null when no dialog or another kind of dialog is open, so only an open tags
    // sheet is told.
    if (auto* tags = dynamic_cast<TagsSheet*>(m_dialogHost->dialog()))
        tags->repoChanged();
}

bool PopupView::miniMode() const
{
    return m_state->miniMode();
}

void PopupView::applyMode()
{
    const bool mini = m_state->miniMode();
    m_header->setVisible(!mini);
    // The controls row follows in syncChrome: the bulk bar takes its place while items are
    // selected.
    syncChrome();
    m_search->setHelp(mini ? std::function<void()>() : std::function<void()>([this] { openHelp(); }));
    m_model->setMini(mini);
    // Editing from mini mode needs an owner that can expand the popup, because expandAndEdit()
    // asks it to do so first.
    m_model->setMiniEdit(bool(m_params.onExpandFromMini));
}

void PopupView::setMiniMode(bool mini)
{
    // Without a change there is nothing to lay out or rebuild.
    if (mini == m_state->miniMode())
        return;
    m_state->setMiniMode(mini);
    applyMode();
    // The empty view's text depends on the mode and is chosen in rebuild(), so applyMode() alone
    // would leave the old one standing.
    rebuild();
}

void PopupView::setPinned(bool pinned)
{
    m_params.pinned = pinned;
    m_header->setPinned(pinned);
}

// Gives nothing while there are no rows or the list is hidden, also when a parent is hidden.
// Callers must not take that for offset 0.
std::optional<ListViewport> PopupView::viewport() const
{
    if (!m_listShown || !m_list->isVisible())
        return std::nullopt;
    return ListViewport{m_list->offset(), m_list->viewportHeight(), m_list->maxOffset()};
}

// Results and rows are filled in the same loop and in the same order. That keeps index i of a list
// signal pointing at the same item in m_state->results(), so an item may not be skipped in one
// list alone.
void PopupView::rebuild()
{
    if (!alive())
        return;
    VembaRepo& repo = *m_params.repo;
    // Duplicates become one row, so there can be fewer rows than visible items. The row keeps the
    // devices of its group.
    const QList<GroupedVemba> grouped = collapseDuplicates(repo.visible());
    // Fetched once before the loop, which leaves a set lookup for each row.
    const QSet<QString> analyzing = repo.analyzingUids();
    QList<Vemba> results;
    QList<RowData> rows;
    results.reserve(grouped.size());
    rows.reserve(grouped.size());
    for (const GroupedVemba& g : grouped) {
        results << g.item;
        RowData d;
        d.item = g.item;
        d.dupDevices = g.dupDevices();
        d.sync = rowSyncOf(repo.vembaSync(g.item));
        d.uploadFraction = repo.uploadFraction(g.item);
        d.imagePath = repo.localImagePath(g.item);
        d.analyzing = analyzing.contains(g.item.uid);
        d.hasDownload = offersDownload(g.item);
        rows << d;
    }
    m_state->setResults(results);
    m_model->setNow(m_clock.nowSecs());
    // Looks through the results for the next age change, so it must come after setResults().
    scheduleAgeRefresh();
    m_model->setProvisionalTags(repo.provisionalTags());
    m_model->setLoadMore(repo.hasMore(), repo.matchCount());
    m_model->setRows(rows);
    m_listShown = !results.isEmpty();
    // The flag is cleared only when there are rows. A query whose hits arrive later keeps it set,
    // and the first rebuild with rows does the scrolling.
    if (m_scrollToCursor && m_listShown) {
        m_scrollToCursor = false;
        // Shown before scrolling, because viewport() reports nothing for a hidden list.
        m_list->setVisible(true);
        m_state->scrollCursorIntoView();
    }

    const bool mini = m_state->miniMode();
    const bool hasRows = !results.isEmpty();
    const bool searching = m_state->query().searching();
    m_listShown = hasRows;
    m_list->setVisible(hasRows);
    m_empty->setVisible(!hasRows);
    if (!hasRows) {
        if (mini)
            m_empty->setMode(searching ? EmptyView::Mode::miniNoMatches : EmptyView::Mode::miniEmpty);
        else if (searching)
            m_empty->setMode(EmptyView::Mode::noMatches, noMatchesTerm());
        else
            m_empty->setMode(EmptyView::Mode::empty);
    }
    syncFromState();
}

void PopupView::syncFromState()
{
    if (!alive())
        return;
    m_model->setCursor(m_state->cursor());
    QSet<QString> uids;
    // The model gets uids instead of row numbers, so the marks stay with their items when a
    // rebuild changes the order.
    for (const Vemba& v : m_state->selection().items())
        uids.insert(v.uid);
    m_model->setMultiSelected(uids);
    m_scopeBar->setScope(m_state->query().scope());
    // The state decides whether a menu is open. When it drops the menu by itself, the layer is
    // closed here to match.
    if (!m_state->menu() && m_menuLayer->isVisible())
        m_menuLayer->close();
    m_search->update();
    syncChrome();
    layoutLayers();
}

// The order of the raise() calls is the stacking order: dialog, then menu, then toasts, with the
// coach marks on top. Hidden dialog and menu layers are not raised, so this has to run again after
// one of them is opened.
void PopupView::layoutLayers()
{
    const QRect inner = rect();
    m_dialogHost->setGeometry(inner);
    m_menuLayer->setGeometry(inner);
    m_toastStack->place(width(), height(), 12);
    if (m_dialogHost->isVisible())
        m_dialogHost->raise();
    if (m_menuLayer->isVisible())
        m_menuLayer->raise();
    m_toastStack->raise();
    if (m_coach) {
        m_coach->setGeometry(inner);
        m_coach->raise();
        m_coach->relayout();
    }
}

void PopupView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The sort button's label depends on the width the controls row is offered.
    syncChrome();
    layoutLayers();
}

void PopupView::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.fillRect(rect(), tokenColor(c.bg));
    // The half-pixel inset puts a one-pixel line on the outermost pixels. A popup 400 wide gets
    // its edges at 0.5 and 399.5, the centres of the first and last pixel columns.
    p.setPen(tokenColor(c.border));
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

QString PopupView::dateChipLabel() const
{
    // A chosen date filter wins over a date phrase typed in the text. The phrase is shown as
    // typed, and the formatted range stands in when it is blank. With neither, the label is empty.
    const QueryComposer& q = const_cast<PopupView*>(this)->m_state->query();
    if (q.dateFilter())
        return q.dateFilterLabel().value_or(formatDateRangeLabel(*q.dateFilter(), m_zone));
    if (q.temporal() && q.temporal()->hasRange()) {
        const QString phrase = q.temporal()->phrase.trimmed();
        return phrase.isEmpty() ? formatDateRangeLabel(*q.temporal()->range, m_zone) : phrase;
    }
    return QString();
}

QString PopupView::noMatchesTerm() const
{
    // Typed text goes first, then the active tags, then the date. The trimmed text serves only for
    // the test, and the field's text is returned as it stands.
    const QString text = m_field->text();
    if (!text.trimmed().isEmpty())
        return text;
    const QStringList& tags = const_cast<PopupView*>(this)->m_state->query().activeTags();
    if (!tags.isEmpty()) {
        QStringList shown;
        for (const QString& t : tags)
            shown << QStringLiteral("#") + t;
        return shown.join(QLatin1Char(' '));
    }
    return dateChipLabel();
}

void PopupView::recomputeCollections()
{
    if (!alive())
        return;
    // The last argument is true in the Vault scope, so the counts depend on the scope and must be
    // taken again when it changes.
    m_collectionCounts = m_params.repo->tagCounts(collectionTags(), m_state->query().scope() == Scope::vault);
    // Counts still on their way come with a change of the repository, which refreshes.
    m_collectionsPending = m_params.repo->tagCountsPending();
    syncChrome();
}

// ---- shell signals ---------------------------------------------------------------------------

void PopupView::resetSearch()
{
    if (!alive())
        return;
    m_state->resetSearch();
}

void PopupView::summoned()
{
    if (!alive())
        return;
    m_state->summoned();
    // An open dialog keeps the focus, so that typing goes on where the user left it.
    if (!m_dialogHost->dialog())
        m_field->focus();
}

void PopupView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // hideEvent() cancelled the timer, and a hidden popup does not start one, so it has to be set
    // up again here.
    scheduleAgeRefresh();
    // Whenever the popup comes on screen (also after leaving settings or the first-run
    // page) typed letters and arrow keys go to the search field.
    if (alive() && !m_dialogHost->dialog())
        m_field->focus();
}

void PopupView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_scheduler.cancel(m_ageTimer);
    // Zero stands for no timer, here as in scheduleAgeRefresh().
    m_ageTimer = 0;
}

// Keeps at most one timer, set for the earliest age label that will change. Each call drops the
// old timer first, so it may be called after any change of the results.
void PopupView::scheduleAgeRefresh()
{
    m_scheduler.cancel(m_ageTimer);
    m_ageTimer = 0;
    if (!alive() || !isVisible())
        return;
    const qint64 now = m_clock.nowSecs();
    std::optional<qint64> soonest;
    // An item for which no wait is given does not count. If that holds for all of them, no timer
    // is started until the next rebuild or show.
    for (const Vemba& item : m_state->results())
        if (const auto wait = secondsUntilAgeChanges(item.createdAt, now); wait && (!soonest || *wait < *soonest))
            soonest = wait;
    if (!soonest)
        return;
    // To the second the label changes, not a second after the last rebuild.
    const qint64 delayMs = *soonest * 1000 - (m_clock.nowMs() - now * 1000);
    // The part of the current second that has passed is taken off the wait: with 5 seconds to go
    // at 100.7 s, the delay is 5000 - 700 = 4300 ms. A wait of 0 would give -700, which the lower
    // bound turns into 1 ms.
    m_ageTimer = m_scheduler.singleShot(std::max<qint64>(1, delayMs), [this] {
        m_ageTimer = 0;
        if (!alive())
            return;
        // Moves the model's time on without building rows anew, then looks for the next change.
        m_model->refreshNow(m_clock.nowSecs());
        scheduleAgeRefresh();
    });
}

void PopupView::openAnnotate(const EditRequest& request)
{
    std::function<void()> cancelled;
    if (request.movedIn) {
        // A cancelled save leaves nothing new in the Vault: the item goes back to the
        // history, where a plain copy of the selection would have left it.
        cancelled = [this, repo = m_params.repo, item = request.item] {
            repo->promote(item, false);
            recomputeCollections();
            rebuild();
        };
    }
    // For an item that was not moved in by this request, cancelled is empty, so cancelling leaves
    // the item where it is.
    edit(request.item, true, QStringLiteral("Saved to Vault"), std::move(cancelled));
}

// ---- keys --------------------------------------------------------------------------------------

bool PopupView::eventFilter(QObject* watched, QEvent* event)
{
    // The refused item's popover: any click on its layer, or Esc, closes it.
    if (m_syncInfoLayer &&
        ((watched == m_syncInfoLayer && event->type() == QEvent::MouseButtonPress) ||
         (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape))) {
        // The event may be on its way to this very layer, so it is deleted later and not on the
        // spot. The pointer is cleared at once, so the next event is not taken for the popover's.
        // Returning true keeps Esc from closing anything else as well.
        m_syncInfoLayer->deleteLater();
        m_syncInfoLayer.clear();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The application filter also sees objects that are not widgets, such as the native
        // window. The cast is null for those, and the window comparison leaves out keys meant for
        // other windows.
        auto* w = qobject_cast<QWidget*>(watched);
        // The undo key is taken before any focused control of this window sees it.
        if (w && w->window() == window() && m_state->handleHardwareKey(keyPressOf(key)))
            return true;
        if (watched == m_search->edit()) {
            // These keys are offered to the state before the line edit can act on them. Other
            // keys, and those the state declines, go on to the field as usual.
            switch (key->key()) {
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Escape:
                if (m_state->handleKey(keyPressOf(key)))
                    return true;
                break;
            default:
                break;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Gets the keys that the focused child did not accept. Ignoring a key the state has no use for
// passes it on to the parent.
void PopupView::keyPressEvent(QKeyEvent* event)
{
    if (m_state->handleKey(keyPressOf(event)))
        event->accept();
    else
        event->ignore();
}

// ---- layers -------------------------------------------------------------------------------------

void PopupView::setDialog(QWidget* dialog)
{
    if (!alive())
        return;
    if (dialog) {
        // layoutLayers() raises the menu above the dialog, so a menu left open would cover it.
        closeMenu();
        m_dialogHost->setDialog(dialog);
        layoutLayers();
        // A dialog without a focus widget would leave the keys in the search field, so the host
        // takes them.
        if (!dialog->focusWidget())
            m_dialogHost->setFocus(Qt::OtherFocusReason);
    }
    else {
        m_dialogHost->setDialog(nullptr);
        // The focus goes back to the search field only when the layer had it or no visible widget
        // has it. A visible control elsewhere in the popup keeps it.
        if (m_dialogHost->hasFocus() || !focusWidget() || !focusWidget()->isVisible())
            m_field->focus();
    }
    // Every call is reported, also one that leaves the layer as it was.
    m_state->setDialogOpen(dialog != nullptr);
}

QWidget* PopupView::dialog() const
{
    return m_dialogHost->dialog();
}

void PopupView::showToast(const Toast& toast)
{
    if (alive())
        m_state->toasts().show(toast);
}

void PopupView::openMenu(const QRectF& globalAnchor, bool atPointer, const Vemba& item)
{
    if (!alive())
        return;
    // A new menu starts at its top level, even if the last one was left in the transforms.
    m_copyAsOpen = false;
    // Window coordinates in the menu's own model; the layer converts to its own.
    const QPointF topLeft = m_menuLayer->mapFromGlobal(globalAnchor.topLeft());
    m_state->setMenu(RowMenu{QRectF(topLeft, globalAnchor.size()), atPointer, item});
    showMenuEntries();
}

void PopupView::closeMenu()
{
    m_copyAsOpen = false;
    // The state is touched only while it holds a menu, so a repeated call does no more than close
    // the layer.
    if (m_state->menu())
        m_state->setMenu(std::nullopt);
    m_menuLayer->close();
}

// Fills the layer from the menu in the state. Switching to the transforms and back calls it again
// with m_copyAsOpen changed, and the anchor stays the same.
void PopupView::showMenuEntries()
{
    const std::optional<RowMenu> menu = m_state->menu();
    if (!menu)
        return;
    // The entries capture this copy, since closeMenu() clears the state's menu before their action
    // runs.
    const Vemba item = menu->item;
    QList<MenuEntry> entries;
    QString header;
    if (m_copyAsOpen) {
        header = QStringLiteral("COPY AS");
        entries << MenuEntry{QStringLiteral("Back"), 0xE06E, false, false, [this] {
                                 m_copyAsOpen = false;
                                 showMenuEntries();
                             }};
        const QList<QPair<QString, QString (*)(const QString&)>> transforms = {
            {QStringLiteral("UPPERCASE"), &upperCase},
            {QStringLiteral("lowercase"), &lowerCase},
            {QStringLiteral("Title Case"), &titleCase},
            {QStringLiteral("Single line"), &singleLine},
        };
        // The label serves twice, as the entry's text and in the toast after copying.
        for (const auto& [label, fn] : transforms)
            entries << MenuEntry{label, 0, false, false, [this, item, label, fn] {
                                     closeMenu();
                                     copyAs(item, label, fn);
                                 }};
    }
    else {
        VembaRepo& repo = *m_params.repo;
        // Closes the menu before the action, which may open a dialog or rebuild the list. Entries
        // that only switch the menu's contents do without it.
        auto closing = [this](std::function<void()> act) {
            return [this, act] {
                closeMenu();
                act();
            };
        };
        // Copy here and Delete at the end appear only in the menu at the pointer. The list reports
        // copy and remove as row actions of their own.
        if (menu->atPointer)
            entries << MenuEntry{QStringLiteral("Copy"), glyph::copy, false, false,
                                 closing([this, item] { copy(item); })};
        entries << MenuEntry{QStringLiteral("Edit"), glyph::edit, false, false, closing([this, item] { edit(item); })};
        entries << MenuEntry{QStringLiteral("Share"), 0xE156, false, false, closing([this, item] { share(item); })};
        // Only plain text items that are not secret can be transformed.
        if (item.kind == Kind::string && !item.isSecret())
            entries << MenuEntry{QStringLiteral("Copy as"), 0xE225, true, false, [this] {
                                     m_copyAsOpen = true;
                                     showMenuEntries();
                                 }};
        if (repo.reminders())
            entries << MenuEntry{QStringLiteral("Remind me\u2026"), glyph::reminder, false, false,
                                 closing([this, item] { openRemind(item); })};
        if (repo.vembaSync(item) == VembaSync::blocked)
            entries << MenuEntry{QStringLiteral("Retry sync"), glyph::retry, false, false, closing([this, item] {
                                     m_params.repo->retrySync(item);
                                     showToast(makeToast(ToastMsg{QStringLiteral("Retrying sync"),
                                                                  ToastSeverity::neutral,
                                                                  glyph::retry,
                                                                  ToastArt::glyph,
                                                                  std::nullopt,
                                                                  {},
                                                                  toasts::kShortMs}));
                                 })};
        if (menu->atPointer)
            entries << MenuEntry{QStringLiteral("Delete"), glyph::trash, false, true,
                                 closing([this, item] { remove(item); })};
    }
    // The layer gets the popup's current size before it opens, because the anchor is in its
    // coordinates. layoutLayers() follows, since it raises only layers that are already visible.
    m_menuLayer->setGeometry(rect());
    m_menuLayer->open(menu->anchor, menu->atPointer, header, entries);
    layoutLayers();
}

// ---- item actions -------------------------------------------------------------------------------

void PopupView::copy(const Vemba& item)
{
    // Both failures return early, so the popup stays open and onPasted is not called. Missing
    // bytes bring their own message, and any other error gets the general one.
    try {
        m_params.repo->putOnClipboard(item);
    }
    catch (const ItemBytesMissing& e) {
        showToast(toasts::warning(e.message()));
        return;
    }
    catch (const std::exception&) {
        // Nothing reached the clipboard: say so, and nothing to paste.
        showToast(toasts::warning(toasts::kCouldntCopy));
        return;
    }
    // Shown before the callbacks, as these may close the popup. When onPasted is set, it runs in
    // place of onClose, and closing is left to the owner.
    showToast(toasts::copied(item.kind));
    if (m_params.onPasted)
        m_params.onPasted();
    else if (m_params.onClose)
        m_params.onClose();
}

// Unlike copy(), this leaves the popup open and reports no paste. An item without text is passed
// over without a toast, and the secret mark travels with the text to the clipboard.
void PopupView::copyAs(const Vemba& item, const QString& label, const std::function<QString(const QString&)>& transform)
{
    const std::optional<QString> text = m_params.repo->textOf(item);
    if (!text)
        return;
    m_params.repo->putTextOnClipboard(transform(*text), item.isSecret());
    showToast(toasts::copiedAs(label));
}

void PopupView::promote(const Vemba& item)
{
    // Works as a toggle: an item already in the Vault goes out, any other goes in. The sound is
    // for the way in only.
    const bool into = !item.promoted;
    m_params.repo->promote(item, into);
    showToast(toasts::promoted(into));
    if (into && m_params.repo->promotionSound() && m_services.playPromotionSound)
        m_services.playPromotionSound();
    rebuild();
    recomputeCollections();
}

// A Vault item is deleted only after a confirmation and gets no undo. Any other item is deleted at
// once and can be brought back from the undo toast.
void PopupView::remove(const Vemba& item)
{
    VembaRepo* repo = m_params.repo;
    if (item.promoted) {
        auto* confirm = new ConfirmDialog(
            QStringLiteral("Delete from Vault?"), vaultDeleteMessage(item), QStringLiteral("Delete"), true,
            [this, repo, item] {
                closeDialog();
                repo->deleteItem(item);
                showToast(toasts::removedFromVault());
                rebuild();
                recomputeCollections();
            },
            [this] { closeDialog(); }, m_dialogHost);
        setDialog(confirm);
        return;
    }
    // The undo brings back the whole item, not the list row's start of it.
    const Vemba kept = repo->whole(item);
    // The item and its bytes must be read before deleteItem(), as the undo has only these copies
    // to restore from.
    const std::optional<QByteArray> bytes = repo->snapshotBlob(item);
    repo->deleteItem(item);
    QPointer<PopupView> self(this);
    // The repository is restored even if the popup has gone in the meantime, and only the redraw
    // depends on it. The repository must therefore outlive the offer.
    m_state->undos().offer(toasts::deletedText(1, false), [self, repo, kept, bytes] {
        repo->restore(kept, bytes);
        if (self && self->alive()) {
            self->rebuild();
            self->recomputeCollections();
        }
    });
    rebuild();
    recomputeCollections();
}

void PopupView::performUndo()
{
    m_state->undos().undoNewest();
}

void PopupView::expandAndEdit(const Vemba& item)
{
    if (m_params.onExpandFromMini)
        m_params.onExpandFromMini();
    // Asked after the owner's callback, which may have ended this popup while expanding it.
    if (alive())
        edit(item);
}

void PopupView::share(const Vemba& item)
{
    setDialog(new ShareDialog(
        item, *m_params.repo, [this] { closeDialog(); }, m_dialogHost));
}

void PopupView::openFile(const Vemba& item)
{
    bool opened = false;
    try {
        // A missing service, a false result and an exception all end in the warning below. The
        // popup closes only after the file was opened.
        opened = m_services.openFile && m_services.openFile(item);
    }
    catch (const std::exception&) {
        // The view folder could not take the copy: as unavailable as a missing blob.
        opened = false;
    }
    if (opened) {
        if (m_params.onClose)
            m_params.onClose();
        return;
    }
    const QString message =
        m_services.unavailableMessage ? m_services.unavailableMessage(item) : QStringLiteral("Couldn't open this file");
    showToast(toasts::warning(message));
}

void PopupView::openLink(const Vemba& item)
{
    const std::optional<QString> link = item.firstUrl();
    // An item without a link is passed over silently. Only a link that fails to open gets the
    // warning.
    if (!link)
        return;
    // Strict mode rejects malformed text, where the default mode would try to repair it. A link
    // ending in "100%" is invalid here, because two hex digits must follow the percent sign.
    const QUrl url(*link, QUrl::StrictMode);
    const bool opened = url.isValid() && m_services.openUrl && m_services.openUrl(url);
    if (opened) {
        if (m_params.onClose)
            m_params.onClose();
        return;
    }
    showToast(toasts::warning(toasts::kCouldntOpenLink));
}

void PopupView::download(const Vemba& item)
{
    try {
        // Throwing sends a missing service down the same path as a failed save, so both show the
        // same warning.
        if (!m_services.saveFile)
            throw VembaError(QStringLiteral("no save folder"));
        const QString path = m_services.saveFile(item);
        // The path replaces the clipboard's content and is marked as not secret. The popup stays
        // open.
        m_params.repo->putTextOnClipboard(path, false);
        showToast(toasts::savedPathCopied());
    }
    catch (const std::exception&) {
        showToast(toasts::warning(toasts::kCouldntSaveFile));
    }
}

SearchLineEdit* PopupView::searchEdit() const
{
    return m_search->edit();
}

} // namespace vemba::popup
