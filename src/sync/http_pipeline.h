#pragma once

#include "sync/sync_http.h"

#include <QObject>
#include <QUrl>
#include <memory>
#include <vector>

class QTcpSocket;

namespace vemba {

class Scheduler;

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
class HttpPipeline : public QObject {
    Q_OBJECT

  public:
    explicit HttpPipeline(int connections = 2, QObject* parent = nullptr);
    ~HttpPipeline() override;

    QCoro::Task<HttpAnswer> send(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body = {},
                                 int timeoutMs = kDefaultInactivityMs, qint64 maxBytes = kMaxSmallAnswerBytes,
                                 TotalLimit total = {});

    // Connections opened since this pipeline was made (tests check reuse and reconnects).
    int connectionsOpened() const { return m_opened; }

  private:
    struct Exchange;
    struct Connection;
    using ExchangePtr = std::shared_ptr<Exchange>;

    void dispatch(const ExchangePtr& ex);
    // The connection a request to this origin goes on; one without a socket is opened by
    // the caller once the request waits on it.
    Connection& connectionFor(const QString& origin);
    void open(Connection& c, const QString& origin, const QUrl& url);
    void writeWaiting(Connection& c, QTcpSocket* socket);
    void onReadable(Connection* c);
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
    int m_opened = 0;
    bool m_closing = false;
};

} // namespace vemba
