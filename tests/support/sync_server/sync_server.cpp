/*
 * Answers HTTP/1.1 requests on a loopback port as an account service, a store of sealed envelopes
 * and blobs, a pairing relay and a share host, with a websocket that tells clients when to sync.
 * Bytes gather per socket in onReadable(), which cuts out whole requests; dispatch() then reserves
 * an answer slot, applies a scripted fault or runs route() inside one database transaction, and
 * answer() sends filled slots in request order. Calls under /__control/ change the state the other
 * routes read: users, settings and the faults that takeFault() hands out. After an upgrade a
 * socket moves from m_buffers to m_sockets, and writes in data() reach it through nudge().
 */
#include "sync_server.h"

#include "storage.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <limits>

namespace vemba::testserver {

namespace {

// Whole seconds, the unit in which expiry and change times are stored and compared; httpDate()
// works in milliseconds so that small skews still count.
qint64 nowSecs()
{
    return QDateTime::currentSecsSinceEpoch();
}

// The "Date" every answer carries, in the one form servers send
// ("Sun, 06 Nov 1994 08:49:37 GMT"): the time the answer was made, moved by `skewMs`.
QByteArray httpDate(qint64 skewMs)
{
    // The C locale keeps day and month names in English whatever the machine's language, and the
    // UTC zone is what makes the literal GMT in the format true.
    return QLocale::c()
        .toString(QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch() + skewMs, QTimeZone::utc()),
                  QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
        .toLatin1();
}

// Base64url without padding turns 24 bytes into 32 characters and 16 bytes into 22. The alphabet
// is letters, digits, '-' and '_', so a token passes validId() and needs no escaping in a URL.
QString randomToken(int bytes = 24)
{
    // The loop below overwrites each byte, so filling the array first would be wasted work.
    QByteArray b(bytes, Qt::Uninitialized);
    for (auto& c : b)
        c = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A 32-byte digest gives 43 characters. The same form serves the PKCE challenge, the name of a
// self-hosted account and, cut to 16 characters, the etag of a part, so changing it here changes
// all three.
QString b64urlSha256(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Body of a plain refusal, with the text under "message". The account routes mostly write their
// own bodies with "msg" or "error_description" instead.
Json err(const char* message)
{
    return Json{{"message", message}};
}

// A fault can inject a status that is not in the list, so the default still yields a phrase: 503
// becomes "Server Error" and 418 becomes "Status".
QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    default:
        return status >= 500 ? "Server Error" : "Status";
    }
}

// An opaque page cursor: the (change time, order) pair of the last row of a page.
QString encodeCursor(qint64 changedAt, qint64 seq)
{
    // The pair (1700000000, 42) is written as "1700000000:42" and then base64url encoded, which
    // decodeCursor() reverses.
    return QString::fromLatin1(QByteArray(QByteArray::number(changedAt) + ':' + QByteArray::number(seq))
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Text that does not decode to two fields around one colon, such as the empty cursor of a first
// page, gives (0, 0). The page query then starts from "since" when that is 0 or later.
std::pair<qint64, qint64> decodeCursor(const QString& cursor)
{
    const QByteArray raw = QByteArray::fromBase64(cursor.toLatin1(), QByteArray::Base64UrlEncoding);
    const auto parts = raw.split(':');
    if (parts.size() != 2)
        return {0, 0};
    return {parts[0].toLongLong(), parts[1].toLongLong()};
}

// Accepts 1 to 64 ASCII letters, digits, '-' and '_'. Ids are cut out of paths and pasted into
// links, so a slash or a character that needs escaping would break the routing.
bool validId(const QString& id)
{
    if (id.isEmpty() || id.size() > 64)
        return false;
    // isLetterOrNumber() also accepts letters of other scripts, so the limit of 128 is what
    // narrows it to ASCII.
    for (QChar c : id)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-') && c != QLatin1Char('_'))
            return false;
    return true;
}

} // namespace

Response Response::of(int status, const Json& body)
{
    return Response{status, dumpJsonBytes(body), "application/json", {}};
}

// An empty type makes answer() leave out the Content-Type line, which the 204 and 302 answers rely
// on.
Response Response::bytes(int status, QByteArray body, QByteArray type)
{
    return Response{status, std::move(body), std::move(type), {}};
}

// The options are moved into m_opt, so the database path must be read from there and not from the
// parameter. That also requires m_opt to be declared ahead of m_db in the class, since members are
// built in declaration order.
SyncServer::SyncServer(Options options, QObject* parent)
    : QObject(parent), m_opt(std::move(options)), m_server(new QTcpServer(this)),
      m_db(std::make_unique<Storage>(m_opt.dbPath))
{
    connect(m_server, &QTcpServer::newConnection, this, &SyncServer::onConnection);
}

// Defined here because Storage is a complete type in this place, which std::unique_ptr needs in
// order to delete it.
SyncServer::~SyncServer() = default;

// Binds to loopback, so other machines cannot connect. Port 0 lets the system choose a free port,
// which port() then reports; false means the address could not be bound.
bool SyncServer::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 SyncServer::port() const
{
    return m_server->serverPort();
}

void SyncServer::onConnection()
{
    // One newConnection signal can stand for several waiting connections, so the queue is drained
    // until it yields null.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        // The three containers are keyed by the raw socket pointer, so the entries must go before
        // the socket is deleted; a leftover in m_sockets would make nudge() write to a dead
        // object. The deletion is deferred because this runs inside a signal of the socket itself.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            m_answers.remove(socket);
            m_sockets.remove(socket);
            socket->deleteLater();
        });
    }
}

// TCP keeps no message borders: a request may come in several pieces, or several requests in one.
// Unfinished bytes stay in the socket's buffer until a later call completes them, and the loop
// handles each whole request already there.
void SyncServer::onReadable(QTcpSocket* socket)
{
    // After the websocket handshake the bytes are frames, and looking for an HTTP head in them
    // would never end.
    if (m_sockets.contains(socket)) {
        onSocketFrame(socket);
        return;
    }
    QByteArray& buf = m_buffers[socket];
    buf += socket->readAll();
    for (;;) {
        const int end = int(buf.indexOf("\r\n\r\n"));
        if (end < 0)
            return;
        // Splitting at '\n' leaves a '\r' at the end of each line, which the trimmed() calls below
        // take off.
        const QList<QByteArray> lines = buf.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        // A request line needs method, target and version. Without them the start of the next
        // request cannot be told, so the connection is cut instead of answered.
        if (first.size() < 3) {
            socket->abort();
            return;
        }
        Request req;
        req.method = QString::fromLatin1(first[0]);
        const QUrl url(QString::fromLatin1(first[1]));
        req.path = url.path();
        req.query = QUrlQuery(url);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = int(lines[i].indexOf(':'));
            // A line with no colon, or with nothing before it, is skipped. Names are stored in
            // lower case, which is why header() is called with lower-case names throughout.
            if (colon > 0)
                req.headers.insert(QString::fromLatin1(lines[i].left(colon).trimmed()).toLower(),
                                   QString::fromUtf8(lines[i].mid(colon + 1).trimmed()));
        }
        // Text that is not a number converts to 0, so a request without a usable length is taken
        // to have no body.
        const qint64 length = req.header("content-length").toLongLong();
        // `end` is where the blank line starts and 4 is the size of "\r\n\r\n". With a head of 100
        // bytes and a length of 20, the buffer must hold 124 bytes before the request is cut out.
        if (buf.size() < end + 4 + length)
            return;
        req.body = buf.mid(end + 4, length);
        // Body and head go together, so the next pass starts at the first byte of the following
        // request. The body was copied out just before.
        buf.remove(0, end + 4 + length);
        // An upgraded socket leaves the HTTP path for good: its buffer goes here, and upgrade()
        // either registers it in m_sockets or refuses it and closes.
        if (req.header("upgrade").compare(QLatin1String("websocket"), Qt::CaseInsensitive) == 0) {
            m_buffers.remove(socket);
            upgrade(socket, req);
            return;
        }
        // An abort() inside dispatch() emits disconnected at once, and that handler removes this
        // socket's buffer. `buf` may then refer to nothing, so the check below must come before
        // the loop touches it again.
        dispatch(socket, std::move(req));
        // A fault may have dropped the connection: what it still held goes with it.
        if (socket->state() != QAbstractSocket::ConnectedState || !m_buffers.contains(socket))
            return;
    }
}

void SyncServer::dispatch(QTcpSocket* socket, Request req)
{
    // HTTP/1.1 connections stay open unless the client says "close", so a missing header means
    // keep-alive.
    const bool keepAlive = req.header("connection").compare(QLatin1String("close"), Qt::CaseInsensitive) != 0;
    // Control calls skip faults, since a fault with an empty route matches any request and could
    // otherwise never be cleared. They also get no transaction from here, because bulk-items opens
    // its own.
    const bool control = req.path.startsWith(QLatin1String("/__control"));
    std::optional<Fault> fault;
    if (!control)
        fault = takeFault(req);
    // Answers leave in the order the requests came, as HTTP/1.1 asks of a server: a client
    // that sends several before reading matches them by order. An answer held back (late,
    // or never) holds back those behind it.
    const std::shared_ptr<Answer> slot = reserve(socket);
    Response res;
    // The faults are tested in a fixed order and the first one set decides the answer. A delay is
    // no alternative to them: it is added below to a status, endless-page, malformed or ordinary
    // answer.
    if (fault && fault->hang) {
        m_log << req.method + QLatin1Char(' ') + req.path + QStringLiteral(" 0"); // held: no answer
        return; // the connection stays open and silent
    }
    // The abort discards unsent bytes and removes the socket's queue of slots. Such a request
    // leaves no line in the log.
    if (fault && fault->drop) {
        socket->abort();
        return;
    }
    // This fault and the next write to the socket directly and never fill their slot. Later
    // answers on the connection therefore stay queued and cannot land in the middle of the
    // unfinished body.
    if (fault && fault->trickleMs > 0) {
        m_log << req.method + QLatin1Char(' ') + req.path + QStringLiteral(" 200");
        trickle(socket, fault->trickleMs);
        return;
    }
    if (fault && fault->endless) {
        m_log << req.method + QLatin1Char(' ') + req.path + QStringLiteral(" 200");
        // One chunk of 64 KiB, whose size line reads 10000 in hexadecimal. It is repeated with a
        // total of 0, meaning no limit, and no zero-length chunk follows, so the body never
        // reaches its end.
        const QByteArray data(64 * 1024, ' ');
        stream(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
               QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n", 0);
        return;
    }
    // The request is not routed here, so a faked status leaves the database as it was, even for a
    // write.
    if (fault && fault->status) {
        res = Response::bytes(fault->status, fault->body, "application/json");
    }
    else if (fault && fault->endlessPages) {
        // The counter makes each cursor new ("page 1", "page 2" and so on), so a client cannot
        // find the end by noticing a repeated cursor.
        const QString next = QStringLiteral("page ") + QString::number(++m_endlessPage);
        res = Response::of(200, Json{{"items", Json::array()}, {"next_cursor", toStd(next)}});
    }
    else if (fault && fault->malformed) {
        res = Response::bytes(200, "{\"not json", "application/json");
    }
    else {
        // One transaction per request: a write's statements commit together, once.
        if (!control)
            m_db->exec("BEGIN");
        // The commit follows whatever the status is, so changes made before a refusal stay: a
        // sign-in code deleted by a failed exchange is gone for good. It also comes before the
        // answer is written, so a client that has read its answer finds the data stored.
        res = route(req);
        if (!control)
            m_db->exec("COMMIT");
    }
    m_log << req.method + QLatin1Char(' ') + req.path + QLatin1Char(' ') + QString::number(res.status);
    // The request has already taken effect and is in the log; only its answer waits. The socket
    // may be deleted in the meantime, which the QPointer detects, and using the server as context
    // cancels the timer if the server goes first.
    if (fault && fault->delayMs > 0) {
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(fault->delayMs, this, [this, guard, slot, res, keepAlive] {
            if (guard)
                answer(guard, slot, res, keepAlive);
        });
        return;
    }
    answer(socket, slot, res, keepAlive);
}

// Promises 1,000,000 bytes but sends one space per tick for about three minutes, then cuts the
// connection. At 100 ms that makes 1800 spaces, and even at 1 ms only 180,000, so the body never
// completes. `everyMs` must be above 0 because it divides; dispatch() checks that.
void SyncServer::trickle(QTcpSocket* socket, int everyMs)
{
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n{");
    // As a child of the socket, the timer is destroyed with it and cannot fire on a deleted
    // socket.
    auto* timer = new QTimer(socket);
    // An interval longer than 180 seconds divides to 0, and the minimum of 1 still lets one space
    // out before the cut.
    const int bytes = qMax(1, 180'000 / everyMs);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, sent = 0, bytes]() mutable {
        if (++sent > bytes || socket->state() != QAbstractSocket::ConnectedState) {
            timer->stop();
            socket->abort();
            return;
        }
        socket->write(" ");
    });
    timer->start(everyMs);
}

// Sends `head`, then repeats `piece` until `total` bytes have gone out, or without end when
// `total` is 0 or less. Only about four pieces wait in the socket at a time, so the memory used
// stays bounded however slowly the client reads.
void SyncServer::stream(QTcpSocket* socket, const QByteArray& head, const QByteArray& piece, qint64 total)
{
    socket->write(head);
    // connect() stores a copy of the lambda beside the one called directly below. The shared
    // counter makes both copies count towards the same total.
    const auto sent = std::make_shared<qint64>(0);
    const auto feed = [socket, piece, total, sent] {
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * piece.size() &&
               (total <= 0 || *sent < total)) {
            // The last piece is shortened to fit: with a total of 100,000 and pieces of 65,536
            // bytes, the second one carries 34,464.
            const QByteArray next = total > 0 ? piece.left(qMin<qint64>(piece.size(), total - *sent)) : piece;
            socket->write(next);
            *sent += next.size();
        }
    };
    // Each time the socket has passed bytes on, the queue is topped up again. The direct call that
    // follows starts the cycle, and the connection ends with the socket.
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, feed);
    feed();
}

// Puts an empty slot at the end of the socket's queue, so it must be called in the order the
// requests arrive. The slot is shared with whoever fills it later, so a delayed answer can still
// write to it after a disconnect has removed the queue.
std::shared_ptr<SyncServer::Answer> SyncServer::reserve(QTcpSocket* socket)
{
    auto slot = std::make_shared<Answer>();
    m_answers[socket].push_back(slot);
    return slot;
}

// Builds the whole answer into its slot, then sends as many finished slots as stand at the front
// of the queue. The slot must come from reserve() for the same socket, or it would be filled but
// never sent.
void SyncServer::answer(QTcpSocket* socket, const std::shared_ptr<Answer>& slot, const Response& res, bool keepAlive)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(res.status) + ' ' + reason(res.status) + "\r\n";
    // A lying date is told in runs of m_dateRun answers, true ones between (every answer
    // when the run is 0).
    const bool lie = m_dateRun <= 0 || (m_dateAnswers++ / m_dateRun) % 2 == 0;
    out += "Date: " + httpDate(lie ? m_dateSkewMs : 0) + "\r\n";
    if (!res.contentType.isEmpty())
        out += "Content-Type: " + res.contentType + "\r\n";
    for (const auto& [name, value] : res.extraHeaders)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(res.body.size()) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    slot->bytes = out + res.body;
    slot->ready = true;
    slot->close = !keepAlive;
    // The disconnect handler may have removed this socket's queue already, and the lookup below
    // would create a new one under a key that nobody cleans up.
    if (socket->state() != QAbstractSocket::ConnectedState)
        return; // dropped meanwhile: nobody reads the answers any more
    auto& queue = m_answers[socket];
    // If A and then B are asked and A is delayed, B's answer is ready first but stays behind A's
    // empty slot. Once A is filled, this loop sends both, A first.
    while (!queue.empty() && queue.front()->ready) {
        const std::shared_ptr<Answer> next = queue.front();
        queue.pop_front();
        socket->write(next->bytes);
        if (next->close) {
            // Nothing may follow an answer that announced the close, so the rest is discarded.
            // disconnectFromHost() still delivers what was written, and it can run the disconnect
            // handler at once, so `queue` must not be used after it.
            queue.clear();
            socket->disconnectFromHost();
            return;
        }
    }
}

// For answers made outside dispatch(), such as a refused upgrade. The new slot still waits behind
// those of earlier requests on the socket.
void SyncServer::send(QTcpSocket* socket, const Response& res, bool keepAlive)
{
    answer(socket, reserve(socket), res, keepAlive);
}

// A fault's key is a prefix of "METHOD /path": "GET /vemba" matches both "GET /vembas" and "GET
// /vemba/x". The query string is no part of it, and where several keys match, the first in the
// container's order wins.
std::optional<Fault> SyncServer::takeFault(const Request& req)
{
    const QString key = req.method + QLatin1Char(' ') + req.path;
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (!key.startsWith(it.key()))
            continue;
        // Copied before the count is touched, because erasing the entry makes the iterator
        // invalid. A count of 2 serves two requests and then vanishes; 0 or less stays until it is
        // cleared.
        Fault f = *it;
        if (it->times > 0 && --it->times == 0)
            m_faults.erase(it);
        return f;
    }
    return std::nullopt;
}

// Picks the service by path prefix. Whatever matches no earlier case goes to data(), which also
// answers unknown paths.
Response SyncServer::route(const Request& req)
{
    if (req.path.startsWith(QLatin1String("/__control/")))
        return control(req);
    // Dropping 8 characters removes "/auth/v1" but keeps the slash, so "/auth/v1/token" reaches
    // auth() as "/token".
    if (req.path.startsWith(QLatin1String("/auth/v1/")))
        return auth(req, req.path.mid(8));
    if (req.path == QLatin1String("/health") && req.method == QLatin1String("GET"))
        return Response::of(200, Json{{"ok", true}});
    if (req.path.startsWith(QLatin1String("/s/")) && req.method == QLatin1String("GET")) {
        // The public side of a share link: the sealed bytes, while the link lives.
        const QString id = req.path.mid(3);
        const auto row = m_db->one("SELECT bytes, expires_at, views_left FROM shares WHERE id=?", {id});
        // An expired link and one that never existed get the same answer. The link still works
        // during the second in which it expires.
        if (!row || (*row)[1].toLongLong() < nowSecs())
            return Response::of(404, err("not found"));
        // A value of 1 means a single view, so the row is deleted while its bytes, read just
        // above, are sent. The value 0 sets no limit on views before expiry.
        if ((*row)[2].toLongLong() == 1)
            m_db->query("DELETE FROM shares WHERE id=?", {id});
        return Response::bytes(200, (*row)[0].toByteArray());
    }
    return data(req);
}

// --- test control ---------------------------------------------------------------------

Response SyncServer::control(const Request& req)
{
    if (req.header("x-control-key") != m_opt.controlKey)
        return Response::of(403, err("control key"));
    // A missing or unreadable body becomes an empty object, so each field falls back to its
    // default.
    const Json body = req.json().value_or(Json::object());
    // The prefix "/__control/" has 11 characters, which leaves the bare command name.
    const QString what = req.path.mid(11);
    if (what == QLatin1String("user")) {
        const QString email = jsonString(body, "email").value_or(QString());
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The two flags act in different places: without `confirmed` a password sign-in is
        // refused, while `unverified` lets the user sign in but makes storing an item answer 403.
        m_db->query("INSERT OR REPLACE INTO users(id, email, password, confirmed, unverified) VALUES(?,?,?,?,?)",
                    {id, email, jsonString(body, "password").value_or(QString()),
                     qint64(jsonBool(body, "confirmed").value_or(true)),
                     qint64(jsonBool(body, "unverified").value_or(false))});
        return Response::of(200, Json{{"id", toStd(id)}});
    }
    if (what == QLatin1String("confirm")) {
        m_db->query("UPDATE users SET confirmed=1, unverified=0 WHERE email=?",
                    {jsonString(body, "email").value_or(QString())});
        return Response::of(200, Json::object());
    }
    // Only settings named in the body change; the others keep their value, so a test can adjust
    // one at a time.
    if (what == QLatin1String("settings")) {
        if (const auto v = jsonInt(body, "part_size"))
            m_partSize = *v;
        if (const auto v = jsonInt(body, "expires_in"))
            m_expiresIn = *v;
        if (const auto v = jsonBool(body, "auto_confirm"))
            m_autoConfirm = *v;
        if (body.contains("oauth_email"))
            m_oauthEmail = jsonString(body, "oauth_email").value_or(QString());
        // Both texts are set together, so an error sent without a description also clears the
        // description of an earlier one. An empty error lets sign-in succeed again.
        if (body.contains("oauth_error")) {
            m_oauthError = jsonString(body, "oauth_error").value_or(QString());
            m_oauthErrorDescription = jsonString(body, "oauth_error_description").value_or(QString());
        }
        if (body.contains("selfhost_token"))
            m_selfHostToken = jsonString(body, "selfhost_token").value_or(QString());
        if (const auto v = jsonBool(body, "server_time_in_pages"))
            m_serverTimeInPages = *v;
        if (const auto v = jsonInt(body, "date_skew_ms"))
            m_dateSkewMs = *v;
        // The count restarts so that the next run begins with skewed dates. The answer to this
        // very call is already the first one counted.
        if (const auto v = jsonInt(body, "date_run")) {
            m_dateRun = *v;
            m_dateAnswers = 0;
        }
        if (body.contains("enroll_secret"))
            m_enrollSecret = jsonString(body, "enroll_secret").value_or(QString());
        return Response::of(200, Json::object());
    }
    // Fields that are left out switch their fault off, and a missing `times` becomes -1, which
    // lasts until cleared. `route` is the prefix that takeFault() compares, for example "PUT
    // /vemba/".
    if (what == QLatin1String("fault")) {
        Fault f;
        f.status = int(jsonInt(body, "status").value_or(0));
        f.body = jsonString(body, "body").value_or(QString()).toUtf8();
        f.delayMs = int(jsonInt(body, "delay_ms").value_or(0));
        f.hang = jsonBool(body, "hang").value_or(false);
        f.drop = jsonBool(body, "drop").value_or(false);
        f.malformed = jsonBool(body, "malformed").value_or(false);
        f.trickleMs = int(jsonInt(body, "trickle_ms").value_or(0));
        f.endlessPages = jsonBool(body, "endless_pages").value_or(false);
        f.endless = jsonBool(body, "endless").value_or(false);
        f.times = int(jsonInt(body, "times").value_or(-1));
        const QString route = jsonString(body, "route").value_or(QString());
        if (jsonBool(body, "clear").value_or(false))
            m_faults.remove(route);
        else
            m_faults.insert(route, f);
        return Response::of(200, Json::object());
    }
    if (what == QLatin1String("clear-faults")) {
        m_faults.clear();
        return Response::of(200, Json::object());
    }
    // Lines read "METHOD path status", with 0 for a request left hanging. This call's own line is
    // added after the list is built, so it first shows up in the next one.
    if (what == QLatin1String("log")) {
        Json list = Json::array();
        for (const QString& line : std::as_const(m_log))
            list.push_back(toStd(line));
        return Response::of(200, Json{{"log", list}});
    }
    if (what == QLatin1String("keyparams")) {
        // What the server holds for an account, by e-mail (account service) or token.
        QString account;
        // The names must be built just as accountFor() builds them, or the lookup finds nothing.
        // An unknown e-mail leaves the name empty, and the answer is then an empty record with
        // status 200.
        if (const auto email = jsonString(body, "email")) {
            const auto row = m_db->one("SELECT id FROM users WHERE email=?", {*email});
            account = row ? QStringLiteral("user:") + (*row)[0].toString() : QString();
        }
        else {
            account =
                QStringLiteral("selfhost:") + b64urlSha256(jsonString(body, "token").value_or(QString()).toUtf8());
        }
        const auto row = m_db->one("SELECT record FROM keyparams WHERE account=?", {account});
        return Response::of(200, Json{{"record", row ? toStd((*row)[0].toString()) : std::string()}});
    }
    if (what == QLatin1String("bulk-items")) {
        // Many item envelopes of a self-hosted token in one transaction, for benchmarks
        // that need a large vault without one request per item.
        const QString account =
            QStringLiteral("selfhost:") + b64urlSha256(jsonString(body, "token").value_or(QString()).toUtf8());
        // The whole batch shares one change time, so seq alone orders its rows. That is why a page
        // cursor carries both numbers.
        const qint64 now = nowSecs();
        // dispatch() opens no transaction for control calls, so this BEGIN does not nest inside
        // another.
        m_db->query("BEGIN");
        for (const Json& env :
             body.is_object() && body.contains("items") && body["items"].is_array() ? body["items"] : Json::array()) {
            // An entry with an unusable uid is skipped without an error, so fewer rows than were
            // sent may be stored.
            const QString uid = jsonString(env, "uid").value_or(QString());
            if (!validId(uid))
                continue;
            m_db->query("INSERT OR REPLACE INTO items(account, uid, envelope, changed_at, seq) VALUES(?,?,?,?,?)",
                        {account, uid, QString::fromUtf8(dumpJsonBytes(env)), now, m_db->nextSeq()});
        }
        m_db->query("COMMIT");
        return Response::of(200, Json::object());
    }
    if (what == QLatin1String("sessions")) {
        // The refresh tokens the account service has issued and not yet used, newest last.
        Json list = Json::array();
        for (const auto& row : m_db->query("SELECT r.token FROM refresh r JOIN users u ON u.id=r.user_id "
                                           "WHERE u.email=? AND r.used=0 ORDER BY r.rowid",
                                           {jsonString(body, "email").value_or(QString())}))
            list.push_back(toStd(row[0].toString()));
        return Response::of(200, Json{{"refresh_tokens", list}});
    }
    return Response::of(404, err("no such control"));
}

// --- account service ------------------------------------------------------------------

Json SyncServer::sessionFor(const QString& userId)
{
    // Opens a new session: a random access token with an expiry, and a separate refresh token that
    // is good for one exchange. Earlier sessions of the user stay valid.
    const auto user = m_db->one("SELECT email FROM users WHERE id=?", {userId});
    const QString access = randomToken();
    const QString refresh = randomToken(16);
    // With a lifetime of 0 the expiry equals the current second, and since the lookups ask for a
    // later one, the token is refused from the start. A test can use that to force a refresh.
    const qint64 expiresAt = nowSecs() + m_expiresIn;
    m_db->query("INSERT INTO sessions(access, user_id, expires_at) VALUES(?,?,?)", {access, userId, expiresAt});
    m_db->query("INSERT INTO refresh(token, user_id) VALUES(?,?)", {refresh, userId});
    return Json{{"access_token", toStd(access)},
                {"token_type", "bearer"},
                {"expires_in", m_expiresIn},
                {"expires_at", expiresAt},
                {"refresh_token", toStd(refresh)},
                {"user", Json{{"id", toStd(userId)}, {"email", user ? toStd((*user)[0].toString()) : ""}}}};
}

Response SyncServer::auth(const Request& req, const QString& sub)
{
    // The browser reaches "/authorize" without the client key, as it would the real service.
    if (req.header("apikey") != m_opt.apiKey && sub != QLatin1String("/authorize"))
        return Response::of(401, err("No API key found in request"));
    const Json body = req.json().value_or(Json::object());
    const auto invalid = [](const char* description) {
        return Response::of(400, Json{{"error", "invalid_grant"}, {"error_description", description}});
    };
    if (sub == QLatin1String("/token") && req.method == QLatin1String("POST")) {
        const QString grant = req.query.queryItemValue(QStringLiteral("grant_type"));
        if (grant == QLatin1String("password")) {
            const auto row = m_db->one("SELECT id, password, confirmed FROM users WHERE email=?",
                                       {jsonString(body, "email").value_or(QString())});
            // An unknown address and a wrong password give the same answer. The confirmation check
            // comes after it, so that message is seen only with the right password.
            if (!row || (*row)[1].toString() != jsonString(body, "password").value_or(QString()))
                return invalid("Invalid login credentials");
            if (!(*row)[2].toLongLong())
                return invalid("Email not confirmed");
            return Response::of(200, sessionFor((*row)[0].toString()));
        }
        if (grant == QLatin1String("refresh_token")) {
            const QString token = jsonString(body, "refresh_token").value_or(QString());
            const auto row = m_db->one("SELECT user_id FROM refresh WHERE token=? AND used=0", {token});
            if (!row)
                return invalid("Invalid Refresh Token: Refresh Token Not Found");
            // Marking the token used before the new pair is issued makes it work once; sending it
            // again finds no unused row and is refused.
            m_db->query("UPDATE refresh SET used=1 WHERE token=?", {token});
            return Response::of(200, sessionFor((*row)[0].toString()));
        }
        if (grant == QLatin1String("pkce")) {
            const QString code = jsonString(body, "auth_code").value_or(QString());
            const auto row = m_db->one("SELECT user_id, challenge FROM codes WHERE code=?", {code});
            // The code is deleted before the check, and the commit keeps that even when the answer
            // is 400. A wrong verifier therefore uses the code up.
            m_db->query("DELETE FROM codes WHERE code=?", {code});
            // The stored challenge is the base64url SHA-256 of a verifier that only the client
            // which began the sign-in knows, so hashing the verifier sent now must give the same
            // text. Testing `row` first keeps the comparison from reading a missing one.
            if (!row ||
                b64urlSha256(jsonString(body, "code_verifier").value_or(QString()).toUtf8()) != (*row)[1].toString())
                return Response::of(
                    400, Json{{"error", "invalid_grant"}, {"msg", "invalid flow state, no valid flow state found"}});
            return Response::of(200, sessionFor((*row)[0].toString()));
        }
        return Response::of(400, Json{{"msg", "unsupported grant_type"}});
    }
    if (sub == QLatin1String("/signup") && req.method == QLatin1String("POST")) {
        const QString email = jsonString(body, "email").value_or(QString());
        const QString password = jsonString(body, "password").value_or(QString());
        if (!email.contains(QLatin1Char('@')))
            return Response::of(400, Json{{"msg", "Unable to validate email address: invalid format"}});
        if (password.size() < 6)
            return Response::of(422, Json{{"msg", "Password should be at least 6 characters."}});
        if (m_db->one("SELECT id FROM users WHERE email=?", {email}))
            return Response::of(422, Json{{"msg", "User already registered"}});
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_db->query("INSERT INTO users(id, email, password, confirmed, unverified) VALUES(?,?,?,?,0)",
                    {id, email, password, qint64(m_autoConfirm)});
        // With automatic confirmation the new user is signed in at once. Otherwise the answer has
        // no tokens, and a password sign-in is refused until the control call "confirm" sets the
        // flag.
        if (m_autoConfirm)
            return Response::of(200, sessionFor(id));
        return Response::of(200, Json{{"id", toStd(id)}, {"email", toStd(email)}, {"confirmation_sent_at", nowSecs()}});
    }
    // Checks the form of the request only. No mail is sent, and the answer does not tell whether
    // the address is known.
    if (sub == QLatin1String("/resend") && req.method == QLatin1String("POST")) {
        if (jsonString(body, "type") != QStringLiteral("signup") || !jsonString(body, "email"))
            return Response::of(400, Json{{"msg", "Invalid resend request"}});
        return Response::of(200, Json::object());
    }
    if (sub == QLatin1String("/recover") && req.method == QLatin1String("POST")) {
        if (!jsonString(body, "email"))
            return Response::of(400, Json{{"msg", "An email address is required"}});
        return Response::of(200, Json::object());
    }
    if (sub == QLatin1String("/authorize") && req.method == QLatin1String("GET")) {
        // The address arrives percent-encoded inside the query, so it must be decoded fully before
        // it can be parsed as a URL of its own.
        const QString redirect = req.query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded);
        const QUrl target(redirect);
        // Only this machine's loopback sign-in may receive a code.
        if (target.scheme() != QLatin1String("http") || target.host() != QLatin1String("127.0.0.1"))
            return Response::of(400, Json{{"msg", "redirect not allowed"}});
        // The browser goes back to the address as given (its own query kept, as the real
        // service does), with the code or the error added.
        QUrlQuery back(target);
        // A configured error stands for a sign-in that the provider turned down. The browser is
        // still sent back, with the error in place of a code.
        if (!m_oauthError.isEmpty()) {
            back.addQueryItem(QStringLiteral("error"), m_oauthError);
            if (!m_oauthErrorDescription.isEmpty())
                back.addQueryItem(QStringLiteral("error_description"), m_oauthErrorDescription);
        }
        else {
            // The account that would be picked on the provider's page is the one named by the
            // `oauth_email` setting, and it must already exist as a user.
            const auto row = m_db->one("SELECT id FROM users WHERE email=?", {m_oauthEmail});
            if (!row)
                return Response::of(400, Json{{"msg", "no provider account"}});
            const QString code = randomToken(16);
            // The challenge is kept with the code so that the later pkce grant can compare it with
            // the verifier.
            m_db->query("INSERT INTO codes(code, user_id, challenge) VALUES(?,?,?)",
                        {code, (*row)[0].toString(), req.query.queryItemValue(QStringLiteral("code_challenge"))});
            back.addQueryItem(QStringLiteral("code"), code);
        }
        QUrl location = target;
        location.setQuery(back);
        // An empty type goes with the empty body; the browser needs only the Location header.
        Response res = Response::bytes(302, QByteArray(), QByteArray());
        res.extraHeaders << qMakePair(QByteArray("Location"), location.toEncoded());
        return res;
    }
    // The calls made on behalf of a signed-in user.
    QString userId;
    // Only access tokens from sessionFor() count here. The self-hosted token, which accountFor()
    // also accepts, has no user behind it.
    if (const QString bearer = req.header("authorization"); bearer.startsWith(QLatin1String("Bearer "))) {
        if (const auto row = m_db->one("SELECT user_id FROM sessions WHERE access=? AND revoked=0 AND expires_at>?",
                                       {bearer.mid(7), nowSecs()}))
            userId = (*row)[0].toString();
    }
    if (userId.isEmpty())
        return Response::of(401, Json{{"msg", "invalid JWT: unable to parse or verify signature"}});
    if (sub == QLatin1String("/user") && req.method == QLatin1String("PUT")) {
        const auto email = jsonString(body, "email");
        if (!email || !email->contains(QLatin1Char('@')))
            return Response::of(400, Json{{"msg", "Unable to validate email address: invalid format"}});
        // The new address takes effect at once, and the confirmation flags keep their values.
        m_db->query("UPDATE users SET email=? WHERE id=?", {*email, userId});
        return Response::of(200, Json{{"id", toStd(userId)}, {"email", toStd(*email)}});
    }
    if (sub == QLatin1String("/logout") && req.method == QLatin1String("POST")) {
        // Signing out covers all sessions of the user, not just the calling one. The refresh
        // tokens are used up as well, or another device could turn one into a new session.
        m_db->query("UPDATE sessions SET revoked=1 WHERE user_id=?", {userId});
        m_db->query("UPDATE refresh SET used=1 WHERE user_id=?", {userId});
        return Response::bytes(204, QByteArray(), QByteArray());
    }
    return Response::of(404, Json{{"msg", "not found"}});
}

// --- sync data ------------------------------------------------------------------------

std::optional<QString> SyncServer::accountFor(const Request& req, bool* unverified)
{
    // Turns the bearer token into the account name that the data tables are keyed by. Nothing is
    // returned for a missing, unknown, expired or revoked token, and callers answer 401.
    const QString bearer = req.header("authorization");
    if (!bearer.startsWith(QLatin1String("Bearer ")))
        return std::nullopt;
    const QString token = bearer.mid(7);
    if (token.isEmpty())
        return std::nullopt;
    if (const auto row = m_db->one("SELECT s.user_id, u.unverified FROM sessions s JOIN users u ON u.id=s.user_id "
                                   "WHERE s.access=? AND s.revoked=0 AND s.expires_at>?",
                                   {token, nowSecs()})) {
        // Written only when a session matches, so the caller must set the flag to false
        // beforehand. A self-hosted account never touches it.
        if (unverified)
            *unverified = (*row)[1].toLongLong() != 0;
        return QStringLiteral("user:") + (*row)[0].toString();
    }
    // An empty setting turns self-hosted access off. The account is named by a hash of the token,
    // so the token itself does not end up in the account columns, and the prefix keeps such names
    // apart from user accounts.
    if (!m_selfHostToken.isEmpty() && token == m_selfHostToken)
        return QStringLiteral("selfhost:") + b64urlSha256(token.toUtf8());
    return std::nullopt;
}

// Removes the multipart form of a blob. The parts go first because the joined row is what tells
// which upload they belong to. Both ways of storing a blob call this, so a key is held either
// whole in `blobs` or as parts through `joined`, not in both.
void SyncServer::dropJoined(const QString& account, const QString& key)
{
    m_db->query("DELETE FROM parts WHERE upload IN (SELECT upload FROM joined WHERE account=? AND key=?)",
                {account, key});
    m_db->query("DELETE FROM joined WHERE account=? AND key=?", {account, key});
}

// Tries the routes from top to bottom. Enrolment and pairing come first because they check tokens
// by rules of their own; past them, a valid account is required.
Response SyncServer::data(const Request& req)
{
    const QString& m = req.method;
    const QString& path = req.path;
    if (path == QLatin1String("/enroll") && m == QLatin1String("POST")) {
        const QString bearer = req.header("authorization");
        // "Bearer " has 7 characters, so a header no longer than that carries an empty token.
        if (!bearer.startsWith(QLatin1String("Bearer ")) || bearer.size() <= 7)
            return Response::of(401, err("unauthorized"));
        const Json body = req.json().value_or(Json::object());
        // The enrolment secret is asked for only when one is configured, and it is checked before
        // the token, which decides the message when both are wrong.
        if (!m_enrollSecret.isEmpty() && jsonString(body, "enroll_secret") != m_enrollSecret)
            return Response::of(403, err("bad enrollment secret"));
        if (m_selfHostToken.isEmpty() || bearer.mid(7) != m_selfHostToken)
            return Response::of(403, err("bad token"));
        const QString account = QStringLiteral("selfhost:") + b64urlSha256(m_selfHostToken.toUtf8());
        m_db->query("INSERT OR REPLACE INTO enrolled(account, device_id, label, platform, app_version) "
                    "VALUES(?,?,?,?,?)",
                    {account, jsonString(body, "device_id").value_or(QString()),
                     jsonString(body, "label").value_or(QString()), jsonString(body, "platform").value_or(QString()),
                     jsonString(body, "app_version").value_or(QString())});
        return Response::of(200, Json{{"ok", true}});
    }

    // The pairing relay: slots of sealed bytes per pairing id. The trusted device opens a
    // session with its account token (or a signed-in offer to a new id opens it); the other side may come without one
    // (the id is random and everything in the slots is sealed), but a token it sends must name the same account.
    // Sessions live ten minutes.
    if (path.startsWith(QLatin1String("/pair/"))) {
        const auto caller = accountFor(req);
        if (!req.header("authorization").isEmpty() && !caller)
            return Response::of(401, err("unauthorized"));
        // Old sessions are swept as pairing requests come in, with no timer. Slots go before their
        // pairs, since the pairs table is what tells which slots are old. Use does not renew the
        // time, so the ten minutes count from the opening.
        m_db->query("DELETE FROM pair_slots WHERE id IN (SELECT id FROM pairs WHERE created_at<?)", {nowSecs() - 600});
        m_db->query("DELETE FROM pairs WHERE created_at<?", {nowSecs() - 600});
        if (path == QLatin1String("/pair/start") && m == QLatin1String("POST")) {
            if (!caller)
                return Response::of(401, err("unauthorized"));
            const QString id = randomToken(16);
            m_db->query("INSERT INTO pairs(id, account, data, created_at) VALUES(?,?,'',?)", {id, *caller, nowSecs()});
            return Response::of(200, Json{{"pairing_id", toStd(id)}});
        }
        const Json body = req.json().value_or(Json::object());
        // A POST carries its parameters in the JSON body and a GET in the query string; from here
        // on both are treated alike.
        const QString id = m == QLatin1String("POST") ? jsonString(body, "pairing_id").value_or(QString())
                                                      : req.query.queryItemValue(QStringLiteral("pairing_id"));
        const QString slot = m == QLatin1String("POST") ? jsonString(body, "slot").value_or(QString())
                                                        : req.query.queryItemValue(QStringLiteral("slot"));
        auto session = m_db->one("SELECT account FROM pairs WHERE id=?", {id});
        if (!session && caller && validId(id) && path == QLatin1String("/pair/offer") && m == QLatin1String("POST")) {
            // A typed code derives its pairing id on both devices: the first signed-in
            // offer opens the session.
            m_db->query("INSERT INTO pairs(id, account, data, created_at) VALUES(?,?,'',?)", {id, *caller, nowSecs()});
            // Read back so that the account and slot checks below treat a session opened just now
            // like one that was already there.
            session = m_db->one("SELECT account FROM pairs WHERE id=?", {id});
        }
        if (!session)
            return Response::of(404, err("no such pairing"));
        // A caller without a token passes, because knowing the random id is enough. A token that
        // names another account is refused.
        if (caller && *caller != (*session)[0].toString())
            return Response::of(403, err("another account's pairing"));
        if (!validId(slot))
            return Response::of(400, err("bad slot"));
        if (path == QLatin1String("/pair/offer") && m == QLatin1String("POST")) {
            const auto blob = jsonString(body, "blob");
            // The blob is stored as the text that came, and decoding it only proves that there is
            // at least one byte inside.
            if (!blob || QByteArray::fromBase64(blob->toLatin1()).isEmpty())
                return Response::of(400, err("bad blob"));
            m_db->query("INSERT OR REPLACE INTO pair_slots(id, slot, blob) VALUES(?,?,?)", {id, slot, *blob});
            return Response::bytes(204, QByteArray(), QByteArray());
        }
        if ((path == QLatin1String("/pair/poll") || path == QLatin1String("/pair/claim")) &&
            m == QLatin1String("GET")) {
            const auto row = m_db->one("SELECT blob FROM pair_slots WHERE id=? AND slot=?", {id, slot});
            // 204 means that the other side has not written yet and the caller may ask again,
            // while the 404 above means that the session is gone.
            if (!row)
                return Response::bytes(204, QByteArray(), QByteArray());
            // Poll leaves the blob in its slot, while claim takes it out, so a second claim gets
            // 204.
            if (path == QLatin1String("/pair/claim"))
                m_db->query("DELETE FROM pair_slots WHERE id=? AND slot=?", {id, slot});
            return Response::of(200, Json{{"blob", toStd((*row)[0].toString())}});
        }
        return Response::of(404, err("no such route"));
    }

    bool unverified = false;
    const auto account = accountFor(req, &unverified);
    if (!account)
        return Response::of(401, err("unauthorized"));
    const QString device = req.header("x-vemba-device");
    const qint64 now = nowSecs();
    // Here an unreadable body becomes null and not an empty object, so the is_object() tests below
    // refuse it.
    const Json body = req.json().value_or(Json());
    // Every signed request of a listed device is a sighting, not only its registration:
    // the list tells when each device last synced.
    if (!device.isEmpty())
        m_db->query("UPDATE devices SET last_seen_at=? WHERE account=? AND device_id=?", {now, *account, device});

    if (path == QLatin1String("/keyparams")) {
        if (m == QLatin1String("GET")) {
            const auto row = m_db->one("SELECT record FROM keyparams WHERE account=?", {*account});
            if (!row)
                return Response::of(404, err("no key record"));
            return Response::bytes(200, (*row)[0].toString().toUtf8(), "application/json");
        }
        if (m == QLatin1String("PUT")) {
            // Only these three fields are checked; the rest of the record is stored as it came.
            if (!body.is_object() || !jsonString(body, "wrapped_mk") || !jsonString(body, "salt") ||
                !jsonString(body, "mk_nonce"))
                return Response::of(400, err("not a key record"));
            const bool replace = req.query.queryItemValue(QStringLiteral("replace")) == QLatin1String("1");
            // When two devices set up an account at the same time, the second gets 409 and cannot
            // overwrite the first one's record. Overwriting takes an explicit replace=1.
            if (!replace && m_db->one("SELECT 1 FROM keyparams WHERE account=?", {*account}))
                return Response::of(409, err("key record exists"));
            m_db->query("INSERT OR REPLACE INTO keyparams(account, record) VALUES(?,?)",
                        {*account, QString::fromUtf8(dumpJsonBytes(body))});
            nudge(*account, device);
            return Response::of(200, Json{{"ok", true}});
        }
    }

    // Pages of one stream ordered by the server's own change time, so offline edits and
    // skewed device clocks are never skipped by "since".
    const auto page = [&](const char* table) {
        const qint64 since = req.query.queryItemValue(QStringLiteral("since")).toLongLong();
        // A missing limit reads as 0 and is raised to 1; 9999 is lowered to 500.
        const qint64 limit =
            qBound<qint64>(qint64(1), req.query.queryItemValue(QStringLiteral("limit")).toLongLong(), qint64(500));
        auto [afterAt, afterSeq] = decodeCursor(req.query.queryItemValue(QStringLiteral("cursor")));
        // "After the cursor and newer than since" as one (time, order) bound the index can seek to.
        if (afterAt <= since) {
            afterAt = since;
            afterSeq = std::numeric_limits<qint64>::max();
        }
        // A table name cannot be a bound parameter, so it is pasted in. It must stay a literal
        // from the callers below and never come from a request.
        const QByteArray sql = QByteArray("SELECT envelope, changed_at, seq FROM ") + table +
                               " WHERE account=? AND (changed_at, seq) > (?, ?) ORDER BY changed_at, seq LIMIT ?";
        // One row more than asked for is fetched. Its presence proves that another page exists,
        // and it is not sent.
        const auto rows = m_db->query(sql.constData(), {*account, afterAt, afterSeq, limit + 1});
        Json items = Json::array();
        for (size_t i = 0; i < rows.size() && qint64(i) < limit; ++i) {
            // The server's own change time rides along: clients cursor on it, not on
            // device clocks that may be skewed.
            Json env = parseJson(rows[i][0].toString().toUtf8()).value_or(Json::object());
            if (env.is_object() && m_serverTimeInPages)
                env["changed_at"] = rows[i][1].toLongLong();
            items.push_back(env);
        }
        Json out{{"items", items}, {"next_cursor", nullptr}};
        // The cursor names the last row sent, not the extra one: with a limit of 2 and three rows
        // found, rows 0 and 1 go out and the cursor is that of row 1. Naming the extra row would
        // skip it.
        if (qint64(rows.size()) > limit)
            out["next_cursor"] =
                toStd(encodeCursor(rows[size_t(limit - 1)][1].toLongLong(), rows[size_t(limit - 1)][2].toLongLong()));
        return Response::of(200, out);
    };
    // The uid inside the envelope must equal the one in the path, or an item could be filed under
    // a wrong name. "n" and "ct" only have to be present as strings, since their content is
    // sealed.
    const auto envelopeOk = [&](const QString& uid) {
        return body.is_object() && jsonString(body, "uid") == uid && jsonString(body, "n") && jsonString(body, "ct");
    };

    if (path == QLatin1String("/vembas") && m == QLatin1String("GET"))
        return page("items");
    if (path.startsWith(QLatin1String("/vemba/"))) {
        const QString uid = path.mid(7);
        if (!validId(uid))
            return Response::of(400, err("bad uid"));
        if (m == QLatin1String("PUT")) {
            // Storing an item is the one action that an unverified address blocks; reads and
            // deletions go on.
            if (unverified)
                return Response::of(403, Json{{"error", "email_unverified"}});
            if (!envelopeOk(uid))
                return Response::of(400, err("bad envelope"));
            if (req.body.size() > 1024 * 1024)
                return Response::of(413, err("too large"));
            // The bytes are stored as they came, without being written anew. An edit gets a fresh
            // time and seq, so it moves to the end of the change order and reaches clients that
            // have already paged past it.
            m_db->query("INSERT OR REPLACE INTO items(account, uid, envelope, changed_at, seq) VALUES(?,?,?,?,?)",
                        {*account, uid, QString::fromUtf8(req.body), now, m_db->nextSeq()});
            // An item that is stored again must not be listed as deleted any longer, or clients
            // would remove it.
            m_db->query("DELETE FROM tombstones WHERE account=? AND uid=?", {*account, uid});
            nudge(*account, device);
            return Response::of(200, Json{{"ok", true}});
        }
        if (m == QLatin1String("DELETE")) {
            m_db->query("DELETE FROM items WHERE account=? AND uid=?", {*account, uid});
            // Must be read before the next statement, which would replace the count.
            const bool existed = m_db->changes() > 0;
            const qint64 deletedAt = req.query.queryItemValue(QStringLiteral("deleted_at")).toLongLong();
            // The tombstone is written even for an item the server did not have, so the deletion
            // still spreads although the answer is 404. `deleted_at` is the client's own time,
            // while paging goes by the server's.
            m_db->query(
                "INSERT OR REPLACE INTO tombstones(account, uid, deleted_at, changed_at, seq) VALUES(?,?,?,?,?)",
                {*account, uid, deletedAt, now, m_db->nextSeq()});
            nudge(*account, device);
            return existed ? Response::of(200, Json{{"ok", true}}) : Response::of(404, err("not found"));
        }
    }
    // The list is not split into pages: everything newer than `since` comes in one answer.
    if (path == QLatin1String("/tombstones") && m == QLatin1String("GET")) {
        const qint64 since = req.query.queryItemValue(QStringLiteral("since")).toLongLong();
        Json items = Json::array();
        for (const auto& row : m_db->query("SELECT uid, deleted_at, changed_at FROM tombstones WHERE account=? AND "
                                           "changed_at>? ORDER BY changed_at, seq",
                                           {*account, since})) {
            items.push_back(Json{{"uid", toStd(row[0].toString())}, {"deleted_at", row[1].toLongLong()}});
            if (m_serverTimeInPages)
                items.back()["changed_at"] = row[2].toLongLong();
        }
        return Response::of(200, Json{{"items", items}});
    }
    if (path == QLatin1String("/ai") && m == QLatin1String("GET"))
        return page("ai");
    // Shares out work between devices. Finished work at the wanted level or above is listed as
    // done. The claim is granted if nobody holds it, if this device does, or if the level on
    // record is lower. A uid in neither list is held by another device: if A holds level 2, B gets
    // nothing for level 2 but takes the claim over with level 3.
    if (path == QLatin1String("/ai/claim") && m == QLatin1String("POST")) {
        Json granted = Json::array(), done = Json::array();
        for (const Json& it :
             body.is_object() && body.contains("items") && body["items"].is_array() ? body["items"] : Json::array()) {
            const QString uid = jsonString(it, "uid").value_or(QString());
            const qint64 level = jsonInt(it, "level").value_or(0);
            const auto row =
                m_db->one("SELECT level, device, done FROM claims WHERE account=? AND uid=?", {*account, uid});
            if (row && (*row)[2].toLongLong() && (*row)[0].toLongLong() >= level) {
                done.push_back(Json{{"uid", toStd(uid)}, {"level", (*row)[0].toLongLong()}});
            }
            else if (!row || (*row)[1].toString() == device || (*row)[0].toLongLong() < level) {
                m_db->query("INSERT OR REPLACE INTO claims(account, uid, level, device, done) VALUES(?,?,?,?,0)",
                            {*account, uid, level, device});
                granted.push_back(toStd(uid));
            }
        }
        return Response::of(200, Json{{"granted", granted}, {"done", done}});
    }
    // Deletes only unfinished claims of the calling device, so finished work stays recorded and
    // other devices keep theirs.
    if (path == QLatin1String("/ai/release") && m == QLatin1String("POST")) {
        for (const QString& uid :
             body.is_object() ? stringListFromJson(body.value("uids", Json::array())) : QStringList())
            m_db->query("DELETE FROM claims WHERE account=? AND uid=? AND device=? AND done=0",
                        {*account, uid, device});
        return Response::of(200, Json{{"ok", true}});
    }
    if (path.startsWith(QLatin1String("/ai/")) && m == QLatin1String("PUT")) {
        const QString uid = path.mid(4);
        if (!validId(uid) || !envelopeOk(uid))
            return Response::of(400, err("bad envelope"));
        // The device from the header is added to a copy, so readers of the page can see which
        // device produced the result.
        Json stored = body;
        if (!device.isEmpty())
            stored["device"] = toStd(device);
        m_db->query("INSERT OR REPLACE INTO ai(account, uid, envelope, changed_at, seq) VALUES(?,?,?,?,?)",
                    {*account, uid, QString::fromUtf8(dumpJsonBytes(stored)), now, m_db->nextSeq()});
        // Marks the work done at the level delivered, whoever held the claim, so later claims at
        // that level or below are told it is finished.
        m_db->query("INSERT OR REPLACE INTO claims(account, uid, level, device, done) VALUES(?,?,?,?,1)",
                    {*account, uid, jsonInt(body, "level").value_or(0), device});
        nudge(*account, device);
        return Response::of(200, Json{{"ok", true}});
    }

    // Blobs: one request, or a multipart upload of parts of the size the server names.
    if (path == QLatin1String("/blob") && m == QLatin1String("POST")) {
        const QString key = req.query.queryItemValue(QStringLiteral("id"));
        if (!validId(key))
            return Response::of(400, err("bad id"));
        if (req.body.size() > 64 * 1024 * 1024)
            return Response::of(413, err("too large"));
        // A blob joined earlier under this key must go first, or its parts would stay behind
        // unused.
        dropJoined(*account, key);
        m_db->query("INSERT OR REPLACE INTO blobs(account, key, bytes) VALUES(?,?,?)", {*account, key, req.body});
        return Response::of(200, Json{{"ok", true}});
    }
    if (path == QLatin1String("/blob/mpu") && m == QLatin1String("POST")) {
        const QString key = req.query.queryItemValue(QStringLiteral("id"));
        if (!validId(key))
            return Response::of(400, err("bad id"));
        const QString uploadId = randomToken(12);
        // The declared size is kept to be compared with the sum of the parts on completion.
        m_db->query("INSERT INTO uploads(id, account, key, declared) VALUES(?,?,?,?)",
                    {uploadId, *account, key, jsonInt(body, "declared_size").value_or(0)});
        return Response::of(200, Json{{"upload_id", toStd(uploadId)}, {"part_size", m_partSize}});
    }
    // The rest of the path is the key, followed by "/complete" (9 characters) for the final call.
    // That call names its upload in the body, the others in the query.
    if (path.startsWith(QLatin1String("/blob/mpu/"))) {
        QString rest = path.mid(10);
        const bool complete = rest.endsWith(QLatin1String("/complete"));
        if (complete)
            rest.chop(9);
        const QString uploadId = complete ? jsonString(body, "upload_id").value_or(QString())
                                          : req.query.queryItemValue(QStringLiteral("upload_id"));
        const auto upload =
            m_db->one("SELECT key, declared FROM uploads WHERE id=? AND account=?", {uploadId, *account});
        // The upload must belong to this account and to the key in the path, so an id alone does
        // not open another account's upload.
        if (!upload || (*upload)[0].toString() != rest)
            return Response::of(404, err("no such upload"));
        if (m == QLatin1String("PUT") && !complete) {
            const qint64 part = req.query.queryItemValue(QStringLiteral("part")).toLongLong();
            // Parts count from 1. The size named when the upload began is an upper limit, so a
            // shorter last part is fine.
            if (part < 1 || req.body.size() > m_partSize)
                return Response::of(400, err("bad part"));
            const QString etag = b64urlSha256(req.body).left(16);
            m_db->query("INSERT OR REPLACE INTO parts(upload, part, etag, bytes) VALUES(?,?,?,?)",
                        {uploadId, part, etag, req.body});
            return Response::of(200, Json{{"part", part}, {"etag", toStd(etag)}});
        }
        if (m == QLatin1String("POST") && complete) {
            qint64 size = 0;
            // The list has to read 1, 2, 3 with no gap. After three parts `expected` is 4, which
            // below serves both as the first number to delete and, less one, as the count of
            // parts.
            qint64 expected = 1;
            for (const Json& p : body.is_object() && body.contains("parts") && body["parts"].is_array()
                                     ? body["parts"]
                                     : Json::array()) {
                const qint64 part = jsonInt(p, "part").value_or(0);
                const auto row =
                    m_db->one("SELECT etag, length(bytes) FROM parts WHERE upload=? AND part=?", {uploadId, part});
                // `expected` moves on within this test, once per part. A missing etag never equals
                // the stored one, so each part has to be confirmed by its hash.
                if (part != expected++ || !row || (*row)[0].toString() != jsonString(p, "etag"))
                    return Response::of(400, err("bad parts"));
                size += (*row)[1].toLongLong();
            }
            if (size != (*upload)[1].toLongLong())
                return Response::of(400, err("size differs from the declared size"));
            // This upload is not yet in `joined`, so its own parts survive while those of the blob
            // it replaces are removed.
            dropJoined(*account, rest);
            m_db->query("DELETE FROM blobs WHERE account=? AND key=?", {*account, rest});
            // Parts the list left out are not part of the blob.
            m_db->query("DELETE FROM parts WHERE upload=? AND part>=?", {uploadId, expected});
            m_db->query("INSERT INTO joined(account, key, upload, parts) VALUES(?,?,?,?)",
                        {*account, rest, uploadId, expected - 1});
            // Ends the upload, so further parts or a second completion get 404. The part rows
            // stay, because from now on they are the blob.
            m_db->query("DELETE FROM uploads WHERE id=?", {uploadId});
            return Response::of(200, Json{{"ok", true}});
        }
        if (m == QLatin1String("DELETE")) {
            m_db->query("DELETE FROM parts WHERE upload=?", {uploadId});
            m_db->query("DELETE FROM uploads WHERE id=?", {uploadId});
            return Response::of(200, Json{{"ok", true}});
        }
    }
    if (path.startsWith(QLatin1String("/blob/")) && m == QLatin1String("GET")) {
        const QString key = path.mid(6);
        if (const auto row = m_db->one("SELECT bytes FROM blobs WHERE account=? AND key=?", {*account, key}))
            return Response::bytes(200, (*row)[0].toByteArray());
        // A multipart blob is never copied into one row; it is put together from its parts, in
        // number order, each time it is read.
        const auto joined = m_db->one("SELECT upload, parts FROM joined WHERE account=? AND key=?", {*account, key});
        if (!joined)
            return Response::of(404, err("not found"));
        QByteArray whole;
        for (qint64 part = 1; part <= (*joined)[1].toLongLong(); ++part) {
            const auto row = m_db->one("SELECT bytes FROM parts WHERE upload=? AND part=?", {(*joined)[0], part});
            whole += row ? (*row)[0].toByteArray() : QByteArray();
        }
        return Response::bytes(200, whole);
    }

    if (path == QLatin1String("/share") && m == QLatin1String("POST")) {
        const QString id = req.query.queryItemValue(QStringLiteral("id"));
        if (!validId(id))
            return Response::of(400, err("bad id"));
        // Ids are chosen by the client and shared by all accounts, because the public link looks a
        // share up by id alone.
        if (m_db->one("SELECT 1 FROM shares WHERE id=?", {id}))
            return Response::of(409, err("id taken"));
        // The lifetime is held between one minute and 30 days, so a missing ttl gives 60 seconds.
        const qint64 ttl = qBound<qint64>(qint64(60), req.query.queryItemValue(QStringLiteral("ttl")).toLongLong(),
                                          qint64(30 * 86400));
        const qint64 views = req.query.queryItemValue(QStringLiteral("views")) == QLatin1String("1") ? 1 : 0;
        m_db->query("INSERT INTO shares(id, account, bytes, expires_at, views_left) VALUES(?,?,?,?,?)",
                    {id, *account, req.body, now + ttl, views});
        // The link repeats the host the client used, so it points to the address and port at which
        // this server was reached.
        const QString host = req.header("host");
        return Response::of(200, Json{{"url", toStd(QStringLiteral("http://") + host + QStringLiteral("/s/") + id)},
                                      {"expires_at", now + ttl}});
    }

    if (path == QLatin1String("/account") && m == QLatin1String("DELETE")) {
        // Parts carry no account column in these queries and are found through `joined`, so they
        // must go before the loop below empties that table.
        m_db->query("DELETE FROM parts WHERE upload IN (SELECT upload FROM joined WHERE account=?)", {*account});
        for (const char* table :
             {"keyparams", "items", "tombstones", "ai", "claims", "blobs", "joined", "devices", "enrolled"}) {
            const QByteArray sql = QByteArray("DELETE FROM ") + table + " WHERE account=?";
            m_db->query(sql.constData(), {*account});
        }
        // Only accounts of the account service have sessions and a user row. Five characters are
        // the length of "user:".
        if (account->startsWith(QLatin1String("user:"))) {
            const QString userId = account->mid(5);
            m_db->query("DELETE FROM sessions WHERE user_id=?", {userId});
            m_db->query("DELETE FROM refresh WHERE user_id=?", {userId});
            m_db->query("DELETE FROM users WHERE id=?", {userId});
        }
        return Response::bytes(204, QByteArray(), QByteArray());
    }
    if (path == QLatin1String("/account/devices")) {
        if (m == QLatin1String("POST")) {
            const QString id = jsonString(body, "device_id").value_or(QString());
            if (!validId(id))
                return Response::of(400, err("bad device id"));
            // Registering again overwrites the row, so a request without a label sets the name
            // back to "Device".
            m_db->query(
                "INSERT OR REPLACE INTO devices(account, device_id, label, platform, app_version, last_seen_at) "
                "VALUES(?,?,?,?,?,?)",
                {*account, id, jsonString(body, "label").value_or(QStringLiteral("Device")),
                 jsonString(body, "platform").value_or(QString()), jsonString(body, "app_version").value_or(QString()),
                 now});
            return Response::of(200, Json{{"ok", true}});
        }
        if (m == QLatin1String("GET")) {
            Json list = Json::array();
            // The most recently seen device comes first; the id settles ties, so the order stays
            // the same between calls.
            for (const auto& row :
                 m_db->query("SELECT device_id, label, platform, app_version, last_seen_at FROM devices "
                             "WHERE account=? ORDER BY last_seen_at DESC, device_id",
                             {*account})) {
                Json e{{"device_id", toStd(row[0].toString())},
                       {"label", toStd(row[1].toString())},
                       {"platform", toStd(row[2].toString())},
                       {"last_seen_at", row[4].toLongLong()}};
                if (!row[3].toString().isEmpty())
                    e["app_version"] = toStd(row[3].toString());
                // Compares with the device named in the request header. Without that header, no
                // entry is marked.
                e["this_device"] = !device.isEmpty() && row[0].toString() == device;
                list.push_back(e);
            }
            return Response::of(200, Json{{"devices", list}});
        }
    }
    if (path.startsWith(QLatin1String("/account/devices/"))) {
        const QString id = path.mid(17);
        if (m == QLatin1String("PATCH")) {
            m_db->query("UPDATE devices SET label=? WHERE account=? AND device_id=?",
                        {jsonString(body, "label").value_or(QStringLiteral("Device")), *account, id});
            // The update touches no row when the device is unknown, which is what turns into the
            // 404. Deleting an unknown device, in contrast, answers 200.
            return m_db->changes() ? Response::of(200, Json{{"ok", true}}) : Response::of(404, err("not found"));
        }
        if (m == QLatin1String("DELETE")) {
            m_db->query("DELETE FROM devices WHERE account=? AND device_id=?", {*account, id});
            return Response::of(200, Json{{"ok", true}});
        }
    }
    return Response::of(404, err("no such route"));
}

// --- the nudge socket -----------------------------------------------------------------

void SyncServer::upgrade(QTcpSocket* socket, const Request& req)
{
    // Another path is treated like a missing token and gets 401; a valid token without a websocket
    // key gets 400. Both close the connection.
    const auto account = req.path == QLatin1String("/sync/socket") ? accountFor(req) : std::nullopt;
    const QString key = req.header("sec-websocket-key");
    if (!account || key.isEmpty()) {
        send(socket, Response::of(account ? 400 : 401, err("unauthorized")), false);
        return;
    }
    // The handshake of RFC 6455: the client's key followed by a fixed GUID, hashed with SHA-1 and
    // sent back in base64, proves that the server speaks the protocol.
    const QByteArray accept =
        QCryptographicHash::hash(key.toLatin1() + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
            .toBase64();
    socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " +
                  accept + "\r\n\r\n");
    // Registered after the handshake is written, so a nudge frame cannot get in front of it. From
    // here onReadable() passes the bytes to onSocketFrame().
    m_sockets.insert(socket, Socket{*account, req.header("x-vemba-device"), {}});
    m_log << QStringLiteral("WS /sync/socket 101");
    if (const std::optional<Fault> fault = takeFault(req); fault && fault->endless) {
        // One text message of 1 GiB in one frame: its length in the frame's head, then
        // the bytes as fast as the client takes them.
        constexpr qint64 length = qint64(1) << 30;
        QByteArray frameHead;
        // 0x81 is a final text frame, and 127 says that the length follows in eight bytes, highest
        // first. For 1 GiB these are 00 00 00 00 40 00 00 00.
        frameHead += char(0x81);
        frameHead += char(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frameHead += char((length >> shift) & 0xff);
        stream(socket, frameHead, QByteArray(64 * 1024, 'x'), length);
    }
}

// Frames may arrive in pieces too, so bytes collect in `pending` and are removed one whole frame
// at a time. Apart from close, the frames are dropped unread.
void SyncServer::onSocketFrame(QTcpSocket* socket)
{
    Socket& s = m_sockets[socket];
    s.pending += socket->readAll();
    // Client frames are masked; the server reads them only to answer close frames.
    while (s.pending.size() >= 2) {
        const quint8 op = quint8(s.pending[0]) & 0x0f;
        qint64 len = quint8(s.pending[1]) & 0x7f;
        int at = 2;
        // The value 126 means that the real length is in the next two bytes, highest first: 01 00
        // is 256.
        if (len == 126) {
            if (s.pending.size() < 4)
                return;
            len = (quint8(s.pending[2]) << 8) | quint8(s.pending[3]);
            at = 4;
        }
        else if (len == 127) {
            // The abort runs the disconnect handler, which removes the entry that `s` refers to,
            // so the function must return without touching it.
            socket->abort();
            return;
        }
        const bool masked = quint8(s.pending[1]) & 0x80;
        // A masked frame has four more bytes of key before its payload. A masked close with a
        // two-byte code thus needs 2 + 4 + 2 = 8 bytes.
        if (s.pending.size() < at + (masked ? 4 : 0) + len)
            return;
        s.pending.remove(0, at + (masked ? 4 : 0) + len);
        if (op == 0x8) {
            // Answers with an empty close frame. The size is given because the second byte is zero
            // and would otherwise end the string.
            socket->write(QByteArray("\x88\x00", 2));
            socket->disconnectFromHost();
            return;
        }
    }
}

// Tells the account's connected devices that something changed but not what, so they have to fetch
// the changes themselves. The device that made the change is left out; if it did not name itself,
// all sockets of the account are told.
void SyncServer::nudge(const QString& account, const QString& exceptDevice)
{
    const QByteArray text = R"({"t":"changed"})";
    QByteArray frame;
    frame += char(0x81);
    // The text has 15 characters. A length fits in this single byte up to 125, so a longer message
    // would need the extended form.
    frame += char(text.size());
    frame += text;
    for (auto it = m_sockets.begin(); it != m_sockets.end(); ++it)
        if (it->account == account && (exceptDevice.isEmpty() || it->device != exceptDevice))
            it.key()->write(frame);
}

} // namespace vemba::testserver
