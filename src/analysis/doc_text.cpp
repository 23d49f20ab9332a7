// Document and attachment text: files and note attachments become searchable by their
// text, read directly for plain-text formats and through the engine for the others.
#include "analysis/analysis_jobs.h"
#include "analysis/async_loop.h"
#include "model/ai_record.h"
#include "store/vemba_db.h"

#include <QFile>
#include <QStringDecoder>
#include <QtDebug>

namespace vemba {

namespace {

// Both limits count QString characters. The attachment limit applies to each attachment before the
// texts are joined, so a note with three long attachments can store a little over 150,000
// characters.
constexpr int kFileTextChars = 100'000;
constexpr int kAttachmentTextChars = 50'000;
// Entries are lower case without the dot, the form docExt produces. Every kind docExt returns is
// in one of these two lists, and the list decides whether readDocument opens the file itself or
// needs the engine.
const QStringList kPlainKinds{"txt",  "md",  "markdown", "csv", "tsv", "log",
                              "json", "xml", "yaml",     "yml", "ini", "toml"};
const QStringList kEngineKinds{"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "htm", "html"};

// A text of exactly `max` characters comes back unchanged; a longer one comes back with `max` + 1,
// the ellipsis included.
QString cut(const QString& text, int max)
{
    return text.size() > max ? text.left(max) + QStringLiteral("…") : text;
}

} // namespace

bool AnalysisJobs::isPlainTextKind(const QString& kind)
{
    return kPlainKinds.contains(kind);
}

// A known extension wins over the media type: "Report.PDF" gives "pdf" whatever `mime` says. A
// name without a dot, or with an unknown ending such as "a.tar.gz" (only "gz" is looked at), falls
// through to the media type.
std::optional<QString> AnalysisJobs::docExt(const std::optional<QString>& name, const std::optional<QString>& mime)
{
    const QString lower = name.value_or(QString()).toLower();
    const qsizetype dot = lower.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : lower.mid(dot + 1);
    if (kPlainKinds.contains(ext) || kEngineKinds.contains(ext))
        return ext;
    const QString m = mime.value_or(QString()).toLower();
    if (m.startsWith(QLatin1String("text/")) || m.contains(QLatin1String("json")))
        return QStringLiteral("txt");
    if (m.contains(QLatin1String("pdf")))
        return QStringLiteral("pdf");
    // The office checks must stay ahead of the "xml" check below: the media type of a docx file
    // contains "openxmlformats" and would otherwise be read as plain text. Older formats share the
    // newer kind, which is enough because the kind only selects the reader and is not passed to
    // the engine.
    if (m.contains(QLatin1String("wordprocessing")) || m.endsWith(QLatin1String("msword")))
        return QStringLiteral("docx");
    if (m.contains(QLatin1String("spreadsheet")) || m.contains(QLatin1String("excel")))
        return QStringLiteral("xlsx");
    if (m.contains(QLatin1String("presentation")) || m.contains(QLatin1String("powerpoint")))
        return QStringLiteral("pptx");
    if (m.contains(QLatin1String("xml")))
        return QStringLiteral("txt");
    if (m.contains(QLatin1String("html")))
        return QStringLiteral("html");
    return std::nullopt;
}

// Answers nothing when the text could not be obtained and an empty string when the document was
// read but is blank. `done` runs before this returns for plain kinds, and possibly much later for
// engine kinds, so callers must be ready for both.
void AnalysisJobs::readDocument(const QString& path, const QString& kind,
                                std::function<void(std::optional<QString>)> done)
{
    if (isPlainTextKind(kind)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return done(std::nullopt);
        QStringDecoder decoder(QStringDecoder::Utf8);
        return done(QString(decoder.decode(file.readAll())).trimmed());
    }
    if (!m_engine)
        return done(std::nullopt);
    // The callback holds only `done`, not this object; a `done` that uses the object has to check
    // that it still exists.
    m_engine->classifyPath(path, QStringLiteral("file"), false, true, true, false, true,
                           [done](std::optional<MullResult> r) {
                               if (!r || !r->extractedText)
                                   return done(std::nullopt);
                               done(r->extractedText->trimmed());
                           });
}

void AnalysisJobs::extractDocText(const Vemba& item, std::function<void()> done)
{
    auto finish = [done] {
        if (done)
            done();
    };
    // The path is asked for only when the kind is readable. Nothing here calls ensureBlob, so an
    // item without a local path is passed over.
    const auto kind = item.kind == Kind::file ? docExt(item.filename, item.mime) : std::nullopt;
    const auto path = kind ? m_host.blobPath(item) : std::nullopt;
    if (!path || (!isPlainTextKind(*kind) && !m_engine))
        return finish();
    auto alive = m_alive;
    readDocument(*path, *kind, [this, uid = item.uid, finish, alive](std::optional<QString> text) {
        if (!*alive)
            return;
        // The engine may have taken a while, so the store is fetched again and the item re-read
        // below. Building on the stored row instead of `item` keeps edits made in the meantime,
        // and content that has appeared since then is not overwritten.
        VembaDb* db = m_host.store();
        if (!text || text->isEmpty() || !db)
            return finish();
        const QString body = cut(*text, kFileTextChars);
        const auto stored = db->getByUid(uid);
        if (!stored || !stored->content.value_or(QString()).isEmpty())
            return finish();
        const QStringList suppressed = db->suppressedTags(uid);
        QStringList tags = stored->tags;
        // Tags are compared without regard to case, so a suppressed "Invoice" also blocks
        // "invoice". Since `tags` grows as the loop runs, repeats among the suggestions are
        // dropped too.
        for (const QString& t : m_host.heuristicTags(body)) {
            if (t == QLatin1String("code") || t == QLatin1String("json") || t == QLatin1String("markdown"))
                continue;
            if (!tags.contains(t, Qt::CaseInsensitive) && !suppressed.contains(t, Qt::CaseInsensitive))
                tags << t;
        }
        VembaChanges c;
        c.content = body;
        // An existing preview is kept; one is made from the text only when there is none.
        c.preview = stored->preview.value_or(QString()).isEmpty() ? m_host.previewOf(body) : *stored->preview;
        c.tags = tags;
        c.updatedAt = m_host.nowSecs();
        // The write may run later on the store's worker, so it carries the finished item and the
        // sync setting by value and touches nothing of this object. The window refresh and the
        // sync wait for the continuation, when the new text is in the store.
        m_host.writeStore(
            [item = stored->copyWith(c), sync = m_host.syncOn()](VembaDb& db) { db.upsert(item, false, sync); },
            [this, finish, alive] {
                if (!*alive)
                    return;
                m_host.refreshWindow();
                m_host.notifyChanged();
                m_host.kickSync();
                finish();
            });
    });
}

// Attachments are read one after another and their texts gathered in order in `state`, which the
// callbacks share because they can outlive this call. Two small files give
// "a.txt\nhello\n\nb.txt\nworld".
void AnalysisJobs::extractAttachmentText(const Vemba& item, std::function<void()> done)
{
    auto finish = [done] {
        if (done)
            done();
    };
    if (!m_host.store() || item.attachments.isEmpty())
        return finish();
    struct State {
        QStringList parts;
        bool missing = false;
    };
    auto state = std::make_shared<State>();
    forEachAsync<Attachment>(
        item.attachments,
        [this, item, state](const Attachment& a, std::function<void()> next) {
            const auto kind = docExt(a.name, a.mime);
            if (!kind)
                return next();
            // A copy that is already unpacked is used first; the bundle is unpacked only when
            // there is none.
            auto file = m_host.attachmentFile(item, a.id, false);
            if (!file)
                file = m_host.attachmentFile(item, a.id, true);
            if (!file || (!isPlainTextKind(*kind) && !m_engine)) {
                // Marks an attachment that might be readable later, because its file or the engine
                // is absent. An unsupported kind or a failed read does not set it.
                state->missing = true;
                return next();
            }
            readDocument(*file, *kind, [state, name = a.name, next](std::optional<QString> text) {
                if (text && !text->isEmpty())
                    state->parts << name + QLatin1Char('\n') + cut(*text, kAttachmentTextChars);
                next();
            });
        },
        [this, item, state, finish, alive = m_alive] {
            VembaDb* db = m_host.store();
            // One text that was read is enough to go on, even if another attachment is missing.
            // With no texts and nothing missing, an empty text is still written.
            if (!db || (state->parts.isEmpty() && state->missing))
                return finish(); // tried again by a later backlog pass
            const QString text = state->parts.join(QStringLiteral("\n\n"));
            const auto stored = db->getByUid(item.uid);
            // Attachments changed meanwhile: this text describes files that are gone.
            if (!stored || stored->blobKey != item.blobKey)
                return finish();
            m_host.writeStore([uid = item.uid, text](VembaDb& db) { db.setAttachmentText(uid, text); },
                              [this, uid = item.uid, text, finish, alive] {
                                  if (!*alive)
                                      return;
                                  publishAttachmentText(uid, text);
                                  if (!text.isEmpty()) {
                                      m_host.refreshWindow();
                                      m_host.notifyChanged();
                                  }
                                  finish();
                              });
        },
        m_alive);
}

// Puts the text in the item's synced analysis record. A record made by another device is left
// untouched; this device's own record is copied with the new text, and without a record a new one
// starts at the item's stored level, or 0.
void AnalysisJobs::publishAttachmentText(const QString& uid, const QString& text)
{
    VembaDb* db = m_host.store();
    if (!db || !m_host.syncOn())
        return;
    const auto device = m_host.deviceId();
    const auto existing = db->aiRecord(uid);
    if (existing && existing->by != device)
        return;
    AiRecord record;
    if (existing) {
        record = existing->copyWith(text);
    }
    else {
        record.uid = uid;
        record.aiAt = m_host.nowSecs();
        record.level = db->enrichLevelOf(uid).value_or(0);
        record.by = device;
        record.att = text;
    }
    m_host.writeStore([record](VembaDb& db) { db.putAiRecord(record, true); });
}

// Handles files first, then notes, one item at a time. A call made during a running pass starts
// nothing and runs its `done` at once, without waiting for that pass.
void AnalysisJobs::backlogExtractPass(std::function<void()> done, StoreRead read)
{
    VembaDb* db = m_host.store();
    if (m_backlogBusy || !db) {
        if (done)
            done();
        return;
    }
    m_backlogBusy = true;
    // Both lists scan every item row: they are read through `read` (the background reader
    // in the app), and each answer is taken up here only while this object lives.
    auto alive = m_alive;
    auto list = [this, read, alive](auto readList, auto take) {
        // `readList` may run on another thread, so it must use only the store it is given. The
        // function returned here carries the result back to this object's thread, where `take` may
        // use the object.
        auto job = [readList, take, alive](VembaDb& store) -> std::function<void()> {
            auto found = std::make_shared<decltype(readList(store))>();
            try {
                *found = readList(store);
            }
            catch (const StoreError& e) {
                // An interrupted read is passed on to whoever runs the job. Other errors leave
                // `found` empty, so the loops still reach finishPass and the busy flag is cleared.
                if (e.interrupted())
                    throw;
                // The pass ends here; the next one tries again.
                qWarning("The text backlog could not be read: %s", qUtf8Printable(e.message()));
            }
            return [found, take, alive] {
                if (*alive)
                    take(std::move(*found));
            };
        };
        // The first call reads the list and the second runs the continuation it returned, both
        // right here.
        if (!read)
            return job(*m_host.store())();
        read(std::move(job));
    };
    // Has no check of its own that the object lives; it relies on `list` and forEachAsync, which
    // test `alive` before calling on.
    auto finishPass = [this, done] {
        m_backlogBusy = false;
        if (done)
            done();
    };
    auto notes = [this, list, finishPass, alive] {
        if (!m_host.store())
            return finishPass();
        list([](VembaDb& store) { return store.attachmentsNeedingText(); },
             [this, finishPass, alive](QStringList uids) {
                 // Only uids are held, so each note is loaded fresh at its turn and one deleted
                 // since the list was read is skipped.
                 forEachAsync<QString>(
                     uids,
                     [this](const QString& uid, std::function<void()> next) {
                         VembaDb* db = m_host.store();
                         const auto item = db ? db->getByUid(uid) : std::nullopt;
                         if (!item)
                             return next();
                         extractAttachmentText(*item, next);
                     },
                     finishPass, alive);
             });
    };
    list(
        [](VembaDb& store) {
            QList<Vemba> files;
            // Filtering happens inside the read, which is possible because docExt is static and
            // uses no object state.
            for (const Vemba& item : store.filesNeedingText())
                if (docExt(item.filename, item.mime))
                    files << item;
            return files;
        },
        [this, notes, alive](QList<Vemba> files) {
            // `notes` is the loop's ending, so the second list is read only after the last file is
            // finished, or at once when there are no files.
            forEachAsync<Vemba>(
                files, [this](const Vemba& item, std::function<void()> next) { extractDocText(item, next); }, notes,
                alive);
        });
}

} // namespace vemba
