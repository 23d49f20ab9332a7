#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace vemba {

class Scheduler;

using HttpHeaders = QList<QPair<QString, QString>>;

// What one request came to: an HTTP status with its body, or no answer at all.
struct HttpAnswer {
    int status = 0; // 0 when no answer arrived
    QByteArray body;
    bool timedOut = false;  // no byte moved for the request's time limit
    bool tooLarge = false;  // the answer ran past the request's cap and was not read on
    QString transportError; // set when no answer arrived (refused, DNS, TLS, dropped, timed out)

    bool answered() const { return status != 0; }
    bool ok() const { return status >= 200 && status < 300; }
    // The body as a JSON object; nothing when it is not one.
    std::optional<Json> jsonObject() const;
};

// The words for a request that got no answer, in the way the update check says it: what
// failed, then where and why ("Couldn't sign in. Could not reach auth.vemba.app: Connection
// refused."), so no bare network text reaches a screen.
QString unansweredText(const QString& whatFailed, const QUrl& url, const HttpAnswer& answer);
// The words for an answer that came but cannot be read: what failed, then where ("Couldn't
// connect to sync. The answer from 127.0.0.1 could not be read.").
QString unreadableText(const QString& whatFailed, const QUrl& url);
// The words for an answer over its cap: the server answered, but wrongly ("Couldn't sync.
// The answer from 127.0.0.1 was too large."), not that it cannot be reached.
QString tooLargeText(const QString& whatFailed, const QUrl& url);

// What an address was asked to be, in the words that say it answered as something else.
enum class Service { syncServer, accountService };
// Whether the answer came from something other than the service that was asked: a web
// server without the path or the method (404, 405, 501) that answers with a page of its
// own rather than a JSON object, as this app's servers do.
bool isForeignAnswer(const HttpAnswer& answer);
// The words for such an answer: what failed (may be empty), then that the address answered
// but is not the service ("Couldn't connect to sync. 127.0.0.1:8080 answered, but it isn't
// a Vemba sync server."), so a plain web server at a mistyped address is not taken for a
// server that is down, a failing one or a wrong password.
QString foreignText(const QString& whatFailed, const QUrl& url, Service service);
// The words for a request that did not go through, whatever became of it: no answer
// (unansweredText), an answer from something else (foreignText) or the server's error
// ("Couldn't sync. 127.0.0.1 answered with error 503.").
QString failedRequestText(const QString& whatFailed, const QUrl& url, const HttpAnswer& answer, Service service);

// How the sync engine treats an answer to a write of one record (items, analysis records).
enum class WriteOutcome {
    done,            // any 2xx (and 404 for a deletion)
    refused,         // 400, 409, 413: the server will not take the record as it is
    emailUnverified, // 403 with error "email_unverified": held until the address is verified
    passing,         // any other status: left queued
    offline,         // no answer: retried later
};
WriteOutcome classifyWrite(const HttpAnswer& answer, bool deletion = false);
// Blob uploads are refused on 400, 404 and 413.
bool isBlobRefusal(int status);

// Every request gets a time limit: no byte moving for this long ends it as a time-out.
// Calls for which the API names no limit use the default.
constexpr int kDefaultInactivityMs = 30'000;
constexpr int kControlCallMs = 10'000;

// No answer body is read beyond a cap: a server that sends without end would fill the
// memory. Each route takes the cap its answers fit; kMaxAnswerBytes is for calls that
// name none.
constexpr qint64 kMaxAnswerBytes = qint64(256) << 20;
constexpr qint64 kMaxKeyRecordBytes = qint64(1) << 20;
// The answer to a write, a control call or the health check: a short JSON object (or a web
// server's error page).
constexpr qint64 kMaxSmallAnswerBytes = qint64(1) << 20;
// The records a page of items or analysis records asks for, and the largest item envelope
// the sync server takes (it refuses a larger write with 413), so no page carries one.
constexpr int kPageRecords = 500;
constexpr qint64 kMaxItemEnvelopeBytes = qint64(1) << 20;
// A page of the largest envelopes, with its own frame; the deletions, listed in one answer,
// take the same (some five million of them).
constexpr qint64 kMaxPageAnswerBytes = kPageRecords * kMaxItemEnvelopeBytes + (qint64(1) << 20);

// The overall limit of one request, body included, beside its idle limit: a server that
// sends a byte now and then never lets the idle limit run out. Runs on `timers` (a Qt
// timer of the request's own when none is given); none when `ms` is 0. A request that
// runs past it comes back as timed out.
struct TotalLimit {
    qint64 ms = 0;
    Scheduler* timers = nullptr;
};

// The overall limit that fits a transfer of `bytes`: two minutes, plus one second per
// started 64 KiB, so past its first two minutes a transfer must keep up about 64 KiB/s on
// average. The largest blob (100 MiB of content, sealed) gets 1,721 s; a small request 120 s.
qint64 transferTimeLimitMs(qint64 bytes);

// Whether every header name and value is one line of text: no line break, NUL or other
// control character (a tab is allowed in a value). A token pasted with a line break in it
// would otherwise end its header and start another one of its own.
bool headersAreSafe(const HttpHeaders& headers);

// One HTTP request. Never throws: a failure is in the answer. Without a body it goes on
// the manager's pipeline (HttpPipeline::of), read on this thread; with one, on the manager
// itself, whose thread reads the answer only once this thread has handed the body over,
// with the read limit in place by then. Headers
// that are not safe (above) send nothing and come back as no answer. An answer
// longer than `maxBytes` is cut off and comes back as no answer, marked too large.
QCoro::Task<HttpAnswer> sendRequest(QNetworkAccessManager& nam, QByteArray method, QUrl url, HttpHeaders headers,
                                    QByteArray body = {}, int timeoutMs = kDefaultInactivityMs,
                                    qint64 maxBytes = kMaxAnswerBytes, TotalLimit total = {});

// Takes an answer's body piece by piece as it arrives, with the length the answer declared
// (-1 when it declared none); answering false stops the transfer.
using BodySink = std::function<bool(QByteArrayView piece, qint64 declared)>;
// sendRequest for bodies too large to hold: a 2xx answer's body goes to `sink` as it arrives
// and is not kept (the answer's body stays empty); other answers' bodies are read within
// the cap as usual. A transfer the sink stopped comes back as no answer.
QCoro::Task<HttpAnswer> streamRequest(QNetworkAccessManager& nam, QByteArray method, QUrl url, HttpHeaders headers,
                                      int timeoutMs, qint64 maxBytes, BodySink sink, TotalLimit total = {});

// The base address as stored: trailing "/" removed.
QString trimBase(QString base);
// One path segment from a value (an item uid, a blob key): every character outside the
// unreserved set is percent-encoded, so a value can never add segments, a query or a
// fragment to the request.
QString pathSegment(const QString& value);
// Base with trailing "/" removed, the path (beginning with "/") and the query.
QUrl joinUrl(const QString& base, const QString& path, const QUrlQuery& query = {});

// A self-hosted server address as the user typed it, made into a base address: no scheme
// means https (http for a loopback host); plain http is kept only when typed or for a
// loopback host, so a typo never sends the passphrase-derived token in the clear to a
// remote host. Nothing for text that is not an http(s) address.
std::optional<QString> normalizeServerAddress(const QString& typed);
bool isLoopbackHost(const QString& host);

// The controller's request frame: the base address, the bearer token and the device and
// app-version headers when they are known.
struct SyncFrame {
    QString baseUrl;
    QString accessToken;
    std::optional<QString> deviceId;
    std::optional<QString> appVersion;

    QUrl url(const QString& path, const QUrlQuery& query = {}) const { return joinUrl(baseUrl, path, query); }
    // "Authorization", "X-Vemba-Device", "X-Vemba-App-Version", in that order; with a
    // JSON body, "Content-Type" too.
    HttpHeaders headers(bool jsonBody = false) const;
};

// The reduced frame of the connect and enrollment calls: only the bearer token, and the
// content type when a body is sent.
HttpHeaders bearerHeaders(const QString& token, bool jsonBody = false);

} // namespace vemba
