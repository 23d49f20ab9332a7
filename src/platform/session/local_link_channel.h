#pragma once

#include "platform/deep_link_source.h"

#include <QHash>
#include <QObject>
#include <QProcessEnvironment>

class QLocalServer;
class QLocalSocket;

namespace vemba {

// Keeps the app to one instance per user and data folder, over a local socket that
// only the user can reach: the first start listens; a later start hands its links
// to the first and is told to end.
class LocalLinkChannel final : public QObject, public DeepLinkSource {
    Q_OBJECT
  public:
    enum class Start {
        primary,    // this process listens and receives the links of later starts
        handedOver, // another instance runs and has the links now: exit with status 0
        failed,     // neither listening nor handing over worked
    };

    // Links arrive from other starts, which connect, write and leave at once: more
    // connections than this at a time are refused, and one that stays silent for
    // `idleMs` is closed, so held connections cannot use up the app's open files.
    static constexpr int kMaxConnections = 16;
    static constexpr int kIdleMs = 5000;

    explicit LocalLinkChannel(QString socketPath, QObject* parent = nullptr, int idleMs = kIdleMs);
    ~LocalLinkChannel() override;

    // The socket for a data folder: in `XDG_RUNTIME_DIR` when it is a private folder of
    // this user, else in a private folder "vemba-<uid>" in the temporary folder.
    // Empty when no such folder can be had.
    static QString defaultSocketPath(const QString& dataPath,
                                     const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

    // `links` are the start's own links (positional arguments).
    Start start(const QStringList& links);

    std::optional<QString> initialLink() const override;
    void onLink(std::function<void(const QString&)> listener) override;

  private:
    void accept();
    void readFrom(QLocalSocket* socket);
    void deliver(const QString& link);
    bool handOver(const QStringList& links);
    bool listen();

    QString m_path;
    QLocalServer* m_server = nullptr;
    QStringList m_initial;
    std::function<void(const QString&)> m_listener;
    QStringList m_early;
    QHash<QLocalSocket*, QByteArray> m_buffers;
    int m_idleMs;

    void drop(QLocalSocket* socket);
};

} // namespace vemba
