#pragma once

#include "platform/deep_link_source.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QProcessEnvironment>

class QLocalServer;
class QLocalSocket;

namespace vemba {

// Keeps the app to one instance per user and data folder, over a local socket that
// only the user can reach: the first start listens; a later start hands its links to
// the first, which answers once it has them, and is told to end.
//
// On the socket: one link per line, then an empty line; the answer is one line, "ok" or
// the reason the links were refused. A sender that only closes after its lines (as
// earlier versions did) is still heard, without an answer.
class LocalLinkChannel final : public QObject, public DeepLinkSource {
    Q_OBJECT
  public:
    enum class Start {
        primary,    // this process listens and receives the links of later starts
        handedOver, // another instance runs and said it has the links: exit with status 0
        notTaken,   // another instance runs but did not take the links (handOverError says why)
        failed,     // neither listening nor handing over worked
    };

    // Links arrive from other starts, which connect, write and leave at once. Each
    // connection is read on its own: one that has not sent its whole message within
    // `readMs` is closed, and when `kMaxConnections` are open the oldest makes room
    // for a new one, so connections held open neither block later starts nor use up
    // the app's open files.
    static constexpr int kMaxConnections = 16;
    static constexpr int kIdleMs = 5000;
    // The most a start may hand over at once; more is refused with a reason.
    static constexpr qsizetype kMaxMessage = 64 * 1024;
    // How long a start waits for the running instance's answer (it may still be loading).
    static constexpr int kReplyMs = 15'000;

    explicit LocalLinkChannel(QString socketPath, QObject* parent = nullptr, int readMs = kIdleMs);
    ~LocalLinkChannel() override;

    // The socket for a data folder: in `XDG_RUNTIME_DIR` when it is a private folder of
    // this user, else in a private folder "vemba-<uid>" in the temporary folder.
    // Empty when no such folder can be had.
    static QString defaultSocketPath(const QString& dataPath,
                                     const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

    // `links` are the start's own links (positional arguments); `handOver` what it gives a
    // running instance instead (by default the same links).
    Start start(const QStringList& links);
    Start start(const QStringList& links, const QStringList& handOver);
    // Stops taking the links of later starts and removes the socket, first thing on the way
    // out: a start made while this app ends then waits for the data folder and runs,
    // instead of handing its links to an app that will not show them. Links not yet read
    // are left unanswered.
    void stopListening();

    // After `Start::notTaken`: why, in a few words.
    QString handOverError() const { return m_handOverError; }

    std::optional<QString> initialLink() const override;
    void onLink(std::function<void(const QString&)> listener) override;

  private:
    void accept();
    void readFrom(QLocalSocket* socket);
    void deliver(const QString& link);
    Start handOverOn(QLocalSocket& socket, const QStringList& links);
    bool listen();
    void drop(QLocalSocket* socket);
    // Answers the sender, then closes its connection once the answer is out.
    void finish(QLocalSocket* socket, const QByteArray& answer);

    QString m_path;
    QLocalServer* m_server = nullptr;
    QStringList m_initial;
    std::function<void(const QString&)> m_listener;
    QStringList m_early;
    QHash<QLocalSocket*, QByteArray> m_buffers;
    // Open connections, oldest first.
    QList<QLocalSocket*> m_order;
    int m_readMs;
    QString m_handOverError;
};

} // namespace vemba
