#pragma once

#include "core/clock.h"
#include "core/scheduler.h"
#include "model/vemba_repo.h"
#include "ui/dialogs/dialog_parts.h"
#include "ui/popup/logic/popup_chrome_rules.h"
#include "ui/popup/logic/popup_state.h"

#include <QMap>
#include <QPointer>
#include <QTimeZone>
#include <QUrl>
#include <QWidget>

class QVBoxLayout;
#include <functional>
#include <memory>

namespace vemba {
class CoachMarks;
class DragGuard;
class GhostButton;
class ToastStack;
class PlatformBridge;
} // namespace vemba

namespace vemba::popup {

class PopupHeader;
class SearchBar;
class SearchLineEdit;
class LineEditSearchField;
class ScopeBar;
class EmptyView;
class ResultListModel;
class ResultListView;
class ThumbnailCache;
class DialogHost;
class RowMenuLayer;
class PopupBanner;
class CollectionsStrip;
class ActiveFiltersStrip;
class BulkBar;

// A just-captured item that the shell hands over to be annotated in the editor.
struct EditRequest {
    Vemba item;
    bool promoted = false;
    // The capture put the item into the Vault: Cancel in the editor takes it out again,
    // so a cancelled save leaves nothing new there.
    bool movedIn = false;
};

// What the popup asks of the desktop besides the repository: opening and saving item
// files, opening links, the promotion sound. Tests replace each with a recorder.
struct PopupServices {
    std::function<bool(const Vemba&)> openFile;
    std::function<QString(const Vemba&)> unavailableMessage;
    // Answers the written path; throws VembaError on any failure.
    std::function<QString(const Vemba&)> saveFile;
    std::function<bool(const QUrl&)> openUrl;
    std::function<void()> playPromotionSound;
    std::function<void()> pruneViewCache;
    // A private copy of the item's file for dragging it out; none without bytes.
    std::function<std::optional<QString>(const Vemba&)> dragCopy;
    // What the item dialogs reach of the desktop; the popup adds its snack bars.
    DialogServices dialogs;

    // The desktop's own: files through xdg-open and the data's save folder, links
    // through the desktop's URL handler, the sound through the platform bridge.
    static PopupServices desktop(VembaRepo& repo, PlatformBridge* platform, const Clock& clock);
};

// The desktop's file picker, clipboard and launchers for the item dialogs, with the
// popup's own file operations.
DialogServices desktopDialogServices(VembaRepo& repo, const PopupServices& services);

// The shell's contract with the popup: the repository and the callbacks the popup runs.
struct PopupParams {
    VembaRepo* repo = nullptr;
    std::function<void()> onClose;
    std::function<void()> onOpenSettings;
    std::function<void(bool open)> onDialogChanged;
    // After an item was put on the clipboard to be pasted; onClose when absent.
    std::function<void()> onPasted;
    std::function<void()> onConnect;
    bool pinned = false;
    std::function<void()> onTogglePin;
    // Turns the mini picker into the full popup; mini rows offer editing only with it.
    std::function<void()> onExpandFromMini;
    QList<QPair<QString, QString>> hotkeyHelp;
    // The history hotkey as it stands when the tour shows: its keys and whether it works.
    std::function<std::optional<SummonHotkey>()> historyHotkey;
    // Whether a pick is pasted into the app in front (paste-on-select), asked when the help
    // opens, which says so; without it Enter only copies.
    std::function<bool()> enterPastes;
    bool miniMode = false;
    // Capture is paused (the banner shows while it holds), until when, and Resume.
    bool paused = false;
    std::function<std::optional<qint64>()> pausedUntilMs;
    std::function<void()> onResume;
};

// The tags of the popup's collections, in display order.
const QStringList& collectionTags();

// The search-and-pick screen: search field, scopes, the result list and its keyboard
// map, the item actions, and every dialog, menu and toast as a layer inside the one
// window. It reads the repository afresh on each rebuild and never keeps a copy of the
// results; the shell calls refresh() whenever the repository changes.
class PopupView : public QWidget {
    Q_OBJECT
  public:
    PopupView(PopupParams params, PopupServices services, Scheduler& scheduler, const Clock& clock,
              QTimeZone zone = QTimeZone::systemTimeZone(), QWidget* parent = nullptr);
    ~PopupView() override;

    // --- the shell's signals ---
    void refresh();
    void resetSearch();
    void summoned();
    void setMiniMode(bool mini);
    bool miniMode() const;
    void setPinned(bool pinned);
    void setPaused(bool paused);
    void openAnnotate(const EditRequest& request);

    // --- item actions ---
    void copy(const Vemba& item);
    void copyAs(const Vemba& item, const QString& label, const std::function<QString(const QString&)>& transform);
    void promote(const Vemba& item);
    void remove(const Vemba& item);
    void performUndo();
    // `cancelled` runs after Cancel or the close button, never after a save.
    void edit(const Vemba& item, bool autofocus = false, const QString& savedToast = QStringLiteral("Saved"),
              std::function<void()> cancelled = {});
    void expandAndEdit(const Vemba& item);
    void share(const Vemba& item);
    void openRemind(const Vemba& item);
    void openFile(const Vemba& item);
    void openLink(const Vemba& item);
    void download(const Vemba& item);
    void compose();
    void openTags();
    // The sheet of refused items in the dialog overlay, and one refused item's popover
    // next to its row's badge (`badge` in screen coordinates).
    void openSyncIssues();
    void openSyncInfo(const Vemba& item, const QRect& badge);
    void openHelp();

    // --- bulk bar ---
    void bulkCopy();
    void combinePaste();
    void bulkPromote();
    void bulkTag();
    void bulkDelete();
    void cycleCombineSeparator();
    const QString& combineSeparator() const { return m_combineSep; }

    // --- filters ---
    void openDateFilter();
    // The first-run tour: shows after 350 ms when the repository has not seen it.
    void maybeShowCoach();
    void dismissCoach();
    bool coachVisible() const { return m_coach != nullptr; }
    // Drags row `index` out of the popup.
    void dragRow(int index);

    // --- layers ---
    // Shows (or with nullptr clears) the one overlay dialog and tells the shell.
    void setDialog(QWidget* dialog);
    QWidget* dialog() const;
    // Opens the row menu for `item` at `anchor` (global coordinates).
    void openMenu(const QRectF& globalAnchor, bool atPointer, const Vemba& item);
    void closeMenu();

    // --- what tests and the screenshot tool look at ---
    PopupState& state() { return *m_state; }
    SearchLineEdit* searchEdit() const;
    ResultListView* list() const { return m_list; }
    ResultListModel* model() const { return m_model.get(); }
    ThumbnailCache* thumbnails() const { return m_thumbs.get(); }
    EmptyView* emptyView() const { return m_empty; }
    DialogHost* dialogHost() const { return m_dialogHost; }
    RowMenuLayer* menuLayer() const { return m_menuLayer; }
    ToastStack* toastStack() const { return m_toastStack; }
    PopupHeader* header() const { return m_header; }
    ScopeBar* scopeBar() const { return m_scopeBar; }
    PopupBanner* pausedBanner() const { return m_pausedBanner; }
    PopupBanner* connectBanner() const { return m_connectBanner; }
    PopupBanner* mergeBanner() const { return m_mergeBanner; }
    CollectionsStrip* collectionsStrip() const { return m_collectionsStrip; }
    GhostButton* dateButton() const { return m_dateButton; }
    GhostButton* sortButton() const { return m_sortButton; }
    ActiveFiltersStrip* activeFilters() const { return m_activeFilters; }
    BulkBar* bulkBar() const { return m_bulkBar; }
    CoachMarks* coach() const { return m_coach; }
    QWidget* coachSample() const { return m_coachSample; }
    const QMap<QString, int>& collectionCounts() const { return m_collectionCounts; }
    bool copyAsOpen() const { return m_copyAsOpen; }
    // The text the no-results view quotes.
    QString noMatchesTerm() const;
    // The date filter chip's text, or empty.
    QString dateChipLabel() const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void rebuild();
    // While the list is on screen, reads the time again when the next age label changes.
    void scheduleAgeRefresh();
    void syncFromState();
    // The banners, filter controls, active filters and bulk bar from the state.
    void syncChrome();
    void buildChrome(QVBoxLayout* column, int searchIndex);
    QList<Vemba> selectedItems() const;
    void runBulkDelete(const QList<Vemba>& items);
    void layoutLayers();
    void recomputeCollections();
    void applyMode();
    void showToast(const Toast& toast);
    void closeDialog() { setDialog(nullptr); }
    void showMenuEntries();
    DialogServices dialogServices();
    std::optional<ListViewport> viewport() const;
    bool alive() const { return !m_removing; }

    PopupParams m_params;
    PopupServices m_services;
    Scheduler& m_scheduler;
    const Clock& m_clock;
    QTimeZone m_zone;

    PopupHeader* m_header = nullptr;
    QPointer<QWidget> m_syncInfoLayer;
    SearchBar* m_search = nullptr;
    QWidget* m_controls = nullptr;
    ScopeBar* m_scopeBar = nullptr;
    ResultListView* m_list = nullptr;
    EmptyView* m_empty = nullptr;
    DialogHost* m_dialogHost = nullptr;
    RowMenuLayer* m_menuLayer = nullptr;
    ToastStack* m_toastStack = nullptr;

    std::unique_ptr<LineEditSearchField> m_field;
    std::unique_ptr<ThumbnailCache> m_thumbs;
    std::unique_ptr<ResultListModel> m_model;
    std::unique_ptr<PopupState> m_state;

    PopupBanner* m_pausedBanner = nullptr;
    PopupBanner* m_connectBanner = nullptr;
    PopupBanner* m_mergeBanner = nullptr;
    CollectionsStrip* m_collectionsStrip = nullptr;
    GhostButton* m_dateButton = nullptr;
    GhostButton* m_sortButton = nullptr;
    ActiveFiltersStrip* m_activeFilters = nullptr;
    BulkBar* m_bulkBar = nullptr;
    CoachMarks* m_coach = nullptr;
    QWidget* m_coachSample = nullptr;
    std::unique_ptr<DragGuard> m_dragGuard;
    QString m_combineSep = QStringLiteral("\n");
    bool m_paused = false;
    bool m_coachChecked = false;

    QMap<QString, int> m_collectionCounts;
    bool m_collectionsPending = false;
    Scheduler::TimerId m_ageTimer = 0;
    bool m_copyAsOpen = false;
    bool m_listShown = false;
    bool m_scrollToCursor = false;
    bool m_removing = false;
};

} // namespace vemba::popup
