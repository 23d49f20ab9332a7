// Putting items and texts back on the clipboard. Every write first records what it
// writes in the capture dedupe memory, so the clipboard change it causes is not
// captured as a new item; a secret is cleared again 30 s later unless something else
// was copied meanwhile.
#include "core/error.h"
#include "desk/blob_folder.h"
#include "desk/local_desk_repo.h"
#include "model/item_bytes_missing.h"
#include "platform/platform_bridge.h"
#include "store/content_hash.h"
#include "store/vemba_db.h"

namespace vemba {

namespace {

constexpr qint64 kSecretScrubMs = 30'000;

QString imageMimeOf(const Vemba& item)
{
    // Only the two picture types capture stores; anything else is written as PNG data.
    return item.mime == QStringLiteral("image/jpeg") ? QStringLiteral("image/jpeg") : QStringLiteral("image/png");
}

} // namespace

void LocalDeskRepo::putOnClipboard(const Vemba& item)
{
    cancelSecretScrub();
    if (m_db && m_prefs.personalRank) {
        const std::optional<QString> query =
            m_query.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(m_query);
        auto record = [uid = item.uid, tags = item.allTags(), query, app = frontmostAppKey, t = now()](VembaDb& db) {
            db.recordUse(uid, t);
            if (query)
                db.recordQueryPick(*query, uid, t);
            if (app)
                db.recordContextPick(*app, uid, tags, t);
        };
        // Until the whole-file check after start-up has passed, this thread's first write
        // would read every page before the paste: the worker records the pick then.
        writeSoonOrLater(std::move(record), {}, !storeChecked());
    }
    putOnClipboardInner(item);
    if (item.isSecret() && m_prefs.clearSecretClipboard)
        armSecretScrub();
}

void LocalDeskRepo::putOnClipboardInner(const Vemba& item)
{
    if (item.kind == Kind::photo || item.kind == Kind::file) {
        // Bytes not on this device yet are fetched and waited for: a picked picture goes on
        // the clipboard as itself.
        if (item.blobKey && !m_blobs.pathIfExists(item.blobKey))
            m_sync.awaitBlob(item);
        const std::optional<QString> path = m_blobs.pathIfExists(item.blobKey);
        if (!path && item.blobKey) {
            // Its name or an empty text in its place would be taken for the file.
            const bool photo = item.kind == Kind::photo;
            if (m_sync.blobGone(*item.blobKey))
                throw ItemBytesMissing(photo ? QStringLiteral("This picture is missing: no device has it any more.")
                                             : QStringLiteral("This file is missing: no device has it any more."));
            throw VembaError(photo ? QStringLiteral("couldn\u2019t get this picture")
                                   : QStringLiteral("couldn\u2019t get this file"));
        }
        const std::optional<QByteArray> bytes = path ? blob_folder::readFile(*path) : std::nullopt;
        if (path && item.kind == Kind::photo) {
            // The picture is here but cannot be handed over: the caller's paste reports
            // it instead of pasting the picture's name.
            if (!bytes)
                throw VembaError(QStringLiteral("couldn\u2019t read this picture"));
            m_lastBinaryHash = sampledHash(*bytes);
            m_lastBinaryUid = item.uid;
            if (!m_platform.writeDataToClipboard(imageMimeOf(item), *bytes))
                throw VembaError(QStringLiteral("couldn\u2019t put this picture on the clipboard"));
            m_platform.markClipboardSensitive();
            return;
        }
        if (bytes) {
            if (const std::optional<QString> copy = m_clipboardCopies.write(item.filename, *bytes)) {
                m_lastBinaryHash = sampledHash(*bytes);
                m_lastBinaryUid = item.uid;
                if (m_platform.writeFileToClipboard(*copy))
                    return;
                m_lastText = TextMark(*copy);
                VembaRepo::putTextOnClipboard(*copy, false);
                return;
            }
        }
        // A file that is here but cannot be read or copied falls back to the item's text.
    }
    const std::optional<QString> text = textOf(item);
    if (!text)
        return;
    m_lastText = TextMark(*text);
    VembaRepo::putTextOnClipboard(*text, false);
}

void LocalDeskRepo::putTextOnClipboard(const QString& text, bool sensitive)
{
    cancelSecretScrub();
    m_lastText = TextMark(text);
    VembaRepo::putTextOnClipboard(text, sensitive);
    if (sensitive && m_prefs.clearSecretClipboard)
        armSecretScrub();
}

void LocalDeskRepo::armSecretScrub()
{
    const qint64 written = m_platform.clipboardSequence();
    if (written == 0)
        return;
    m_scrubTimer = m_scheduler.singleShot(kSecretScrubMs, [this, written] {
        m_scrubTimer.reset();
        // Something copied since then is the user's; it stays.
        if (m_platform.clipboardSequence() == written)
            m_platform.clearClipboard();
    });
}

void LocalDeskRepo::cancelSecretScrub()
{
    if (!m_scrubTimer)
        return;
    m_scheduler.cancel(*m_scrubTimer);
    m_scrubTimer.reset();
}

std::optional<Vemba> LocalDeskRepo::nthMostRecent(int n)
{
    if (!m_db)
        return std::nullopt;
    const std::optional<QString> uid = m_db->nthMostRecentUid(n);
    return uid ? m_db->getByUid(*uid) : std::nullopt;
}

bool LocalDeskRepo::promoteLast()
{
    if (!m_db)
        return false;
    const std::optional<Vemba> newest = nthMostRecent(1);
    if (!newest)
        return false;
    // Also for an item already in the Vault: it gets a new time and is sent again.
    promote(*newest, true);
    return true;
}

} // namespace vemba
