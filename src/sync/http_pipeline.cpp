#include "sync/http_pipeline.h"

#include "core/scheduler.h"
#include "sync/transfer_deadline.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <coroutine>
#include <deque>
#include <optional>
#ifndef QT_NO_SSL
#include <QSslConfiguration>
#include <QSslSocket>
#endif

namespace vemba {

namespace {

// A header block longer than this is not an HTTP answer we take.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
// What is read off a connection at a time, and what its socket holds unread at most: the
// server's bytes wait in the system until the answers before them are taken.
constexpr qint64 kReadPiece = 64 * 1024;

// The most a connection holds of an answer still coming: its head, its body up to the cap
// and the chunk framing around it. Past this the answer is too large, however it is framed.
qint64 heldLimit(qint64 maxBytes)
{
    return kMaxHeaderBytes + 2 * maxBytes + kReadPiece;
}

bool mayRepeat(const QByteArray& method)
{
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE";
}

bool hasLineBreak(const QByteArray& text)
{
    return text.contains('\r') || text.contains('\n');
}

// One answer taken off the front of what a connection received.
struct Parsed {
    enum Result { incomplete, complete, invalid, tooLarge } result = incomplete;
    int status = 0;
    QByteArray body;
    bool close = false;   // the server ends the connection after this answer
    bool interim = false; // a 1xx answer: the real one follows
};

QByteArray headerValue(const QList<QByteArray>& lines, const char* name)
{
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

// The size a chunk's line gives (extensions after ';' ignored); nothing when it is not one.
std::optional<qint64> chunkSize(QByteArrayView line)
{
    if (const qsizetype semi = line.indexOf(';'); semi >= 0)
        line.truncate(semi);
    bool ok = false;
    const qint64 size = line.trimmed().toLongLong(&ok, 16);
    if (!ok || size < 0)
        return std::nullopt;
    return size;
}

// Reads a chunked body starting at `pos`; answers the position after it, or -1 while
// incomplete, -2 when malformed, -3 when over the cap. The body is copied out only once
// it is whole: an answer that trickles in is not copied again with every piece.
qsizetype readChunked(const QByteArray& buf, qsizetype pos, qint64 maxBytes, QByteArray& body)
{
    const qsizetype start = pos;
    qint64 total = 0;
    for (;;) {
        const qsizetype eol = buf.indexOf("\r\n", pos);
        if (eol < 0)
            return buf.size() - pos > 1024 ? -2 : -1;
        const std::optional<qint64> sized = chunkSize(QByteArrayView(buf).sliced(pos, eol - pos));
        if (!sized)
            return -2;
        const qint64 size = *sized;
        pos = eol + 2;
        if (size == 0) {
            // Trailers, if any, end with an empty line.
            for (;;) {
                const qsizetype end = buf.indexOf("\r\n", pos);
                if (end < 0)
                    return buf.size() - pos > kMaxHeaderBytes ? -2 : -1;
                const bool empty = end == pos;
                pos = end + 2;
                if (empty)
                    break;
            }
            break;
        }
        if (total + size > maxBytes)
            return -3;
        if (buf.size() < pos + size + 2)
            return -1;
        total += size;
        pos += size + 2;
    }
    // Whole: the chunks once more, copied into a body of the right size.
    body.reserve(total);
    for (qsizetype at = start; body.size() < total;) {
        const qsizetype eol = buf.indexOf("\r\n", at);
        const qint64 size = chunkSize(QByteArrayView(buf).sliced(at, eol - at)).value_or(0);
        body.append(buf.constData() + eol + 2, size);
        at = eol + 2 + size + 2;
    }
    return pos;
}

// The head of the answer at the front of `buf`, once it has come whole.
struct Head {
    enum Result { incomplete, complete, invalid } result = incomplete;
    int status = 0;
    QList<QByteArray> lines;
    qsizetype bodyAt = 0;
    bool close = false; // the server ends the connection after this answer
};

Head readHead(const QByteArray& buf)
{
    Head head;
    const qsizetype end = buf.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buf.size() > kMaxHeaderBytes)
            head.result = Head::invalid;
        return head;
    }
    head.lines = buf.left(end).split('\n');
    const QList<QByteArray> first = head.lines.value(0).trimmed().split(' ');
    bool ok = false;
    head.status = first.value(1).toInt(&ok);
    if (first.size() < 2 || !first[0].startsWith("HTTP/1.") || !ok || head.status < 100 || head.status > 999) {
        head.result = Head::invalid;
        return head;
    }
    const QByteArray connection = headerValue(head.lines, "Connection").toLower();
    head.close = connection.contains("close") || (first[0] == "HTTP/1.0" && !connection.contains("keep-alive"));
    head.bodyAt = end + 4;
    head.result = Head::complete;
    return head;
}

// Takes one whole answer off the front of `buf`; `noBody` for the answer to a HEAD.
// `atEnd` when the connection has closed: an answer framed by the close ends there.
Parsed takeAnswer(QByteArray& buf, bool noBody, qint64 maxBytes, bool atEnd)
{
    Parsed out;
    const Head head = readHead(buf);
    if (head.result != Head::complete) {
        if (head.result == Head::invalid)
            out.result = Parsed::invalid;
        return out;
    }
    out.status = head.status;
    out.close = head.close;
    const QList<QByteArray>& lines = head.lines;
    const qsizetype bodyAt = head.bodyAt;
    bool ok = false;
    if (out.status < 200) {
        out.interim = true;
        out.result = Parsed::complete;
        buf.remove(0, bodyAt);
        return out;
    }
    if (noBody || out.status == 204 || out.status == 304) {
        out.result = Parsed::complete;
        buf.remove(0, bodyAt);
        return out;
    }
    if (headerValue(lines, "Transfer-Encoding").toLower().contains("chunked")) {
        const qsizetype after = readChunked(buf, bodyAt, maxBytes, out.body);
        if (after == -1)
            return Parsed{};
        if (after < 0) {
            out.result = after == -3 ? Parsed::tooLarge : Parsed::invalid;
            return out;
        }
        buf.remove(0, after);
        out.result = Parsed::complete;
        return out;
    }
    const QByteArray lengthText = headerValue(lines, "Content-Length");
    if (!lengthText.isEmpty()) {
        const qint64 length = lengthText.toLongLong(&ok);
        if (!ok || length < 0) {
            out.result = Parsed::invalid;
            return out;
        }
        if (length > maxBytes) {
            out.result = Parsed::tooLarge;
            return out;
        }
        if (buf.size() < bodyAt + length)
            return Parsed{};
        out.body = buf.mid(bodyAt, length);
        buf.remove(0, bodyAt + length);
        out.result = Parsed::complete;
        return out;
    }
    // Neither length nor chunks: the body runs to the end of the connection.
    out.close = true;
    if (buf.size() - bodyAt > maxBytes) {
        out.result = Parsed::tooLarge;
        return out;
    }
    if (!atEnd)
        return Parsed{};
    out.body = buf.mid(bodyAt);
    buf.clear();
    out.result = Parsed::complete;
    return out;
}

// A 2xx answer whose body goes to a sink as it arrives: how it is framed and how far it
// has come. Nothing of the body is held beyond the piece in hand.
struct BodyStream {
    enum class Framing { length, chunked, toClose };
    enum class Chunk { sizeLine, data, dataEnd, trailers };
    int status = 0;
    bool close = false;
    Framing framing = Framing::length;
    Chunk chunk = Chunk::sizeLine;
    qint64 declared = -1; // the length the answer announced
    qint64 left = 0;      // of the body (length) or of the chunk in hand (chunked)
    qint64 taken = 0;     // handed to the sink so far
};

enum class StreamStep { needMore, done, invalid, tooLarge, refused };

// Starts streaming the answer at the front of `buf` when it is a success with a body;
// `nullopt` when it is not one (it is then read as any other answer).
std::optional<StreamStep> startStream(QByteArray& buf, qint64 maxBytes, std::optional<BodyStream>& stream)
{
    const Head head = readHead(buf);
    if (head.result == Head::incomplete)
        return StreamStep::needMore;
    if (head.result == Head::invalid)
        return StreamStep::invalid;
    if (head.status < 200 || head.status >= 300 || head.status == 204)
        return std::nullopt;
    BodyStream s;
    s.status = head.status;
    s.close = head.close;
    const QByteArray lengthText = headerValue(head.lines, "Content-Length");
    if (headerValue(head.lines, "Transfer-Encoding").toLower().contains("chunked")) {
        s.framing = BodyStream::Framing::chunked;
    }
    else if (!lengthText.isEmpty()) {
        bool ok = false;
        s.declared = lengthText.toLongLong(&ok);
        if (!ok || s.declared < 0)
            return StreamStep::invalid;
        if (s.declared > maxBytes)
            return StreamStep::tooLarge;
        s.left = s.declared;
    }
    else {
        s.framing = BodyStream::Framing::toClose;
        s.close = true;
    }
    buf.remove(0, head.bodyAt);
    stream = s;
    return s.framing == BodyStream::Framing::length && s.left == 0 ? StreamStep::done : StreamStep::needMore;
}

// Hands what `buf` holds of a streamed body to the sink and takes it off.
StreamStep feedStream(QByteArray& buf, BodyStream& s, qint64 maxBytes, const BodySink& sink)
{
    const auto give = [&](qint64 n) {
        if (s.taken + n > maxBytes)
            return StreamStep::tooLarge;
        s.taken += n;
        const bool taken = sink(QByteArrayView(buf.constData(), n), s.declared);
        buf.remove(0, n);
        return taken ? StreamStep::needMore : StreamStep::refused;
    };
    switch (s.framing) {
    case BodyStream::Framing::toClose:
        return buf.isEmpty() ? StreamStep::needMore : give(buf.size());
    case BodyStream::Framing::length: {
        const qint64 n = qMin<qint64>(s.left, buf.size());
        const StreamStep step = n > 0 ? give(n) : StreamStep::needMore;
        s.left -= n;
        return step == StreamStep::needMore && s.left == 0 ? StreamStep::done : step;
    }
    case BodyStream::Framing::chunked:
        break;
    }
    for (;;) {
        switch (s.chunk) {
        case BodyStream::Chunk::sizeLine: {
            const qsizetype eol = buf.indexOf("\r\n");
            if (eol < 0)
                return buf.size() > 1024 ? StreamStep::invalid : StreamStep::needMore;
            const std::optional<qint64> sized = chunkSize(QByteArrayView(buf).first(eol));
            if (!sized)
                return StreamStep::invalid;
            const qint64 size = *sized;
            if (s.taken + size > maxBytes)
                return StreamStep::tooLarge;
            buf.remove(0, eol + 2);
            s.left = size;
            s.chunk = size == 0 ? BodyStream::Chunk::trailers : BodyStream::Chunk::data;
            break;
        }
        case BodyStream::Chunk::data: {
            const qint64 n = qMin<qint64>(s.left, buf.size());
            if (n == 0)
                return StreamStep::needMore;
            if (const StreamStep step = give(n); step != StreamStep::needMore)
                return step;
            s.left -= n;
            if (s.left > 0)
                return StreamStep::needMore;
            s.chunk = BodyStream::Chunk::dataEnd;
            break;
        }
        case BodyStream::Chunk::dataEnd:
            if (buf.size() < 2)
                return StreamStep::needMore;
            if (!buf.startsWith("\r\n"))
                return StreamStep::invalid;
            buf.remove(0, 2);
            s.chunk = BodyStream::Chunk::sizeLine;
            break;
        case BodyStream::Chunk::trailers: {
            // Trailers, if any, end with an empty line.
            const qsizetype eol = buf.indexOf("\r\n");
            if (eol < 0)
                return buf.size() > kMaxHeaderBytes ? StreamStep::invalid : StreamStep::needMore;
            buf.remove(0, eol + 2);
            if (eol == 0)
                return StreamStep::done;
            break;
        }
        }
    }
}

QString originOf(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme + QLatin1String("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(url.port(scheme == QLatin1String("https") ? 443 : 80));
}

} // namespace

struct HttpPipeline::Exchange {
    QByteArray method;
    QUrl url;
    QString origin;
    QByteArray bytes; // the whole request as written
    int timeoutMs = kDefaultInactivityMs;
    qint64 maxBytes = kMaxSmallAnswerBytes;
    bool repeated = false; // already sent again once after a kept connection closed
    bool done = false;
    bool headHeard = false; // the head of its answer has come
    BodySink sink;
    std::optional<BodyStream> stream; // a 2xx answer going to the sink
    QElapsedTimer handedOver;
    HttpAnswer answer;
    std::coroutine_handle<> waiter;
    std::unique_ptr<TransferDeadline> deadline; // the overall limit, when one was given

    void finish()
    {
        if (auto w = std::exchange(waiter, {}))
            w.resume();
    }
    void fail(const QString& error, bool timedOut)
    {
        end();
        answer = HttpAnswer{};
        answer.timedOut = timedOut;
        answer.transportError = error;
    }
    void end()
    {
        done = true;
        if (deadline)
            deadline->cancel();
    }
};

struct HttpPipeline::Connection {
    QString origin;
    QPointer<QTcpSocket> socket;
    QTimer* timer = nullptr;
    std::deque<ExchangePtr> waiting; // written or to be written, answers still to come, in order
    QByteArray received;
    int answered = 0; // answers this connection has carried
};

HttpPipeline::HttpPipeline(int connections, QObject* parent) : QObject(parent)
{
    for (int i = 0; i < qMax(1, connections); ++i)
        addConnection();
}

HttpPipeline::Connection& HttpPipeline::addConnection()
{
    auto c = std::make_unique<Connection>();
    c->timer = new QTimer(this);
    c->timer->setSingleShot(true);
    Connection* raw = c.get();
    connect(c->timer, &QTimer::timeout, this,
            [this, raw] { onLost(raw, QStringLiteral("The server did not answer in time."), true); });
    m_connections.push_back(std::move(c));
    return *raw;
}

HttpPipeline::~HttpPipeline()
{
    m_closing = true;
    std::vector<ExchangePtr> done;
    for (auto& c : m_connections) {
        auto dropped = drop(*c, QStringLiteral("The request was cancelled."), false, false);
        done.insert(done.end(), dropped.begin(), dropped.end());
    }
    // Whoever waits hears of the end now.
    if (m_resumeAtEnd)
        finishAll(done);
}

HttpPipeline& HttpPipeline::of(QObject& owner)
{
    if (auto* found = owner.findChild<HttpPipeline*>(QString(), Qt::FindDirectChildrenOnly))
        return *found;
    auto* made = new HttpPipeline(6, &owner);
    made->m_resumeAtEnd = false;
    made->m_repeatAnyMethod = true;
    return *made;
}

QCoro::Task<HttpAnswer> HttpPipeline::send(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body,
                                           int timeoutMs, qint64 maxBytes, TotalLimit total, BodySink sink)
{
    auto ex = std::make_shared<Exchange>();
    ex->sink = std::move(sink);
    ex->handedOver.start();
    ex->method = method;
    ex->url = url;
    ex->origin = originOf(url);
    ex->timeoutMs = timeoutMs;
    ex->maxBytes = maxBytes;
    const QString scheme = url.scheme().toLower();
    const QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    QByteArray head = method + ' ' + (target.isEmpty() ? QByteArray("/") : target) + " HTTP/1.1\r\nHost: " +
                      url.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toUtf8() + "\r\n";
    bool clean = !hasLineBreak(method) && !hasLineBreak(target) && !method.contains(' ');
    for (const auto& [name, value] : headers) {
        const QByteArray n = name.toUtf8();
        const QByteArray v = value.toUtf8();
        clean = clean && !hasLineBreak(n) && !hasLineBreak(v) && !n.contains(':');
        head += n + ": " + v + "\r\n";
    }
    if (!body.isEmpty() || method == "PUT" || method == "POST" || method == "PATCH")
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    // As the network manager sends it: some front ends refuse requests without one.
    head += "User-Agent: Mozilla/5.0\r\n\r\n";
    ex->bytes = head + body;
    if (m_closing)
        ex->fail(QStringLiteral("The request was cancelled."), false);
    else if (!url.isValid() || url.host().isEmpty() ||
             (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        ex->fail(QStringLiteral("Protocol \"%1\" is unknown").arg(scheme), false);
    else if (!clean)
        ex->fail(QStringLiteral("The request holds a line break in its method, address or headers."), false);
#ifdef QT_NO_SSL
    else if (scheme == QLatin1String("https"))
        ex->fail(QStringLiteral("TLS is not available."), false);
#endif
    else {
        if (total.ms > 0) {
            if (!total.timers && !m_ownTimers)
                m_ownTimers = std::make_unique<QtScheduler>();
            ex->deadline = std::make_unique<TransferDeadline>(total.timers ? *total.timers : *m_ownTimers);
            const std::weak_ptr<Exchange> weak = ex;
            ex->deadline->limitTotal(total.ms, [this, weak] {
                if (const ExchangePtr overdue = weak.lock())
                    onOverdue(overdue);
            });
        }
        dispatch(ex);
    }

    struct Awaiter {
        ExchangePtr ex;
        bool await_ready() const noexcept { return ex->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { ex->waiter = h; }
        HttpAnswer await_resume() { return std::move(ex->answer); }
    };
    // Named, not a temporary in the co_await: GCC destroys such temporaries twice.
    Awaiter answered{ex};
    HttpAnswer answer = co_await answered;
    co_return answer;
}

bool HttpPipeline::busy() const
{
    return std::any_of(m_connections.begin(), m_connections.end(), [](const auto& c) { return !c->waiting.empty(); });
}

void HttpPipeline::dispatch(const ExchangePtr& ex)
{
    Connection& c = connectionFor(ex->origin);
    c.waiting.push_back(ex);
    if (!c.timer->isActive())
        armTimer(c);
    if (c.socket)
        c.socket->write(ex->bytes);
    else
        open(c, ex->origin, ex->url);
}

HttpPipeline::Connection& HttpPipeline::connectionFor(const QString& origin)
{
    Connection* best = nullptr;
    for (auto& c : m_connections)
        if (c->socket && c->origin == origin && (!best || c->waiting.size() < best->waiting.size()))
            best = c.get();
    if (best && best->waiting.empty())
        return *best;
    // A second connection only when the first already has work on it.
    for (auto& c : m_connections)
        if (!c->socket && c->waiting.empty())
            return *c;
    if (best)
        return *best;
    // Every connection is on another server (the account moved, or the account service
    // beside the sync server): an idle one moves. Requests in flight to the other server
    // are not ended for it: while there are none idle, one more connection is made.
    Connection* least = m_connections.front().get();
    for (auto& c : m_connections)
        if (c->waiting.size() < least->waiting.size())
            least = c.get();
    if (!least->waiting.empty())
        return addConnection();
    finishLater(drop(*least, QStringLiteral("The request was cancelled."), false, false));
    return *least;
}

void HttpPipeline::open(Connection& c, const QString& origin, const QUrl& url)
{
    const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    QTcpSocket* socket = nullptr;
#ifndef QT_NO_SSL
    QSslSocket* ssl = nullptr;
    if (tls) {
        ssl = new QSslSocket(this);
        QSslConfiguration config = ssl->sslConfiguration();
        config.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
        ssl->setSslConfiguration(config);
        socket = ssl;
    }
#endif
    if (!socket)
        socket = new QTcpSocket(this);
    socket->setReadBufferSize(kReadPiece);
    c.origin = origin;
    c.socket = socket;
    c.received.clear();
    c.answered = 0;
    ++m_opened;
    Connection* raw = &c;
    connect(socket, &QTcpSocket::connected, this,
            [socket] { socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
    connect(socket, &QTcpSocket::readyRead, this, [this, raw, socket] {
        if (raw->socket == socket)
            onReadable(raw);
    });
    connect(socket, &QTcpSocket::bytesWritten, this, [raw, socket] {
        if (raw->socket == socket && !raw->waiting.empty())
            raw->timer->start();
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, raw, socket, host = url.host()] {
        if (raw->socket != socket)
            return;
        // In the words the network manager used, which name the host.
        onLost(raw,
               socket->error() == QAbstractSocket::HostNotFoundError ? QStringLiteral("Host %1 not found").arg(host)
                                                                      : socket->errorString(),
               false);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, raw, socket] {
        if (raw->socket == socket)
            onLost(raw, QStringLiteral("The server closed the connection."), false);
    });
    const quint16 port = quint16(url.port(tls ? 443 : 80));
#ifndef QT_NO_SSL
    if (ssl) {
        ssl->connectToHostEncrypted(url.host(), port);
        writeWaiting(c, ssl);
        return;
    }
#endif
    socket->connectToHost(url.host(), port);
    writeWaiting(c, socket);
}

void HttpPipeline::writeWaiting(Connection& c, QTcpSocket* socket)
{
    // A socket still connecting keeps what is written until it is up; one that failed at
    // once has already handed its requests back.
    if (c.socket != socket)
        return;
    for (const ExchangePtr& ex : c.waiting)
        socket->write(ex->bytes);
}

void HttpPipeline::armTimer(Connection& c)
{
    if (c.waiting.empty())
        c.timer->stop();
    else
        c.timer->start(c.waiting.front()->timeoutMs);
}

void HttpPipeline::onReadable(Connection* c)
{
    std::vector<ExchangePtr> done;
    std::optional<QString> lost;
    bool tooLarge = false;
    bool closeAfter = false;
    // A piece at a time, each taken apart before the next is read: what the connection holds
    // stays within the cap of the answer it waits for, however much the server sends.
    while (!lost && !closeAfter && c->socket && c->socket->bytesAvailable() > 0) {
        // Room for all an answer may take, made once: growing by copies would hold it twice.
        // A streamed body is handed on as it comes and needs none.
        if (!c->waiting.empty() && !c->waiting.front()->sink &&
            c->received.capacity() < heldLimit(c->waiting.front()->maxBytes))
            c->received.reserve(heldLimit(c->waiting.front()->maxBytes));
        c->received += c->socket->read(kReadPiece);
        while (!c->received.isEmpty()) {
            if (c->waiting.empty()) {
                lost = QStringLiteral("The server sent an answer nobody asked for.");
                break;
            }
            const ExchangePtr& head = c->waiting.front();
            noteHead(*head, c->received);
            if (head->sink && !head->stream && head->method != "HEAD") {
                const std::optional<StreamStep> started = startStream(c->received, head->maxBytes, head->stream);
                if (started == StreamStep::needMore && !head->stream)
                    break;
                if (started == StreamStep::invalid)
                    lost = QStringLiteral("The server's answer is not HTTP.");
                tooLarge = started == StreamStep::tooLarge;
                if (lost || tooLarge)
                    break;
            }
            if (head->stream) {
                const StreamStep step = feedStream(c->received, *head->stream, head->maxBytes, head->sink);
                if (step == StreamStep::needMore)
                    break;
                if (step == StreamStep::done) {
                    const BodyStream streamed = *head->stream;
                    done.push_back(answerHead(*c, streamed.status, {}));
                    if (streamed.close) {
                        closeAfter = true;
                        break;
                    }
                    continue;
                }
                tooLarge = step == StreamStep::tooLarge;
                if (step == StreamStep::invalid)
                    lost = QStringLiteral("The server's answer is not HTTP.");
                else if (step == StreamStep::refused)
                    lost = QStringLiteral("The answer's body was refused.");
                break;
            }
            Parsed p = takeAnswer(c->received, head->method == "HEAD", head->maxBytes, false);
            if (p.result == Parsed::incomplete) {
                tooLarge = c->received.size() > heldLimit(head->maxBytes);
                break;
            }
            if (p.result == Parsed::invalid) {
                lost = QStringLiteral("The server's answer is not HTTP.");
                break;
            }
            if (p.result == Parsed::tooLarge) {
                tooLarge = true;
                break;
            }
            if (p.interim)
                continue;
            done.push_back(answerHead(*c, p.status, std::move(p.body)));
            if (p.close) {
                closeAfter = true;
                break;
            }
        }
        if (tooLarge)
            lost = QStringLiteral("The server's answer was too large.");
    }
    if (lost) {
        // The answer in hand is unusable and nothing after it can be matched: every
        // request on the connection ends here.
        const ExchangePtr head = c->waiting.empty() ? nullptr : c->waiting.front();
        auto dropped = drop(*c, *lost, false, false);
        if (head && tooLarge)
            head->answer.tooLarge = true;
        done.insert(done.end(), dropped.begin(), dropped.end());
    }
    else if (closeAfter) {
        // What was written after the last answer was not taken: sent again on a new connection.
        auto dropped = drop(*c, QStringLiteral("The server closed the connection."), false, true);
        done.insert(done.end(), dropped.begin(), dropped.end());
    }
    else {
        armTimer(*c);
    }
    // Last: a resumed caller may send more or end this pipeline.
    finishAll(done);
}

void HttpPipeline::noteHead(Exchange& ex, const QByteArray& received)
{
    if (ex.headHeard)
        return;
    const Head head = readHead(received);
    if (head.result != Head::complete || head.status < 200)
        return;
    ex.headHeard = true;
    if (m_headTap)
        m_headTap(ex.url, headerValue(head.lines, "Date"), ex.handedOver.elapsed());
}

void HttpPipeline::onOverdue(const ExchangePtr& ex)
{
    if (ex->done)
        return;
    for (auto& c : m_connections)
        if (std::find(c->waiting.begin(), c->waiting.end(), ex) != c->waiting.end()) {
            onLost(c.get(), QStringLiteral("The server did not answer in time."), true);
            return;
        }
}

HttpPipeline::ExchangePtr HttpPipeline::answerHead(Connection& c, int status, QByteArray body)
{
    ExchangePtr head = c.waiting.front();
    c.waiting.pop_front();
    ++c.answered;
    head->end();
    head->answer.status = status;
    head->answer.body = std::move(body);
    return head;
}

void HttpPipeline::onLost(Connection* c, const QString& error, bool timedOut)
{
    std::vector<ExchangePtr> done;
    if (!timedOut && c->socket && !c->waiting.empty()) {
        // An answer framed by the end of the connection ends here.
        c->received += c->socket->readAll();
        Exchange& head = *c->waiting.front();
        if (head.stream) {
            const StreamStep step = feedStream(c->received, *head.stream, head.maxBytes, head.sink);
            if (step == StreamStep::done ||
                (step == StreamStep::needMore && head.stream->framing == BodyStream::Framing::toClose))
                done.push_back(answerHead(*c, head.stream->status, {}));
        }
        else {
            Parsed p = takeAnswer(c->received, head.method == "HEAD", head.maxBytes, true);
            if (p.result == Parsed::complete && !p.interim)
                done.push_back(answerHead(*c, p.status, std::move(p.body)));
        }
    }
    // A kept connection the server closed before the next answer began: what waited on
    // it may go again once, as browsers and the network manager do. Not once any of the
    // answer came: a streamed body may already be partly handed on.
    const bool repeat = !timedOut && c->answered > 0 && c->received.isEmpty() &&
                        (c->waiting.empty() || !c->waiting.front()->headHeard);
    auto dropped = drop(*c, error, timedOut, repeat);
    done.insert(done.end(), dropped.begin(), dropped.end());
    // The socket may report its end from inside a write: callers hear of it from the loop.
    finishLater(std::move(done));
}

std::vector<HttpPipeline::ExchangePtr> HttpPipeline::drop(Connection& c, const QString& error, bool timedOut,
                                                          bool repeatAllowed)
{
    c.timer->stop();
    if (QTcpSocket* socket = c.socket.data()) {
        socket->disconnect(this);
        socket->abort();
        // Not as a child of this pipeline: a caller resumed from within the socket's own
        // signal may end the pipeline before the signal has returned.
        socket->setParent(nullptr);
        socket->deleteLater();
    }
    c.socket = nullptr;
    c.origin.clear();
    c.received.clear();
    c.answered = 0;
    std::deque<ExchangePtr> waiting;
    waiting.swap(c.waiting);
    std::vector<ExchangePtr> done;
    std::vector<ExchangePtr> again;
    for (const ExchangePtr& ex : waiting) {
        if (repeatAllowed && !m_closing && !ex->repeated && (m_repeatAnyMethod || mayRepeat(ex->method))) {
            ex->repeated = true;
            again.push_back(ex);
        }
        else {
            ex->fail(error, timedOut);
            done.push_back(ex);
        }
    }
    for (const ExchangePtr& ex : again)
        dispatch(ex);
    return done;
}

void HttpPipeline::finishAll(const std::vector<ExchangePtr>& done)
{
    for (const ExchangePtr& ex : done)
        ex->finish();
}

void HttpPipeline::finishLater(std::vector<ExchangePtr> done)
{
    if (done.empty())
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        finishAll(done);
        return;
    }
    QMetaObject::invokeMethod(
        app, [done = std::move(done)] { finishAll(done); }, Qt::QueuedConnection);
}

} // namespace vemba
