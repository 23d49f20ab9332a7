// The server-backed repository's item, note and tag operations: each changes the list,
// the index, and goes to the server through the outbox.
#include "core/uuid.h"
#include "model/bundle.h"
#include "model/file_types.h"
#include "model/memory_repo.h"
#include "search/heuristic_tags.h"
#include "store/vemba_db.h"
#include "sync/worker_repo.h"

namespace vemba {

void WorkerRepo::replace(const Vemba& item)
{
    for (Vemba& v : m_items)
        if (v.uid == item.uid) {
            v = item;
            indexUpsert(item);
            refreshWindow();
            return;
        }
}

void WorkerRepo::deleteLocal(const Vemba& item)
{
    m_items.removeIf([&](const Vemba& v) { return v.uid == item.uid; });
    m_envelopes.remove(item.uid);
    indexDelete(item.uid);
    Json entry = Json::object();
    entry["op"] = "delete";
    entry["uid"] = item.uid.toStdString();
    entry["deleted_at"] = now();
    queueEntry(std::move(entry));
}

QString WorkerRepo::previewLine(const QString& text)
{
    const QString line = text.trimmed().section(QLatin1Char('\n'), 0, 0);
    if (line.size() > 100)
        return line.left(100) + QChar(0x2026);
    return line;
}

// ---- Item operations ----

void WorkerRepo::promote(const Vemba& item, bool promoted)
{
    detach(promoteAsync(item, promoted), "promote");
}

QCoro::Task<> WorkerRepo::promoteAsync(Vemba item, bool promoted)
{
    VembaChanges c;
    c.promoted = promoted;
    c.updatedAt = now();
    const Vemba changed = item.copyWith(c);
    replace(changed);
    co_await pushAsync(changed);
}

void WorkerRepo::updateMeta(const Vemba& item, const QStringList& userTags, const std::optional<QString>& title,
                            const std::optional<QString>& note, const std::optional<QStringList>& tags,
                            const std::optional<QString>& content)
{
    detach(updateMetaAsync(item, userTags, title, note, tags, content), "edit");
}

QCoro::Task<> WorkerRepo::updateMetaAsync(Vemba item, QStringList userTags, std::optional<QString> title,
                                          std::optional<QString> note, std::optional<QStringList> tags,
                                          std::optional<QString> content)
{
    VembaChanges c;
    // A secret's text is never replaced from an edit, and a blank text never clears one.
    if (!item.isSecret() && content && !content->trimmed().isEmpty()) {
        c.content = content;
        c.preview = previewLine(*content);
        if (!item.blobKey)
            c.byteSize = content->toUtf8().size();
    }
    c.title = title;
    c.note = note;
    c.userTags = userTags;
    c.tags = tags;
    c.updatedAt = now();
    const Vemba changed = item.copyWith(c);
    replace(changed);
    co_await pushAsync(changed);
}

void WorkerRepo::deleteItem(const Vemba& item)
{
    detach(deleteAsync(item), "delete");
}

QCoro::Task<> WorkerRepo::deleteAsync(Vemba item)
{
    deleteLocal(item);
    refreshWindow();
    saveCache();
    co_await flushOutbox();
}

void WorkerRepo::restore(const Vemba& item, const std::optional<QByteArray>& blob)
{
    detach(restoreAsync(item, blob), "restore");
}

QCoro::Task<> WorkerRepo::restoreAsync(Vemba item, std::optional<QByteArray> blob)
{
    if (!m_masterKey ||
        std::any_of(m_items.cbegin(), m_items.cend(), [&](const Vemba& v) { return v.uid == item.uid; }))
        co_return;
    const std::weak_ptr<int> alive = m_alive;
    m_outbox.removeIf([&](const Json& e) {
        return e.value("uid", std::string()) == item.uid.toStdString() && e.value("op", std::string()) == "delete";
    });
    VembaChanges c;
    c.updatedAt = now();
    const Vemba back = item.copyWith(c);
    // Listed at once: the undo must show before the blob's upload has finished.
    m_items.prepend(back);
    sortItems();
    indexUpsert(back);
    refreshWindow();
    if (back.blobKey && blob) {
        co_await storeAndUpload(back, *blob);
        if (alive.expired())
            co_return;
    }
    co_await pushAsync(back);
}

bool WorkerRepo::createNote(const QString& content, const QList<FileToAttach>& files, bool /*toVault*/,
                            const std::optional<QString>& title, const QStringList& userTags)
{
    if (!m_masterKey)
        return false;
    QString body = content;
    while (!body.isEmpty() && body.back().isSpace())
        body.chop(1);
    const bool hasText = !body.trimmed().isEmpty();
    if (!hasText && files.isEmpty())
        return false;

    Vemba note;
    note.byteSize = body.toUtf8().size();
    QByteArray bundle;
    QStringList fileTags;
    if (!files.isEmpty()) {
        QList<QByteArrayView> parts;
        qint64 total = 0;
        for (const FileToAttach& f : files) {
            parts << QByteArrayView(f.bytes);
            total += f.bytes.size();
        }
        if (total > kMaxNoteBytes)
            return false;
        bundle = packBundle(parts);
        note.byteSize = bundle.size();
        note.blobKey = uuidV4();
        for (const FileToAttach& f : files) {
            note.attachments << Attachment{uuidV4(), f.name, f.mime, f.bytes.size()};
            for (const QString& chip : fileTypeChips(f.name))
                if (!fileTags.contains(chip))
                    fileTags << chip;
        }
    }
    const QString trimmedTitle = title.value_or(QString()).trimmed();
    if (!trimmedTitle.isEmpty())
        note.title = trimmedTitle;
    note.uid = uuidV4();
    note.createdAt = note.updatedAt = now();
    if (hasText) {
        note.content = body;
        note.preview = previewLine(body);
    }
    else if (!note.attachments.isEmpty()) {
        note.preview = note.attachments.first().name;
    }
    QStringList tags = fileTags;
    if (hasText)
        for (const QString& t : detectTags(body))
            if (!tags.contains(t))
                tags << t;
    note.kind = Kind::string;
    note.source = Source::upload;
    // Every note made here goes to the Vault, whatever the caller asked.
    note.promoted = true;
    note.device = deviceLabel;
    note.tags = tags;
    note.userTags = userTags;

    m_items.prepend(note);
    indexUpsert(note);
    refreshWindow();
    ++m_notesFinishing;
    detach(finishNote(note, note.blobKey, bundle), "note");
    return true;
}

QCoro::Task<> WorkerRepo::finishNote(Vemba item, std::optional<QString> blobKey, QByteArray bundle)
{
    const std::weak_ptr<int> alive = m_alive;
    if (blobKey && !bundle.isEmpty()) {
        co_await storeAndUpload(item, bundle);
        if (alive.expired())
            co_return;
    }
    // The note may have been edited or deleted while its blob went up: push what the
    // list holds now, and nothing when it is gone.
    const auto live = std::find_if(m_items.cbegin(), m_items.cend(), [&](const Vemba& v) { return v.uid == item.uid; });
    if (live != m_items.cend() && !m_envelopes.contains(item.uid)) {
        const Vemba current = *live;
        co_await pushAsync(current);
        if (alive.expired())
            co_return;
    }
    --m_notesFinishing;
}

void WorkerRepo::putOnClipboard(const Vemba& item)
{
    if (const auto text = textOf(item))
        putTextOnClipboard(*text, true);
}

// ---- Tags ----

TagFrequencies WorkerRepo::tagFrequencies(bool vaultOnly) const
{
    TagFrequencies out = tagFreqOf(m_items, vaultOnly);
    for (const QString& name : m_customTags)
        if (!out.user.contains(name))
            out.user.insert(name, 0);
    return out;
}

QMap<QString, int> WorkerRepo::tagCounts(const QStringList& tags, bool vaultOnly) const
{
    QMap<QString, int> out;
    for (const QString& tag : tags) {
        int n = 0;
        if (m_index) {
            try {
                n = m_index->countTag(tag, vaultOnly);
            }
            catch (const std::exception&) {
                n = 0;
            }
        }
        else {
            for (const Vemba& v : m_items)
                if ((!vaultOnly || v.promoted) && v.allTags().contains(tag))
                    ++n;
        }
        if (n > 0)
            out.insert(tag, n);
    }
    return out;
}

int WorkerRepo::renameTag(const QString& from, const QString& to, bool user)
{
    const int n = retagInPlace(m_items, from, to, user);
    rebuildIndex();
    return n;
}

int WorkerRepo::deleteTag(const QString& tag, bool user)
{
    m_customTags.remove(tag);
    const int n = retagInPlace(m_items, tag, std::nullopt, user);
    rebuildIndex();
    return n;
}

void WorkerRepo::addCustomTag(const QString& name)
{
    if (!name.isEmpty())
        m_customTags.insert(name);
}

} // namespace vemba
