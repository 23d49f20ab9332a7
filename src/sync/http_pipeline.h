#pragma once

#include "sync/sync_http.h"

#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

class QTcpSocket;

namespace vemba {

class Scheduler;

// Hears of each answer's head as soon as it has come, before its body: the server's Date
// header (empty when it sent none) and the time since the request was handed over.
using AnswerHeadTap = std::function<void(const QUrl& url, const QByteArray& date, qint64 elapsedMs)>;

// Many small requests to one server over kept HTTP/1.1 connections, several written before
// the first answer comes back (pipelined) and the answers matched in order. Made for a
// flush's item writes: the general network manager spends more per request (a reply
// object, a second thread, signals both ways) than a small PUT costs the server.
//
// Answers as sendRequest does: a status with its body, or no answer with the reason and
// whether it timed out; redirects come back as their status. No byte moving on a
// connection for a request's time limit ends every request on it as timed out; so does a
// request that runs past its overall limit, however its answer trickles in. A kept
// connection the server closed before answering anything more is opened again once for
// the requests that were waiting on it, when their method may be repeated (GET, HEAD, PUT,
// DELETE); others end as not answered. https goes over TLS with the system's certificate
// checks.
//
// Every answer is read on this thread a piece at a time, and the socket holds no more than
// a piece unread: however fast a server sends, the process holds at most the answer's cap.
class HttpPipeline : public QObject {
    Q_OBJECT

  public:
    explicit HttpPipeline(int connections = 2, QObject* parent = nullptr);
    ~HttpPipeline() override;

    // The pipeline of an owner (a network manager): made on first use as its child, with
    // as many connections as the manager opens to one server. As with the manager's own
    // requests, a request of any method goes again once when a kept connection ends before
    // any of its answer came, and requests still waiting when the owner goes are not
    // resumed: their callers may be going with it.
    static HttpPipeline& of(QObject& owner);

    // With a sink, a 2xx answer's body goes there as it arrives and is not kept, as
    // streamRequest does; other answers are read whole within the cap.
    QCoro::Task<HttpAnswer> send(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body = {},
                                 int timeoutMs = kDefaultInactivityMs, qint64 maxBytes = kMaxSmallAnswerBytes,
                                 TotalLimit total = {}, BodySink sink = {});

    void setHeadTap(AnswerHeadTap tap) { m_headTap = std::move(tap); }

    // Connections opened since this pipeline was made (tests check reuse and reconnects).
    int connectionsOpened() const { return m_opened; }
    // Whether a request still waits for its answer.
    bool busy() const;

  private:
    struct Exchange;
    struct Connection;
    using ExchangePtr = std::shared_ptr<Exchange>;

    Connection& addConnection();
    void dispatch(const ExchangePtr& ex);
    // The connection a request to this origin goes on; one without a socket is opened by
    // the caller once the request waits on it.
    Connection& connectionFor(const QString& origin);
    void open(Connection& c, const QString& origin, const QUrl& url);
    void writeWaiting(Connection& c, QTcpSocket* socket);
    void onReadable(Connection* c);
    // Tells the tap of the head answer's head once it has come whole.
    void noteHead(Exchange& ex, const QByteArray& received);
    void onLost(Connection* c, const QString& error, bool timedOut);
    // The first waiting request takes the answer read for it.
    ExchangePtr answerHead(Connection& c, int status, QByteArray body);
    // Ends the connection; what waited on it is sent again where allowed or ends with
    // the error. Returns the exchanges to resume.
    std::vector<ExchangePtr> drop(Connection& c, const QString& error, bool timedOut, bool mayRepeat);
    void armTimer(Connection& c);
    // The request ran past its overall limit: the connection it waits on is ended, since
    // the answers behind it could no longer be matched.
    void onOverdue(const ExchangePtr& ex);
    static void finishAll(const std::vector<ExchangePtr>& done);
    static void finishLater(std::vector<ExchangePtr> done);

    std::vector<std::unique_ptr<Connection>> m_connections;
    std::unique_ptr<Scheduler> m_ownTimers; // for overall limits given without timers
    AnswerHeadTap m_headTap;
    int m_opened = 0;
    bool m_closing = false;
    bool m_resumeAtEnd = true;      // whether requests still waiting at the end hear of it
    bool m_repeatAnyMethod = false; // a POST, too, goes again after a kept connection ended
};

} // namespace vemba
