#include "desk/store_worker.h"

#include "core/error.h"
#include "store/vemba_db.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <exception>
#include <malloc.h>

namespace vemba {

namespace {

class ThreadStoreWorker final : public StoreWorker {
  public:
    ThreadStoreWorker(const QString& dbPath, QObject* owner) : m_path(dbPath), m_owner(owner)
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

  private:
    std::optional<QString> run(const std::function<void(VembaDb&)>& job)
    {
        // While the worker goes, a lock another process keeps is not waited out again for
        // each job still queued.
        if (m_lockedAtStop)
            return m_lockedAtStop;
        try {
            if (!m_db)
                m_db = openWaiting();
            job(*m_db);
            return std::nullopt;
        }
        catch (const StoreError& e) {
            if (e.isBusy() && m_stopping)
                m_lockedAtStop = e.message();
            return e.message();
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
                if (!e.isBusy() || m_stopping)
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
    std::atomic<bool> m_stopping{false};
    std::optional<QString> m_lockedAtStop;
};

} // namespace

std::unique_ptr<StoreWorker> threadStoreWorker(const QString& dbPath, QObject* owner)
{
    return std::make_unique<ThreadStoreWorker>(dbPath, owner);
}

} // namespace vemba
