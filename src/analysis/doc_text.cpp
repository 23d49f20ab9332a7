// Document and attachment text: files and note attachments become searchable by their
// text, read directly for plain-text formats and through the engine for the others.
#include "analysis/analysis_jobs.h"
#include "analysis/async_loop.h"
#include "model/ai_record.h"
#include "store/vemba_db.h"

#include <QFile>
#include <QStringDecoder>

namespace vemba {

namespace {

constexpr int kFileTextChars = 100'000;
constexpr int kAttachmentTextChars = 50'000;
const QStringList kPlainKinds{"txt",  "md",  "markdown", "csv", "tsv", "log",
                              "json", "xml", "yaml",     "yml", "ini", "toml"};
const QStringList kEngineKinds{"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "htm", "html"};

QString cut(const QString& text, int max)
{
    return text.size() > max ? text.left(max) + QStringLiteral("…") : text;
}

} // namespace

bool AnalysisJobs::isPlainTextKind(const QString& kind)
{
    return kPlainKinds.contains(kind);
}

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
    const auto kind = item.kind == Kind::file ? docExt(item.filename, item.mime) : std::nullopt;
    const auto path = kind ? m_host.blobPath(item) : std::nullopt;
    if (!path || (!isPlainTextKind(*kind) && !m_engine))
        return finish();
    auto alive = m_alive;
    readDocument(*path, *kind, [this, uid = item.uid, finish, alive](std::optional<QString> text) {
        if (!*alive)
            return;
        VembaDb* db = m_host.store();
        if (!text || text->isEmpty() || !db)
            return finish();
        const QString body = cut(*text, kFileTextChars);
        const auto stored = db->getByUid(uid);
        if (!stored || !stored->content.value_or(QString()).isEmpty())
            return finish();
        const QStringList suppressed = db->suppressedTags(uid);
        QStringList tags = stored->tags;
        for (const QString& t : m_host.heuristicTags(body)) {
            if (t == QLatin1String("code") || t == QLatin1String("json") || t == QLatin1String("markdown"))
                continue;
            if (!tags.contains(t, Qt::CaseInsensitive) && !suppressed.contains(t, Qt::CaseInsensitive))
                tags << t;
        }
        VembaChanges c;
        c.content = body;
        c.preview = stored->preview.value_or(QString()).isEmpty() ? m_host.previewOf(body) : *stored->preview;
        c.tags = tags;
        c.updatedAt = m_host.nowSecs();
        db->upsert(stored->copyWith(c), false, m_host.syncOn());
        m_host.refreshWindow();
        m_host.notifyChanged();
        m_host.kickSync();
        finish();
    });
}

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
            auto file = m_host.attachmentFile(item, a.id, false);
            if (!file)
                file = m_host.attachmentFile(item, a.id, true);
            if (!file || (!isPlainTextKind(*kind) && !m_engine)) {
                state->missing = true;
                return next();
            }
            readDocument(*file, *kind, [state, name = a.name, next](std::optional<QString> text) {
                if (text && !text->isEmpty())
                    state->parts << name + QLatin1Char('\n') + cut(*text, kAttachmentTextChars);
                next();
            });
        },
        [this, item, state, finish] {
            VembaDb* db = m_host.store();
            if (!db || (state->parts.isEmpty() && state->missing))
                return finish(); // tried again by a later backlog pass
            const QString text = state->parts.join(QStringLiteral("\n\n"));
            const auto stored = db->getByUid(item.uid);
            // Attachments changed meanwhile: this text describes files that are gone.
            if (!stored || stored->blobKey != item.blobKey)
                return finish();
            db->setAttachmentText(item.uid, text);
            publishAttachmentText(item.uid, text);
            if (!text.isEmpty()) {
                m_host.refreshWindow();
                m_host.notifyChanged();
            }
            finish();
        },
        m_alive);
}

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
    db->putAiRecord(record, true);
}

void AnalysisJobs::backlogExtractPass(std::function<void()> done)
{
    VembaDb* db = m_host.store();
    if (m_backlogBusy || !db) {
        if (done)
            done();
        return;
    }
    m_backlogBusy = true;
    QList<Vemba> files;
    for (const Vemba& item : db->filesNeedingText())
        if (docExt(item.filename, item.mime))
            files << item;
    auto alive = m_alive;
    forEachAsync<Vemba>(
        files, [this](const Vemba& item, std::function<void()> next) { extractDocText(item, next); },
        [this, done, alive] {
            VembaDb* db = m_host.store();
            const QStringList notes = db ? db->attachmentsNeedingText() : QStringList{};
            forEachAsync<QString>(
                notes,
                [this](const QString& uid, std::function<void()> next) {
                    VembaDb* db = m_host.store();
                    const auto item = db ? db->getByUid(uid) : std::nullopt;
                    if (!item)
                        return next();
                    extractAttachmentText(*item, next);
                },
                [this, done] {
                    m_backlogBusy = false;
                    if (done)
                        done();
                },
                alive);
        },
        m_alive);
}

} // namespace vemba
