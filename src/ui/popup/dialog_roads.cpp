// The roads from the popup's item actions into the item dialogs, and what the popup
// does with their results: the repository call, closing the card and the toast.
#include "model/item_files.h"
#include "ui/dialogs/compose_dialog.h"
#include "ui/dialogs/edit_dialog.h"
#include "ui/dialogs/remind_dialog.h"
#include "ui/dialogs/tags_sheet.h"
#include "ui/popup/logic/popup_toasts.h"
#include "ui/popup/logic/row_decisions.h"
#include "ui/popup/overlays.h"
#include "ui/popup/popup_view.h"
#include "ui/widgets/file_dialogs.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <memory>

namespace vemba::popup {

DialogServices desktopDialogServices(VembaRepo& repo, const PopupServices& services)
{
    DialogServices d;
    d.pickFiles = [](QWidget* parent) -> std::optional<QList<PickedFile>> {
        const QStringList paths = pickFiles(parent, QStringLiteral("Add files"));
        if (paths.isEmpty())
            return std::nullopt;
        // Only the names: the dialog reads what fits its budget, away from this thread.
        return pickedFromPaths(paths);
    };
    // The app's own clipboard write: the capture road ignores what this process owns.
    d.copyText = [](const QString& text) {
        if (QClipboard* c = QGuiApplication::clipboard())
            c->setText(text);
    };
    d.openUrl = services.openUrl;
    d.openPath = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    d.openFile = services.openFile;
    d.unavailableMessage = services.unavailableMessage;
    d.saveFile = services.saveFile;
    VembaRepo* r = &repo;
    d.saveFolder = [r] { return desktopSaveDir(*r); };
    return d;
}

DialogServices PopupView::dialogServices()
{
    DialogServices d = m_services.dialogs;
    // The editor's snack bars stand at the bottom of the popup for 3 s.
    d.snack = [this](const QString& text) {
        showToast(
            makeToast(ToastMsg{text, ToastSeverity::neutral, glyph::info, ToastArt::glyph, std::nullopt, {}, 3000}));
    };
    return d;
}

void PopupView::edit(const Vemba& row, bool autofocus, const QString& savedToast, std::function<void()> cancelled)
{
    VembaRepo* repo = m_params.repo;
    // The editor shows and saves the whole text, not the list row's start of it.
    const Vemba item = repo->whole(row);
    EditDialog::Callbacks cb;
    cb.onClose = [this, cancelled = std::move(cancelled)] {
        closeDialog();
        if (cancelled)
            cancelled();
    };
    cb.onCopy = [this, item] {
        closeDialog();
        copy(item);
    };
    cb.onDelete = [this, item] {
        closeDialog();
        remove(item);
    };
    cb.onShare = [this, item] { share(item); };
    cb.onSave = [this, repo, item, savedToast](const EditorSave& s) {
        repo->updateMeta(item, s.userTags, s.title, s.note, keepSecretMark(item, s.tags), s.content);
        std::optional<QString> message;
        if (!s.added.isEmpty() || !s.removedIds.isEmpty())
            message = attachmentEditMessage(repo->updateAttachments(item, s.added, s.removedIds));
        closeDialog();
        showToast(message ? toasts::attachmentsKept(*message) : toasts::saved(savedToast));
        rebuild();
    };
    setDialog(new EditDialog(item, *repo, dialogServices(), std::move(cb), autofocus, m_dialogHost));
}

void PopupView::openRemind(const Vemba& item)
{
    VembaRepo* repo = m_params.repo;
    auto scheduledOf = [repo, uid = item.uid] {
        QList<RemindDialog::Scheduled> out;
        for (const Reminder& r : repo->remindersFor(uid))
            out << RemindDialog::Scheduled{r.id, r.remindAt};
        return out;
    };
    // The clear button shows the fresh list in the same card, so the chosen time stays.
    auto card = std::make_shared<QPointer<RemindDialog>>();
    auto* dialog = new RemindDialog(
        safeDisplayTitle(item), scheduledOf(),
        [this, repo, uid = item.uid](qint64 at) {
            repo->addReminder(uid, at);
            closeDialog();
            showToast(toasts::reminderSet(at, m_clock.nowMs()));
        },
        [repo, card, scheduledOf](qint64 id) {
            repo->clearReminder(id);
            if (*card)
                (*card)->setScheduled(scheduledOf());
        },
        [this] { closeDialog(); }, [this] { return m_clock.nowMs(); }, m_zone, m_dialogHost);
    *card = dialog;
    setDialog(dialog);
}

void PopupView::compose()
{
    VembaRepo* repo = m_params.repo;
    setDialog(new ComposeDialog(
        *repo, dialogServices(), [this] { closeDialog(); },
        [this, repo](const ComposeResult& r) {
            const bool created = repo->createNote(r.text, r.attachments, r.toVault, r.title, r.tags);
            closeDialog();
            if (created) {
                showToast(toasts::created(r.toVault));
                // A search, filter, scope or sort the new item does not pass would hide it
                // under the toast that announces it: the list starts afresh, newest on top.
                resetSearch();
                recomputeCollections();
                rebuild();
            }
            else {
                showToast(toasts::warning(toasts::kCouldntCreate));
            }
        },
        m_dialogHost));
}

void PopupView::openTags()
{
    VembaRepo* repo = m_params.repo;
    setDialog(new TagsSheet(
        *repo, m_state->query().scope() == Scope::vault, m_state->query().activeTags(),
        [this](const QString& tag) {
            m_state->query().toggleTag(tag);
            closeDialog();
        },
        [repo](const QString& name) { repo->addCustomTag(name); }, [this] { closeDialog(); }, m_dialogHost));
}

} // namespace vemba::popup
