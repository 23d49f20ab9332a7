#pragma once

#include "analysis/mull_result.h"
#include "core/json.h"
#include "core/scheduler.h"
#include "store/analysis_rows.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <deque>
#include <functional>
#include <optional>

namespace vemba {

// The client of the local analysis engine "mull": one-shot commands, and two servers
// started on demand and stopped when idle: the classify server (one JSON request per
// line) and the embed server (one text per line). Every operation fails soft: a failed
// start, a non-zero exit, a time-out or an unreadable reply answers empty, never an
// error. Answers arrive later, on this object's thread, through the callbacks; none
// arrives after the client is destroyed.
class MullSidecar : public QObject {
    Q_OBJECT

  public:
    template <class T> using Done = std::function<void(T)>;

    MullSidecar(QString path, Scheduler& scheduler, QObject* parent = nullptr);
    ~MullSidecar() override;

    // The engine next to the running executable, or the file that $VEMBA_MULL_PATH
    // names. Only an executable regular file that neither group nor others may write
    // counts: anything else could run someone else's code.
    static std::optional<QString> locate(const QString& appDir);
    static bool trustworthy(const QString& path);

    const QString path;
    qint64 serveIdleMs = 300'000;
    qint64 embedIdleMs = 600'000;
    qint64 serveTimeoutMs = 180'000;
    qint64 embedTimeoutMs = 30'000;
    // One-shot commands get a bound of their own, so a hung engine never holds the
    // analysis cycle forever.
    qint64 oneShotTimeoutMs = 300'000;
    bool modelsReady = false;
    bool labelAll = false;
    QString speed = QStringLiteral("balanced");

    void classifyText(const QString& text, bool label, bool ml, bool embeddings, Done<std::optional<MullResult>> done);
    void classifyPath(const QString& filePath, const QString& kind, bool ml, bool embeddings, bool imageTags,
                      bool label, bool ocr, Done<std::optional<MullResult>> done);
    void embedQuery(const QString& text, Done<std::optional<QList<double>>> done);
    void warmUp();

    void modelsPath(Done<std::optional<QString>> done);
    void checkModels(Done<bool> done);
    void downloadModels(bool label, std::function<void()> done);
    void pruneModels(Done<qint64> done);
    void tagVectors(Done<std::optional<Json>> done);
    void boundTags(const QList<TagVocabRow>& vocabulary, const QStringList& emitted, bool reconcile,
                   Done<std::optional<TagBoundResult>> done);

    void stopServer();
    void dispose();

    // What the tests observe.
    bool serveRunning() const { return m_serve.proc != nullptr; }
    bool embedRunning() const { return m_embed.proc != nullptr; }
    int cachedQueries() const { return int(m_embedOrder.size()); }
    static QString normalizedQuery(const QString& text);

  private:
    struct Server {
        QPointer<QProcess> proc;
        QByteArray pending;
        std::function<void(std::optional<QString>)> owed;
        std::optional<Scheduler::TimerId> replyTimer;
        std::optional<Scheduler::TimerId> idleTimer;
        std::deque<std::function<void()>> queue;
        bool busy = false;
    };

    struct Classify {
        bool embeddings, label, ml, imageTags, ocr;
        QString kind;
        std::optional<QString> filePath, text;
    };
    void classify(const Classify& request, Done<std::optional<MullResult>> done);
    void serveRequest(const Classify& request, Done<std::optional<MullResult>> done);
    void oneShotClassify(const Classify& request, Done<std::optional<MullResult>> done);
    QStringList flagList(const Classify& request) const;

    // Runs `step` when the server's earlier requests have all finished; `step` calls
    // the function it is given when it is done.
    void enqueue(Server& server, std::function<void(std::function<void()>)> step);
    QProcess* startServer(Server& server, const QStringList& args);
    void resetServer(Server& server, const char* why);
    void killServer(Server& server);
    void onServerOutput(Server& server, QProcess* proc);
    void awaitReply(Server& server, qint64 timeoutMs, std::function<void(std::optional<QString>)> reply);
    void armIdle(Server& server, qint64 idleMs);
    void embedOne(const QString& key, Done<std::optional<QList<double>>> done);

    struct OneShot {
        int exitCode = -1;
        QByteArray out;
    };
    // Runs the engine with the arguments to its end; nothing when it did not start,
    // crashed, or ran past its bound.
    void runOnce(const QStringList& args, const QByteArray& input, bool closeInput, Done<std::optional<OneShot>> done);

    Scheduler& m_scheduler;
    Server m_serve;
    QString m_serveFlags;
    Server m_embed;
    QHash<QString, QList<double>> m_embedCache;
    QStringList m_embedOrder;
    // Answers still owed when the client goes away are dropped, not delivered.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vemba
