#pragma once

#include "core/error.h"
#include "sync/sync_http.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <chrono>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace vemba {

// Sealed blobs on the sync server: the upload (one request up to 64 MiB, else a multipart
// upload), its time limit, and the download with its opening. Free functions, so the
// controller and the server-backed repository share one road.

// The server will not take this blob as it is (400, 404, 413).
class BlobRejected : public VembaError {
  public:
    explicit BlobRejected(int status)
        : VembaError(QStringLiteral("BlobRejected(") + QString::number(status) + QLatin1Char(')')), m_status(status)
    {
    }
    int status() const { return m_status; }

  private:
    int m_status;
};

// The server answered a status the upload does not expect: passing trouble.
class BlobStatusError : public VembaError {
  public:
    explicit BlobStatusError(int status)
        : VembaError(QStringLiteral("blob upload failed (") + QString::number(status) + QLatin1Char(')')),
          m_status(status)
    {
    }
    int status() const { return m_status; }

  private:
    int m_status;
};

// No answer (refused, dropped, timed out) or an answer that cannot be read.
class BlobTransportError : public VembaError {
  public:
    using VembaError::VembaError;
};

// Above this many sealed bytes the multipart protocol is used.
inline constexpr qint64 kSingleBlobUploadMax = 64LL * 1024 * 1024;
// No device stores an item over 100 MB: a blob download is cut off beyond that, sealed.
inline constexpr qint64 kMaxSealedBlobBytes = 100LL * 1024 * 1024 + 4096;

// The time limit of a transfer of n bytes: 10 s up to 256 KiB, else 10 s plus 1 s per
// started 100 KiB, at most 600 s.
std::chrono::seconds netTimeoutForBytes(qint64 n);

// Throws BlobRejected for 400, 404 and 413, BlobStatusError for any other status but 200.
void checkBlobStatus(int status);

// Maps an API path (beginning with "/") and its query to the full address.
using BlobUrlFor = std::function<QUrl(const QString& path, const QUrlQuery& query)>;
// Waits between tries of a part; tests hand in one that does not sleep.
using RetryPause = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

struct BlobUpload {
    QString blobKey;
    BlobUrlFor urlFor;
    HttpHeaders headers; // the caller's frame, without a content type
    std::function<void(double)> onProgress;
    RetryPause pause; // none: a real timer
    // The overall limit of each request, on these timers (a Qt timer of the request's own
    // when none are given): `timeLimitMs`, or when that is 0 the limit that fits the bytes
    // the request sends (transferTimeLimitMs).
    Scheduler* timers = nullptr;
    qint64 timeLimitMs = 0;
};

// Completes when the server holds the sealed bytes; throws BlobRejected, BlobStatusError
// or BlobTransportError. A multipart upload that fails after its start is aborted on the
// server first. A start answer whose part size is not positive fails the upload.
QCoro::Task<> uploadBlobWire(QNetworkAccessManager& nam, BlobUpload upload, QByteArray sealed);

// Keys and uids that come from the server are checked before anything is built from them:
// a blob key must be a UUID v4, an item uid the shape this system gives its uids.
bool isWireBlobKey(const QString& key);
bool isWireItemUid(const QString& uid);

// GET "/blob/<key>", opened under the master key as the bytes arrive and written to a
// temporary file beside `target`. The file takes the target's place only when the whole blob
// authenticated, is exactly as long as the answer declared and `keep` (when given) still
// wants it; no more than kMaxSealedBlobBytes is ever read. False for any other status, a
// failure, a key of the wrong shape or bytes that do not open, and nothing is left behind.
// The whole download ends within `total` (a limit of 0 is the one the largest blob gets),
// however slowly the bytes come. `status` (when given, and alive until the download ends)
// takes the server's answer status, 0 when none came.
QCoro::Task<bool> downloadBlobTo(QNetworkAccessManager& nam, QUrl url, HttpHeaders headers, QByteArray masterKey,
                                 QString blobKey, QString target, std::function<bool()> keep = {},
                                 TotalLimit total = {}, int* status = nullptr);

} // namespace vemba
