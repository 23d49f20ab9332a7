#pragma once

// A small HTTP server on 127.0.0.1 that plays the product site for the update tests:
// each path answers with a status and a body, or misbehaves as a test asks.
#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace vemba::testing {

class UpdateServer : public QObject {
  public:
    enum class Behaviour {
        answer,         // status, headers and the whole body
        hang,           // reads the request and never answers
        stallAfterHalf, // headers and half the body, then nothing more
        trickle,        // headers, then a byte of the body every 20 ms (for a minute at most)
        endless         // headers, then bytes as fast as they are taken (256 MB at most)
    };
    struct Route {
        int status = 200;
        QByteArray body;
        bool declareLength = true;
        Behaviour behaviour = Behaviour::answer;
        QByteArray location; // for a redirect
    };

    UpdateServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
        m_server.listen(QHostAddress::LocalHost);
    }

    void route(const QString& path, Route r) { m_routes.insert(path, std::move(r)); }
    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    int requests(const QString& path) const { return m_hits.value(path); }
    // Body bytes sent so far by the trickling and endless answers.
    qint64 sent() const { return m_sent; }

  private:
    void serve(QTcpSocket* socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> first = buffer->left(buffer->indexOf("\r\n")).split(' ');
            buffer->clear();
            const QString path = first.size() > 1 ? QString::fromLatin1(first.at(1)) : QString();
            m_hits[path] += 1;
            const Route r = m_routes.value(path, Route{404, "not here", true, Behaviour::answer, {}});
            if (r.behaviour == Behaviour::hang)
                return;
            QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + " X\r\nConnection: close\r\n";
            if (!r.location.isEmpty())
                head += "Location: " + r.location + "\r\n";
            if (r.declareLength)
                head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
            head += "\r\n";
            socket->write(head);
            if (r.behaviour == Behaviour::stallAfterHalf) {
                socket->write(r.body.left(r.body.size() / 2));
                socket->flush();
                return;
            }
            if (r.behaviour == Behaviour::trickle) {
                auto* timer = new QTimer(socket);
                connect(timer, &QTimer::timeout, socket, [this, socket, timer, left = 3000]() mutable {
                    if (--left < 0 || socket->state() != QAbstractSocket::ConnectedState) {
                        timer->stop();
                        socket->abort();
                        return;
                    }
                    socket->write("x");
                    ++m_sent;
                });
                timer->start(20);
                return;
            }
            if (r.behaviour == Behaviour::endless) {
                const QByteArray piece(64 * 1024, 'x');
                auto left = std::make_shared<qint64>(qint64(256) << 20);
                auto feed = [this, socket, piece, left] {
                    while (*left > 0 && socket->bytesToWrite() < 4 * piece.size()) {
                        socket->write(piece);
                        m_sent += piece.size();
                        *left -= piece.size();
                    }
                    if (*left <= 0)
                        socket->disconnectFromHost();
                };
                connect(socket, &QTcpSocket::bytesWritten, socket, feed);
                feed();
                return;
            }
            socket->write(r.body);
            socket->flush();
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QTcpServer m_server;
    QHash<QString, Route> m_routes;
    QHash<QString, int> m_hits;
    qint64 m_sent = 0;
};

} // namespace vemba::testing
