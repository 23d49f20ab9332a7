/*
 * Carries sealed blobs to and from the server as coroutines. An upload of at most
 * kSingleBlobUploadMax bytes goes out in one POST; a larger one is started, sent part by part in
 * order and then completed, and a failure after the start sends a DELETE before it is rethrown.
 * Upload answers are tested for having arrived first and for their status second, and trouble
 * becomes one of the three blob exceptions. A download instead reports trouble as false: each
 * piece is counted, opened and written to a QSaveFile, which is committed only after the length,
 * the opening and the caller's wish have been confirmed.
 */
#include "sync/blob_transfer.h"

#include "core/json.h"
#include "core/uuid.h"
#include "core/write_whole.h"
#include "vault/blob_stream.h"

#include <QTimer>
#include <qcoro/qcorotimer.h>

namespace vemba {

namespace {

// Counts the first try too, so a part gets at most two repeats and two pauses.
constexpr int kPartTries = 3;

// The longest time netTimeoutForBytes gives is 600 s, which is 600,000 ms and fits an int.
int msFor(std::chrono::seconds s)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(s).count());
}

// The timer lives in the coroutine's frame, so it outlasts the suspension; an event loop must be
// running for it to fire.
QCoro::Task<> realPause(std::chrono::milliseconds ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

// Must run before the status is looked at: without an answer there is no server status, and
// checkBlobStatus would report a BlobStatusError instead of the transport failure.
void throwUnanswered(const HttpAnswer& answer)
{
    if (!answer.answered())
        throw BlobTransportError(answer.transportError);
}

struct MultipartStart {
    QString uploadId;
    qint64 partSize = 0;
};

MultipartStart readStart(const HttpAnswer& answer)
{
    throwUnanswered(answer);
    checkBlobStatus(answer.status);
    const auto obj = answer.jsonObject();
    const auto id = obj ? jsonString(*obj, "upload_id") : std::nullopt;
    const auto size = obj ? jsonInt(*obj, "part_size") : std::nullopt;
    if (!id || !size)
        throw BlobTransportError(QStringLiteral("The blob upload's start answer could not be read."));
    // multipart advances its offset by this number, so with 0 or less its loop would never reach
    // the end of the blob.
    if (*size <= 0)
        throw BlobTransportError(QStringLiteral("The server named a part size of ") + QString::number(*size) +
                                 QStringLiteral(" bytes."));
    return MultipartStart{*id, *size};
}

// Part number and etag are copied as the JSON values the server sent, whatever their type, because
// completeBody hands them back unchanged.
Json readPart(const HttpAnswer& answer)
{
    throwUnanswered(answer);
    checkBlobStatus(answer.status);
    const auto obj = answer.jsonObject();
    if (!obj || !obj->contains("part") || !obj->contains("etag"))
        throw BlobTransportError(QStringLiteral("The blob part's answer could not be read."));
    Json part = Json::object();
    part["part"] = (*obj)["part"];
    part["etag"] = (*obj)["etag"];
    return part;
}

void checkAnswered(const HttpAnswer& answer)
{
    throwUnanswered(answer);
    checkBlobStatus(answer.status);
}

// The declared size is that of the sealed bytes, the same count multipart cuts into parts.
QByteArray startBody(qint64 size)
{
    Json body = Json::object();
    body["declared_size"] = size;
    return dumpJsonBytes(body);
}

QByteArray completeBody(const QString& uploadId, const Json& parts)
{
    Json body = Json::object();
    body["upload_id"] = toStd(uploadId);
    body["parts"] = parts;
    return dumpJsonBytes(body);
}

// Works on its own copy, so the caller's headers stay without a content type and can still be used
// for the part requests.
HttpHeaders withJson(HttpHeaders headers)
{
    headers << qMakePair(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    return headers;
}

QUrlQuery query(std::initializer_list<std::pair<const char*, QString>> items)
{
    QUrlQuery q;
    for (const auto& [name, value] : items)
        q.addQueryItem(QString::fromLatin1(name), value);
    return q;
}

// The limit holds for one request, not for the whole upload: a blob in three parts gets it anew
// for the start, each part and the completion.
TotalLimit limitFor(const BlobUpload& up, qint64 bytes)
{
    return TotalLimit{up.timeLimitMs > 0 ? up.timeLimitMs : transferTimeLimitMs(bytes), up.timers};
}

// One part, tried up to three times: a status of 500 or more, or no answer, is tried
// again after 1 s and then 2 s; the last answer or failure stands.
QCoro::Task<HttpAnswer> putPart(QNetworkAccessManager& nam, QUrl url, HttpHeaders headers, QByteArray part,
                                RetryPause pause, TotalLimit total)
{
    // Follows the length of this part, not of the blob, and stays the same for all tries.
    const int timeoutMs = msFor(netTimeoutForBytes(part.size()));
    std::chrono::milliseconds wait(1000);
    const QByteArray put("PUT");
    for (int attempt = 0;; ++attempt) {
        HttpAnswer answer = co_await sendRequest(nam, put, url, headers, part, timeoutMs, kMaxSmallAnswerBytes, total);
        const bool again = !answer.answered() || answer.status >= 500;
        // A status below 500, such as 404, is returned at once. After the last try even a failed
        // answer is returned rather than thrown; readPart turns it into the exception.
        if (!again || attempt == kPartTries - 1)
            co_return answer;
        auto waiting = pause(wait);
        co_await std::move(waiting);
        wait *= 2;
    }
}

// The reference parameters must outlive every suspension here. They do because uploadBlobWire
// holds the upload, the bytes and the id in its own frame and awaits this task to its end.
QCoro::Task<> multipart(QNetworkAccessManager& nam, const BlobUpload& up, const QByteArray& sealed,
                        const QString& uploadId, qint64 partSize)
{
    const qint64 size = sealed.size();
    Json parts = Json::array();
    const QString partPath = QStringLiteral("/blob/mpu/") + pathSegment(up.blobKey);
    // Part numbers start at 1 and the last part may be shorter. With 150 MiB and parts of 64 MiB,
    // the offsets are 0, 64 and 128 MiB and the ends 64, 128 and 150 MiB.
    for (qint64 n = 1, offset = 0; offset < size; ++n, offset += partSize) {
        const qint64 end = qMin(offset + partSize, size);
        // A view into the sealed buffer: parts are never copied.
        const QByteArray view = QByteArray::fromRawData(sealed.constData() + offset, end - offset);
        const QUrl url = up.urlFor(partPath, query({{"upload_id", uploadId}, {"part", QString::number(n)}}));
        const HttpHeaders headers = up.headers;
        const RetryPause pause = up.pause;
        // Awaited before the next part begins, so one part is under way at a time and the list for
        // the completion grows in part order.
        const HttpAnswer answer = co_await putPart(nam, url, headers, view, pause, limitFor(up, view.size()));
        parts.push_back(readPart(answer));
        // Reported once the part's answer was accepted. The last part reports 1.0 while the
        // completion request is still to come, so the end of the task, not this value, tells that
        // the upload succeeded.
        if (up.onProgress)
            up.onProgress(double(end) / double(size));
    }
    const QUrl doneUrl = up.urlFor(partPath + QStringLiteral("/complete"), QUrlQuery());
    const QByteArray post("POST");
    const HttpHeaders jsonHeaders = withJson(up.headers);
    const QByteArray body = completeBody(uploadId, parts);
    const HttpAnswer done = co_await sendRequest(nam, post, doneUrl, jsonHeaders, body, kControlCallMs,
                                                 kMaxSmallAnswerBytes, limitFor(up, body.size()));
    checkAnswered(done);
}

} // namespace

// For 262,144 bytes this gives 10 s; one byte more counts as three started blocks and gives 13 s.
// The cap of 600 s is reached just above 60,313,600 bytes.
std::chrono::seconds netTimeoutForBytes(qint64 n)
{
    if (n <= 262'144)
        return std::chrono::seconds(10);
    // Rounds up in whole numbers: 102,400 bytes are one block, 102,401 are two.
    const qint64 started = (n + 102'399) / 102'400;
    return std::chrono::seconds(qMin<qint64>(10 + started, 600));
}

// Success is exactly 200; another 2xx status such as 204 also ends in BlobStatusError.
void checkBlobStatus(int status)
{
    if (status == 200)
        return;
    if (status == 400 || status == 404 || status == 413)
        throw BlobRejected(status);
    throw BlobStatusError(status);
}

// The upload and the bytes are taken by value and so live in the coroutine's frame; the network
// manager is only referenced and must outlive the task.
QCoro::Task<> uploadBlobWire(QNetworkAccessManager& nam, BlobUpload up, QByteArray sealed)
{
    // Has to happen before multipart copies the pause, since calling an empty std::function
    // throws.
    if (!up.pause)
        up.pause = realPause;
    const qint64 size = sealed.size();
    const QByteArray post("POST");
    // The limit itself still belongs here: exactly 67,108,864 bytes go out in one request, which
    // is not repeated on failure.
    if (size <= kSingleBlobUploadMax) {
        const QUrl url = up.urlFor(QStringLiteral("/blob"), query({{"id", up.blobKey}}));
        const HttpHeaders headers = up.headers;
        const int timeoutMs = msFor(netTimeoutForBytes(size));
        const HttpAnswer answer =
            co_await sendRequest(nam, post, url, headers, sealed, timeoutMs, kMaxSmallAnswerBytes, limitFor(up, size));
        checkAnswered(answer);
        if (up.onProgress)
            up.onProgress(1.0);
        co_return;
    }
    const QUrl startUrl = up.urlFor(QStringLiteral("/blob/mpu"), query({{"id", up.blobKey}}));
    const HttpHeaders jsonHeaders = withJson(up.headers);
    const QByteArray body = startBody(size);
    const HttpAnswer started = co_await sendRequest(nam, post, startUrl, jsonHeaders, body, kControlCallMs,
                                                    kMaxSmallAnswerBytes, limitFor(up, body.size()));
    // Stands outside the try block: when the start fails there is no upload id, and so nothing to
    // abort.
    const MultipartStart start = readStart(started);
    // A catch handler may not contain co_await, so the exception is kept here and the abort
    // request is sent after the handler has ended.
    std::exception_ptr failure;
    try {
        auto parts = multipart(nam, up, sealed, start.uploadId, start.partSize);
        co_await std::move(parts);
    }
    catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // Abort on the server before the failure is reported; its own answer does not matter.
    const QUrl abortUrl =
        up.urlFor(QStringLiteral("/blob/mpu/") + pathSegment(up.blobKey), query({{"upload_id", start.uploadId}}));
    const QByteArray del("DELETE");
    const QByteArray none;
    const HttpHeaders headers = up.headers;
    const HttpAnswer aborted =
        co_await sendRequest(nam, del, abortUrl, headers, none, kControlCallMs, kMaxSmallAnswerBytes, limitFor(up, 0));
    Q_UNUSED(aborted);
    // Rethrows the same exception object, so callers can still tell BlobRejected from the other
    // failures.
    std::rethrow_exception(failure);
}

bool isWireBlobKey(const QString& key)
{
    return isUuidV4(key);
}

bool isWireItemUid(const QString& uid)
{
    if (uid.isEmpty() || uid.size() > 64)
        return false;
    for (QChar c : uid) {
        // The test for ASCII is needed because isLetterOrNumber also accepts letters and digits of
        // other scripts. "ab-3_Z" passes, while "a.b", "a/b" and "é" do not.
        const bool plain =
            c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'));
        if (!plain)
            return false;
    }
    return true;
}

// The early returns before the request leave `status` as the caller set it; it is written once the
// request has ended.
QCoro::Task<bool> downloadBlobTo(QNetworkAccessManager& nam, QUrl url, HttpHeaders headers, QByteArray masterKey,
                                 QString blobKey, QString target, std::function<bool()> keep, TotalLimit total,
                                 int* status)
{
    // The size is not known before the answer: the limit is the largest blob's.
    if (total.ms <= 0)
        total.ms = transferTimeLimitMs(kMaxSealedBlobBytes);
    if (!isWireBlobKey(blobKey))
        co_return false;
    std::shared_ptr<BlobStream> opener;
    try {
        opener = std::make_shared<BlobStream>(BlobStream::Mode::open, masterKey, blobKey);
    }
    catch (const std::exception&) {
        co_return false;
    }
    // Plain bytes reach the disk before the tag is checked, so they go to a temporary file
    // that is renamed over the target only once they authenticated.
    auto file = std::make_shared<QSaveFile>(target);
    if (!file->open(QIODevice::WriteOnly))
        co_return false;
    // Both numbers count sealed bytes. A declared length of -1 means unknown, and it stays so when
    // no piece arrives.
    struct Count {
        qint64 received = 0;
        qint64 declared = -1;
    };
    auto count = std::make_shared<Count>();
    // Holds shared pointers, so opener, file and counters live as long as a copy of the sink does.
    BodySink sink = [opener, file, count](QByteArrayView piece, qint64 declared) {
        count->received += piece.size();
        count->declared = declared;
        // Checked before the piece is opened or written. With 1,000 bytes declared and 990
        // received, a piece of 20 makes 1,010 and is refused.
        if ((declared >= 0 && count->received > declared) || count->received > kMaxSealedBlobBytes)
            return false;
        return writeWhole(*file, opener->feed(piece));
    };
    const QByteArray get("GET");
    const HttpAnswer answer =
        co_await streamRequest(nam, get, url, headers, kDefaultInactivityMs, kMaxSealedBlobBytes, sink, total);
    if (status)
        *status = answer.status;
    // Without a declared length the count cannot be compared, and finish() alone decides whether
    // the blob is whole.
    const bool whole = answer.status == 200 && (count->declared < 0 || count->received == count->declared);
    const std::optional<QByteArray> tail = whole ? opener->finish() : std::nullopt;
    // The order matters: `keep` is asked last, after the tail is written, so its answer is as
    // fresh as possible when the file takes the target's place.
    if (!tail || !writeWhole(*file, *tail) || (keep && !keep())) {
        file->cancelWriting();
        co_return false;
    }
    co_return commitWhole(*file);
}

} // namespace vemba
