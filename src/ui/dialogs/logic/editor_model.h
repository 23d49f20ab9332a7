#pragma once

#include "model/vemba_repo.h"
#include "ui/dialogs/logic/attachment_budget.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace vemba {

// Longest content the editor's Content field edits; a longer stored text is shown
// read-only and saved unchanged.
constexpr qsizetype kEditableTextLimit = 65'536;

// What the top of the editor's form shows.
enum class EditorMedia { none, secret, imageWell, fileCard };
// The body view: the form, or the whole card given to the content or the extracted text.
enum class EditorView { form, content, extracted };

// What Save hands to the host, in the order the host passes it on.
struct EditorSave {
    // None when the item has no title and the Title field still holds the preview it
    // opened with: the repository then keeps the item untitled.
    std::optional<QString> title;
    QString note;
    QStringList userTags;
    QStringList tags;
    // None when the item's text is not edited here: the repository keeps it.
    std::optional<QString> content;
    QList<FileToAttach> added;
    QSet<QString> removedIds;
};

// The item editor's state without pixels: the fields' texts, the tag and attachment
// lists, the sections the item has and what Save may send. It works on its own copies,
// taken when it is made; nothing reaches the item before the host saves.
class EditorModel {
  public:
    EditorModel(const Vemba& item, const VembaRepo& repo);

    const Vemba& item() const { return m_item; }
    // The card's title; a secret shows its own trimmed title or "Secret", never its text.
    QString headerTitle() const;

    // --- fields ---
    QString title;
    QString note;
    QString body;
    EditorView view = EditorView::form;
    bool revealed = false;

    bool bodyEditable() const;
    // The stored text is too long to edit: shown read-only and passed back unchanged.
    bool bodyReadOnly() const { return m_bodyReadOnly; }
    // The edited text grew past the limit: Save is refused until it is shortened.
    bool bodyOverLimit() const { return bodyEditable() && !m_bodyReadOnly && body.size() > kEditableTextLimit; }
    bool attachmentsEditable() const { return m_attachmentsEditable; }
    bool wouldBeEmpty() const;
    bool canSave() const { return !wouldBeEmpty() && !bodyOverLimit(); }
    // The footer's line in place of the item actions, or none.
    std::optional<QString> footerWarning() const;

    // --- media and text ---
    EditorMedia media() const;
    bool isImage() const;
    // The answer of textOf; none until it arrives.
    void setItemText(const std::optional<QString>& text) { m_itemText = text; }
    const std::optional<QString>& itemText() const { return m_itemText; }
    // The text analysis took out of the item, when the repository keeps one.
    void setAnalysisText(const std::optional<QString>& text) { m_analysisText = text; }
    std::optional<QString> extractedText() const;
    bool showsExtracted() const;
    QString metaLine() const;
    // What a stored blob is, for the meta line: its MIME type, else "PNG" for an image and
    // the file type of a file's name ("File" when the name tells none).
    QString kindLabel() const;

    // --- tags ---
    const QStringList& machineTags() const { return m_machine; }
    const QStringList& userTags() const { return m_tags; }
    const QStringList& allUserTags() const { return m_allUserTags; }
    // Enter in the tag input: false when nothing was added.
    bool enterTag(const QString& text);
    // The automatic tag "secret" stays.
    static bool removable(const QString& machineTag) { return machineTag != QLatin1String("secret"); }
    void removeMachineTag(const QString& tag);
    void removeUserTag(const QString& tag);
    QStringList suggestions() const;
    void takeSuggestion(const QString& tag);
    bool isSnippet() const { return m_tags.contains(QStringLiteral("snippet")); }
    void toggleSnippet();

    // --- attachments ---
    qint64 limit() const { return m_repo.maxItemBytes(); }
    qint64 keptBytes() const;
    qint64 addedBytes() const { return bytesOf(m_added); }
    bool isRemoved(const QString& id) const { return m_removedIds.contains(id); }
    void toggleRemoved(const QString& id);
    const QList<FileToAttach>& added() const { return m_added; }
    void removeAdded(int index);
    void addPicked(const QList<PickedFile>& files);
    void addAccepted(const PickOutcome& outcome);
    void pickFailed(const QString& error);
    const std::optional<QString>& attachMessage() const { return m_attachMessage; }
    bool showsUsage() const { return m_item.hasAttachments() || !m_added.isEmpty(); }
    bool picking = false;

    // --- footer ---
    bool offersOpenLink() const;
    bool offersOpenFile() const { return m_item.hasFile(); }
    bool offersSaveToDevice() const { return m_item.blobKey.has_value(); }

    EditorSave save() const;

  private:
    Vemba m_item;
    const VembaRepo& m_repo;
    QString m_openedTitle;
    bool m_attachmentsEditable;
    bool m_bodyReadOnly;
    std::optional<QString> m_itemText;
    std::optional<QString> m_analysisText;
    QStringList m_machine;
    QStringList m_tags;
    QStringList m_allUserTags;
    QList<FileToAttach> m_added;
    QSet<QString> m_removedIds;
    std::optional<QString> m_attachMessage;
};

// The machine tags the host stores: "secret" goes back in when the item had it.
QStringList keepSecretMark(const Vemba& item, QStringList tags);
// The toast text for a refused attachment edit, none when it went through.
std::optional<QString> attachmentEditMessage(AttachmentEditResult result);

} // namespace vemba
