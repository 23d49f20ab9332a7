#pragma once

#include "core/json.h"
#include "model/ai_record.h"
#include "model/vemba.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <optional>

namespace vemba {

// The sealed forms of items and analysis records on the sync server, and the pull's
// cursor file. The envelope's plain fields are what the server sees; the rest of an item
// travels sealed under the master key, bound to its uid.

Json itemPayload(const Vemba& item);
// {"v", "uid", "created_at", "updated_at", "byte_size", "promoted", "blob_key"?, "n", "ct"}.
Json sealItemEnvelope(const QByteArray& masterKey, const Vemba& item);
// {"v", "uid", "ai_at", "level", "n", "ct"}.
Json sealAiEnvelope(const QByteArray& masterKey, const AiRecord& record);

// What reading one pulled envelope came to.
struct OpenedItem {
    std::optional<Vemba> item; // none: skipped (does not open, or malformed)
    QString fault;             // why a malformed envelope was skipped; empty otherwise
};
// Opens an item envelope; a uid or blob key of the wrong shape, a missing field, bad
// base64 or a short ciphertext is a fault, a payload that does not authenticate is
// skipped without one. Never throws. `nowSecs` is this device's time (see takeSealedFields).
OpenedItem openItemEnvelope(const QByteArray& masterKey, const Json& envelope, qint64 nowSecs);

// The envelope's nonce and, as one text, the plain fields beside it: a device seals again
// with a fresh nonce whenever it sends an item, so the same nonce with other plain fields is
// a change the server made. Nothing when the envelope has no nonce.
std::optional<std::pair<QString, QString>> envelopeSeal(const Json& envelope);

// The envelope's plain fields are the server's to change: where the sealed payload holds
// one of them too ("created_at", "updated_at", "promoted", "byte_size"), the sealed value
// is taken. A time more than a day ahead of `nowSecs` is taken as `nowSecs`, so a server
// cannot make an item win every later merge.
void takeSealedFields(Vemba& item, const Json& payload, qint64 nowSecs);
inline constexpr qint64 kFutureSkewSecs = 86'400;
// The analysis record of an envelope, or none (malformed or does not open). Never throws.
std::optional<AiRecord> openAiEnvelope(const QByteArray& masterKey, const Json& envelope);

// The time a pulled record counts for the stream's cursor. The server's own change time
// ("changed_at") when it sends one, so that devices with skewed clocks cannot move the
// cursor past changes the server filed later; else the record's own time field.
// A record's own time more than kFutureSkewSecs after `nowSecs` counts as `nowSecs`: a
// record from the far future must not move the cursor past every change still to come.
// The server's change time is its own clock's, and is taken as it is.
std::optional<qint64> cursorTimeOf(const Json& record, const char* ownTimeField, qint64 nowSecs);

// The pages of one pull: a server that hands back a cursor it gave before, or more pages
// than any history fills, would keep the pull going for ever.
class PullPages {
  public:
    static constexpr int kMaxPages = 4'000;
    // Takes the next page's cursor; throws VembaError when this pull was given it before
    // or has reached kMaxPages.
    void next(const QString& cursor);

  private:
    QSet<QString> m_seen;
};

// "cursor.txt": items, tombstones, last complete pull, analysis records; joined by ",".
struct SyncCursors {
    qint64 items = 0;
    qint64 tombstones = 0;
    qint64 lastPullAt = 0;
    qint64 ai = 0;

    QByteArray text() const;
    // A part that is not an integer gives 0; missing parts leave their value.
    void readText(const QByteArray& text);
    bool operator==(const SyncCursors&) const = default;
};

} // namespace vemba
