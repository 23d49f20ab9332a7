/*
 * Builds the storage pane from three row models: one for history, cache and folders, one for
 * export and import, one for automatic backups. Buttons call into a model; its onChanged builds
 * the rows anew, while onStatus only rewrites status lines already on screen. Counts and sizes are
 * refreshed in place by bound closures, and shape() sums up the controller values whose change
 * alters the rows. What the user types is written to the models at once, so a rebuild can fill new
 * fields with it. The backup passphrase edit outlives its field, so the field must be deleted
 * before the edit.
 */
#include "ui/settings/storage_pane.h"

#include "desk/local_desk_repo.h"
#include "platform/platform_bridge.h"
#include "ui/account/account_kit.h"
#include "ui/dialogs/dialog_parts.h"
#include "ui/settings/logic/settings_format.h"
#include "ui/settings/qt_file_chooser.h"
#include "ui/settings/settings_rows.h"
#include "ui/settings/settings_view.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/marked_line.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/passphrase_field.h"
#include "ui/widgets/text_block.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace vemba::settings {

namespace {

constexpr char32_t kClearHistoryIcon = 0xE18E;
constexpr char32_t kClearCacheIcon = 0xE28F;
constexpr char32_t kRedownloadIcon = 0xE089;
constexpr char32_t kResetIcon = 0xE148;
constexpr char32_t kFolderIcon = 0xE247;
constexpr char32_t kExportIcon = 0xE0B2;
constexpr char32_t kBackupFileIcon = 0xE31D;
constexpr char32_t kImportFolderIcon = 0xE19E;
constexpr char32_t kCancelIcon = 0xE1B2;
constexpr char32_t kConfirmIcon = 0xE06C;
constexpr char32_t kBackupNowIcon = 0xE3AB;
constexpr char32_t kResumeIcon = 0xE10C;

// Runs a row model's action; a coroutine's task runs on by itself once started.
void start(QCoro::Task<> task)
{
    (void)task;
}

// The spacing is always set, since Qt would otherwise take it from the parent layout or the style.
// With the default of 0, the gaps in a column are just those added by addSpacing().
QVBoxLayout* vbox(int spacing = 0)
{
    auto* l = new QVBoxLayout;
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

QHBoxLayout* hbox(int spacing = 0)
{
    auto* l = new QHBoxLayout;
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

// The Ignored width keeps a long folder path from widening the pane: the line takes what the
// layout leaves it. Callers that show a short number set the policy back to Fixed so that it keeps
// its full width.
LineText* monoLine(const QString& text, qreal size, QRgb VembaColors::*color)
{
    auto* line = new LineText(text, monoFont(size), token(color));
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return line;
}

// The title and subtitle column of a row.
QVBoxLayout* titled(const QString& title, const QString& sub)
{
    auto* col = vbox();
    col->addWidget(titleText(title));
    // Without a subtitle the 2 px gap is left out too, so the title stands alone in the column.
    if (!sub.isEmpty()) {
        col->addSpacing(2);
        col->addWidget(subText(sub));
    }
    return col;
}

// Returns the button it was given, so that a button can be made, named and added to a layout in
// one expression.
GhostButton* named(GhostButton* b, const QString& name)
{
    b->setObjectName(name);
    return b;
}

// The bordered inline box of a panel.
Box* panelBox(QVBoxLayout*& inner, const QString& name)
{
    auto* box = new Box({token(&VembaColors::card), token(&VembaColors::border), 8, 1});
    box->setObjectName(name);
    // Handed back through the reference parameter: the box owns this layout and the caller only
    // fills it.
    inner = new QVBoxLayout(box);
    inner->setContentsMargins(12, 10, 12, 10);
    inner->setSpacing(8);
    return box;
}

// A status line: the progress or check mark and the message, or after a failure the
// failure line every screen shows; it wraps a long message rather than cutting it.
QWidget* statusLine(const TransferRows::Status& status, MarkedLine*& text, QRgb VembaColors::*color)
{
    auto* holder = new QWidget;
    auto* l = new QHBoxLayout(holder);
    l->setContentsMargins(0, 8, 0, 0);
    l->setSpacing(0);
    // A failure takes effect only once the work has ended: with both flags set, the line still
    // shows the progress mark. The mark and look are chosen here once; later text updates do not
    // change them.
    if (status.failed && !status.busy) {
        text = failureLine(status.text, monoFont(11));
    }
    else {
        text = new MarkedLine(status.text, monoFont(11), color);
        text->setMark(statusGlyph(status.busy), &VembaColors::successText);
    }
    l->addWidget(text, 1);
    return holder;
}

// An obscured one-line field for a passphrase, with no prediction of any kind.
QLineEdit* passphraseInput(const QString& hint, const QString& text, std::function<void(const QString&)> changed)
{
    auto* edit = new QLineEdit;
    edit->setEchoMode(QLineEdit::Password);
    edit->setPlaceholderText(hint);
    edit->setFont(sansFont(12.5));
    edit->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                              Qt::ImhHiddenText);
    // Filled before the signal is connected, so putting back the stored text on a rebuild does not
    // report it to the model as a new edit.
    edit->setText(text);
    QObject::connect(edit, &QLineEdit::textChanged, edit, std::move(changed));
    return edit;
}

// A passphrase field in the inset well.
Box* insetField(QLineEdit* edit)
{
    // The box draws the border and the background, so the edit gives up its own frame. Adding the
    // edit to the layout makes it a child of the box, which deletes it along with the row.
    auto* box = new Box({token(&VembaColors::inset), token(&VembaColors::border), 7, 1});
    auto* l = new QHBoxLayout(box);
    l->setContentsMargins(10, 4, 10, 4);
    edit->setFrame(false);
    // Marks the edit for build(), which finds it by this property and gives it the palette's
    // colours once it sits in the window.
    edit->setProperty("insetField", true);
    l->addWidget(edit);
    return box;
}

// The confirmation in the window's shared card over a dimmed window: a click outside
// the card, Escape and Cancel all answer no; the work runs only on yes, and only while
// the pane still stands.
QCoro::Task<> confirmThenRun(QPointer<QWidget> owner, StorageRows::Question q, std::function<void()> yes)
{
    // Made before it is awaited: temporaries inside a co_await expression are not safe
    // with the compilers in use.
    QCoro::Task<bool> asking = askConfirm(owner, ConfirmText{q.title, q.body, q.confirm, true, q.cancel});
    // The coroutine may stop here long after its caller has returned. That is why the owner,
    // question and callback are taken by value: references to the caller's variables would no
    // longer hold when the answer comes.
    const bool accepted = co_await std::move(asking);
    if (accepted && owner)
        yes();
}

} // namespace

StoragePane::StoragePane(SettingsView& view) : SettingsPane(view)
{
    FileChooser* chooser = view.services().chooser;
    if (!chooser) {
        // Made only when the services bring no chooser. The models receive it by reference, so it
        // is kept in a member and not in a local that would end with this constructor.
        m_ownChooser = std::make_unique<QtFileChooser>(this);
        chooser = m_ownChooser.get();
    }
    PlatformBridge* platform = view.services().platform;
    // Without a platform bridge, opening a folder does nothing. The closure copies the pointer,
    // not the view's services.
    auto reveal = [platform](const QString& folder) {
        if (platform)
            platform->revealInFileManager(folder);
    };
    m_storage = std::make_unique<StorageRows>(repo(), *chooser, reveal);
    m_transfer = std::make_unique<TransferRows>(repo(), *chooser, reveal);
    m_backup = std::make_unique<BackupRows>(repo(), *chooser);
    // The three models are wired alike. A change that adds, removes or re-enables something has to
    // come through onChanged, since onStatus reaches only the text of lines that already exist.
    // Any model's onChanged rebuilds the rows of all three.
    for (PaneModel* model : std::initializer_list<PaneModel*>{m_storage.get(), m_transfer.get(), m_backup.get()}) {
        model->onChanged = [this] { rebuild(); };
        model->onStatus = [this] { showStatuses(); };
    }
    // Kept as a function object, so the way of asking can be replaced without touching the rows.
    // This one opens the dialog and returns at once; `yes` runs later, from the coroutine, or not
    // at all.
    confirm = [this](const StorageRows::Question& q, std::function<void()> yes) {
        start(confirmThenRun(this, q, std::move(yes)));
    };
}

StoragePane::~StoragePane()
{
    // The field gives its line edit back when it goes; then the edits can go.
    delete m_passField.data();
    // The list holds QPointers, so an edit that was destroyed earlier reads as null here and
    // deleting it does nothing.
    for (const QPointer<QLineEdit>& edit : std::as_const(m_passEdits))
        delete edit.data();
}

QString StoragePane::shape() const
{
    // What the controller can change without the rows' own actions (those rebuild by
    // themselves); the counts and sizes are updated in place.
    LocalDeskRepo& r = repo();
    const BackupRows::Readings b = BackupRows::Readings::of(r);
    const DeskSync& sync = r.syncPart();
    // One line per value, in a fixed order. For the key and the server address only their presence
    // goes in: no key but an address gives "0" and then "1", and moving to another address leaves
    // the string as it was. The \x01 stands for an unset value, so an unset folder differs from an
    // empty one.
    QStringList parts{QString::number(sync.masterKey().has_value()), QString::number(sync.baseUrl().has_value()),
                      r.saveDir().value_or(QStringLiteral("\x01")), QString::number(b.autoBackup),
                      b.backupDir.value_or(QStringLiteral("\x01")), QString::number(b.setUp),
                      QString::number(b.lastBackupAt), b.lastBackupSummary, QString::number(b.paused),
                      b.problem.value_or(QStringLiteral("\x01"))};
    return parts.join(QLatin1Char('\n'));
}

// Lays out all rows afresh from the models and the controller: storage, export, import, backups,
// and last the storage status. The old passphrase field has to go first: until it is deleted, its
// edit still has a parent and the loop below would pass over it.
void StoragePane::build(QVBoxLayout* column)
{
    // Edits handed back by the fields of the rows just taken away.
    delete m_passField.data();
    for (const QPointer<QLineEdit>& edit : std::as_const(m_passEdits))
        if (edit && !edit->parent())
            delete edit.data();
    // QPointers turn null when their object dies, so this drops the edits deleted just above as
    // well as those that went some other way. Edits still in use stay listed.
    m_passEdits.removeIf([](const QPointer<QLineEdit>& e) { return e.isNull(); });

    column->addWidget(sectionLabel(QStringLiteral("Vault & storage")));
    buildStorageRows(column);
    buildExportRow(column);
    buildImportRow(column);
    // Settled before the backup rows are built, because it decides whether they end the pane: with
    // a message below them, their last row keeps its hairline.
    const bool statusShown = !m_storage->message().isEmpty();
    buildBackupRows(column, !statusShown);
    // Cleared on every build, so with no message to show the pointer is null and showStatuses()
    // passes over it.
    m_storageStatus.clear();
    if (statusShown) {
        column->addSpacing(12);
        MarkedLine* text = nullptr;
        column->addWidget(statusLine({m_storage->message(), m_storage->busy()}, text, &VembaColors::text));
        text->setObjectName(QStringLiteral("storageStatus"));
        m_storageStatus = text;
    }
    // The fields take the palette of the window they now sit in; so does the backup
    // passphrase, whose field paints the well behind it.
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        if ((edit->property("insetField").toBool() || m_passEdits.contains(edit)) && !discarded(edit))
            styleInput(edit, colorsOf(edit));
}

// Adds the retention, history, cache, save location and data folder rows. Their structure follows
// one reading taken at the start; what can change without a rebuild is read again from the
// controller inside the bound closures.
void StoragePane::buildStorageRows(QVBoxLayout* column)
{
    const StorageRows::Readings r = StorageRows::Readings::of(repo());
    // The button closures capture the model through this reference. The model is made once in the
    // constructor and stays the same through rebuilds, so the closures do not depend on this
    // function's locals.
    StorageRows& s = *m_storage;

    // Retention.
    {
        auto* row = new SettingsRow;
        auto* col = titled(QStringLiteral("Keep recent history"),
                           QStringLiteral("Automatically remove the oldest history items beyond this limit. Saved "
                                          "(Vault) items are never auto-deleted."));
        col->addSpacing(10);
        // The controls know only positions. The labels are listed in the order of countSegments()
        // and ageSegments(), and the chosen index goes back to the model as it is, so labels must
        // not be sorted or filtered here.
        QStringList countLabels, ageLabels;
        for (const auto& seg : StorageRows::countSegments())
            countLabels << seg.label;
        for (const auto& seg : StorageRows::ageSegments())
            ageLabels << seg.label;
        auto* count = new SettingsSegmented(countLabels, StorageRows::countIndex(r.retainCount),
                                            [&s](int i) { s.chooseCount(i); });
        count->setObjectName(QStringLiteral("retainCount"));
        col->addWidget(count, 0, Qt::AlignLeft);
        col->addSpacing(12);
        col->addWidget(new LineText(QStringLiteral("Remove history older than"), sansFont(12),
                                    token(&VembaColors::textSecondary)));
        col->addSpacing(6);
        auto* age = new SettingsSegmented(ageLabels, StorageRows::ageIndex(r.retainDays),
                                          [&s](int i) { s.chooseAge(i); });
        age->setObjectName(QStringLiteral("retainDays"));
        col->addWidget(age, 0, Qt::AlignLeft);
        static_cast<QHBoxLayout*>(row->content())->addLayout(col, 1);
        // The retention limits are not part of shape(), so a change made elsewhere reaches these
        // controls through this closure, which reads the preferences again and not the reading
        // taken above.
        bind([this, count, age] {
            count->setSelected(StorageRows::countIndex(repo().prefs().retainCount));
            age->setSelected(StorageRows::ageIndex(repo().prefs().retainDays));
        });
        column->addWidget(row);
    }

    // Clear all history.
    {
        auto* row = new SettingsRow;
        auto* l = static_cast<QHBoxLayout*>(row->content());
        l->addLayout(titled(QStringLiteral("Clear all history"), StorageRows::clearHistorySubtitle(r.connected)), 1);
        l->addSpacing(16);
        auto* count = monoLine(fmtCount(r.historyCount), 12, &VembaColors::textSecondary);
        count->setObjectName(QStringLiteral("historyCount"));
        // Undoes the Ignored width from monoLine(): next to the stretching title column the number
        // would otherwise have no width of its own to claim.
        count->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        l->addWidget(count, 0, Qt::AlignVCenter);
        l->addSpacing(10);
        // Made without an action and therefore disabled at first; the closure below gives it one
        // when there is something the model allows to be cleared.
        auto* clear = named(btn(QStringLiteral("Clear\u2026"), kClearHistoryIcon, {}, {.danger = true}),
                            QStringLiteral("clearHistory"));
        l->addWidget(clear, 0, Qt::AlignVCenter);
        // Keeps the number and the button in step, since both follow from the same count. Setting
        // an empty function takes the action away again. The reading passed to the model carries
        // the count alone, its other fields at their defaults, so the model's test must not depend
        // on them here.
        auto update = [this, count, clear] {
            const int n = repo().historyCount();
            count->setText(fmtCount(n));
            clear->setOnPressed(m_storage->clearHistoryEnabled({.historyCount = n})
                                    ? std::function<void()>([this] { askToClearHistory(); })
                                    : std::function<void()>());
        };
        // Runs once right away, because the button has no action yet, and is then bound for later
        // refreshes.
        update();
        bind(update);
        column->addWidget(row);
    }

    // The local image cache, and its re-download when synced.
    {
        auto* row = new SettingsRow;
        auto* l = static_cast<QHBoxLayout*>(row->content());
        l->addLayout(titled(QStringLiteral("Local image cache"), StorageRows::imageCacheSubtitle(r.synced)), 1);
        l->addSpacing(16);
        auto* bytes = monoLine(fmtBytes(r.localBlobBytes), 12, &VembaColors::textSecondary);
        bytes->setObjectName(QStringLiteral("cacheBytes"));
        bytes->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        l->addWidget(bytes, 0, Qt::AlignVCenter);
        bind([this, bytes] { bytes->setText(fmtBytes(repo().localBlobBytes())); });
        // Clearing is offered only when synced, as is the row below that fetches missing images
        // back from the vault. Otherwise this row just reports the size.
        if (r.synced) {
            l->addSpacing(10);
            // Whether the button works is settled while the row is built. It is not bound, so when
            // storage actions become available or stop being so, the pane has to be rebuilt for
            // the button to follow.
            l->addWidget(named(btn(QStringLiteral("Clear"), kClearCacheIcon,
                                   s.storageActionsEnabled() ? std::function<void()>([&s] { start(s.clearCache()); })
                                                             : std::function<void()>()),
                               QStringLiteral("clearCache")),
                         0, Qt::AlignVCenter);
        }
        column->addWidget(row);
    }
    if (r.synced) {
        auto* row = new SettingsRow;
        auto* l = static_cast<QHBoxLayout*>(row->content());
        l->addLayout(titled(QStringLiteral("Re-download images"),
                            QStringLiteral("Pull any missing image blobs from your vault back to this device.")),
                     1);
        l->addSpacing(16);
        l->addWidget(named(btn(QStringLiteral("Re-download"), kRedownloadIcon,
                               s.storageActionsEnabled() ? std::function<void()>([&s] { start(s.redownload()); })
                                                         : std::function<void()>()),
                           QStringLiteral("redownload")),
                     0, Qt::AlignVCenter);
        column->addWidget(row);
    }

    // Save location.
    {
        auto* row = new SettingsRow;
        auto* l = static_cast<QHBoxLayout*>(row->content());
        auto* col = vbox();
        col->addWidget(titleText(QStringLiteral("Save location")));
        col->addSpacing(3);
        auto* dir = monoLine(StorageRows::saveLocationText(r.saveDir), 11, &VembaColors::textSecondary);
        dir->setObjectName(QStringLiteral("saveDir"));
        col->addWidget(dir);
        col->addSpacing(3);
        col->addWidget(subText(QStringLiteral("Where \u201cSave\u201d writes images and files from the viewer.")));
        l->addLayout(col, 1);
        l->addSpacing(16);
        // Reset appears only while a folder of the user's own is set. The folder is part of
        // shape(), so choosing or resetting one changes the shape, and with it this button and the
        // path above.
        if (r.saveDir) {
            l->addWidget(named(btn(QStringLiteral("Reset"), kResetIcon, [&s] { s.resetSaveDir(); }),
                               QStringLiteral("resetSaveDir")),
                         0, Qt::AlignVCenter);
            l->addSpacing(8);
        }
        l->addWidget(named(btn(QStringLiteral("Change"), kFolderIcon, [&s] { s.chooseSaveDir(); }),
                           QStringLiteral("changeSaveDir")),
                     0, Qt::AlignVCenter);
        column->addWidget(row);
    }

    // Data folder.
    {
        auto* row = new SettingsRow;
        auto* l = static_cast<QHBoxLayout*>(row->content());
        auto* col = vbox();
        col->addWidget(titleText(QStringLiteral("Data folder")));
        col->addSpacing(3);
        col->addWidget(monoLine(r.dataDir, 11, &VembaColors::textSecondary));
        l->addLayout(col, 1);
        l->addSpacing(16);
        auto* bytes = monoLine(fmtBytes(r.dbBytes), 12, &VembaColors::textSecondary);
        bytes->setObjectName(QStringLiteral("dbBytes"));
        bytes->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        l->addWidget(bytes, 0, Qt::AlignVCenter);
        // Only the size is kept up to date in place; the folder path is read once per build.
        bind([this, bytes] { bytes->setText(fmtBytes(repo().dbBytes())); });
        l->addSpacing(10);
        l->addWidget(named(btn(QStringLiteral("Open"), kFolderIcon, [&s] { s.openDataFolder(); }),
                           QStringLiteral("openDataFolder")),
                     0, Qt::AlignVCenter);
        column->addWidget(row);
    }
}

// Reads the count again at the moment of the click, so the question names the current number and
// not the one from when the row was built. Nothing is cleared here: the work starts from the
// callback, after a yes.
void StoragePane::askToClearHistory()
{
    const StorageRows::Readings r = StorageRows::Readings::of(repo());
    StorageRows* s = m_storage.get();
    // The answer can come after the pane has gone. The model pointer is a plain one into m_storage
    // and is valid only as long as the pane, so the callback must test this guard before using it.
    QPointer<StoragePane> alive(this);
    confirm(StorageRows::clearHistoryQuestion(r.historyCount, r.connected), [alive, s] {
        if (alive)
            start(s->clearHistory());
    });
}

// The row grows with the model's state. The Export button asks for a folder, the panel then shows
// the target and the choice about secrets, and its own Export button starts the work, which
// reports in the status line below.
void StoragePane::buildExportRow(QVBoxLayout* column)
{
    TransferRows& t = *m_transfer;
    auto* row = new SettingsRow;
    auto* col = vbox();
    auto* top = hbox();
    top->addLayout(titled(QStringLiteral("Export vault"),
                          QStringLiteral("Write every item to a plain JSON file (plus copies of local images and "
                                         "files). Readable by anything, so keep it somewhere you trust. For an "
                                         "encrypted copy, use automatic backup below.")),
                   1);
    top->addSpacing(16);
    top->addWidget(named(btn(QStringLiteral("Export\u2026"), kExportIcon,
                             t.exportEnabled() ? std::function<void()>([&t] { t.pickExportDir(); })
                                               : std::function<void()>()),
                         QStringLiteral("export")),
                   0, Qt::AlignTop);
    col->addLayout(top);
    if (t.exportPanelShown()) {
        col->addSpacing(10);
        QVBoxLayout* inner = nullptr;
        auto* panel = panelBox(inner, QStringLiteral("exportPanel"));
        inner->addWidget(monoLine(t.exportTarget(), 11, &VembaColors::textSecondary));
        auto* line = hbox(10);
        // The choice is kept in the model and not in the switch, so it is still there when the
        // panel is built again.
        line->addWidget(new SettingsToggle(t.includeSecrets(), [&t] { t.toggleIncludeSecrets(); }), 0,
                        Qt::AlignVCenter);
        auto* label = new TextBlock(QStringLiteral("Include secret contents (otherwise secrets are exported redacted)"),
                                    sansFont(11.5), &VembaColors::textSecondary);
        line->addWidget(label, 1);
        line->addWidget(named(btn(QStringLiteral("Cancel"), kCancelIcon, [&t] { t.cancelExport(); }),
                              QStringLiteral("cancelExport")));
        line->addWidget(named(btn(QStringLiteral("Export"), kConfirmIcon, [&t] { start(t.runExport()); },
                                  {.accent = true}),
                              QStringLiteral("runExport")));
        inner->addLayout(line);
        col->addWidget(panel);
    }
    // Cleared before it is known whether a line will be shown, so that without one showStatuses()
    // finds null. The same is done for the restore and import lines.
    m_exportStatus.clear();
    const TransferRows::Status status = t.exportStatus();
    if (status.shown()) {
        auto* line = hbox(10);
        MarkedLine* text = nullptr;
        line->addWidget(statusLine(status, text, &VembaColors::textSecondary), 1);
        text->setObjectName(QStringLiteral("exportStatus"));
        m_exportStatus = text;
        // The folder button shares the line with the status text, so it can appear only while
        // there is a status to show.
        if (t.openFolderShown())
            line->addWidget(named(btn(QStringLiteral("Open folder"), kFolderIcon, [&t] { t.openExportFolder(); }),
                                  QStringLiteral("openExport")),
                            0, Qt::AlignBottom);
        col->addLayout(line);
    }
    static_cast<QHBoxLayout*>(row->content())->addLayout(col, 1);
    column->addWidget(row);
}

// Two ways in share this row: an encrypted backup file leads to a panel that asks for its
// passphrase, an export folder to a panel that only asks to go ahead. Each has its own panel and
// status line, driven by the same model.
void StoragePane::buildImportRow(QVBoxLayout* column)
{
    TransferRows& t = *m_transfer;
    auto* row = new SettingsRow;
    auto* col = vbox();
    auto* top = hbox(8);
    top->addLayout(titled(QStringLiteral("Import vault"),
                          QStringLiteral("Restore items from an encrypted backup file or an export folder. Items you "
                                         "already have are skipped.")),
                   1);
    top->addSpacing(8);
    // One test serves both buttons, so the two ways in are open or closed together.
    const bool enabled = t.importButtonsEnabled();
    top->addWidget(named(btn(QStringLiteral("Backup file\u2026"), kBackupFileIcon,
                             enabled ? std::function<void()>([&t] { t.pickRestoreFile(); }) : std::function<void()>()),
                         QStringLiteral("backupFile")),
                   0, Qt::AlignTop);
    top->addWidget(named(btn(QStringLiteral("Folder\u2026"), kImportFolderIcon,
                             enabled ? std::function<void()>([&t] { t.pickImportDir(); }) : std::function<void()>()),
                         QStringLiteral("importFolder")),
                   0, Qt::AlignTop);
    col->addLayout(top);

    if (t.restorePanelShown()) {
        col->addSpacing(10);
        QVBoxLayout* inner = nullptr;
        auto* panel = panelBox(inner, QStringLiteral("restorePanel"));
        inner->addWidget(monoLine(t.restoreSource(), 11, &VembaColors::textSecondary));
        auto* line = hbox(8);
        // Starts with the text the model holds and writes each edit back to it, so a rebuild in
        // the middle of typing loses nothing.
        QLineEdit* pass = passphraseInput(QStringLiteral("Backup passphrase"), t.restorePassphrase(),
                                          [&t](const QString& text) { t.setRestorePassphrase(text); });
        pass->setObjectName(QStringLiteral("restorePassphrase"));
        QObject::connect(pass, &QLineEdit::returnPressed, pass, [&t] { start(t.runRestore()); });
        line->addWidget(insetField(pass), 1);
        line->addWidget(named(btn(QStringLiteral("Cancel"), kCancelIcon, [&t] { t.cancelRestore(); }),
                              QStringLiteral("cancelRestore")));
        line->addWidget(named(btn(QStringLiteral("Restore"), kConfirmIcon, [&t] { start(t.runRestore()); },
                                  {.accent = true}),
                              QStringLiteral("runRestore")));
        inner->addLayout(line);
        col->addWidget(panel);
        // A file was just picked, or the passphrase was wrong: the typing goes here.
        if (!m_restorePanelWasShown)
            focusAfterBuild(pass);
    }
    // Stored after the panel is built, for the next build to compare with. Going from hidden to
    // shown gives the field the keyboard; shown twice in a row leaves the keyboard where it is.
    m_restorePanelWasShown = t.restorePanelShown();
    m_restoreStatus.clear();
    if (const TransferRows::Status status = t.restoreStatus(); status.shown()) {
        MarkedLine* text = nullptr;
        col->addWidget(statusLine(status, text, &VembaColors::textSecondary));
        text->setObjectName(QStringLiteral("restoreStatus"));
        m_restoreStatus = text;
    }
    // No passphrase here, so the panel holds just the chosen folder and the two buttons.
    if (t.importPanelShown()) {
        col->addSpacing(10);
        QVBoxLayout* inner = nullptr;
        auto* panel = panelBox(inner, QStringLiteral("importPanel"));
        auto* line = hbox(8);
        line->addWidget(monoLine(t.importSource(), 11, &VembaColors::textSecondary), 1);
        line->addWidget(named(btn(QStringLiteral("Cancel"), kCancelIcon, [&t] { t.cancelImport(); }),
                              QStringLiteral("cancelImport")));
        line->addWidget(named(btn(QStringLiteral("Import"), kConfirmIcon, [&t] { start(t.runImport()); },
                                  {.accent = true}),
                              QStringLiteral("runImport")));
        inner->addLayout(line);
        col->addWidget(panel);
    }
    m_importStatus.clear();
    if (const TransferRows::Status status = t.importStatus(); status.shown()) {
        MarkedLine* text = nullptr;
        col->addWidget(statusLine(status, text, &VembaColors::textSecondary));
        text->setObjectName(QStringLiteral("importStatus"));
        m_importStatus = text;
    }
    static_cast<QHBoxLayout*>(row->content())->addLayout(col, 1);
    column->addWidget(row);
}

// Adds the backup switch and, below it, at most one more row: the setup form while it is open,
// otherwise the details of the backups. The form wins when both would apply. `last` tells whether
// nothing follows in the pane.
void StoragePane::buildBackupRows(QVBoxLayout* column, bool last)
{
    BackupRows& b = *m_backup;
    const BackupRows::Readings r = BackupRows::Readings::of(repo());
    // Taken once from the same reading as the rows below, since it decides both the hairline under
    // the switch and whether a second row is built.
    const bool details = b.detailsShown(r);
    // The setter ignores the value the switch asks for; the model decides what a tap means, and
    // the switch shows what the controller holds. The row counts as last only if no second row
    // follows: with the form open it keeps its hairline, and the form's row ends the group.
    ToggleRow* toggle = toggleRow(
        {.label = QStringLiteral("Back up automatically"),
         .value = BackupRows::backupsOn(r),
         .setter = [&b](bool) { b.toggle(); },
         .last = last && !details && !b.setupOpen(),
         .sub = QStringLiteral("Writes a weekly encrypted backup file and keeps the newest 4. Only your backup "
                               "passphrase opens it, so the folder can safely live in Google Drive, OneDrive or "
                               "Dropbox.")});
    toggle->setObjectName(QStringLiteral("autoBackup"));
    column->addWidget(toggle);
    // Stores the new state and yields that of the build before. Both exchanges stand before the
    // early return, so that a closed form is recorded as well; otherwise opening it again would
    // not count as new.
    const bool setupWasOpen = std::exchange(m_setupWasOpen, b.setupOpen());
    // Traced through one setup: opening gives not open before, so the field gets the keyboard and
    // the panel is scrolled to. Confirming makes it busy, and nothing is focused. If a problem
    // ends the work, busy before and idle now focuses the field again, this time without
    // scrolling.
    const bool setupWasBusy = std::exchange(m_setupWasBusy, b.setupOpen() && b.setupBusy());
    if (!b.setupOpen() && !details)
        return;

    auto* row = new SettingsRow(last);
    auto* col = vbox();
    if (b.setupOpen()) {
        QVBoxLayout* inner = nullptr;
        auto* panel = panelBox(inner, QStringLiteral("backupSetup"));
        auto* to = hbox(8);
        to->addWidget(monoLine(b.setupTarget(), 11, &VembaColors::textSecondary), 1);
        to->addWidget(named(btn(QStringLiteral("Change"), kFolderIcon, [&b] { b.changeSetupDir(); }),
                            QStringLiteral("changeSetupDir")));
        inner->addLayout(to);
        // Not made by passphraseInput() like its neighbour: this edit goes into a
        // VaultPassphraseField, which is given the hint and gives the edit back when it is
        // destroyed.
        auto* pass = new QLineEdit;
        pass->setObjectName(QStringLiteral("backupPassphrase"));
        // Put in before the signal is connected, so the model's own text does not come back to it
        // as an edit.
        pass->setText(b.passphrase());
        QObject::connect(pass, &QLineEdit::textChanged, pass, [&b](const QString& text) { b.setPassphrase(text); });
        QLineEdit* repeat = passphraseInput(QStringLiteral("Repeat the backup passphrase"), b.repeat(),
                                            [&b](const QString& text) { b.setRepeat(text); });
        repeat->setObjectName(QStringLiteral("backupRepeat"));
        // Enter in either passphrase confirms as the button does, with the same checks. After
        // the key, not inside it: the answer builds these rows again, the field included.
        for (QLineEdit* edit : {pass, repeat})
            QObject::connect(edit, &QLineEdit::returnPressed, edit, [&b] { start(b.confirmSetup()); },
                             Qt::QueuedConnection);
        // Listed for two reasons: build() recognises it by this list when giving out colours, as
        // it lacks the insetField mark, and the edit has to be deleted by hand after its field has
        // let it go. The repeat edit needs neither, since its box marks and owns it.
        m_passEdits << pass;
        auto* field = new VaultPassphraseField(pass, repeat, BackupRows::passphraseHint(r));
        m_passField = field;
        inner->addWidget(field);
        inner->addWidget(insetField(repeat));
        inner->addWidget(subText(QStringLiteral("This passphrase is separate from your vault passphrase and never "
                                                "leaves this computer. If you lose it, your backup files cannot be "
                                                "opened.")));
        if (!b.setupError().isEmpty()) {
            auto* error = failureLine(b.setupError(), sansFont(11.5));
            error->setObjectName(QStringLiteral("setupError"));
            inner->addWidget(error);
        }
        auto* buttons = hbox(8);
        buttons->addStretch(1);
        // While the setup runs, this button and the confirming one get an empty action and so show
        // as disabled. They come back with the build that follows the end of the work.
        buttons->addWidget(named(btn(QStringLiteral("Cancel"), kCancelIcon,
                                     b.setupBusy() ? std::function<void()>() : std::function<void()>([&b] {
                                         b.cancelSetup();
                                     })),
                                 QStringLiteral("cancelSetup")));
        buttons->addWidget(named(btn(b.confirmLabel(r), kConfirmIcon,
                                     b.setupBusy() ? std::function<void()>() : std::function<void()>([&b] {
                                         start(b.confirmSetup());
                                     }),
                                     {.accent = true}),
                                 QStringLiteral("confirmSetup")));
        inner->addLayout(buttons);
        col->addWidget(panel);
        // Opened just now, or back from a setup that found a problem: the typing goes here.
        if (!b.setupBusy() && (!setupWasOpen || setupWasBusy))
            focusAfterBuild(pass);
        // The switch that opened it leaves backups off until the form is filled in; the
        // form opens below the last row, often under the window's edge, so the pane
        // scrolls to it.
        if (!setupWasOpen)
            revealAfterBuild(panel);
    }
    else {
        auto* folder = hbox(8);
        auto* dir = monoLine(BackupRows::folderText(r.backupDir), 11, &VembaColors::textSecondary);
        dir->setObjectName(QStringLiteral("backupDir"));
        folder->addWidget(dir, 1);
        folder->addWidget(named(btn(QStringLiteral("Change"), kFolderIcon, [&b] { b.changeBackupDir(); }),
                                QStringLiteral("changeBackupDir")));
        // The label and whether the button works both come from the model and are fixed for this
        // build; neither is updated by showStatuses().
        folder->addWidget(named(btn(b.backupNowLabel(), kBackupNowIcon,
                                    b.backupNowEnabled() ? std::function<void()>([&b] { start(b.runBackupNow()); })
                                                         : std::function<void()>()),
                                QStringLiteral("backupNow")));
        col->addLayout(folder);
        col->addSpacing(6);
        const BackupRows::LastLine lastLine = BackupRows::lastLine(r);
        // A problem uses the failure line, anything else a muted monospace line. The cast gives
        // both branches one common type, which the conditional needs.
        QWidget* lastText = lastLine.problem ? static_cast<QWidget*>(failureLine(lastLine.text, monoFont(10.5)))
                                             : monoLine(lastLine.text, 10.5, &VembaColors::textHint);
        lastText->setObjectName(QStringLiteral("lastBackup"));
        col->addWidget(lastText);
        // Shown when the model wants the passphrase entered again. Enter and the button both call
        // resume(), but only the button is disabled by resumeEnabled().
        if (b.reauthShown(r)) {
            col->addSpacing(10);
            QVBoxLayout* inner = nullptr;
            auto* panel = panelBox(inner, QStringLiteral("backupResume"));
            auto* line = hbox(8);
            // As with the restore field, the typed text lives in the model, so this edit can be
            // thrown away and made again with the row.
            QLineEdit* pass = passphraseInput(QStringLiteral("Backup passphrase"), b.reauthPassphrase(),
                                              [&b](const QString& text) { b.setReauthPassphrase(text); });
            pass->setObjectName(QStringLiteral("resumePassphrase"));
            QObject::connect(pass, &QLineEdit::returnPressed, pass, [&b] { start(b.resume()); });
            line->addWidget(insetField(pass), 1);
            line->addWidget(named(btn(b.resumeLabel(), kResumeIcon,
                                      b.resumeEnabled() ? std::function<void()>([&b] { start(b.resume()); })
                                                        : std::function<void()>(),
                                      {.accent = true}),
                                  QStringLiteral("resume")));
            inner->addLayout(line);
            col->addWidget(panel);
        }
        // This message is not among the lines showStatuses() updates, so a new text or a switch
        // between failure and plain message needs a rebuild to show.
        if (!b.backupMsg().isEmpty()) {
            col->addSpacing(6);
            QWidget* msg = b.backupMsgFailed() ? static_cast<QWidget*>(failureLine(b.backupMsg(), monoFont(10.5)))
                                               : monoLine(b.backupMsg(), 10.5, &VembaColors::textSecondary);
            msg->setObjectName(QStringLiteral("backupMsg"));
            col->addWidget(msg);
        }
        col->addSpacing(8);
        // Leads to the same setup form as the switch. As the form is tested first above, it takes
        // the place of these details on the next build.
        auto* link = accentLink(QStringLiteral("Change backup passphrase"), [&b] { b.openSetup(); });
        link->setObjectName(QStringLiteral("changeBackupPassphrase"));
        col->addWidget(link);
    }
    static_cast<QHBoxLayout*>(row->content())->addLayout(col, 1);
    column->addWidget(row);
}

// Rewrites the texts in place, so frequent progress messages cost no rebuild and leave the fields
// and the keyboard alone. The marks and colours stay as built: going from busy to done or failed
// has to come through onChanged. Lines that are not on screen are null and passed over.
void StoragePane::showStatuses()
{
    if (m_exportStatus)
        m_exportStatus->setText(m_transfer->exportStatus().text);
    if (m_restoreStatus)
        m_restoreStatus->setText(m_transfer->restoreStatus().text);
    if (m_importStatus)
        m_importStatus->setText(m_transfer->importStatus().text);
    if (m_storageStatus)
        m_storageStatus->setText(m_storage->message());
}

} // namespace vemba::settings
