/*
 * Keeps the edits to one stored item apart from the item: the constructor copies its texts and
 * tags, the methods change those copies, and save() packs them into an EditorSave. What is shown
 * and whether saving is allowed are worked out on each call from the item's kind, its secret mark
 * and the edits so far. Attachment edits are two lists of changes, ids marked for removal and
 * files to add, combined with the stored list for the size budget and the emptiness check. The
 * repository is kept by reference, so it must outlive the model.
 */
#include "ui/dialogs/logic/editor_model.h"

#include "model/display.h"
#include "model/file_types.h"
#include "ui/popup/logic/popup_toasts.h"

#include <algorithm>

namespace vemba {
namespace {

const QString kSecret = QStringLiteral("secret");
const QString kSnippet = QStringLiteral("snippet");

bool hasText(const std::optional<QString>& s)
{
    return s && !s->isEmpty();
}

} // namespace

EditorModel::EditorModel(const Vemba& item, const VembaRepo& repo)
    : m_item(item), m_repo(repo), m_attachmentsEditable(repo.supportsAttachmentEdits() && item.kind == Kind::string),
      m_machine(item.tags), m_tags(item.userTags)
{
    // Without a title the preview fills the field, except for a secret, whose field stays empty so
    // that its preview is not shown there.
    if (hasText(item.title))
        title = *item.title;
    else if (!item.isSecret())
        title = item.preview.value_or(QString());
    m_openedTitle = title;
    note = item.note.value_or(QString());
    body = item.content.value_or(QString());
    // Measured once, on the stored text: 65,536 UTF-16 units can still be edited, 65,537 cannot.
    // Text that grows later is caught by bodyOverLimit() instead.
    m_bodyReadOnly = body.size() > kEditableTextLimit;
    m_analysisText = repo.extractedTextOf(item);
    // QMap keeps its keys in character-code order.
    m_allUserTags = repo.tagFrequencies().user.keys();
}

QString EditorModel::headerTitle() const
{
    if (m_item.isSecret()) {
        const QString t = m_item.title.value_or(QString()).trimmed();
        return t.isEmpty() ? QStringLiteral("Secret") : t;
    }
    return m_item.displayTitle();
}

bool EditorModel::bodyEditable() const
{
    // A text too long to edit still passes this test, so save() sends it back through body. A
    // string item stored without text fails it, and save() then sends no content.
    return m_item.kind == Kind::string && !m_item.isSecret() && hasText(m_item.content);
}

bool EditorModel::wouldBeEmpty() const
{
    if (!m_attachmentsEditable)
        return false;
    const QString text = bodyEditable() ? body : m_item.content.value_or(QString());
    if (!text.trimmed().isEmpty())
        return false;
    // With two stored attachments both marked and one file added, 2 - 2 + 1 = 1 and saving is
    // allowed; without the added file it is 0. The sum holds only while m_removedIds contains
    // nothing but ids of stored attachments.
    return m_item.attachments.size() - m_removedIds.size() + m_added.size() < 1;
}

std::optional<QString> EditorModel::footerWarning() const
{
    // Both warnings can apply, as with 65,537 blanks and no attachment left; the one about
    // emptiness then wins.
    if (wouldBeEmpty())
        return QStringLiteral("Keep some text or an attachment, or delete this vemba instead.");
    if (bodyOverLimit())
        return QStringLiteral("The text is over 65,536 characters. Shorten it to save.");
    return std::nullopt;
}

bool EditorModel::isImage() const
{
    return m_item.kind == Kind::photo ||
           (m_item.kind == Kind::file && isDisplayableImageFile(m_item.filename, m_item.mime));
}

EditorMedia EditorModel::media() const
{
    // Tested before the kind, so a secret photo or file gets the secret view, not its picture or
    // card.
    if (m_item.isSecret())
        return EditorMedia::secret;
    if (isImage())
        return EditorMedia::imageWell;
    if (m_item.kind == Kind::file)
        return EditorMedia::fileCard;
    return EditorMedia::none;
}

std::optional<QString> EditorModel::extractedText() const
{
    // The analysis text wins whenever it is not empty, even if it holds only blanks, which then
    // yields no extracted text.
    const std::optional<QString>& source = hasText(m_analysisText) ? m_analysisText : m_itemText;
    if (!source)
        return std::nullopt;
    const QString t = source->trimmed();
    // A text that merely repeats the file name or the title counts as none.
    if (t.isEmpty() || t == m_item.filename.value_or(QString()) || t == m_item.title.value_or(QString()).trimmed())
        return std::nullopt;
    return t;
}

bool EditorModel::showsExtracted() const
{
    return (m_item.kind == Kind::photo || m_item.kind == Kind::file) && !m_item.isSecret() &&
           extractedText().has_value();
}

QString EditorModel::metaLine() const
{
    // The count stays 0 until setItemText() delivers a text.
    if (!m_item.blobKey || m_item.kind == Kind::string)
        return QString::number(m_itemText ? m_itemText->size() : 0) + QStringLiteral(" chars \u00b7 ") +
               m_item.device.value_or(QString());
    return kindLabel() + QStringLiteral(" \u00b7 ") + humanBytes(m_item.byteSize);
}

QString EditorModel::kindLabel() const
{
    if (m_item.mime)
        return *m_item.mime;
    // Images are stored as PNG unless their type says otherwise; a file keeps no type of its
    // own, so its name tells what it is.
    if (m_item.kind == Kind::photo)
        return QStringLiteral("PNG");
    if (const std::optional<FileType> type = fileTypeFor(m_item.filename))
        return type->label;
    return QStringLiteral("File");
}

bool EditorModel::enterTag(const QString& text)
{
    const QString tag = normalizeTag(text);
    if (tag.isEmpty() || m_tags.contains(tag))
        return false;
    m_tags << tag;
    return true;
}

void EditorModel::removeMachineTag(const QString& tag)
{
    if (removable(tag))
        m_machine.removeOne(tag);
}

void EditorModel::removeUserTag(const QString& tag)
{
    m_tags.removeOne(tag);
}

QStringList EditorModel::suggestions() const
{
    QStringList out;
    for (const QString& t : m_allUserTags) {
        // Counts only tags the item lacks, so those it already has take no place among the 24.
        if (out.size() == 24)
            break;
        if (!m_tags.contains(t))
            out << t;
    }
    return out;
}

void EditorModel::takeSuggestion(const QString& tag)
{
    if (!m_tags.contains(tag))
        m_tags << tag;
}

void EditorModel::toggleSnippet()
{
    // removeOne() tells whether the tag was there, so one call both tests for it and takes it off.
    if (!m_tags.removeOne(kSnippet))
        m_tags << kSnippet;
}

qint64 EditorModel::keptBytes() const
{
    qint64 n = 0;
    // Marking an attachment frees its bytes for the next pick: of 40 and 30 stored, marking the
    // first leaves 30.
    for (const Attachment& a : m_item.attachments)
        if (!m_removedIds.contains(a.id))
            n += a.size;
    return n;
}

void EditorModel::toggleRemoved(const QString& id)
{
    // A second call for the same id takes the mark back; the stored attachment itself is
    // untouched.
    if (!m_removedIds.remove(id))
        m_removedIds.insert(id);
}

void EditorModel::removeAdded(int index)
{
    if (index < 0 || index >= m_added.size())
        return;
    m_added.removeAt(index);
    m_attachMessage.reset();
}

void EditorModel::addPicked(const QList<PickedFile>& files)
{
    addAccepted(acceptWithinBudget(files, keptBytes() + addedBytes(), limit()));
}

void EditorModel::addAccepted(const PickOutcome& outcome)
{
    m_added << outcome.accepted;
    m_attachMessage = outcome.notice;
}

void EditorModel::pickFailed(const QString& error)
{
    m_attachMessage = QStringLiteral("Could not open the file picker: ") + error;
}

bool EditorModel::offersOpenLink() const
{
    return m_item.kind == Kind::string && !m_item.isSecret() && m_item.firstUrl().has_value();
}

EditorSave EditorModel::save() const
{
    EditorSave s;
    // An untitled item's preview fills the field only to be edited; saved as the title,
    // the old words would stay over the text after the text was edited.
    if (hasText(m_item.title) || title != m_openedTitle)
        s.title = title;
    s.note = note;
    s.userTags = m_tags;
    s.tags = m_machine;
    if (bodyEditable())
        s.content = body;
    s.added = m_added;
    s.removedIds = m_removedIds;
    return s;
}

QStringList keepSecretMark(const Vemba& item, QStringList tags)
{
    // A list that still holds the mark is returned as it is, so the tag is not doubled.
    if (item.isSecret() && !tags.contains(kSecret))
        tags << kSecret;
    return tags;
}

std::optional<QString> attachmentEditMessage(AttachmentEditResult result)
{
    // With no default label, a compiler can warn when a new result has no case here.
    switch (result) {
    case AttachmentEditResult::ok:
        return std::nullopt;
    case AttachmentEditResult::tooLarge:
        return popup::toasts::kAttachmentsTooLarge;
    case AttachmentEditResult::bundleUnavailable:
        return popup::toasts::kAttachmentsOffline;
    case AttachmentEditResult::unsupported:
        return popup::toasts::kAttachmentsUnsupported;
    }
    return std::nullopt;
}

} // namespace vemba
