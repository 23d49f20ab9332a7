/*
 * Runs the sync server as a child process and steers it over HTTP. A start launches the program on
 * a database in the temporary folder and reads one line from its standard output, which names the
 * port that later URLs are built from. Methods that touch the database files stop the process
 * first, then start it on the remembered port. Control calls carry the key handed over at launch,
 * so they need a started server.
 */
#include "support/sync_server/sync_test_server.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUuid>

namespace vemba::testing {

namespace {

QString serverProgram()
{
    const QString fromEnv = qEnvironmentVariable("VEMBA_SYNC_TEST_SERVER");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QStringLiteral(VEMBA_SYNC_TEST_SERVER_PROGRAM);
}

} // namespace

SyncTestServer::SyncTestServer() : m_controlKey(QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

SyncTestServer::~SyncTestServer()
{
    stop();
}

bool SyncTestServer::start(quint16 port)
{
    m_process = std::make_unique<QProcess>();
    // Only stderr goes through to the test's own output; stdout stays with QProcess because the
    // port line is read from it below.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(serverProgram(), {QStringLiteral("--db"), m_dir.filePath(QStringLiteral("server.db")),
                                       QStringLiteral("--control-key"), m_controlKey, QStringLiteral("--apikey"),
                                       QString::fromLatin1(apiKey), QStringLiteral("--port"), QString::number(port)});
    if (!m_process->waitForStarted(5000))
        return false;
    // The line may arrive in pieces, so wait until it is whole. The 5 s limit applies to each
    // wait; a process that exits early also ends in false.
    while (!m_process->canReadLine())
        if (!m_process->waitForReadyRead(5000))
            return false;
    const QByteArray line = m_process->readLine().trimmed();
    if (!line.startsWith("PORT "))
        return false;
    // "PORT 54321" gives 54321. Text that is no number converts to 0, which the return below
    // reports as failure.
    m_port = quint16(line.mid(5).toUInt());
    return m_port != 0;
}

bool SyncTestServer::restart(bool samePort)
{
    const quint16 port = samePort ? m_port : 0;
    stop();
    return start(port);
}

bool SyncTestServer::wipe()
{
    const quint16 port = m_port;
    stop();
    const QDir dir(m_dir.path());
    for (const QString& name : dir.entryList({QStringLiteral("server.db*")}, QDir::Files))
        if (!QFile::remove(dir.filePath(name)))
            return false;
    return start(port);
}

namespace {

// Copies the server's database files ("server.db" and its journal) from one folder to another,
// replacing what the target held.
bool copyDatabase(const QString& from, const QString& to)
{
    const QDir source(from);
    const QDir target(to);
    if (!target.exists() && !QDir().mkpath(to))
        return false;
    // QFile::copy refuses to overwrite, so the old files go first; a journal left behind would
    // also end up beside a database it does not belong to.
    for (const QString& name : target.entryList({QStringLiteral("server.db*")}, QDir::Files))
        if (!QFile::remove(target.filePath(name)))
            return false;
    for (const QString& name : source.entryList({QStringLiteral("server.db*")}, QDir::Files))
        if (!QFile::copy(source.filePath(name), target.filePath(name)))
            return false;
    return true;
}

} // namespace

bool SyncTestServer::keepCopy()
{
    const quint16 port = m_port;
    stop();
    const bool copied = copyDatabase(m_dir.path(), m_dir.filePath(QStringLiteral("copy")));
    // start() stands first in the condition so that the server comes back even when the copying
    // failed.
    return start(port) && copied;
}

bool SyncTestServer::restoreCopy()
{
    const quint16 port = m_port;
    stop();
    const bool restored = copyDatabase(m_dir.filePath(QStringLiteral("copy")), m_dir.path());
    return start(port) && restored;
}

void SyncTestServer::stop()
{
    if (!m_process)
        return;
    m_process->kill();
    m_process->waitForFinished(5000);
    m_process.reset();
}

Json SyncTestServer::control(const QString& what, const Json& body)
{
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(base() + QStringLiteral("/__control/") + what));
    req.setRawHeader("X-Control-Key", m_controlKey.toUtf8());
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = nam.post(req, dumpJsonBytes(body));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Ends the wait after 10 s if no answer came; the reply is then still unfinished and the
    // caller gets an empty object.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    const auto parsed = reply->isFinished() ? parseJson(reply->readAll()) : std::nullopt;
    reply->deleteLater();
    return parsed.value_or(Json::object());
}

QString SyncTestServer::addUser(const QString& email, const QString& password, bool unverified)
{
    const Json answer =
        control(QStringLiteral("user"),
                Json{{"email", toStd(email)}, {"password", toStd(password)}, {"unverified", unverified}});
    return jsonString(answer, "id").value_or(QString());
}

void SyncTestServer::fault(const QString& route, Json knobs)
{
    knobs["route"] = toStd(route);
    control(QStringLiteral("fault"), knobs);
}

QStringList SyncTestServer::log()
{
    // A failed control call reads as an empty log, so a count of zero does not prove the server
    // answered.
    return stringListFromJson(control(QStringLiteral("log")).value("log", Json::array()));
}

} // namespace vemba::testing
