// Capture: clipboard content the shell hands over becomes items. Each capture checks
// the dedupe memory and the size cap, derives tags, writes the item (and its blob),
// prunes the history while sync is off, and closes with refresh, notify, kick.
#include "core/error.h"
#include "core/uuid.h"
#include "desk/blob_folder.h"
#include "desk/capture_rules.h"
#include "desk/local_desk_repo.h"
#include "model/file_types.h"
#include "search/heuristic_tags.h"
#include "store/content_hash.h"
#include "store/vemba_db.h"
#include "vault/recovery_kit.h"

#include <QFileInfo>
#include <QScopeGuard>

namespace vemba {

namespace {

const QString kSecret = QStringLiteral("secret");
constexpr qint64 kDaySecs = 86'400;
// Files up to this size are looked at for a recovery kit's key; a saved kit takes a few hundred bytes.
constexpr qsizetype kKitFileBytes = 64 * 1024;

// The last piece of a path written with slashes or backslashes.
QString fileNameOf(const QString& path)
{
    const qsizetype cut = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

bool isJpeg(const QByteArray& bytes)
{
    return bytes.size() >= 3 && quint8(bytes[0]) == 0xFF && quint8(bytes[1]) == 0xD8 && quint8(bytes[2]) == 0xFF;
}

void appendOnce(QStringList& tags, const std::optional<QString>& tag)
{
    if (tag && !tags.contains(*tag))
        tags << *tag;
}

QStringList tagsOf(const QString& text, bool maskSecrets)
{
    QStringList tags = detectTags(text);
    if (!maskSecrets)
        tags.removeAll(kSecret);
    return tags;
}

} // namespace

QStringList LocalDeskRepo::tagsFor(const QString& text) const
{
    return tagsOf(text, m_prefs.maskSecrets);
}

// Everything a text capture needs from the controller, taken on its thread, so the
// store work can run on any connection.
struct LocalDeskRepo::TextCapture {
    // The text as copied, and the length of what is captured of it (without trailing
    // blanks): cutting a huge text copies it, which is the worker's to do.
    QString raw;
    qsizetype length = 0;
    Source source = Source::clipboard;
    std::optional<QString> sourceApp;
    qint64 time = 0;
    qint64 maxBytes = 0;
    bool maskSecrets = true;
    bool personalRank = false;
    bool autoVault = false;
    bool sync = false;
    QString device;
    // The vault key this device holds, to know a copy of it by.
    std::optional<QByteArray> vaultKey;

    // The text to capture, taken out of `raw`: cut in place when nothing else holds it,
    // so a huge text is not held twice.
    QString takeText()
    {
        QString text = std::move(raw);
        text.truncate(length);
        return text;
    }

    // Worked out once: a write that met a lock runs again without tagging again.
    std::optional<QStringList> tags;

    // `text` is what takeText gave; a write that waited for a lock runs again with it.
    // Nothing of the store is locked while the text is tagged, so other copies are
    // stored meanwhile.
    TextCaptured run(VembaDb& db, const QString& text)
    {
        const qint64 byteSize = utf8Length(text);
        if (byteSize > maxBytes)
            return {.tooLarge = true};
        // The recovery kit is the vault's master key: an item holding it would lie in the
        // store as plain text and travel to every device sealed under the key it holds.
        if (RecoveryKit::holdsKey(text, vaultKey))
            return {.vaultKey = true};
        if (const std::optional<QString> known = db.uidByContent(text)) {
            // Copying a stored text again brings it to the top instead of making a twin.
            db.touch(*known, time, sync);
            if (personalRank)
                db.recordUse(*known, time);
            return {.stillThere = db.getByUid(*known).has_value(), .uid = *known};
        }
        Vemba item;
        item.uid = uuidV4();
        item.createdAt = item.updatedAt = time;
        item.kind = Kind::string;
        item.source = source;
        item.promoted = autoVault || source != Source::clipboard;
        item.byteSize = byteSize;
        item.device = device;
        if (!tags)
            tags = tagsOf(text, maskSecrets);
        item.tags = *tags;
        appendOnce(item.tags, sourceApp);
        item.content = text;
        item.preview = capturePreview(text);
        db.upsert(item, false, sync);
        return {.made = true, .stillThere = true, .uid = item.uid};
    }
};

bool LocalDeskRepo::captureText(const QString& raw, Source source, const std::optional<QString>& sourceApp)
{
    if (waitForCaptureUnderWay([this, raw, source, sourceApp] { captureText(raw, source, sourceApp); }))
        return false;
    const QStringView text = trimmedEndView(raw);
    if (text.isEmpty())
        return false;
    const TextMark mark(text);
    if (m_lastText == mark)
        return false;
    m_lastText = mark;
    if (!m_db)
        return false;
    // A text for the worker is counted there, where counting takes no time from this
    // thread; more UTF-16 units than the cap has bytes is over it whatever they are.
    // Until the whole-file check after start-up has passed, this thread's first write
    // would read every page first (seconds at a million items): the worker writes a
    // copied text then. The capture hotkey wants its item at once, and waits.
    // At quit the copies that waited behind one on the worker all follow it there.
    const bool inBackground = m_storeWorker && (m_closing || text.size() >= backgroundTextChars ||
                                                (!storeChecked() && source == Source::clipboard));
    if (text.size() > maxItemBytes() || (!inBackground && utf8Length(text) > maxItemBytes())) {
        if (onTooLarge)
            onTooLarge(m_prefs.maxItemMb);
        return false;
    }

    TextCapture capture{raw,
                        text.size(),
                        source,
                        sourceApp,
                        ownStamp(),
                        maxItemBytes(),
                        m_prefs.maskSecrets,
                        m_prefs.personalRank,
                        m_prefs.autoVault,
                        syncEnabled(),
                        deviceLabel(m_prefs.deviceName),
                        m_sync.masterKey()};
    if (inBackground) {
        captureTextInBackground(std::move(capture), mark, false);
        return false;
    }
    // A store that cannot take the write (locked, full, read-only) fails this capture
    // alone: the dedupe memory forgets the text, so copying it again once the cause
    // has gone stores it.
    auto forget = qScopeGuard([this] { m_lastText.reset(); });
    TextCaptured done;
    try {
        // A write lock held by another process would keep the window waiting for the busy
        // time-out: the write fails at once instead and the worker waits for the lock.
        if (m_storeWorker)
            m_db->setBusyTimeout(0);
        auto restore = qScopeGuard([this] { m_db->setBusyTimeout(-1); });
        m_db->withFullTextRepaired([&] { done = capture.run(*m_db, raw.left(capture.length)); });
    }
    catch (const StoreError& e) {
        if (!e.isBusy() || !m_storeWorker)
            throw;
        forget.dismiss();
        captureTextInBackground(std::move(capture), mark, true);
        return false;
    }
    forget.dismiss();
    noteCopyStored(capture.time, done.uid);
    finishTextCapture(done);
    return done.made;
}

void LocalDeskRepo::finishTextCapture(const TextCaptured& done)
{
    if (done.tooLarge) {
        if (onTooLarge)
            onTooLarge(m_prefs.maxItemMb);
        return;
    }
    if (done.vaultKey)
        return;
    if (done.made) {
        enforceRetention();
        itemsChanged();
        return;
    }
    refreshWindow();
    notify();
    if (done.stillThere)
        m_sync.kickSync();
}

void LocalDeskRepo::captureTextInBackground(TextCapture capture, const TextMark& mark, bool forLock)
{
    // Tagging, the preview and both full-text rows of a text this large take seconds:
    // the worker does them and the write, and this thread only takes the answer.
    ++m_capturesAway;
    if (forLock)
        ++m_capturesAwayForLock;
    const std::shared_ptr<QString> stored = noteCopyAway(capture.time);
    auto answer = std::make_shared<TextCaptured>();
    const StoreWorker* worker = m_storeWorker.get();
    // The slot is filled on the worker, so that at quit a job behind it can read it there.
    postStoreWork([capture = std::move(capture), answer, worker, stored](VembaDb& db) mutable {
                      const QString text = capture.takeText();
                      writeOnWorker(db, *worker, [&] { *answer = capture.run(db, text); });
                      *stored = answer->uid;
                  },
                  [this, answer, mark, forLock](const std::optional<QString>& error) {
                      --m_capturesAway;
                      if (forLock)
                          --m_capturesAwayForLock;
                      if (error) {
                          if (m_lastText == mark)
                              m_lastText.reset();
                          if (onCaptureFailed)
                              onCaptureFailed(*error);
                      }
                      reportingFailure([&] {
                          keepCopyOrder();
                          if (!error)
                              finishTextCapture(*answer);
                      });
                      runWaitingCaptures();
                  });
}

void LocalDeskRepo::noteCopyStored(qint64 time, const QString& uid)
{
    if (m_capturesAway > 0 && !uid.isEmpty())
        m_copiesWhileAway.append({time, std::make_shared<QString>(uid)});
}

std::shared_ptr<QString> LocalDeskRepo::noteCopyAway(qint64 time)
{
    auto stored = std::make_shared<QString>();
    m_copiesWhileAway.append({time, stored});
    return stored;
}

QList<QStringList> LocalDeskRepo::copiesToReorder(const QList<CopyMade>& copies)
{
    // An item copied twice counts where it was copied last (its time is that copy's).
    QHash<QString, qsizetype> last;
    for (qsizetype i = 0; i < copies.size(); ++i)
        if (!copies[i].uid->isEmpty())
            last.insert(*copies[i].uid, i);
    QMap<qint64, QStringList> bySecond;
    for (qsizetype i = 0; i < copies.size(); ++i)
        if (!copies[i].uid->isEmpty() && last.value(*copies[i].uid) == i)
            bySecond[copies[i].time] << *copies[i].uid;
    QList<QStringList> seconds;
    for (const QStringList& uids : std::as_const(bySecond))
        if (uids.size() > 1)
            seconds << uids;
    return seconds;
}

void LocalDeskRepo::keepCopyOrder()
{
    if (m_capturesAway > 0 || m_closing)
        return;
    const QList<QStringList> seconds = copiesToReorder(std::exchange(m_copiesWhileAway, {}));
    if (seconds.isEmpty())
        return;
    // On the worker: a very large item that has to move is indexed again.
    writeSoonOrLater(
        [seconds](VembaDb& db) {
            for (const QStringList& uids : seconds)
                db.keepCopyOrder(uids);
        },
        [this] { refreshWindow(); }, /*toWorker=*/true);
}

bool LocalDeskRepo::waitForCaptureUnderWay(std::function<void()> capture)
{
    // At quit no answer comes back: the worker keeps the order by itself. A very large
    // text on the worker holds no copy back: its tagging locks nothing, and a copy that
    // meets its write's lock follows it onto the worker.
    if (m_capturesAwayForLock == 0 || m_closing)
        return false;
    m_waitingCaptures << std::move(capture);
    return true;
}

void LocalDeskRepo::runWaitingCaptures()
{
    while (m_capturesAwayForLock == 0 && !m_waitingCaptures.isEmpty())
        reportingFailure(m_waitingCaptures.takeFirst());
}

void LocalDeskRepo::storeWaitingCapturesAtQuit()
{
    if (m_waitingCaptures.isEmpty()) {
        keepCopyOrderAtQuit();
        return;
    }
    // Copies made behind one whose write met a lock wait for its answer, which never
    // arrives once the controller goes. They are handed to the worker behind it, in the
    // order they were made, however large (a text to tag and index, a picture's file):
    // destroying the worker waits for them all, under its own limit on a lock another
    // process holds, and this thread stores none of them itself.
    m_closing = true;
    const QList<std::function<void()>> waiting = std::exchange(m_waitingCaptures, {});
    for (const std::function<void()>& capture : waiting)
        reportingFailure(capture);
    keepCopyOrderAtQuit();
    m_storeWorker.reset();
    m_capturesAway = m_capturesAwayForLock = 0;
}

void LocalDeskRepo::keepCopyOrderAtQuit()
{
    // No answer comes back now: the worker puts the copies of one second in the order
    // they were made once it has stored them all, reading what its jobs noted.
    if (m_copiesWhileAway.isEmpty() || !m_storeWorker)
        return;
    const StoreWorker* worker = m_storeWorker.get();
    postStoreWork(
        [copies = std::exchange(m_copiesWhileAway, {}), worker](VembaDb& db) {
            for (const QStringList& uids : copiesToReorder(copies))
                writeOnWorker(db, *worker, [&] { db.keepCopyOrder(uids); });
        },
        [](const std::optional<QString>&) {});
}

void LocalDeskRepo::reportingFailure(const std::function<void()>& step)
{
    try {
        step();
    }
    catch (const VembaError& e) {
        if (onCaptureFailed)
            onCaptureFailed(e.message());
    }
    catch (const std::exception& e) {
        if (onCaptureFailed)
            onCaptureFailed(QString::fromUtf8(e.what()));
    }
}

void LocalDeskRepo::postStoreWork(std::function<void(VembaDb&)> job, StoreWorker::Done done)
{
    // A connection opened afresh would read every page of the file before its first
    // write, as if nothing had checked it: at a million items seconds for each job. What
    // the whole-file check found on this connection holds for the worker's as well; until
    // then the job takes what the check under way finds, or what a job before it found.
    const std::optional<bool> checked = m_db ? m_db->pageCheck() : std::nullopt;
    m_storeWorker->post(
        [checked, verdict = m_pageVerdict, job = std::move(job)](VembaDb& db) {
            if (const std::optional<bool> sound = checked ? checked : verdict->awaitCheck())
                db.notePageCheck(*sound);
            // Also when the job fails: a damaged file is what it found then. The worker's
            // later jobs need not read the file again; this connection waits for its own
            // check, which also checks the search index's rows.
            auto note = qScopeGuard([&] {
                if (const std::optional<bool> found = db.pageCheck())
                    verdict->give(*found);
            });
            job(db);
        },
        std::move(done));
}

void LocalDeskRepo::writeSoonOrLater(std::function<void(VembaDb&)> write, std::function<void()> then, bool toWorker,
                                     std::function<void(const QString& error)> failed)
{
    if (!m_storeWorker || !m_db) {
        if (m_db)
            write(*m_db);
        if (then)
            then();
        return;
    }
    // Until the whole-file check after start-up has passed, this thread's first write would
    // read every page first (seconds at a million items, while a search typed meanwhile
    // waits): the worker writes then.
    if (!storeChecked())
        toWorker = true;
    if (!toWorker && m_userWritesAway == 0) {
        try {
            m_db->setBusyTimeout(0);
            auto restore = qScopeGuard([this] { m_db->setBusyTimeout(-1); });
            m_db->withFullTextRepaired([&] { write(*m_db); });
        }
        catch (const StoreError& e) {
            if (!e.isBusy())
                throw;
            toWorker = true;
        }
        if (!toWorker) {
            foldLargeLog();
            if (then)
                then();
            return;
        }
    }
    ++m_userWritesAway;
    const StoreWorker* worker = m_storeWorker.get();
    postStoreWork([write = std::move(write), worker](VembaDb& db) { writeOnWorker(db, *worker, [&] { write(db); }); },
                  [this, then = std::move(then), failed = std::move(failed)](const std::optional<QString>& error) {
                      --m_userWritesAway;
                      if (error) {
                          if (failed)
                              failed(*error);
                          else
                              qWarning("A change could not be saved: %s", qUtf8Printable(*error));
                          return;
                      }
                      if (!then)
                          return;
                      try {
                          then();
                      }
                      catch (const std::exception& e) {
                          qWarning("After a change was saved: %s", e.what());
                      }
                  });
}

void LocalDeskRepo::foldLargeLog()
{
    if (m_storeWorker &&
        QFileInfo(p(QStringLiteral("vembas.db")) + QStringLiteral("-wal")).size() > VembaDb::kLogKeepBytes)
        m_storeWorker->foldLog();
}

void LocalDeskRepo::useStoreWorker()
{
    if (!m_storeWorker)
        m_storeWorker = threadStoreWorker(p(QStringLiteral("vembas.db")), this);
}

bool LocalDeskRepo::sameAsLastBinary(const QByteArray& bytes)
{
    // The sampled hash reads at most 127 bytes, so two different pictures or files of
    // one length can share it: only the stored bytes themselves can say "the same".
    if (!m_lastBinaryUid)
        // The last bytes never became an item (refused as too large, or not written):
        // nothing to compare with. Bytes over the cap are refused again anyway, so they
        // stay quiet instead of warning once more.
        return bytes.size() > maxItemBytes();
    if (!m_db)
        return false;
    const std::optional<Vemba> last = m_db->getByUid(*m_lastBinaryUid);
    const std::optional<QString> path = last ? m_blobs.pathIfExists(last->blobKey) : std::nullopt;
    return path && blob_folder::fileEquals(*path, bytes);
}

bool LocalDeskRepo::admitBinary(const QByteArray& bytes)
{
    const qint64 hash = sampledHash(bytes);
    if (m_lastBinaryHash == hash && sameAsLastBinary(bytes))
        return false;
    m_lastBinaryHash = hash;
    m_lastBinaryUid.reset();
    if (!m_db)
        return false;
    if (bytes.size() > maxItemBytes()) {
        if (onTooLarge)
            onTooLarge(m_prefs.maxItemMb);
        return false;
    }
    return true;
}

std::optional<QString> LocalDeskRepo::writeNewBlob(const QByteArray& bytes, QString* why)
{
    const QString key = uuidV4();
    if (!blob_folder::writeBlob(m_blobs, key, bytes, why))
        return std::nullopt;
    return key;
}

QString LocalDeskRepo::writeCapturedBlob(const QByteArray& bytes)
{
    QString why;
    if (const std::optional<QString> key = writeNewBlob(bytes, &why))
        return *key;
    // The capture fails as a text's does when the store cannot take it: the user hears why
    // (a full disk), and the same bytes copied again once there is room are stored.
    m_lastBinaryHash.reset();
    throw VembaError(QStringLiteral("The copied bytes could not be written to the data folder: ") + why);
}

void LocalDeskRepo::storeBlobItemAtQuit(const Vemba& item, const QByteArray& bytes)
{
    const bool sync = syncEnabled();
    const StoreWorker* worker = m_storeWorker.get();
    postStoreWork(
        [item, bytes, sync, worker, blobs = m_blobs](VembaDb& db) {
            if (!blob_folder::writeBlob(blobs, *item.blobKey, bytes))
                throw VembaError(QStringLiteral("The copied bytes could not be written to the data folder."));
            // A row that cannot be written leaves no file without an item.
            try {
                writeOnWorker(db, *worker, [&] { db.upsert(item, true, sync); });
            }
            catch (...) {
                blob_folder::deleteFiles(blobs, item.blobKey);
                throw;
            }
        },
        [](const std::optional<QString>&) {});
}

bool LocalDeskRepo::upsertNewBlobItem(const Vemba& item, std::function<void()> then)
{
    // The capture failed alone: its blob file goes (no row names it), and the bytes may be
    // captured again once the store takes writes.
    auto dropBlob = [this, key = item.blobKey] {
        blob_folder::deleteFiles(m_blobs, key);
        m_lastBinaryHash.reset();
    };
    const bool sync = syncEnabled();
    try {
        // As for texts: a write lock held by another process is waited for by the worker.
        if (m_storeWorker)
            m_db->setBusyTimeout(0);
        auto restore = qScopeGuard([this] { m_db->setBusyTimeout(-1); });
        m_db->withFullTextRepaired([&] { m_db->upsert(item, true, sync); });
    }
    catch (const StoreError& e) {
        if (!e.isBusy() || !m_storeWorker) {
            dropBlob();
            throw;
        }
        ++m_capturesAway;
        ++m_capturesAwayForLock;
        const std::shared_ptr<QString> stored = noteCopyAway(item.createdAt);
        const StoreWorker* worker = m_storeWorker.get();
        postStoreWork(
            [item, sync, worker, blobs = m_blobs, stored](VembaDb& db) {
                // The file goes with the failed write itself: the answer is not taken when
                // the app quits first (the write fails then if the lock is still held).
                try {
                    writeOnWorker(db, *worker, [&] { db.upsert(item, true, sync); });
                    *stored = item.uid;
                }
                catch (...) {
                    blob_folder::deleteFiles(blobs, item.blobKey);
                    throw;
                }
            },
            [this, uid = item.uid, dropBlob, then = std::move(then)](const std::optional<QString>& error) {
                --m_capturesAway;
                --m_capturesAwayForLock;
                if (error) {
                    dropBlob();
                    if (onCaptureFailed)
                        onCaptureFailed(*error);
                }
                else
                    m_lastBinaryUid = uid;
                reportingFailure([&] {
                    keepCopyOrder();
                    if (!error)
                        then();
                });
                runWaitingCaptures();
            });
        return false;
    }
    catch (...) {
        dropBlob();
        throw;
    }
    m_lastBinaryUid = item.uid;
    noteCopyStored(item.createdAt, item.uid);
    return true;
}

Vemba LocalDeskRepo::newBlobItem(Kind kind, const QString& blobKey, qint64 byteSize) const
{
    Vemba item;
    item.uid = uuidV4();
    item.createdAt = item.updatedAt = ownStamp();
    item.kind = kind;
    item.source = Source::clipboard;
    item.promoted = m_prefs.autoVault;
    item.byteSize = byteSize;
    item.device = deviceLabel(m_prefs.deviceName);
    item.blobKey = blobKey;
    return item;
}

bool LocalDeskRepo::captureImage(const QByteArray& bytes, const std::optional<QString>& app)
{
    if (waitForCaptureUnderWay([this, bytes, app] { captureImage(bytes, app); }))
        return false;
    // No bytes (an empty offer, an owner that never answered) is no picture.
    if (bytes.isEmpty())
        return false;
    if (!admitBinary(bytes))
        return false;
    const std::optional<PngSize> dims = pngDims(bytes);
    const bool atQuit = m_closing && m_storeWorker;
    const std::optional<QString> key = atQuit ? uuidV4() : writeCapturedBlob(bytes);

    Vemba item = newBlobItem(Kind::photo, *key, bytes.size());
    // JPEG data keeps its own media type, so it goes back onto the clipboard as what it is.
    item.mime = isJpeg(bytes) ? QStringLiteral("image/jpeg") : QStringLiteral("image/png");
    item.tags = {QStringLiteral("photo")};
    if (dims)
        item.tags << QStringLiteral("screenshot");
    appendOnce(item.tags, app);
    item.preview =
        dims ? QStringLiteral("Screenshot · %1 × %2").arg(dims->width).arg(dims->height) : QStringLiteral("Image");
    if (atQuit) {
        storeBlobItemAtQuit(item, bytes);
        return false;
    }
    auto finish = [this] {
        enforceRetention();
        itemsChanged();
    };
    if (!upsertNewBlobItem(item, finish))
        return false;
    finish();
    return true;
}

bool LocalDeskRepo::captureFile(const QString& path, const QByteArray& bytes)
{
    if (waitForCaptureUnderWay([this, path, bytes] { captureFile(path, bytes); }))
        return false;
    // A saved recovery kit copied as a file is the vault's key as much as its text is.
    if (bytes.size() <= kKitFileBytes && RecoveryKit::holdsKey(QString::fromUtf8(bytes), m_sync.masterKey()))
        return false;
    if (!admitBinary(bytes))
        return false;
    const bool atQuit = m_closing && m_storeWorker;
    const std::optional<QString> key = atQuit ? uuidV4() : writeCapturedBlob(bytes);

    const QString name = fileNameOf(path);
    Vemba item = newBlobItem(Kind::file, *key, bytes.size());
    item.filename = name;
    item.tags = fileTypeChips(name);
    item.preview = name;
    if (atQuit) {
        storeBlobItemAtQuit(item, bytes);
        return false;
    }
    auto finish = [this, item] {
        enforceRetention();
        itemsChanged();
        extractDocText(item);
    };
    if (!upsertNewBlobItem(item, finish))
        return false;
    finish();
    return true;
}

std::optional<LocalDeskRepo::AnnotateTarget> LocalDeskRepo::captureForAnnotate(const std::optional<QByteArray>& image,
                                                                               const std::optional<QString>& app,
                                                                               const std::optional<QString>& text)
{
    if (!m_db)
        return std::nullopt;
    std::optional<QString> uid;
    std::optional<qint64> touchedAt;
    bool movedIn = false;
    if (image) {
        if (m_lastBinaryUid && m_lastBinaryHash == sampledHash(*image) && sameAsLastBinary(*image))
            uid = m_lastBinaryUid;
        else if (captureImage(*image, app))
            uid = m_lastBinaryUid;
        if (!uid)
            uid = m_db->mostRecentUid();
    }
    else if (text) {
        const QString t = trimmedEnd(*text);
        if (t.isEmpty())
            return std::nullopt;
        uid = m_db->uidByContent(t);
        if (!uid) {
            // Source hotkey: a new item goes straight into the Vault.
            if (captureText(t, Source::hotkey, app)) {
                uid = m_db->uidByContent(t);
                // A plain copy would have left it in the history.
                movedIn = !m_prefs.autoVault;
            }
        }
        else {
            touchedAt = ownStamp();
            writeSoonOrLater(
                [uid = *uid, at = *touchedAt, sync = syncEnabled(), use = m_prefs.personalRank](VembaDb& db) {
                    db.touch(uid, at, sync);
                    if (use)
                        db.recordUse(uid, at);
                });
        }
        m_lastText = TextMark(t);
    }
    if (!uid)
        return std::nullopt;

    std::optional<Vemba> item = m_db->getByUid(*uid);
    if (!item)
        return std::nullopt;
    // The move to the top may still wait on the store's worker: the row read here is then
    // older than it, and the move into the Vault written from it must keep it on top.
    if (touchedAt)
        item->createdAt = qMax(item->createdAt, *touchedAt);
    if (!item->promoted) {
        promote(*item, true);
        if (std::optional<Vemba> again = m_db->getByUid(*uid))
            item = std::move(again);
        // The move may still wait on the store's worker for a lock another process holds.
        item->promoted = true;
        movedIn = true;
    }
    return AnnotateTarget{*item, item->promoted, movedIn};
}

void LocalDeskRepo::enforceRetention()
{
    if (!m_db || syncEnabled())
        return;
    QStringList doomed;
    QSet<QString> seen;
    auto take = [&](const QList<BlobRow>& rows) {
        for (const BlobRow& row : rows)
            if (!seen.contains(row.uid)) {
                seen.insert(row.uid);
                doomed << row.uid;
            }
    };
    // Only a limit the settings could hold prunes: a count of 0 would keep nothing and
    // a negative age would put the cut-off in the future.
    if (const auto count = m_prefs.retainCount;
        count && DeskPreferences::retainCountAllowed(*count) && m_db->countUnpromoted() > *count)
        take(m_db->unpromotedBeyond(int(*count)));
    if (const auto days = m_prefs.retainDays; days && DeskPreferences::retainDaysAllowed(*days))
        take(m_db->unpromotedOlderThan(expiryNow() - *days * kDaySecs));
    if (doomed.isEmpty())
        return;
    // As the copy itself, the pruning never waits here on a lock another process holds.
    writeSoonOrLater([doomed, at = now(), blobs = m_blobs](VembaDb& db) { removeRowsAndFiles(db, blobs, doomed, at); },
                     [this, doomed] {
                         for (const QString& uid : doomed)
                             m_vectors.remove(uid);
                         refreshWindow();
                         notify();
                     });
}

void LocalDeskRepo::addCaptureBlock(const QString& key)
{
    const QString k = normExe(key);
    if (k.isEmpty() || m_prefs.captureBlocklist.contains(k))
        return;
    // As for custom tags: the settings file must stay one the next start reads, and the
    // write says so when it would not.
    keepSetting([&](DeskPreferences& p) { addToOrderedSet(p.captureBlocklist, k); });
    notify();
}

void LocalDeskRepo::removeCaptureBlock(const QString& key)
{
    const QString k = normExe(key);
    if (!m_prefs.captureBlocklist.contains(k))
        return;
    keepSetting([&](DeskPreferences& p) { p.captureBlocklist.removeAll(k); });
    notify();
}

} // namespace vemba
