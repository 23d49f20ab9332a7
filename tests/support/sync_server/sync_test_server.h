#pragma once

#include "core/json.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace vemba::testing {

// One run of the test sync server on 127.0.0.1, port chosen by the system, with its state in
// a temporary folder that outlives restart(). Control calls wait for their answer.
class SyncTestServer {
  public:
    static constexpr const char* apiKey = "sb_test_publishable_key_for_the_suite";

    SyncTestServer();
    ~SyncTestServer();

    bool start(quint16 port = 0);
    // Stops the process and starts it again on the same file (and a new port, unless
    // asked to keep the old one).
    bool restart(bool samePort = false);
    void stop();
    // The server loses everything it held (its accounts too) and comes back empty on the
    // same port, as one restored without its data. Settings made by control calls go too.
    bool wipe();
    // A copy of everything the server holds now, taken with the server stopped for a moment
    // (it comes back on the same port), and the server put back to that copy later, as one
    // restored from an older backup. Settings made by control calls go with the restore.
    bool keepCopy();
    bool restoreCopy();

    quint16 port() const { return m_port; }
    QString base() const { return QStringLiteral("http://127.0.0.1:") + QString::number(m_port); }
    QString authBase() const { return base(); }

    // POST /__control/<what> with the body; the answer's JSON (an empty object on failure).
    Json control(const QString& what, const Json& body = Json::object());

    // A confirmed account of the account service; answers its user id.
    QString addUser(const QString& email, const QString& password, bool unverified = false);
    // A fault on the route "METHOD /path-prefix" (see the server's Fault).
    void fault(const QString& route, Json knobs);
    void clearFaults() { control(QStringLiteral("clear-faults")); }
    QStringList log();

  private:
    bool startOn(quint16 port);

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_controlKey;
    quint16 m_port = 0;
};

} // namespace vemba::testing
