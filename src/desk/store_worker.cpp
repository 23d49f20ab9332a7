#include "desk/store_worker.h"

#include "core/error.h"
#include "store/vemba_db.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QtDebug>
#include <algorithm>
#include <atomic>
#include <exception>
#include <malloc.h>

namespace vemba {

namespace {

class ThreadStoreWorker final : public StoreWorker {
  public:
    ThreadStoreWorker(const QString& dbPath, QObject* owner, int lockWaitAtStopMs)
        : m_path(dbPath), m_owner(owner), m_lockWaitAtStopMs(qMax(0, lockWaitAtStopMs))
    {
        m_thread.setObjectName(QStringLiteral("vemba-store-worker"));
        m_context.moveToThread(&m_thread);
        m_thread.start();
    }

    ~ThreadStoreWorker() override
    {
        m_stopping = true;
        // Jobs already posted (edits and picks queued behind a long one) still run: the
        // thread ends after the last of them. The connection belongs to the thread: it
        // closes there.
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                m_logRetry.reset();
                m_db.reset();
                m_thread.quit();
            },
            Qt::QueuedConnection);
        m_thread.wait();
    }

    void post(std::function<void(VembaDb&)> job, Done done) override
    {
        QMetaObject::invokeMethod(
            &m_context,
            [this, job = std::move(job), done = std::move(done)]() mutable {
                std::optional<QString> error = run(job);
                job = nullptr; // what the job holds goes before the answer travels
                // The jobs here are the large writes: what they left in the log goes. A
                // reader still on the snapshot before the write keeps the log whole; the
                // log is cut back once the readers are done.
                if (m_db && !m_db->shrinkLog())
                    shrinkLogLater();
                // The owner is going too: its answer is never taken, so the loss is told here.
                if (error && m_stopping)
                    qWarning("A change could not be saved before the app quit: %s", qUtf8Printable(*error));
                // FTS5 keeps the last row it indexed bound in statements of its own until
                // the connection closes: after a huge text that is twice its size held for
                // good. Jobs are rare and each opens the file afresh.
                m_db.reset();
                // Indexing a huge text leaves many small freed pieces across the heaps,
                // which glibc keeps: give the whole pages among them back, here where it
                // costs the UI thread nothing.
                malloc_trim(0);
                QMetaObject::invokeMethod(
                    m_owner, [done = std::move(done), error = std::move(error)] { done(error); }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }

    bool stopping() const override { return m_stopping; }

    void foldLog() override
    {
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                if (!m_stopping && !VembaDb::shrinkLogOf(m_path))
                    shrinkLogLater();
            },
            Qt::QueuedConnection);
    }

    // Both are asked on the worker's thread only, from the job under way.
    int lockTurnMs() const override
    {
        constexpr int kTurnMs = 250;
        if (!m_stopping)
            return kTurnMs;
        if (!m_stopWait)
            return qMin(kTurnMs, m_lockWaitAtStopMs);
        return int(std::clamp<qint64>(m_stopWait->remainingTime(), 0, kTurnMs));
    }

    bool mayWaitForLock() const override
    {
        if (!m_stopping)
            return true;
        // A lock another process keeps while the worker goes is waited out once, by all
        // the jobs still queued together; each is still tried, as the lock may have gone.
        if (!m_stopWait)
            m_stopWait = QDeadlineTimer(m_lockWaitAtStopMs);
        return !m_stopWait->hasExpired();
    }

  private:
    // Tries the fold again now and then, on this thread, until the log is cut back. A
    // reader of this app ends its read within moments; one that never does (another
    // program holding a read open) is given up on after a while, and the next large
    // write tries again.
    void shrinkLogLater()
    {
        m_logTries = 0;
        if (!m_logRetry) {
            m_logRetry = std::make_unique<QTimer>();
            m_logRetry->setInterval(kLogRetryMs);
            QObject::connect(m_logRetry.get(), &QTimer::timeout, [this] {
                if (m_stopping || VembaDb::shrinkLogOf(m_path) || ++m_logTries >= kLogTries)
                    m_logRetry->stop();
            });
        }
        m_logRetry->start();
    }

    std::optional<QString> run(const std::function<void(VembaDb&)>& job)
    {
        try {
            if (!m_db)
                m_db = openWaiting();
            job(*m_db);
            return std::nullopt;
        }
        catch (const VembaError& e) {
            return e.message();
        }
        catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        catch (...) {
            return QStringLiteral("The store's worker failed.");
        }
    }

    // Opening writes (the schema's checks), so a write lock another process holds makes it
    // wait out the busy time-out and fail: it is tried again for as long as the lock is
    // held, or the job that waits for the lock would be lost.
    std::unique_ptr<VembaDb> openWaiting()
    {
        for (;;) {
            try {
                return VembaDb::open(m_path);
            }
            catch (const StoreError& e) {
                if (!e.isBusy() || !mayWaitForLock())
                    throw;
            }
            QThread::msleep(50);
        }
    }

    QString m_path;
    QObject* m_owner;
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<VembaDb> m_db;
    static constexpr int kLogRetryMs = 500;
    static constexpr int kLogTries = 600;
    // Made and ended on the worker's thread.
    std::unique_ptr<QTimer> m_logRetry;
    int m_logTries = 0;
    std::atomic<bool> m_stopping{false};
    int m_lockWaitAtStopMs;
    // Runs from the first write that met the lock after the worker was told to go.
    mutable std::optional<QDeadlineTimer> m_stopWait;
};

} // namespace

void PageVerdict::checking()
{
    const std::lock_guard lock(m_mutex);
    m_checking = !m_sound;
}

void PageVerdict::give(bool sound)
{
    {
        const std::lock_guard lock(m_mutex);
        if (!m_sound)
            m_sound = sound;
        m_checking = false;
    }
    m_answered.notify_all();
}

void PageVerdict::abandon()
{
    {
        const std::lock_guard lock(m_mutex);
        m_checking = false;
    }
    m_answered.notify_all();
}

std::optional<bool> PageVerdict::awaitCheck()
{
    std::unique_lock lock(m_mutex);
    m_answered.wait(lock, [this] { return !m_checking; });
    return m_sound;
}

void writeOnWorker(VembaDb& db, const StoreWorker& worker, const std::function<void()>& step)
{
    auto restore = qScopeGuard([&db] { db.setBusyTimeout(-1); });
    for (;;) {
        db.setBusyTimeout(worker.lockTurnMs());
        try {
            db.withFullTextRepaired(step);
            return;
        }
        catch (const StoreError& e) {
            if (!e.isBusy() || !worker.mayWaitForLock())
                throw;
        }
    }
}

std::unique_ptr<StoreWorker> threadStoreWorker(const QString& dbPath, QObject* owner, int lockWaitAtStopMs)
{
    return std::make_unique<ThreadStoreWorker>(dbPath, owner, lockWaitAtStopMs);
}

} // namespace vemba
