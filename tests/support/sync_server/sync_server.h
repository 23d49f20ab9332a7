#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrlQuery>
#include <deque>
#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QTimer;
struct sqlite3;

namespace vemba::testserver {

struct Request {
    QString method;
    QString path; // decoded path without the query
    QUrlQuery query;
    QHash<QString, QString> headers; // names lower-cased
    QByteArray body;

    QString header(const char* name) const { return headers.value(QString::fromLatin1(name)); }
    std::optional<Json> json() const { return parseJson(body); }
};

struct Response {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> extraHeaders;

    static Response of(int status, const Json& body);
    static Response bytes(int status, QByteArray body, QByteArray type = "application/octet-stream");
};

// A fault the tests set on one route ("METHOD /path-prefix"), applied to the next `times`
// requests (all of them while times is below 0).
struct Fault {
    int status = 0;         // answer this status with `body`
    QByteArray body;        // the body of that answer
    int delayMs = 0;        // answer late (the real answer, or the status above)
    bool hang = false;      // never answer
    bool drop = false;      // close the connection without an answer
    bool malformed = false; // answer 200 with a body that is not JSON
    int trickleMs = 0;      // answer 200 and send its body one byte per trickleMs, never to its end
    bool endlessPages = false; // answer 200 with an empty page whose next cursor is new every time
    // Answer 200 with a chunked body that never ends; on the nudge socket, one message of
    // 1 GiB after the upgrade. Sent only as fast as the client reads.
    bool endless = false;
    int times = -1;
};

class Storage;

// The sync server and the account service that the client speaks to, served on the loopback
// address from one SQLite file, so a restarted server finds its data. Accounts of the
// account service and self-hosted bearer tokens both name an account; every data route
// answers only that account's rows.
class SyncServer : public QObject {
    Q_OBJECT

  public:
    struct Options {
        QString dbPath;
        QString controlKey; // required on every "/__control" request
        QString apiKey;     // the account service's public client key ("apikey" header)
    };

    explicit SyncServer(Options options, QObject* parent = nullptr);
    ~SyncServer() override;

    bool listen(quint16 port = 0);
    quint16 port() const;

  private:
    struct Conn;
    void onConnection();
    void onReadable(QTcpSocket* socket);
    void dispatch(QTcpSocket* socket, Request req);
    // An answer's place in its connection's order, filled when the answer is ready.
    struct Answer {
        bool ready = false;
        bool close = false;
        QByteArray bytes;
    };
    std::shared_ptr<Answer> reserve(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const std::shared_ptr<Answer>& slot, const Response& res, bool keepAlive);
    void send(QTcpSocket* socket, const Response& res, bool keepAlive);
    // Headers that promise a long body, then a byte now and then; the connection is closed
    // after a few minutes so that no run is left going.
    void trickle(QTcpSocket* socket, int everyMs);
    // Writes `head`, then `piece` again and again (until `total` bytes of pieces when above
    // 0), a few pieces ahead of what the client has read: the server stays small.
    void stream(QTcpSocket* socket, const QByteArray& head, const QByteArray& piece, qint64 total);
    Response route(const Request& req);
    Response control(const Request& req);
    Response auth(const Request& req, const QString& sub);
    Response data(const Request& req);
    // Forgets a blob served from the parts of a multipart upload, parts and all.
    void dropJoined(const QString& account, const QString& key);
    void upgrade(QTcpSocket* socket, const Request& req);
    void onSocketFrame(QTcpSocket* socket);
    void nudge(const QString& account, const QString& exceptDevice);
    std::optional<Fault> takeFault(const Request& req);
    // The account a bearer token names, or nothing.
    std::optional<QString> accountFor(const Request& req, bool* unverified = nullptr);
    Json sessionFor(const QString& userId);

    Options m_opt;
    QTcpServer* m_server;
    std::unique_ptr<Storage> m_db;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QHash<QTcpSocket*, std::deque<std::shared_ptr<Answer>>> m_answers;
    struct Socket {
        QString account;
        QString device;
        QByteArray pending;
    };
    QHash<QTcpSocket*, Socket> m_sockets;
    QMap<QString, Fault> m_faults;
    qint64 m_endlessPage = 0; // the last cursor handed out by an endless page
    qint64 m_partSize = 5 * 1024 * 1024;
    qint64 m_expiresIn = 3600;
    bool m_autoConfirm = false;
    qint64 m_dateSkewMs = 0;  // how far the "Date" of answers is from this machine's clock
    qint64 m_dateRun = 0;     // answers in each run of skewed and true dates; 0: all skewed
    qint64 m_dateAnswers = 0; // answers dated since the run was set
    bool m_serverTimeInPages = true; // pages carry "changed_at"; off: as a server that sends none
    QString m_oauthEmail;
    QString m_oauthError;
    QString m_oauthErrorDescription;
    QString m_selfHostToken;
    QString m_enrollSecret;
    QStringList m_log; // method + path + status of every request, for tests
};

} // namespace vemba::testserver
