#pragma once

// A web server on 127.0.0.1 that knows nothing of this app, as one at a mistyped address or
// port would be: GET and HEAD answer the same status and HTML page for every path, other
// methods 501 with an HTML page, the way a static file server answers them.
#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

namespace vemba::testing {

class PlainWebServer : public QObject {
  public:
    explicit PlainWebServer(int getStatus = 404) : m_getStatus(getStatus)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
        m_server.listen(QHostAddress::LocalHost);
    }

    // "http://127.0.0.1:<port>"
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    quint16 port() const { return m_server.serverPort(); }
    void setGetStatus(int status) { m_getStatus = status; }
    // "METHOD /path STATUS" of every request answered.
    const QStringList& log() const { return m_log; }

  private:
    void serve(QTcpSocket* socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            // The body is read whole before the answer, so that the client is never cut off
            // while it still sends.
            qsizetype length = 0;
            for (const QByteArray& line : buffer->left(headEnd).split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            if (buffer->size() < headEnd + 4 + length)
                return;
            const QList<QByteArray> first = buffer->left(buffer->indexOf("\r\n")).split(' ');
            buffer->clear();
            const QByteArray method = first.value(0);
            const bool reads = method == "GET" || method == "HEAD";
            const int status = reads ? m_getStatus : 501;
            m_log << QString::fromLatin1(method + ' ' + first.value(1) + ' ' + QByteArray::number(status));
            const QByteArray page = "<!DOCTYPE html>\n<html><head><title>Error response</title></head><body>"
                                    "<h1>Error response</h1><p>Error code: " +
                                    QByteArray::number(status) + "</p></body></html>\n";
            QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) +
                                " Whatever\r\nContent-Type: text/html;charset=utf-8\r\nConnection: close\r\n"
                                "Content-Length: " +
                                QByteArray::number(method == "HEAD" ? 0 : page.size()) + "\r\n\r\n";
            if (method != "HEAD")
                answer += page;
            socket->write(answer);
            socket->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    int m_getStatus;
    QStringList m_log;
};

} // namespace vemba::testing
