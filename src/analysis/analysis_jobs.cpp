/*
 * Analyses stored items in the background: a repeating timer starts a cycle that reads the items
 * waiting at a level, asks the engine about them and writes tags, text, titles and vectors back
 * through the host. Control runs from enrichCycle through takeWaiting, enrichOne and mergeResult
 * to finishCycle, handed on by callbacks that may answer much later. A shared alive flag tells
 * late callbacks that the object is gone, and m_busy keeps two cycles from overlapping. The same
 * engine also folds label tags into a shared vocabulary and supplies the tag vectors, which are
 * kept in a file between runs.
 */
#include "analysis/analysis_jobs.h"

#include "analysis/async_loop.h"
#include "analysis/engine/text_limits.h"
#include "core/write_whole.h"

#include "model/ai_record.h"
#include "model/file_types.h"
#include "platform/bounded_read.h"
#include "search/heuristic_tags.h"
#include "store/vemba_db.h"

namespace vemba {

namespace {

// A cycle reads the items waiting at one of these two levels and writes the same level on those it
// settles: 3 when the models are ready, 1 when they are not. Writing 0 puts an item below both.
constexpr int kModelsLevel = 3;
constexpr int kKeywordLevel = 1;
// Counted in label bindings that were recorded in the store, not in cycles or items.
constexpr int kReconcileEvery = 200;
const QString kSecret = QStringLiteral("secret");

// A string of nothing but whitespace counts as no text, the same as an unset one.
bool hasText(const OptString& s)
{
    return s && !s->trimmed().isEmpty();
}

bool containsCi(const QStringList& list, const QString& value)
{
    return list.contains(value, Qt::CaseInsensitive);
}

} // namespace

AnalysisJobs::AnalysisJobs(AnalysisHost& host, Scheduler& scheduler) : m_host(host), m_scheduler(scheduler) {}

// The flag must fall before anything else goes. Destroying the members can drop the last reference
// to a CycleEnd, whose destructor would otherwise call finishCycle on an object already half torn
// down.
AnalysisJobs::~AnalysisJobs()
{
    *m_alive = false;
    // The timer's callback holds a bare pointer to this object and does not test the flag, so the
    // timer has to be cancelled here.
    stopWorker();
}

void AnalysisJobs::setEngine(std::unique_ptr<MullSidecar> engine)
{
    m_engine = std::move(engine);
}

// ---- The worker ----

void AnalysisJobs::startWorker()
{
    // Starting twice replaces the timer; without this the first one would go on firing with its
    // handle lost.
    stopWorker();
    m_timer = m_scheduler.repeating(kCycleMs, [this] { enrichCycle(); });
}

// Cancels only the timer. A cycle already under way runs on to its end.
void AnalysisJobs::stopWorker()
{
    if (m_timer)
        m_scheduler.cancel(*m_timer);
    m_timer.reset();
}

bool AnalysisJobs::workerRunning() const
{
    return m_timer && m_scheduler.isActive(*m_timer);
}

// Decides whether work is claimed through the host before it is analysed. It is asked afresh at
// each use, since the setting and the models can change while a cycle waits for an answer.
bool AnalysisJobs::aiCapable() const
{
    return m_host.analysisSettings().mlEnrich && m_engine && m_engine->modelsReady;
}

// Gives the items their full number of attempts again.
void AnalysisJobs::forgetFailures(const QStringList& uids)
{
    for (const QString& uid : uids)
        m_failures.remove(uid);
}

// Guards the end of one cycle. The cycle's callbacks share it, so if they are all dropped
// unanswered, the last reference going away still ends the cycle; otherwise m_busy would stay set
// and no later cycle could start. The caller's done is not called on that path.
struct AnalysisJobs::CycleEnd {
    CycleEnd(AnalysisJobs* owner, std::shared_ptr<bool> ownerAlive) : jobs(owner), alive(std::move(ownerAlive)) {}
    CycleEnd(const CycleEnd&) = delete;
    CycleEnd& operator=(const CycleEnd&) = delete;

    AnalysisJobs* jobs;
    std::shared_ptr<bool> alive;
    // Items claimed but not yet settled. The callbacks for single items share this set and remove
    // from it, so what is left at the end is what must be released.
    std::shared_ptr<QSet<QString>> claimed = std::make_shared<QSet<QString>>();
    bool ended = false;

    ~CycleEnd()
    {
        // The jobs pointer does not own its target, so the flag is tested before it is used.
        if (ended || !*alive)
            return;
        // An exception leaving a destructor would terminate the program, so it is logged here
        // instead.
        try {
            jobs->finishCycle(*this, {});
        }
        catch (const std::exception& e) {
            qWarning("Ending an analysis cycle failed: %s", e.what());
        }
    }
};

// Runs one cycle: make sure the models are looked for, read the waiting items, then hand them to
// takeWaiting. If a cycle is already running, analysis is off, or there is no engine or store,
// done is called at once and nothing else happens.
void AnalysisJobs::enrichCycle(std::function<void()> done)
{
    VembaDb* db = m_host.store();
    if (m_busy || !m_host.analysisSettings().mlEnrich || !m_engine || !db) {
        if (done)
            done();
        return;
    }
    m_busy = true;
    auto end = std::make_shared<CycleEnd>(this, m_alive);
    auto claimed = end->claimed;
    auto alive = m_alive;

    // May run long after the cycle began, once the model check answers, so the store is fetched
    // again rather than reusing the pointer tested above.
    auto proceed = [this, end, claimed, done, alive] {
        if (!*alive)
            return;
        VembaDb* db = m_host.store();
        if (!db)
            return finishCycle(*end, done);
        // Chosen once and carried through the whole cycle, so the level written on an item is the
        // one it was read for, even if the models become ready in between.
        const int level = m_engine->modelsReady ? kModelsLevel : kKeywordLevel;
        // The engine reads only the start of a huge text: reading the rest would hold the
        // reading thread for nothing.
        const auto readWaiting = [level](VembaDb& store) {
            return Waiting{store.countNeedingEnrich(level), store.needingEnrich(level, mull::kMaxTextChars)};
        };
        // Kept in a member and not captured by the read job below: the closure holds the cycle's
        // guard, and a job dropped on the reading thread would otherwise be able to run the
        // guard's destructor there.
        m_cycleWaiting = [this, end, claimed, done, alive, level](std::optional<Waiting> waiting) {
            if (!waiting)
                return finishCycle(*end, done);
            takeWaiting(end, claimed, done, level, std::move(*waiting));
        };
        // Without a separate reader the store is read right here. The exchange empties the member
        // first, so it does not keep the guard alive after the call.
        if (!m_cycleRead)
            return std::exchange(m_cycleWaiting, {})(readWaiting(*db));
        // The job itself works only on the store it is given and on its own captures. Members of
        // this object are touched only in the function it returns.
        m_cycleRead([this, alive, readWaiting](VembaDb& store) -> std::function<void()> {
            auto found = std::make_shared<std::optional<Waiting>>();
            try {
                *found = readWaiting(store);
            }
            catch (const StoreError& e) {
                // An interrupted read is passed back to the reader that ran the job. Other store
                // errors leave the result empty, which finishes the cycle.
                if (e.interrupted())
                    throw;
                // The cycle ends here; the next one reads again.
                qWarning("The items waiting for analysis could not be read: %s", qUtf8Printable(e.message()));
            }
            return [this, alive, found] {
                if (!*alive)
                    return;
                // Taking the continuation out of the member means it runs once at most; a second
                // call finds it empty.
                if (auto take = std::exchange(m_cycleWaiting, {}))
                    take(std::move(*found));
            };
        });
    };

    // While a download is running there is nothing to check, and a second download must not be
    // started.
    if (m_engine->modelsReady || m_modelsDownloading)
        return proceed();
    m_engine->checkModels([this, proceed, alive](bool ready) {
        if (!*alive)
            return;
        // The cycle does not wait for the download. It goes on with whatever is ready, normally at
        // the keyword level, and the flag sends later cycles straight to proceed until the
        // download reports back.
        if (!ready) {
            m_modelsDownloading = true;
            m_host.notifyChanged();
            m_engine->downloadModels(m_host.analysisSettings().richCaptions, [this, alive] {
                if (!*alive)
                    return;
                m_modelsDownloading = false;
                m_host.notifyChanged();
            });
        }
        proceed();
    });
}

// Turns the items read into work: claims them if the models are in use, analyses those granted,
// fills in vectors still wanting, then finishes the cycle. An empty list takes the same path, so
// the vector backfill runs even when no item is waiting.
void AnalysisJobs::takeWaiting(const std::shared_ptr<CycleEnd>& end, const std::shared_ptr<QSet<QString>>& claimed,
                               std::function<void()> done, int level, Waiting waiting)
{
    auto alive = m_alive;
    const QList<Vemba>& candidates = waiting.candidates;
    // Starts out true when the waiting count has moved, so the window is refreshed at the end even
    // if no item changed. With 12 waiting before and 9 now, it is already set.
    auto changed = std::make_shared<bool>(waiting.pending != m_pendingAnalysis);
    m_pendingAnalysis = waiting.pending;
    auto analyse = [this, end, claimed, done, alive, level, changed](QList<Vemba> kept) {
        if (!*alive)
            return;
        if (!kept.isEmpty()) {
            m_analyzing.clear();
            for (const Vemba& item : kept)
                m_analyzing.insert(item.uid);
            m_host.notifyChanged();
        }
        // Noted before the first item is analysed, so that a cycle cut short releases the items it
        // never reached.
        if (aiCapable())
            for (const Vemba& item : kept)
                claimed->insert(item.uid);
        forEachAsync<Vemba>(
            kept,
            [this, claimed, level, changed](const Vemba& item, std::function<void()> next) {
                enrichOne(item, level, [this, claimed, changed, uid = item.uid, next](bool itemChanged) {
                    if (itemChanged)
                        *changed = true;
                    // A settled item, failed or not, leaves the claimed set, so finishCycle does
                    // not release it.
                    claimed->remove(uid);
                    if (m_analyzing.remove(uid))
                        m_host.notifyChanged();
                    next();
                });
            },
            [this, end, done, changed, alive] {
                // Refreshes once for the whole cycle, if the backfill stored vectors, an item
                // changed or the waiting count moved.
                auto last = [this, end, done, changed](bool stored) {
                    if (stored || *changed) {
                        m_host.refreshWindow();
                        m_host.notifyChanged();
                    }
                    finishCycle(*end, done);
                };
                if (m_engine->modelsReady)
                    backfillVectors(last);
                else
                    last(false);
            },
            alive);
    };

    if (!aiCapable() || candidates.isEmpty())
        return analyse(candidates);
    m_host.claimAiWork(candidates, level, [candidates, analyse](std::optional<QSet<QString>> granted) {
        // No answer and an empty answer differ: without an answer all candidates are analysed,
        // while an empty set grants none of them.
        if (!granted)
            return analyse(candidates);
        QList<Vemba> kept;
        for (const Vemba& item : candidates)
            if (granted->contains(item.uid))
                kept << item;
        analyse(kept);
    });
}

// The ordinary end of a cycle. Marking the guard as ended comes first so that its destructor does
// not end the cycle again, and m_busy is cleared before done is called so that done may start the
// next cycle.
void AnalysisJobs::finishCycle(CycleEnd& end, std::function<void()> done)
{
    end.ended = true;
    m_busy = false;
    if (!end.claimed->isEmpty())
        m_host.releaseAiWork(*end.claimed);
    if (!m_analyzing.isEmpty()) {
        m_analyzing.clear();
        m_host.notifyChanged();
    }
    if (done)
        done();
}

// Sends one item to the engine according to its kind and calls done with whether anything worth a
// refresh was stored. Kinds other than text, photo and file only have their level recorded.
void AnalysisJobs::enrichOne(const Vemba& item, int level, std::function<void(bool)> done)
{
    const bool ml = m_engine->modelsReady;
    const AnalysisSettings s = m_host.analysisSettings();
    auto alive = m_alive;
    auto answer = [this, item, level, ml, done, alive](std::optional<MullResult> r) {
        if (!*alive)
            return;
        // No answer from the engine counts as one failed attempt.
        if (!r)
            return done(enrichFailed(item.uid, level));
        if (r->overLimit) {
            // The item's file holds more than the engine may take: it fails for good
            // instead of being tried again at every cycle and start.
            m_failures[item.uid] = kMaxFailures - 1;
            // The increment inside brings the count to exactly kMaxFailures, so the level is
            // written on this very call.
            return done(enrichFailed(item.uid, level));
        }
        mergeResult(item, level, ml, *r, done);
    };
    if (item.kind == Kind::string) {
        QStringList parts;
        for (const OptString& part : {item.title, item.note, item.content})
            if (hasText(part))
                parts << *part;
        // Blank parts leave no empty line: a title "Plan", no note and the content "Buy milk" give
        // "Plan" and "Buy milk" on two lines.
        const QString doc = parts.join(QLatin1Char('\n'));
        // With nothing to read, the level is recorded without asking the engine.
        if (doc.trimmed().isEmpty())
            return m_host.writeStore([uid = item.uid, level](VembaDb& db) { db.setEnrichLevel(uid, level); },
                                     [done] { done(false); });
        // Captions must be switched on, and then either the item is promoted or the setting to
        // describe everything is on.
        const bool label = s.richCaptions && (item.promoted || s.describeEverything);
        return m_engine->classifyText(doc, label, ml, s.aiEmbeddings, answer);
    }
    if (item.kind == Kind::photo || item.kind == Kind::file) {
        // A file that cannot be had now is counted as a failed attempt, so it can be tried again
        // until the limit is reached.
        const bool present = m_host.ensureBlob(item);
        const auto path = present ? m_host.blobPath(item) : std::nullopt;
        if (!path)
            return done(enrichFailed(item.uid, level));
        const bool photo = item.kind == Kind::photo;
        return m_engine->classifyPath(*path, photo ? QStringLiteral("image") : QStringLiteral("file"), ml,
                                      s.aiEmbeddings, s.aiImageTags, s.richCaptions && photo, s.aiOcr, answer);
    }
    m_host.writeStore([uid = item.uid, level](VembaDb& db) { db.setEnrichLevel(uid, level); }, [done] { done(false); });
}

// Counts an attempt, starting from zero for a new uid, and from kMaxFailures on records the level
// as if the item had been analysed. It returns false in each case so that callers can pass the
// result straight to done. The counts live in this object only and start afresh with it.
bool AnalysisJobs::enrichFailed(const QString& uid, int level)
{
    const int count = ++m_failures[uid];
    if (count >= kMaxFailures && m_host.store())
        m_host.writeStore([uid, level](VembaDb& db) { db.setEnrichLevel(uid, level); });
    return false;
}

// The result must hold a vector, which callers check first. The list starts with the vector of the
// whole text, and those of its chunks follow.
void AnalysisJobs::storeVectors(const QString& uid, const MullResult& r)
{
    QList<QList<double>> list{*r.vector};
    if (r.chunks)
        list << *r.chunks;
    // The meaning search takes the vectors once the store holds them: while another
    // process keeps the write lock, the worker writes them later.
    auto alive = m_alive;
    m_host.writeStore([uid, list](VembaDb& db) { db.upsertVectors(uid, list); },
                      [this, uid, list, alive] {
                          if (*alive)
                              m_host.vectors().put(uid, list);
                      });
}

// Merges an engine answer into the item in two halves: the vectors are written at once, and the
// rest waits until boundLabelTags has answered. The item then takes one of three writes: record
// and level only if nothing changed, the full item, or a rewrite on the store's worker for a huge
// text.
void AnalysisJobs::mergeResult(const Vemba& item, int level, bool ml, const MullResult& r,
                               std::function<void(bool)> done)
{
    m_failures.remove(item.uid);
    VembaDb* db = m_host.store();
    if (!db)
        return done(false);
    // The merge reads the text only to write it back unchanged: a huge one is not read
    // here again (the item as the cycle read it, its text cut, serves), and it is
    // rewritten on the store's worker.
    const auto stored = isHugeText(item) ? std::optional(item) : db->getByUid(item.uid);
    if (!stored)
        return done(false);
    bool vectorsStored = false;
    if (r.vector && !r.vector->isEmpty()) {
        storeVectors(item.uid, r);
        vectorsStored = true;
    }
    // Tags the store lists as suppressed for this item. They are kept off the item below but stay
    // in the analysis record.
    const QStringList suppressed = db->suppressedTags(item.uid);
    auto alive = m_alive;
    boundLabelTags(r.labelTags, [this, stored = *stored, level, ml, r, done, suppressed, vectorsStored,
                                 alive](QStringList bound) {
        if (!*alive)
            return;
        // Time may have passed while the tags were bound, so the store is looked up again. The
        // vectors may already be written, and done reports that.
        VembaDb* db = m_host.store();
        if (!db)
            return done(vectorsStored);
        const AnalysisSettings s = m_host.analysisSettings();
        const bool isText = stored.kind == Kind::string;
        const bool isFile = stored.kind == Kind::file;
        static const QStringList codeLike{QStringLiteral("code"), QStringLiteral("json"), QStringLiteral("markdown")};
        static const QStringList fileLike{QStringLiteral("file"), QStringLiteral("archive"), QStringLiteral("binary")};
        const QStringList chips = isFile ? fileTypeChips(stored.filename) : QStringList{};
        // Empty for a text item, so extracted text never replaces what a text item holds.
        const QString x = isText ? QString() : r.extractedText.value_or(QString()).trimmed();
        QStringList textTags;
        if (!x.isEmpty())
            for (const QString& t : detectTags(x))
                if (!codeLike.contains(t) && (t != kSecret || s.maskSecrets))
                    textTags << t;

        QStringList analysisTags;
        // Comparison ignores case and the first spelling wins. Label tags go in first, then the
        // engine's tags, then those detected in the extracted text.
        auto addTag = [&](const QString& t) {
            if (!containsCi(analysisTags, t))
                analysisTags << t;
        };
        for (const QString& t : bound)
            addTag(t);
        for (const QString& t : r.tags) {
            if (t == kSecret && !s.maskSecrets)
                continue;
            if (!isText && codeLike.contains(t))
                continue;
            if (isFile && fileLike.contains(t))
                continue;
            addTag(t);
        }
        for (const QString& t : textTags)
            if (!(isFile && fileLike.contains(t)))
                addTag(t);

        // Stored tags keep their place and spelling, and new ones are only appended. With "Work"
        // stored, the chip "pdf" and the analysis tags "work", "PDF" and "invoice", the result is
        // Work, pdf, invoice.
        QStringList tags = stored.tags;
        for (const QString& chip : chips)
            if (!containsCi(stored.tags, chip) && !containsCi(suppressed, chip) && !containsCi(tags, chip))
                tags << chip;
        for (const QString& t : analysisTags)
            if (!containsCi(stored.tags, t) && !containsCi(chips, t) && !containsCi(suppressed, t) &&
                !containsCi(tags, t))
                tags << t;

        OptString content = stored.content;
        OptString preview = stored.preview;
        // Extracted text becomes the content of a photo or file, but an empty extraction leaves
        // the stored content alone. Only a photo takes the engine's preview.
        if (!isText) {
            if (!x.isEmpty())
                content = x;
            const QString p = r.preview.trimmed();
            if (stored.kind == Kind::photo && !p.isEmpty())
                preview = p;
        }
        const OptString title = titleAfterLabel(r.caption, stored.title, stored.kind);

        // Holds what the analysis itself found, before the item's own tags, the file chips and the
        // suppressed tags are taken into account. It is shared so that a write running later still
        // has it.
        auto record = std::make_shared<AiRecord>();
        AiRecord& rec = *record;
        rec.uid = stored.uid;
        rec.aiAt = m_host.nowSecs();
        rec.level = level;
        rec.by = m_host.deviceId();
        const QString caption = r.caption.value_or(QString()).trimmed();
        if (!caption.isEmpty())
            rec.title = caption;
        rec.tags = analysisTags;
        if (!x.isEmpty())
            rec.text = x;
        // The record, the item and its level are written together: at once, or on the
        // store's worker while another process holds the write lock.
        auto putRecord = [record, queue = ml && m_host.syncOn()](VembaDb& db) {
            if (!record->isEmpty())
                db.putAiRecord(*record, queue);
        };

        // Tags are only ever appended above, so comparing the counts is enough to see a change.
        const bool changed = tags.size() > stored.tags.size() || content != stored.content ||
                             preview != stored.preview || title != stored.title;
        if (!changed)
            return m_host.writeStore(
                [putRecord, uid = stored.uid, level](VembaDb& db) {
                    // The level is written even though the item stays as it is, and in one batch
                    // with the record, so that neither is stored without the other.
                    db.batch([&] {
                        putRecord(db);
                        db.setEnrichLevel(uid, level);
                    });
                },
                [done, vectorsStored] { done(vectorsStored); });
        if (!isHugeText(stored)) {
            VembaChanges c;
            c.tags = tags;
            c.content = content;
            c.preview = preview;
            c.title = title;
            return m_host.writeStore(
                [putRecord, item = stored.copyWith(c), level](VembaDb& db) {
                    db.batch([&] {
                        putRecord(db);
                        db.upsert(item, false, false);
                        db.setEnrichLevel(item.uid, level);
                    });
                },
                [done] { done(true); });
        }
        // Only a text is read cut, and its text and preview stay as they are.
        QStringList added;
        // Only the additions are handed on, because rewriteWhole reads the item anew and merges
        // them into the tags it finds then.
        for (const QString& t : tags)
            if (!containsCi(stored.tags, t))
                added << t;
        // Two layers of optional: the outer one unset means leave the title alone, while the inner
        // one is the title itself, which may be unset.
        const std::optional<OptString> newTitle = title != stored.title ? std::optional(title) : std::nullopt;
        auto write = [putRecord, uid = stored.uid, added, newTitle, level](VembaDb& db) {
            putRecord(db);
            rewriteWhole(db, uid, added, newTitle);
            db.setEnrichLevel(uid, level);
        };
        const QString uid = stored.uid;
        // A false return means the host did not take the job, so the same write is done here
        // directly.
        if (!m_host.postStoreJob(write, [this, uid, level, done, alive](const std::optional<QString>& error) {
                if (!*alive)
                    return;
                if (error) {
                    qWarning("Storing the analysis of %s failed: %s", qPrintable(uid), qPrintable(*error));
                    return done(enrichFailed(uid, level));
                }
                done(true);
            })) {
            write(*db);
            done(true);
        }
    });
}

// True for a text read with its end cut off or one at or above the size limit. A cut copy must not
// be upserted, since the shortened text would replace the whole one.
bool AnalysisJobs::isHugeText(const Vemba& item)
{
    return item.kind == Kind::string &&
           (item.contentCut || (item.content && item.content->size() >= kStoreWorkerTextChars));
}

// Reads the full item and writes it back with the added tags and, if one is given, the new title.
// An item deleted in the meantime is left alone.
void AnalysisJobs::rewriteWhole(VembaDb& db, const QString& uid, const QStringList& addedTags,
                                const std::optional<OptString>& title)
{
    std::optional<Vemba> whole = db.getByUid(uid);
    if (!whole)
        return;
    // What was edited since the merge read the item stays; the merge adds its own.
    QStringList tags = whole->tags;
    for (const QString& t : addedTags)
        if (!containsCi(tags, t))
            tags << t;
    VembaChanges c;
    c.tags = tags;
    if (title)
        c.title = *title;
    db.upsert(whole->copyWith(c), false, false);
}

// The text to embed for an item. A text item is joined just as in enrichOne; for other kinds it is
// the content, which is where mergeResult puts extracted text.
QString AnalysisJobs::embedDocFor(const Vemba& item)
{
    if (item.kind == Kind::string) {
        QStringList parts;
        for (const OptString& part : {item.title, item.note, item.content})
            if (hasText(part))
                parts << *part;
        return parts.join(QLatin1Char('\n'));
    }
    return item.content.value_or(QString()).trimmed();
}

// Asks the engine for vectors for items that have none, using only the vectors from each answer
// and leaving tags and level untouched. An item with no text, or for which no vector came back,
// goes into m_vectorSkip and is not tried again while this object lives.
void AnalysisJobs::backfillVectors(std::function<void(bool)> done)
{
    VembaDb* db = m_host.store();
    if (!db || !m_host.analysisSettings().aiEmbeddings || !m_engine)
        return done(false);
    auto stored = std::make_shared<bool>(false);
    QList<Vemba> due;
    for (const Vemba& item : db->needingVectors(mull::kMaxTextChars))
        if (!m_vectorSkip.contains(item.uid))
            due << item;
    forEachAsync<Vemba>(
        due,
        [this, stored](const Vemba& item, std::function<void()> next) {
            const QString doc = embedDocFor(item);
            if (doc.isEmpty()) {
                m_vectorSkip.insert(item.uid);
                return next();
            }
            m_engine->classifyText(doc, false, true, true,
                                   [this, stored, uid = item.uid, next](std::optional<MullResult> r) {
                                       if (!r || !r->vector || r->vector->isEmpty() || !m_host.store())
                                           m_vectorSkip.insert(uid);
                                       else {
                                           storeVectors(uid, *r);
                                           *stored = true;
                                       }
                                       next();
                                   });
        },
        [stored, done] { done(*stored); }, m_alive);
}

// ---- The tag vocabulary ----

void AnalysisJobs::boundLabelTags(const QStringList& tags, std::function<void(QStringList)> done)
{
    VembaDb* db = m_host.store();
    if (tags.isEmpty())
        return done({});
    if (!m_engine || !db)
        return done(tags);
    auto alive = m_alive;
    m_engine->boundTags(db->tagVocabReps(), tags, false, [this, tags, done, alive](std::optional<TagBoundResult> r) {
        if (!*alive)
            return;
        if (!r || !m_host.store())
            return done(tags);
        QStringList out;
        for (const QString& t : tags) {
            // A tag absent from the mapping stands for itself, and tags that meet in one spelling
            // are kept once: with "invoices" mapped to "invoice", the pair invoices, invoice
            // becomes just invoice.
            const QString canonical = r->mapping.value(t, t);
            if (!out.contains(canonical))
                out << canonical;
        }
        m_host.writeStore([tags, mapping = r->mapping,
                           added = r->added](VembaDb& db) { db.recordTagEmissions(tags, mapping, added); },
                          [this, done, out, alive] {
                              if (!*alive)
                                  return;
                              if (VembaDb* db = m_host.store())
                                  m_provisional = db->provisionalTags();
                              // Incremented before the test, so it fires on the 200th binding, the
                              // 400th and so on. The tags at hand do not wait for the reconciling
                              // to finish.
                              if (++m_tagBindCount % kReconcileEvery == 0)
                                  reconcileTagVocab();
                              done(out);
                          });
    });
}

// Sends the whole vocabulary to the engine with no new tags and applies the mapping it returns. If
// there is nothing to reconcile or no answer comes, the vocabulary stays as it is, and done is
// still called.
void AnalysisJobs::reconcileTagVocab(std::function<void()> done)
{
    VembaDb* db = m_host.store();
    const QList<TagVocabRow> all = db ? db->tagVocabAll() : QList<TagVocabRow>{};
    if (!m_engine || all.isEmpty()) {
        if (done)
            done();
        return;
    }
    auto alive = m_alive;
    m_engine->boundTags(all, {}, true, [this, done, alive](std::optional<TagBoundResult> r) {
        if (!*alive)
            return;
        if (!r || !m_host.store()) {
            if (done)
                done();
            return;
        }
        // Shared between the write job, which fills it in, and the callback, which notifies only
        // if some row was changed.
        auto changed = std::make_shared<int>(0);
        m_host.writeStore([changed, mapping = r->mapping](VembaDb& db) { *changed = db.applyTagReconcile(mapping); },
                          [this, changed, done, alive] {
                              if (!*alive)
                                  return;
                              if (VembaDb* db = m_host.store())
                                  m_provisional = db->provisionalTags();
                              if (*changed > 0)
                                  m_host.notifyChanged();
                              if (done)
                                  done();
                          });
    });
}

// Picks promoted items still without a title. A photo qualifies in bulk operations too, a text
// only when handled singly, and a file never.
bool AnalysisJobs::shouldRequeueForLabel(const Vemba& item, bool bulk, bool describeItems)
{
    return describeItems && item.promoted && !hasText(item.title) &&
           (item.kind == Kind::photo || (item.kind == Kind::string && !bulk));
}

void AnalysisJobs::queueCaptionIfNeeded(const Vemba& item, bool bulk)
{
    // Level 0 lies below both levels a cycle works at, so the item is put back to the state before
    // analysis.
    if (shouldRequeueForLabel(item, bulk, m_host.analysisSettings().richCaptions) && m_host.store())
        m_host.writeStore([uid = item.uid](VembaDb& db) { db.setEnrichLevel(uid, 0); });
}

// ---- Tag vectors ----

void AnalysisJobs::parseTagVectors(const Json& value)
{
    // The old vectors go first, so a value of the wrong shape leaves the map empty instead of
    // keeping stale entries.
    m_tagVectors.clear();
    m_tagDim = int(jsonInt(value, "dim").value_or(0));
    if (!value.is_object() || !value.contains("tags") || !value["tags"].is_array())
        return;
    for (const Json& entry : value["tags"]) {
        const auto tag = jsonString(entry, "tag");
        const auto vec = entry.is_object() && entry.contains("vec") ? numberList(entry["vec"]) : std::nullopt;
        // One malformed entry is skipped without giving up the rest.
        if (!tag || !vec)
            continue;
        QList<float> f;
        f.reserve(vec->size());
        for (double x : *vec)
            f.append(float(x));
        m_tagVectors.insert(*tag, std::move(f));
    }
}

void AnalysisJobs::loadTagVectors(std::function<void()> done)
{
    // The file holds an engine answer, which is taken only up to a bound of its own far
    // below this one. A pipe or device under the name, or a file far larger, is a file
    // that cannot be read: the engine is asked again.
    constexpr qint64 kMaxTagVectorsBytes = qint64(256) << 20;
    const QString path = m_host.dataFile(QStringLiteral("tag_vectors.json"));
    if (const auto parsed = readJsonObjectBounded(path, kMaxTagVectorsBytes))
        parseTagVectors(*parsed);
    // Tests the vectors, not the file: one that parses but yields no usable entry also leads to
    // the engine being asked.
    if (!m_tagVectors.isEmpty()) {
        if (done)
            done();
        return;
    }
    refreshTagVectors(std::move(done));
}

// Asks the engine for the vectors, saves the answer and loads it. If no answer comes, the vectors
// in memory stay as they are; done is called either way and does not tell which happened.
void AnalysisJobs::refreshTagVectors(std::function<void()> done)
{
    if (!m_engine) {
        if (done)
            done();
        return;
    }
    auto alive = m_alive;
    m_engine->tagVectors([this, done, alive](std::optional<Json> answer) {
        if (!*alive)
            return;
        if (answer) {
            // A file that cannot be written stays as it was: the answer serves this run.
            saveWhole(m_host.dataFile(QStringLiteral("tag_vectors.json")), dumpJsonBytes(*answer));
            parseTagVectors(*answer);
        }
        if (done)
            done();
    });
}

} // namespace vemba
