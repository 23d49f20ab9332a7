// The pipelined client against a scripted peer on 127.0.0.1: answers matched in order
// whatever their framing, connections the server closes, answers that never come.
#include "sync/await_task.h"
#include "sync/http_pipeline.h"

#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

using namespace vemba;

namespace {

// A server that reads whole requests and lets each case decide what to write back for
// each (by method, path and its place on its connection), or to close, or to stay silent.
class ScriptedPeer : public QObject {
  public:
    // One request as the peer read it. The connection and place numbers let a case answer the
    // first request on a connection and drop the second.
    struct Seen {
        QByteArray method;
        QByteArray path;
        int connection = 0; // 1 for the first connection the peer accepted
        int place = 0;      // 1 for the first request on its connection
    };
    // Bytes to write for a request; `close` ends the connection after them (or at once
    // when there are none).
    struct Reply {
        QByteArray bytes;
        bool close = false;
    };
    // Has to be set before the first request arrives, since calling an empty std::function throws.
    // A Reply with no bytes and no close leaves the client waiting.
    std::function<Reply(const Seen&)> reply;
    QList<Seen> seen;
    QList<QByteArray> rawRequests;

    // With a key and certificate, the peer speaks TLS.
    explicit ScriptedPeer(const std::optional<std::pair<QSslKey, QSslCertificate>>& tls = std::nullopt)
        : server(tls ? new QSslServer(this) : new QTcpServer(this)), scheme(tls ? "https" : "http")
    {
        if (tls) {
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setPrivateKey(tls->first);
            config.setLocalCertificate(tls->second);
            // The client shows no certificate of its own, so the peer must not ask for one.
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
            static_cast<QSslServer*>(server)->setSslConfiguration(config);
        }
        // With no port given the system picks a free one, and url() reads it back, so several
        // peers can run side by side.
        server->listen(QHostAddress::LocalHost);
        connect(server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* s = server->nextPendingConnection()) {
                const int id = ++connections;
                connect(s, &QTcpSocket::readyRead, this, [this, s, id] { read(s, id); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(server->serverPort()).arg(path));
    }
    int connections = 0;

  private:
    // Handles however many whole requests the buffer holds. Pipelined requests can arrive together
    // and a single one can arrive in pieces, so an unfinished rest stays in the buffer until the
    // next readyRead.
    void read(QTcpSocket* s, int id)
    {
        QByteArray& buf = buffers[s];
        buf += s->readAll();
        for (;;) {
            const qsizetype end = buf.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray headers = buf.left(end);
            qsizetype length = 0;
            // Names are compared in lower case, and "content-length:" is 15 characters long. From
            // "Content-Length: 2" the rest is " 2" and a carriage return, which trimmed() takes
            // off. Without the header the length stays 0.
            for (const QByteArray& line : headers.split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            // The 4 is the blank line's "\r\n\r\n", which end points at the start of. The headers
            // are parsed again when more of the body comes.
            if (buf.size() < end + 4 + length)
                return;
            rawRequests << buf.left(end + 4 + length);
            const QList<QByteArray> first = headers.left(headers.indexOf('\r')).split(' ');
            buf.remove(0, end + 4 + length);
            // A socket not yet in the hash starts at 0, so its first request gets place 1.
            Seen req{first.value(0), first.value(1), id, ++places[s]};
            seen << req;
            const Reply r = reply(req);
            if (!r.bytes.isEmpty())
                s->write(r.bytes);
            // disconnectFromHost() still sends what was written before it closes. Requests left in
            // the buffer are dropped here, neither seen nor answered, which is how a case loses
            // pipelined requests.
            if (r.close) {
                s->disconnectFromHost();
                return;
            }
        }
    }
    QTcpServer* server;
    QString scheme;
    QHash<QTcpSocket*, QByteArray> buffers;
    QHash<QTcpSocket*, int> places;
};

// A key and a certificate for 127.0.0.1 that no system trusts, made for this run.
std::pair<QSslKey, QSslCertificate> selfSigned()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // Versions are counted from 0, so 2 means X.509 version 3, the one that allows the extension
    // added below.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from a minute ago until an hour from now, so it holds at once and for the length of
    // the run.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Naming the subject as issuer as well makes the certificate self-signed: it can only be
    // trusted by being added as an authority itself.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // The client connects to an IP address, and its check of the peer's name needs that address
    // listed as an IP entry.
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    // Signing comes after every field and the extension are set, because the signature covers them
    // all.
    X509_sign(cert, key, EVP_sha256());
    // Runs a PEM writer into a memory BIO. The data pointer belongs to the BIO, so the bytes are
    // copied into out before it is freed.
    const auto pem = [](auto write) {
        BIO* bio = BIO_new(BIO_s_mem());
        write(bio);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        QByteArray out(data, size);
        BIO_free(bio);
        return out;
    };
    const QByteArray certPem = pem([&](BIO* b) { PEM_write_bio_X509(b, cert); });
    const QByteArray keyPem =
        pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(cert);
    EVP_PKEY_free(key);
    return {QSslKey(keyPem, QSsl::Ec), QSslCertificate(certPem)};
}

// Any extra must be whole header lines, each ending in "\r\n", because the blank line follows
// straight after it. For 200 and "/a" the length sent is 2.
QByteArray withLength(int status, const QByteArray& body, const QByteArray& extra = {})
{
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n" + extra + "\r\n" + body;
}

// Cuts the body into chunks of 3 bytes, each with its size in hex and an extension, and ends with
// a trailer. A reader that handles only the bare form of chunking gets lost in it, and then the
// next answer on the connection is lost as well.
QByteArray chunked(const QByteArray& body)
{
    QByteArray out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (qsizetype at = 0; at < body.size(); at += 3) {
        const QByteArray piece = body.mid(at, 3);
        out += QByteArray::number(piece.size(), 16) + ";x=1\r\n" + piece + "\r\n";
    }
    return out + "0\r\nTrailer: t\r\n\r\n";
}

// Sends every request before waiting for any answer, as a flush does.
QList<HttpAnswer> sendAll(HttpPipeline& pipe, const QList<std::pair<QByteArray, QUrl>>& requests,
                          int timeoutMs = 30'000)
{
    // A QCoro task starts running when it is made, so this loop has handed over every request
    // before the first wait below.
    std::vector<QCoro::Task<HttpAnswer>> tasks;
    for (const auto& [method, url] : requests)
        tasks.push_back(pipe.send(method, url, {{QStringLiteral("Authorization"), QStringLiteral("Bearer t")}},
                                  method == "PUT" ? QByteArray("{}") : QByteArray(), timeoutMs));
    QList<HttpAnswer> out;
    // Waiting in the order of sending keeps out[i] the answer to requests[i], whichever one
    // finishes first.
    for (auto& t : tasks)
        out << awaitTask(std::move(t));
    return out;
}

TEST(HttpPipeline, AnswersAreMatchedInOrderWhateverTheirFraming)
{
    ScriptedPeer peer;
    peer.reply = [](const ScriptedPeer::Seen& r) -> ScriptedPeer::Reply {
        if (r.path == "/chunked")
            return {chunked("chunked body of " + r.path)};
        // The 100 is not the answer. Taken for one, it would shift every later answer on that
        // connection by one request.
        if (r.path == "/interim")
            return {"HTTP/1.1 100 Continue\r\n\r\n" + withLength(201, r.path)};
        // A 204 has no body and gives no length, so the answer has to end at the blank line.
        // Waiting for the connection's end would hold up the requests behind it.
        if (r.path == "/empty")
            return {"HTTP/1.1 204 No Content\r\n\r\n"};
        // The redirect is handed back as a 302 and not followed.
        if (r.path == "/moved")
            return {withLength(302, "", "Location: http://elsewhere.example/\r\n")};
        return {withLength(200, r.path)};
    };
    HttpPipeline pipe;
    QList<std::pair<QByteArray, QUrl>> requests;
    for (const char* path : {"/a", "/chunked", "/interim", "/empty", "/b", "/moved", "/c?x=1%202"})
        requests << std::pair{QByteArray("PUT"), peer.url(QString::fromLatin1(path))};
    const QList<HttpAnswer> answers = sendAll(pipe, requests);
    const struct {
        int status;
        QByteArray body;
    } expected[] = {
        {200, "/a"},        {200, "chunked body of /chunked"}, {201, "/interim"}, {204, ""}, {200, "/b"}, {302, ""},
        {200, "/c?x=1%202"}};
    ASSERT_EQ(answers.size(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(answers[i].status, expected[i].status) << i;
        EXPECT_EQ(answers[i].body, expected[i].body) << i;
    }
    // Written before the first answer came back, over no more than two connections.
    EXPECT_LE(peer.connections, 2);
    EXPECT_EQ(pipe.connectionsOpened(), peer.connections);
    // The request as the network manager would frame it: host, the caller's headers, length.
    QByteArray first;
    // With two connections the order of arrival isn't fixed, so the request is looked up by its
    // first line.
    for (const QByteArray& raw : peer.rawRequests)
        if (raw.startsWith("PUT /a "))
            first = raw;
    EXPECT_TRUE(first.startsWith("PUT /a HTTP/1.1\r\nHost: 127.0.0.1:")) << first.constData();
    EXPECT_TRUE(first.contains("\r\nAuthorization: Bearer t\r\n"));
    // PUT bodies here are "{}", hence the length of 2.
    EXPECT_TRUE(first.endsWith("Content-Length: 2\r\nUser-Agent: Mozilla/5.0\r\n\r\n{}"));

    // Later requests reuse the kept connections.
    const QList<HttpAnswer> again = sendAll(pipe, {{"DELETE", peer.url(QStringLiteral("/d"))}});
    EXPECT_EQ(again.value(0).status, 200);
    EXPECT_EQ(pipe.connectionsOpened(), peer.connections);
    EXPECT_LE(peer.connections, 2);
}

TEST(HttpPipeline, AConnectionTheServerEndsSendsWhatWaitedAgainOnlyWhereThatIsSafe)
{
    // After an announced close, or a silent one before the second answer began, PUT and DELETE go
    // again on a new connection, as doing them twice ends the same as once. A POST may already
    // have been carried out, so it fails and no second connection is opened.
    const struct {
        const char* name;
        QByteArray method;
        bool closeWithAnswer; // "Connection: close" on the first answer, else a silent close
        bool answered;        // the second request ends with an answer
        int connections;
    } cases[] = {
        {"announced close, PUT", "PUT", true, true, 2},
        {"silent close of a kept connection, PUT", "PUT", false, true, 2},
        {"silent close of a kept connection, DELETE", "DELETE", false, true, 2},
        {"silent close of a kept connection, POST", "POST", false, false, 1},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer;
        peer.reply = [&](const ScriptedPeer::Seen& r) -> ScriptedPeer::Reply {
            if (r.connection == 1 && r.place == 1)
                return {withLength(200, r.path, c.closeWithAnswer ? "Connection: close\r\n" : ""), c.closeWithAnswer};
            // Reached only when the first answer left the connection open. In the announced case
            // the peer has hung up by then, and the second request is first seen on connection 2.
            if (r.connection == 1)
                return {{}, true}; // closed before the second answer began
            return {withLength(200, r.path)};
        };
        // A single connection puts both requests on the same one, so the second is sure to be
        // waiting when the peer closes.
        HttpPipeline pipe(1);
        const QList<HttpAnswer> answers =
            sendAll(pipe, {{c.method, peer.url(QStringLiteral("/1"))}, {c.method, peer.url(QStringLiteral("/2"))}});
        EXPECT_EQ(answers[0].status, 200) << c.name;
        EXPECT_EQ(answers[1].answered(), c.answered) << c.name;
        if (c.answered)
            EXPECT_EQ(answers[1].body, "/2") << c.name;
        else
            EXPECT_FALSE(answers[1].transportError.isEmpty()) << c.name;
        EXPECT_EQ(pipe.connectionsOpened(), c.connections) << c.name;
    }
}

// A network manager's requests on the pipeline go again once whatever their method, as
// the manager's own did, when a kept connection ends before any of the answer came: an
// idle connection the server has closed in the meantime.
TEST(HttpPipeline, AManagersRequestGoesAgainOnceWhenItsKeptConnectionEnds)
{
    ScriptedPeer peer;
    peer.reply = [](const ScriptedPeer::Seen& r) -> ScriptedPeer::Reply {
        // Ends the kept connection on its second request, without a byte of answer.
        if (r.connection == 1 && r.place == 2)
            return {{}, true};
        return {withLength(200, r.path)};
    };
    QObject owner;
    HttpPipeline& pipe = HttpPipeline::of(owner);
    EXPECT_EQ(awaitTask(pipe.send("GET", peer.url(QStringLiteral("/1")), {}, {})).status, 200);
    // The same loss fails a POST on a plain pipeline. Through of() it is sent again on a second
    // connection, so the two kinds differ in what they may repeat.
    const HttpAnswer again = awaitTask(pipe.send("POST", peer.url(QStringLiteral("/2")), {}, {}));
    EXPECT_EQ(again.body, "/2") << again.transportError.toStdString();
    EXPECT_EQ(peer.connections, 2);
}

TEST(HttpPipeline, FailuresComeBackAsNoAnswer)
{
    // The cap given below is 1 << 20, that is 1,048,576 bytes. The announced length is far above
    // it, and so is the chunk size, as hex 5f5e0ff is 99,999,999. Both have to fail on the number
    // alone, since the body never comes. Only the last two rows may run into the 300 ms limit; the
    // peer keeps the connection open after the bad answers, so the pipeline has to give up by
    // itself.
    const struct {
        const char* name;
        ScriptedPeer::Reply reply;
        bool timedOut;
    } cases[] = {
        {"dropped before any answer", {{}, true}, false},
        {"not HTTP", {"SSH-2.0-OpenSSH\r\n\r\n"}, false},
        {"announced over the cap", {"HTTP/1.1 200 OK\r\nContent-Length: 99999999\r\n\r\n"}, false},
        {"chunks over the cap", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5f5e0ff\r\n"}, false},
        {"half an answer, then silence", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}, true},
        {"silence", {}, true},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer;
        peer.reply = [&](const ScriptedPeer::Seen&) { return c.reply; };
        HttpPipeline pipe;
        QCoro::Task<HttpAnswer> task = pipe.send("GET", peer.url(QStringLiteral("/x")), {}, {}, 300, 1 << 20);
        const HttpAnswer a = awaitTask(std::move(task));
        EXPECT_FALSE(a.answered()) << c.name;
        EXPECT_FALSE(a.transportError.isEmpty()) << c.name;
        EXPECT_EQ(a.timedOut, c.timedOut) << c.name;
        // The next request finds a working connection again.
        peer.reply = [](const ScriptedPeer::Seen& r) -> ScriptedPeer::Reply { return {withLength(200, r.path)}; };
        // Left-over bytes or a half-read answer on the old connection must not reach this request.
        QCoro::Task<HttpAnswer> next = pipe.send("GET", peer.url(QStringLiteral("/y")), {}, {}, 300);
        EXPECT_EQ(awaitTask(std::move(next)).status, 200) << c.name;
    }
}

// With neither a length nor chunks, only the close marks the end of the body. The same close that
// fails an unfinished answer elsewhere completes this one.
TEST(HttpPipeline, AnAnswerRunningToTheConnectionsEndIsRead)
{
    ScriptedPeer peer;
    peer.reply = [](const ScriptedPeer::Seen&) -> ScriptedPeer::Reply {
        return {"HTTP/1.0 200 OK\r\n\r\nall of it", true};
    };
    HttpPipeline pipe;
    const QList<HttpAnswer> answers = sendAll(pipe, {{"GET", peer.url(QStringLiteral("/x"))}});
    EXPECT_EQ(answers.value(0).status, 200);
    EXPECT_EQ(answers.value(0).body, "all of it");
}

// A success to a request with a sink goes to the sink as it arrives, however it is framed,
// and the connection carries the next request after it; any other answer is read whole.
// Each answer's head is heard as it comes, with the server's date.
TEST(HttpPipeline, ASuccessfulBodyGoesToTheSinkAsItArrivesWhateverItsFraming)
{
    // 307,200 bytes, too many to arrive in one piece. Every 997th byte is changed to a letter that
    // follows from its position, so lost or swapped pieces are likely to show in the comparison.
    QByteArray big(300 * 1024, 'b');
    for (qsizetype i = 0; i < big.size(); i += 997)
        big[i] = char('a' + i % 26);
    const QByteArray date = "Date: Tue, 01 Dec 2026 10:00:00 GMT\r\n";
    const struct {
        const char* name;
        QByteArray answer;
        bool close;
        int status;
        QByteArray streamed; // what the sink got
        // The length handed to the sink with each piece, or -1 when the answer doesn't announce
        // one.
        qint64 declared;
        QByteArray body; // what the answer kept
    } cases[] = {
        {"announced length", withLength(200, big, date), false, 200, big, big.size(), {}},
        {"chunked", chunked(big.left(40'000)), false, 200, big.left(40'000), -1, {}},
        {"to the connection's end", "HTTP/1.0 200 OK\r\n" + date + "\r\n" + big, true, 200, big, -1, {}},
        {"empty", withLength(200, {}, date), false, 200, {}, -1, {}},
        {"a failure", withLength(404, "no such blob", date), false, 404, {}, -1, "no such blob"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        peer.reply = [&](const ScriptedPeer::Seen& r) -> ScriptedPeer::Reply {
            if (r.path == "/next")
                return {withLength(200, "next")};
            return {c.answer, c.close};
        };
        // With one connection at most, the request for /next has to follow the body on the same
        // one, which shows that the body was read exactly to its end.
        HttpPipeline pipe(1);
        QList<QByteArray> heard;
        pipe.setHeadTap([&](const QUrl& url, const QByteArray& d, qint64 elapsedMs) {
            EXPECT_GE(elapsedMs, 0);
            heard << url.path().toLatin1() + ' ' + d;
        });
        QByteArray streamed;
        // Neither a length nor the -1 for an unknown one, so a sink that was never called can be
        // told apart.
        qint64 declared = -2;
        const HttpAnswer a = awaitTask(pipe.send("GET", peer.url(QStringLiteral("/blob")), {}, {}, 10'000,
                                                 qint64(1) << 20, {}, [&](QByteArrayView piece, qint64 length) {
                                                     streamed += piece.toByteArray();
                                                     declared = length;
                                                     return true;
                                                 }));
        EXPECT_EQ(a.status, c.status) << a.transportError.toStdString();
        EXPECT_EQ(a.body, c.body);
        // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not 300 KB of text.
        EXPECT_TRUE(streamed == c.streamed) << streamed.size() << " of " << c.streamed.size();
        // With nothing streamed no length is compared, and the -1 in those rows has no effect.
        if (!c.streamed.isEmpty())
            EXPECT_EQ(declared, c.declared);
        const HttpAnswer next = awaitTask(pipe.send("GET", peer.url(QStringLiteral("/next")), {}, {}, 10'000));
        EXPECT_EQ(next.body, "next");
        EXPECT_EQ(pipe.connectionsOpened(), c.close ? 2 : 1);
        // mid(6) takes off "Date: ". The chunked answer carries no date, and its head is still
        // heard, with an empty one.
        EXPECT_EQ(heard.value(0), "/blob " + (c.answer.contains("Date:") ? date.mid(6).trimmed() : QByteArray()));
        EXPECT_EQ(heard.size(), 2);
    }

    // A sink that takes no more, and a body past the cap, end the request without an answer.
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "over the cap");
        ScriptedPeer peer;
        peer.reply = [&](const ScriptedPeer::Seen&) -> ScriptedPeer::Reply { return {chunked(big)}; };
        HttpPipeline pipe(1);
        qint64 streamed = 0;
        const HttpAnswer a = awaitTask(pipe.send("GET", peer.url(QStringLiteral("/blob")), {}, {}, 10'000,
                                                 refused ? big.size() : 1000, {}, [&](QByteArrayView piece, qint64) {
                                                     streamed += piece.size();
                                                     return !refused;
                                                 }));
        EXPECT_FALSE(a.answered());
        EXPECT_EQ(a.tooLarge, !refused);
        EXPECT_EQ(a.transportError, refused ? QStringLiteral("The answer's body was refused.")
                                             : QStringLiteral("The server's answer was too large."));
        EXPECT_LE(streamed, refused ? 3 : 1000);
    }
}

TEST(HttpPipeline, RequestsThatCannotBeSentSafelyAreNotSent)
{
    ScriptedPeer peer;
    peer.reply = [](const ScriptedPeer::Seen& r) -> ScriptedPeer::Reply { return {withLength(200, r.path)}; };
    HttpPipeline pipe;
    // Sent as it stands, the first row's value would add a second header line to the request. The
    // other two name no server that HTTP could reach.
    const struct {
        const char* name;
        QUrl url;
        HttpHeaders headers;
    } cases[] = {
        {"header with a line break",
         peer.url(QStringLiteral("/a")),
         {{QStringLiteral("Authorization"), QStringLiteral("Bearer t\r\nX-Evil: 1")}}},
        {"not http", QUrl(QStringLiteral("ftp://127.0.0.1/a")), {}},
        {"no host", QUrl(QStringLiteral("http:///a")), {}},
    };
    for (const auto& c : cases) {
        QCoro::Task<HttpAnswer> task = pipe.send("PUT", c.url, c.headers, "{}", 300);
        const HttpAnswer a = awaitTask(std::move(task));
        EXPECT_FALSE(a.answered()) << c.name;
        EXPECT_FALSE(a.transportError.isEmpty()) << c.name;
    }
    EXPECT_TRUE(peer.seen.isEmpty());

    // A port nobody listens on: refused, not timed out.
    QTcpServer closed;
    // Listening and closing again yields a port number that was free a moment ago, so connecting
    // to it should be refused.
    closed.listen(QHostAddress::LocalHost);
    const quint16 port = closed.serverPort();
    closed.close();
    QCoro::Task<HttpAnswer> refused =
        pipe.send("PUT", QUrl(QStringLiteral("http://127.0.0.1:%1/a").arg(port)), {}, "{}", 5000);
    const HttpAnswer a = awaitTask(std::move(refused));
    EXPECT_FALSE(a.answered());
    EXPECT_FALSE(a.timedOut);
}

TEST(HttpPipeline, HttpsGoesOverTlsWithTheSystemsCertificateChecks)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS library";
    const auto tls = selfSigned();
    // A null key or certificate would show up later as a failed handshake, which the first part
    // below expects anyway. Stopping here keeps that part from passing for the wrong reason.
    ASSERT_FALSE(tls.first.isNull());
    ASSERT_FALSE(tls.second.isNull());
    ScriptedPeer peer(tls);
    peer.reply = [](const ScriptedPeer::Seen& r) -> ScriptedPeer::Reply { return {withLength(200, r.path)}; };
    {
        // A certificate nobody vouches for: nothing is sent.
        HttpPipeline pipe;
        const QList<HttpAnswer> answers = sendAll(pipe, {{"PUT", peer.url(QStringLiteral("/a"))}}, 5000);
        EXPECT_FALSE(answers.value(0).answered());
        EXPECT_FALSE(answers.value(0).transportError.isEmpty());
        // The handshake has to fail before the request is written, so the peer must not have read
        // anything, the bearer header included.
        EXPECT_TRUE(peer.seen.isEmpty());
    }
    // Trusted as a certificate authority would make it: answered over TLS, pipelined.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    // The default configuration is shared by the whole process, so a copy is changed and the old
    // one is kept for putting back.
    QSslConfiguration trusting = before;
    trusting.addCaCertificate(tls.second);
    QSslConfiguration::setDefaultConfiguration(trusting);
    HttpPipeline pipe;
    const QList<HttpAnswer> answers = sendAll(pipe,
                                              {{"PUT", peer.url(QStringLiteral("/a"))},
                                               {"PUT", peer.url(QStringLiteral("/b"))},
                                               {"DELETE", peer.url(QStringLiteral("/c"))}},
                                              5000);
    // Restored before the checks, because a failing ASSERT leaves the test at once and later tests
    // would go on trusting this certificate.
    QSslConfiguration::setDefaultConfiguration(before);
    ASSERT_EQ(answers.size(), 3);
    EXPECT_EQ(answers[0].body, "/a") << answers[0].transportError.toStdString();
    EXPECT_EQ(answers[1].body, "/b");
    EXPECT_EQ(answers[2].body, "/c");
}

TEST(HttpPipeline, RequestsInFlightEndWhenThePipelineGoes)
{
    ScriptedPeer peer;
    peer.reply = [](const ScriptedPeer::Seen&) { return ScriptedPeer::Reply{}; }; // never answers
    auto pipe = std::make_unique<HttpPipeline>();
    std::optional<HttpAnswer> got;
    // The coroutine outlives the lambda object, which is gone at the end of the statement.
    // Captures would go with it, so the task and the target are passed as parameters, and got has
    // to live as long as the coroutine.
    auto waiting = [](QCoro::Task<HttpAnswer> t, std::optional<HttpAnswer>& out) -> QCoro::Task<> {
        out = co_await std::move(t);
    }(pipe->send("PUT", peer.url(QStringLiteral("/a")), {}, "{}"), got);
    // Turns the event loop until the peer has read the request. Before that it would not yet be in
    // flight.
    while (peer.seen.isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    pipe.reset();
    // No event loop runs between the reset and this check, so the destructor itself has to resume
    // the waiting coroutine with its answer.
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->answered());
    EXPECT_EQ(got->transportError, QStringLiteral("The request was cancelled."));

    // The pipeline of a network manager leaves them waiting, as the manager's replies: the
    // callers may be going with it.
    auto owner = std::make_unique<QObject>();
    std::optional<HttpAnswer> left;
    auto leftWaiting = [](QCoro::Task<HttpAnswer> t, std::optional<HttpAnswer>& out) -> QCoro::Task<> {
        out = co_await std::move(t);
    }(HttpPipeline::of(*owner).send("GET", peer.url(QStringLiteral("/b")), {}, {}), left);
    // The peer still counts the request from the first half, so this one is the second.
    while (peer.seen.size() < 2)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    owner.reset();
    // The opposite of the plain pipeline above: the coroutine is not resumed, since it might touch
    // objects that are being destroyed along with the owner.
    EXPECT_FALSE(left.has_value());
}

// A request to another server while every connection carries one leaves those requests
// be: one more connection is made for it.
TEST(HttpPipeline, ARequestToAnotherServerLeavesThoseInFlight)
{
    // Holds the pipeline's one connection for the whole test by never answering.
    ScriptedPeer silent;
    silent.reply = [](const ScriptedPeer::Seen&) { return ScriptedPeer::Reply{}; };
    ScriptedPeer other;
    other.reply = [](const ScriptedPeer::Seen& r) -> ScriptedPeer::Reply { return {withLength(200, r.path)}; };
    HttpPipeline pipe(1);
    std::optional<HttpAnswer> first;
    auto waiting = [](QCoro::Task<HttpAnswer> t, std::optional<HttpAnswer>& out) -> QCoro::Task<> {
        out = co_await std::move(t);
    }(pipe.send("GET", silent.url(QStringLiteral("/a")), {}, {}), first);
    // The first connection has to be busy before the second request is made, or there would be
    // nothing to leave alone.
    while (silent.seen.isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const HttpAnswer second = awaitTask(pipe.send("GET", other.url(QStringLiteral("/b")), {}, {}));
    EXPECT_EQ(second.body, "/b");
    EXPECT_FALSE(first.has_value()) << first.value_or(HttpAnswer{}).transportError.toStdString();
    // Two connections although the pipeline was made for one: the limit gives way here, as
    // dropping the first would have ended a request still waiting for its answer.
    EXPECT_EQ(pipe.connectionsOpened(), 2);
}

} // namespace
