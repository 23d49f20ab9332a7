/*
 * Runs the engine executable in child processes and turns its standard output into callback
 * answers. Classify and embed requests pass through a queue for each server: enqueue runs one step
 * at a time, the step starts the process if needed, awaitReply stores the callback that is owed,
 * and onServerOutput hands it the next line that begins with a brace. A classify request that the
 * server leaves unanswered is run again through runOnce, which the model and tag commands use
 * directly. The callback must be stored before the request is written, and each step must call its
 * finish function, or the requests behind it never start.
 */
#include "analysis/mull_sidecar.h"

#include "analysis/engine/text_limits.h"

#include "core/strict_utf8.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

namespace vemba {

namespace {

// 67,108,864 bytes. For a server it bounds a line still without its newline, since complete lines
// leave the buffer; for a one-shot command it bounds the whole output, which is kept until the
// process exits.
constexpr qsizetype kMaxOutputBytes = 64 * 1024 * 1024;
constexpr int kEmbedCacheSize = 32;

// The first line that begins with "{" once trimmed, decoded as a JSON object.
std::optional<Json> firstJsonLine(const QString& text)
{
    // Lines before the first brace are skipped, but that first brace line decides: if it does not
    // parse, no later line is tried. From "loading", {"a":1}, {"b":2} the answer is {"a":1}.
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (!t.startsWith(QLatin1Char('{')))
            continue;
        auto parsed = parseJson(t.toUtf8());
        if (parsed && parsed->is_object())
            return parsed;
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

MullSidecar::MullSidecar(QString enginePath, Scheduler& scheduler, QObject* parent)
    : QObject(parent), path(std::move(enginePath)), m_scheduler(scheduler)
{
}

MullSidecar::~MullSidecar()
{
    *m_alive = false;
    // The flag is lowered first, so callbacks that check it do nothing from here on. Owed and
    // queued requests are dropped without being called, because their callers may be going away
    // too.
    for (Server* server : {&m_serve, &m_embed}) {
        for (auto timer : {server->replyTimer, server->idleTimer})
            if (timer)
                m_scheduler.cancel(*timer);
        server->owed = nullptr;
        server->queue.clear();
    }
    // This finds one-shot processes as well as the servers, since each is created as a child of
    // this object. Signals are cut before the kill, or the exit would run handlers on an object
    // that is half destroyed. The wait is at most one second for each process.
    for (QProcess* proc : findChildren<QProcess*>()) {
        proc->disconnect();
        proc->kill();
        proc->waitForFinished(1'000);
    }
}

bool MullSidecar::trustworthy(const QString& candidate)
{
    const QFileInfo link(candidate);
    if (!link.exists())
        return false;
    // The link is followed first, so the type and permissions tested below are those of the file
    // it leads to.
    const QFileInfo file(link.canonicalFilePath());
    return file.isFile() && file.isExecutable() &&
           !(file.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther));
}

std::optional<QString> MullSidecar::locate(const QString& appDir)
{
    QStringList candidates;
    // The override is tried before the engine beside the application. A relative path is ignored,
    // and an override that fails the test falls through to the next candidate.
    const QString override = qEnvironmentVariable("VEMBA_MULL_PATH");
    if (!override.isEmpty() && QFileInfo(override).isAbsolute())
        candidates << override;
    if (!appDir.isEmpty())
        candidates << QFileInfo(appDir).canonicalFilePath() + QStringLiteral("/mull");
    for (const QString& candidate : candidates)
        if (trustworthy(candidate))
            return QFileInfo(candidate).absoluteFilePath();
    return std::nullopt;
}

// Makes the cache key, which is also the text sent to the embed server. Folding line breaks into
// spaces matters there, because a newline ends a request: "  Red \n Car " becomes "red car".
QString MullSidecar::normalizedQuery(const QString& text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return QString(text).replace(space, QStringLiteral(" ")).trimmed().toLower();
}

// ---- Serialised servers ----

void MullSidecar::enqueue(Server& server, std::function<void(std::function<void()>)> step)
{
    // The step is wrapped so that it receives its finish function, which frees the server and
    // starts the next entry. That entry is taken off the queue before it is called, since it may
    // itself finish at once or add more work.
    server.queue.push_back([this, &server, step = std::move(step)] {
        step([this, &server, alive = m_alive] {
            if (!*alive)
                return;
            server.busy = false;
            if (!server.queue.empty()) {
                auto next = std::move(server.queue.front());
                server.queue.pop_front();
                server.busy = true;
                next();
            }
        });
    });
    // On a busy server the entry just waits for the current step's finish. The flag is raised
    // before the call because a step can finish before it returns, and setting it afterwards would
    // leave the server busy with nothing running.
    if (!server.busy) {
        auto next = std::move(server.queue.front());
        server.queue.pop_front();
        server.busy = true;
        next();
    }
}

QProcess* MullSidecar::startServer(Server& server, const QStringList& args)
{
    auto* proc = new QProcess(this);
    proc->setProgram(path);
    proc->setArguments(args);
    proc->setStandardErrorFile(QProcess::nullDevice());
    connect(proc, &QProcess::readyReadStandardOutput, this, [this, &server, proc] { onServerOutput(server, proc); });
    // A crash can be reported by both errorOccurred and finished. The first report clears
    // server.proc, so the second no longer matches; nor does a late report from a process that has
    // since been replaced. Deletion is deferred because this runs inside the process's own signal.
    auto ended = [this, &server, proc] {
        if (server.proc == proc) {
            resetServer(server, "server closed");
            proc->deleteLater();
        }
    };
    connect(proc, &QProcess::finished, this, ended);
    connect(proc, &QProcess::errorOccurred, this, [ended](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart || error == QProcess::Crashed || error == QProcess::WriteError)
            ended();
    });
    // Set before the start, so that a failure reported from within start() is recognised by the
    // handler above. It then clears server.proc, which is why that member is returned and callers
    // test it instead of the new pointer.
    server.proc = proc;
    server.pending.clear();
    proc->start(QIODevice::ReadWrite);
    return server.proc;
}

// Forgets the process without stopping it, then answers the owed request with nothing. All state
// is cleared before that answer, because the callback moves the queue on and the next step may
// already start a new server in the same structure.
void MullSidecar::resetServer(Server& server, const char*)
{
    server.proc = nullptr;
    server.pending.clear();
    if (&server == &m_serve)
        m_serveFlags.clear();
    if (server.owed) {
        auto owed = std::move(server.owed);
        server.owed = nullptr;
        if (server.replyTimer)
            m_scheduler.cancel(*server.replyTimer);
        server.replyTimer.reset();
        owed(std::nullopt);
    }
}

void MullSidecar::killServer(Server& server)
{
    // Remembered before the reset, which clears server.proc and may let a queued request start a
    // successor. The kill below must hit the old process, not the new one.
    QProcess* proc = server.proc;
    if (server.idleTimer)
        m_scheduler.cancel(*server.idleTimer);
    server.idleTimer.reset();
    resetServer(server, "server stopped");
    if (proc) {
        // Without this the exit caused by the kill would come back through the handlers of
        // startServer.
        proc->disconnect(this);
        proc->kill();
        proc->deleteLater();
    }
}

void MullSidecar::onServerOutput(Server& server, QProcess* proc)
{
    const QByteArray chunk = proc->readAllStandardOutput();
    // Output of a process that is no longer the current one is read and thrown away, so it cannot
    // answer a request sent to its successor.
    if (server.proc != proc)
        return;
    server.pending += chunk;
    qsizetype newline;
    // Output arrives in arbitrary pieces. With "loading\n{"a":1}\n{"b" in the buffer, the first
    // line is skipped, the second answers the request, and {"b" stays until its newline comes. A
    // complete line that arrives while nothing is owed is dropped.
    while ((newline = server.pending.indexOf('\n')) >= 0) {
        const QByteArray line = server.pending.left(newline).trimmed();
        server.pending.remove(0, newline + 1);
        if (line.startsWith('{') && server.owed) {
            // Moved out and cleared before the call, because the callback can start the next step,
            // which stores its own callback here. Clearing afterwards would wipe that one.
            auto owed = std::move(server.owed);
            server.owed = nullptr;
            if (server.replyTimer)
                m_scheduler.cancel(*server.replyTimer);
            server.replyTimer.reset();
            owed(QString::fromUtf8(line));
            // The callback may have stopped or replaced the server. The buffer then belongs to
            // another process, and this loop must not go on reading it.
            if (server.proc != proc)
                return;
        }
    }
    if (server.pending.size() > kMaxOutputBytes)
        killServer(server);
}

// There is room for one owed callback, so this may be called only from a queued step, with the
// earlier request settled. On a time-out the callback gets nothing, but the process is left
// running; the callbacks of serveRequest and embedOne stop it themselves.
void MullSidecar::awaitReply(Server& server, qint64 timeoutMs, std::function<void(std::optional<QString>)> reply)
{
    server.owed = std::move(reply);
    server.replyTimer = m_scheduler.singleShot(timeoutMs, [this, &server] {
        server.replyTimer.reset();
        if (!server.owed)
            return;
        auto owed = std::move(server.owed);
        server.owed = nullptr;
        owed(std::nullopt);
    });
}

// Each call replaces the earlier timer, so the idle time counts from the last reply: with 300 s,
// replies at 0 s and 200 s let the server run until 500 s. If a request is still owed when the
// timer fires, a new period starts instead of a kill.
void MullSidecar::armIdle(Server& server, qint64 idleMs)
{
    if (server.idleTimer)
        m_scheduler.cancel(*server.idleTimer);
    server.idleTimer.reset();
    if (!server.proc)
        return;
    server.idleTimer = m_scheduler.singleShot(idleMs, [this, &server, idleMs] {
        server.idleTimer.reset();
        if (server.owed)
            armIdle(server, idleMs);
        else
            killServer(server);
    });
}

// Ends the classify server only. A request in flight is answered with nothing at once, so classify
// runs it again as a one-shot command, and the next queued request starts a server anew.
void MullSidecar::stopServer()
{
    killServer(m_serve);
}

void MullSidecar::dispose()
{
    killServer(m_embed);
    killServer(m_serve);
}

// ---- Classify ----

QStringList MullSidecar::flagList(const Classify& r) const
{
    // These flags are fixed when a process starts, so their joined text also tells serveRequest
    // whether the running server suits a request. With ml and embeddings on, ocr off, image tags
    // on and no label, the list is --speed balanced --offline --vectors --no-ocr.
    QStringList flags{QStringLiteral("--speed"), speed};
    if (r.ml) {
        flags << QStringLiteral("--offline");
        if (r.embeddings)
            flags << QStringLiteral("--vectors");
        if (!r.ocr)
            flags << QStringLiteral("--no-ocr");
        if (!r.imageTags)
            flags << QStringLiteral("--no-image-tags");
    }
    else {
        flags << QStringLiteral("--no-ml");
    }
    if (r.label || labelAll)
        flags << QStringLiteral("--label");
    return flags;
}

// Image tags and OCR are passed as on, which adds no flag, so texts and files with the default
// settings can share one running server.
void MullSidecar::classifyText(const QString& text, bool label, bool ml, bool embeddings,
                               Done<std::optional<MullResult>> done)
{
    // Only the start of a huge text would be read: the rest would cost this thread its
    // encoding and the pipe its transfer for nothing.
    classify(
        {embeddings, label, ml, true, true, QStringLiteral("string"), std::nullopt, text.left(mull::kMaxTextChars)},
        std::move(done));
}

void MullSidecar::classifyPath(const QString& filePath, const QString& kind, bool ml, bool embeddings, bool imageTags,
                               bool label, bool ocr, Done<std::optional<MullResult>> done)
{
    // The structure is filled by position, in the order embeddings, label, ml, imageTags, ocr,
    // which differs from the parameter order above. All five are bool, so a swap would compile
    // without a word.
    classify({embeddings, label, ml, imageTags, ocr, kind, filePath, std::nullopt}, std::move(done));
}

void MullSidecar::classify(const Classify& request, Done<std::optional<MullResult>> done)
{
    // An empty server answer, whatever its cause, leads to one try in a fresh process. That run is
    // outside the queue, so it can overlap with the next server request. With the default bounds a
    // request can take 180 s here and 300 s there, besides its wait in the queue.
    serveRequest(request, [this, request, done = std::move(done), alive = m_alive](std::optional<MullResult> r) {
        if (!*alive)
            return;
        if (r)
            done(std::move(r));
        else
            oneShotClassify(request, done);
    });
}

void MullSidecar::serveRequest(const Classify& request, Done<std::optional<MullResult>> done)
{
    enqueue(m_serve, [this, request, done = std::move(done)](std::function<void()> finish) {
        // Worked out when the step runs, not when it is queued, so a change of speed or labelAll
        // applies to requests already waiting. A different key means a restart, since a running
        // process keeps its flags.
        const QStringList flags = flagList(request);
        const QString key = flags.join(QLatin1Char(' '));
        if (!m_serve.proc || m_serveFlags != key) {
            killServer(m_serve);
            startServer(m_serve, QStringList{QStringLiteral("classify"), QStringLiteral("--serve"),
                                             QStringLiteral("--compact")} +
                                     flags);
            if (!m_serve.proc) {
                finish();
                return done(std::nullopt);
            }
            // Stored only after the start, because killServer and a failed start both clear it.
            m_serveFlags = key;
        }
        Json line = Json::object();
        line["kind"] = toStd(request.kind);
        line["label"] = request.label;
        if (request.filePath)
            line["path"] = toStd(*request.filePath);
        else
            line["text"] = toStd(request.text.value_or(QString()));
        // The callback is registered before the write, so a reply or a failure that follows finds
        // someone to answer. The guarded pointer turns null if the process is deleted in between.
        QPointer<QProcess> proc = m_serve.proc;
        awaitReply(m_serve, serveTimeoutMs, [this, done, finish](std::optional<QString> reply) {
            std::optional<MullResult> result;
            // Three outcomes are kept apart. A missing or unreadable reply marks the server as
            // failed; an error object leaves the result empty but the server running; a memory
            // limit is a result of its own, so classify does not repeat the same work in a new
            // process.
            bool failed = !reply;
            if (reply) {
                const auto parsed = parseJson(reply->toUtf8());
                if (!parsed || !parsed->is_object())
                    failed = true;
                else if (!parsed->contains("error")) {
                    result = MullResult::fromJson(*parsed);
                    failed = !result;
                }
                else if (jsonString(*parsed, "error") == QLatin1String(MullResult::kMemoryLimitError)) {
                    result = MullResult::memoryLimit();
                }
            }
            // No reply, or one that does not read: the server is out of step.
            if (failed)
                killServer(m_serve);
            // After a kill there is no process, so this only clears the timer. The queue then
            // moves on before the caller hears, and the next request need not wait for what the
            // caller does with the result.
            armIdle(m_serve, serveIdleMs);
            finish();
            done(std::move(result));
        });
        if (proc)
            proc->write(QByteArray::fromStdString(dumpJson(line)) + '\n');
    });
}

void MullSidecar::oneShotClassify(const Classify& request, Done<std::optional<MullResult>> done)
{
    QStringList args{QStringLiteral("classify"), QStringLiteral("--compact")};
    // flagList adds --label for labelAll too, which suits a server because each request line says
    // whether it wants a label. A one-shot command has no such line, so the flag is taken out and
    // added again only when this request asks for it.
    for (const QString& flag : flagList(request))
        if (flag != QLatin1String("--label"))
            args << flag;
    if (request.label)
        args << QStringLiteral("--label");
    QByteArray input;
    if (request.filePath) {
        args << QStringLiteral("--kind") << request.kind << *request.filePath;
    }
    else {
        args << QStringLiteral("--stdin");
        input = request.text.value_or(QString()).toUtf8();
    }
    runOnce(args, input, true, [done](std::optional<OneShot> run) {
        if (!run)
            return done(std::nullopt);
        const auto text = strictUtf8(run->out);
        const auto json = text ? firstJsonLine(*text) : std::nullopt;
        // A failed exit is still searched for the memory limit error, which counts as an answer;
        // any other failure gives nothing.
        if (run->exitCode != 0) {
            if (json && jsonString(*json, "error") == QLatin1String(MullResult::kMemoryLimitError))
                return done(MullResult::memoryLimit());
            return done(std::nullopt);
        }
        done(json ? MullResult::fromJson(*json) : std::nullopt);
    });
}

// ---- Embed ----

void MullSidecar::embedQuery(const QString& text, Done<std::optional<QList<double>>> done)
{
    const QString key = normalizedQuery(text);
    if (key.isEmpty())
        return done(std::nullopt);
    // A cached or empty query is answered before this function returns, so callers must be ready
    // for done to run inside the call.
    if (const auto hit = m_embedCache.constFind(key); hit != m_embedCache.cend())
        return done(*hit);
    enqueue(m_embed, [this, key, done = std::move(done)](std::function<void()> finish) {
        embedOne(key, [done, finish](std::optional<QList<double>> v) {
            finish();
            done(std::move(v));
        });
    });
}

void MullSidecar::embedOne(const QString& key, Done<std::optional<QList<double>>> done)
{
    // Looked up again because the same text may have been queued twice before the first answer
    // came. It also keeps a key from entering m_embedOrder twice, where the older entry would
    // later evict a vector that is still wanted.
    if (const auto hit = m_embedCache.constFind(key); hit != m_embedCache.cend())
        return done(*hit);
    // Unlike the classify server, a running embed server is not compared with the current
    // settings: a new speed applies from its next start.
    if (!m_embed.proc)
        startServer(m_embed, {QStringLiteral("--speed"), speed, QStringLiteral("embed"), QStringLiteral("--serve")});
    if (!m_embed.proc)
        return done(std::nullopt);
    QPointer<QProcess> proc = m_embed.proc;
    awaitReply(m_embed, embedTimeoutMs, [this, key, done](std::optional<QString> reply) {
        std::optional<QList<double>> vector;
        if (reply) {
            const auto parsed = parseJson(reply->toUtf8());
            if (parsed && parsed->is_object() && parsed->contains("vector"))
                vector = numberList((*parsed)["vector"]);
        }
        else {
            // The replies carry no request id: a late answer to this text would be
            // taken for the next one's, so a server that missed its time goes.
            killServer(m_embed);
        }
        // Only successes are cached, so a failed text is asked again next time. The oldest
        // insertion goes first and a hit does not renew it: the 33rd vector pushes out the first.
        if (vector) {
            m_embedCache.insert(key, *vector);
            m_embedOrder << key;
            while (m_embedOrder.size() > kEmbedCacheSize)
                m_embedCache.remove(m_embedOrder.takeFirst());
        }
        armIdle(m_embed, embedIdleMs);
        done(std::move(vector));
    });
    if (proc)
        proc->write(key.toUtf8() + '\n');
}

// Starts the embed server ahead of the first real query; the answer is ignored but takes a place
// in the cache.
void MullSidecar::warmUp()
{
    embedQuery(QStringLiteral("vemba"), [](std::optional<QList<double>>) {});
}

// ---- One-shot commands ----

void MullSidecar::runOnce(const QStringList& args, const QByteArray& input, bool closeInput,
                          Done<std::optional<OneShot>> done)
{
    // Shared by the handlers below, any of which may end the run.
    struct State {
        bool over = false;
        QByteArray out;
        std::optional<Scheduler::TimerId> timer;
    };
    auto state = std::make_shared<State>();
    auto* proc = new QProcess(this);
    proc->setProgram(path);
    proc->setArguments(args);
    proc->setStandardErrorFile(QProcess::nullDevice());
    // Exit, failed start, excess output and time-out can all come for one run; the first to arrive
    // wins and the flag turns the others away, so done is called once. Signals are cut before the
    // kill, and deletion is deferred because a signal of the process may be on the stack.
    auto finishWith = [this, state, proc, done](std::optional<OneShot> result) {
        if (state->over)
            return;
        state->over = true;
        if (state->timer)
            m_scheduler.cancel(*state->timer);
        proc->disconnect(this);
        if (proc->state() != QProcess::NotRunning)
            proc->kill();
        proc->deleteLater();
        done(std::move(result));
    };
    connect(proc, &QProcess::readyReadStandardOutput, this, [proc, state, finishWith] {
        state->out += proc->readAllStandardOutput();
        if (state->out.size() > kMaxOutputBytes)
            finishWith(std::nullopt);
    });
    connect(proc, &QProcess::finished, this, [proc, state, finishWith](int code, QProcess::ExitStatus status) {
        // Picks up output that arrived together with the exit. A non-zero exit code is still
        // passed on, for the caller to judge.
        state->out += proc->readAllStandardOutput();
        if (status != QProcess::NormalExit)
            return finishWith(std::nullopt);
        finishWith(OneShot{code, state->out});
    });
    // A process that never started emits no finished signal, so it must be caught here. A crash
    // does emit one and is handled above.
    connect(proc, &QProcess::errorOccurred, this, [finishWith](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finishWith(std::nullopt);
    });
    // Armed before the start, so that a start failing at once finds the timer to cancel.
    state->timer = m_scheduler.singleShot(oneShotTimeoutMs, [state, finishWith] {
        state->timer.reset();
        finishWith(std::nullopt);
    });
    proc->start(QIODevice::ReadWrite);
    if (!input.isEmpty())
        proc->write(input);
    // The channel closes only after the buffered input is written, which lets an engine that reads
    // to the end of its input go on.
    if (closeInput)
        proc->closeWriteChannel();
}

void MullSidecar::modelsPath(Done<std::optional<QString>> done)
{
    runOnce({QStringLiteral("models"), QStringLiteral("path")}, {}, true, [done](std::optional<OneShot> run) {
        if (!run || run->exitCode != 0)
            return done(std::nullopt);
        const QString text = QString::fromUtf8(run->out).trimmed();
        done(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
    });
}

void MullSidecar::checkModels(Done<bool> done)
{
    runOnce({QStringLiteral("models"), QStringLiteral("status")}, {}, true,
            [this, done, alive = m_alive](std::optional<OneShot> run) {
                if (!*alive)
                    return;
                // One "MISSING" anywhere in the output is enough for not ready, and so is a failed
                // run. The member is updated before the callback, so the caller may read either.
                modelsReady = run && run->exitCode == 0 && !run->out.contains("MISSING");
                done(modelsReady);
            });
}

void MullSidecar::downloadModels(bool label, std::function<void()> done)
{
    QStringList args{QStringLiteral("models"), QStringLiteral("download")};
    if (label)
        args << QStringLiteral("--label");
    // The download's own outcome is not passed on. The check that follows refreshes modelsReady,
    // and done runs whether or not the models arrived.
    runOnce(args, {}, true, [this, done, alive = m_alive](std::optional<OneShot>) {
        if (*alive)
            checkModels([done](bool) { done(); });
    });
}

void MullSidecar::pruneModels(Done<qint64> done)
{
    runOnce({QStringLiteral("models"), QStringLiteral("prune"), QStringLiteral("--json")}, {}, true,
            [done](std::optional<OneShot> run) {
                // A failed run and a run that freed nothing both answer 0.
                if (!run || run->exitCode != 0)
                    return done(0);
                const auto parsed = parseJson(run->out.trimmed());
                const auto freed = parsed && parsed->is_object() ? jsonNumber(*parsed, "freed_bytes") : std::nullopt;
                done(freed ? qint64(*freed) : 0);
            });
}

void MullSidecar::tagVectors(Done<std::optional<Json>> done)
{
    runOnce({QStringLiteral("tags"), QStringLiteral("vectors"), QStringLiteral("--compact")}, {}, true,
            [done](std::optional<OneShot> run) {
                if (!run || run->exitCode != 0)
                    return done(std::nullopt);
                done(firstJsonLine(QString::fromUtf8(run->out)));
            });
}

void MullSidecar::boundTags(const QList<TagVocabRow>& vocabulary, const QStringList& emitted, bool reconcile,
                            Done<std::optional<TagBoundResult>> done)
{
    // Without new tags there is nothing to bind, so the answer comes at once and no process
    // starts. With reconcile the engine runs on the vocabulary even if no tag was emitted.
    if (!reconcile && emitted.isEmpty())
        return done(std::nullopt);
    Json request = Json::object();
    request["vocabulary"] = Json::array();
    for (const TagVocabRow& row : vocabulary)
        request["vocabulary"].push_back(row.toJson());
    request["emitted"] = stringListToJson(emitted);
    QStringList args{QStringLiteral("tags"), QStringLiteral("bound"), QStringLiteral("--compact")};
    if (reconcile)
        args << QStringLiteral("--reconcile");
    runOnce(args, QByteArray::fromStdString(dumpJson(request)), true, [done](std::optional<OneShot> run) {
        if (!run || run->exitCode != 0)
            return done(std::nullopt);
        const auto text = strictUtf8(run->out);
        const auto json = text ? firstJsonLine(*text) : std::nullopt;
        done(json ? TagBoundResult::fromJson(*json) : std::nullopt);
    });
}

} // namespace vemba
