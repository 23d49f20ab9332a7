#pragma once

#include "model/vemba_repo.h"
#include "ui/dialogs/dialog_chrome.h"
#include "ui/dialogs/dialog_parts.h"
#include "ui/dialogs/logic/editor_model.h"

#include <QPointer>

class QLineEdit;
class QVBoxLayout;
class QHBoxLayout;

namespace vemba {

class TextBlock;

// The item editor: the item's media, text, title, note, tags and attachments, and its
// actions. It never writes the item: Save hands the edited values to the host.
class EditDialog : public DialogCard {
  public:
    struct Callbacks {
        std::function<void()> onClose;
        std::function<void()> onCopy;
        std::function<void()> onDelete;
        std::function<void()> onShare;
        std::function<void(const EditorSave&)> onSave;
    };

    EditDialog(const Vemba& item, VembaRepo& repo, DialogServices services, Callbacks callbacks, bool autofocus,
               QWidget* parent = nullptr);

    EditorModel& model() { return m_model; }
    // Runs Save as its button does: nothing while Save is dimmed.
    void save();
    // Rebuilds what follows the editor's state.
    void refresh();

    // --- the controls tests and the screenshot tool reach ---
    QLineEdit* titleField() const { return m_titleEdit; }
    GrowingTextEdit* noteField() const { return m_noteEdit; }
    GrowingTextEdit* bodyField() const { return m_bodyEdit; }
    QLineEdit* tagInput() const { return m_tagInput; }
    QWidget* tagsBox() const { return m_tagsBox; }
    PrimaryAction* saveButton() const { return m_save; }
    // The tooltips of the footer's item actions, in order (empty while the warning shows).
    QStringList footerActions() const;
    std::optional<QString> footerWarning() const;
    // Labels of the form's sections, in order.
    QStringList sectionLabels() const;
    // What stands in the media zone's place; "" for nothing.
    QString mediaShown() const;
    // The text the revealed secret shows; empty while masked.
    QString secretShown() const;
    void reveal(bool on);
    void copyExtractedText();
    bool extractedCopied() const { return m_copied; }
    void setView(EditorView view);
    void pickAttachFiles();
    void saveToDevice();
    void openFile();
    // "idle", "saving", "saved" or "error: …", as the Save-to-device button shows.
    QString saveToDeviceState() const;
    // Saves one attachment into the save folder; answers the path, or none on failure.
    std::optional<QString> saveAttachment(const Attachment& a);

  protected:
    void showEvent(QShowEvent* event) override;
    void polish(const VembaColors& colors) override;

  private:
    QWidget* buildForm();
    void buildFooter();
    void refreshMedia();
    void refreshExtracted();
    void refreshTags();
    void refreshAttachments();
    void refreshFooter();
    QWidget* fieldBox(QWidget* input, int minHeight);
    QWidget* labelRow(const QString& label, QList<QWidget*> trailing);
    QWidget* attachmentTile(const Attachment& a);
    void snack(const QString& text);

    EditorModel m_model;
    VembaRepo& m_repo;
    DialogServices m_services;
    Callbacks m_cb;
    bool m_autofocus;
    bool m_shownOnce = false;

    // busy and outcome flags of the footer and the media
    bool m_blobLoading = false;
    bool m_copied = false;
    bool m_opening = false;
    bool m_savingToDevice = false;
    bool m_savedToDevice = false;
    std::optional<QString> m_saveError;

    QWidget* m_bodyRoot = nullptr;
    QVBoxLayout* m_rootLayout = nullptr;
    QWidget* m_form = nullptr;
    QWidget* m_expanded = nullptr;
    QVBoxLayout* m_mediaLayout = nullptr;
    QVBoxLayout* m_extractedLayout = nullptr;
    QWidget* m_contentSection = nullptr;
    QVBoxLayout* m_contentHolder = nullptr;
    QLineEdit* m_titleEdit = nullptr;
    GrowingTextEdit* m_noteEdit = nullptr;
    GrowingTextEdit* m_bodyEdit = nullptr;
    QWidget* m_bodyBox = nullptr;
    QLineEdit* m_tagInput = nullptr;
    QWidget* m_tagsBox = nullptr;
    FlowLayout* m_tagsFlow = nullptr;
    QVBoxLayout* m_suggestLayout = nullptr;
    QVBoxLayout* m_attachLayout = nullptr;
    QVBoxLayout* m_snippetLayout = nullptr;
    LineText* m_meta = nullptr;
    QHBoxLayout* m_actionsLayout = nullptr;
    PrimaryAction* m_save = nullptr;
    QStringList m_labels;
};

} // namespace vemba
