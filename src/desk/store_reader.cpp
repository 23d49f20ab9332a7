#include "desk/store_reader.h"

#include "store/vemba_db.h"

#include <QMetaObject>
#include <QThread>
#include <QtDebug>
#include <malloc.h>

namespace vemba {

namespace {

// glibc gives every thread that allocates while another holds the heap's lock an arena
// of its own, up to eight per core, and an arena keeps what its thread freed: the reader
// and the helpers of its broad queries would each keep one, megabytes apiece after a
// search. Two arenas serve them as fast.
bool limitArenas()
{
    mallopt(M_ARENA_MAX, 2);
    return true;
}

} // namespace

StoreReader::StoreReader(QString path, QObject* context)
    : m_path(std::move(path)), m_context(context), m_thread([this] { loop(); })
{
    [[maybe_unused]] static const bool limited = limitArenas();
}

StoreReader::~StoreReader()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_waiting.clear();
        m_superseded = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void StoreReader::submit(Lane lane, Job job)
{
    {
        std::lock_guard lock(m_mutex);
        m_waiting[lane] = std::move(job);
        if (m_running == lane)
            m_superseded = true;
    }
    m_wake.notify_all();
}

void StoreReader::cancel(Lane lane)
{
    std::lock_guard lock(m_mutex);
    m_waiting.erase(lane);
    if (m_running == lane)
        m_superseded = true;
}

void StoreReader::loop()
{
    // Whether the reader read since it last gave its memory back.
    bool used = false;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            auto due = [this] { return m_stopping || !m_waiting.empty(); };
            if (used) {
                if (!m_wake.wait_for(lock, kIdleRelease, due)) {
                    // Outside the lock, so that jobs handed in meanwhile never wait on it.
                    lock.unlock();
                    used = false;
                    if (m_reader)
                        m_reader->releaseMemory();
                    // A broad query's pages, counts and lists were freed in many small
                    // pieces over the heaps, which glibc keeps otherwise.
                    malloc_trim(0);
                    continue;
                }
            }
            else {
                m_wake.wait(lock, due);
            }
            if (m_stopping)
                break;
            // The window first: it is what the user waits for.
            auto next = m_waiting.begin();
            m_running = next->first;
            job = std::move(next->second);
            m_waiting.erase(next);
            m_superseded = false;
        }
        Continuation answer;
        try {
            if (!m_reader) {
                m_reader = VembaDb::openReader(m_path);
                m_reader->setStopCheck([this] { return m_superseded.load(); });
                // A broad query's page is split over connections of its own, one per
                // core it may take.
                const int helpers = std::min(kHelpers, QThread::idealThreadCount() / 2);
                if (helpers >= 2) {
                    std::vector<std::unique_ptr<VembaDb>> readers;
                    for (int i = 0; i < helpers; ++i)
                        readers.push_back(VembaDb::openReader(m_path));
                    m_reader->setHelpers(std::move(readers));
                }
            }
            answer = job(*m_reader);
        }
        catch (const StoreError& e) {
            // An interrupted job was superseded; its successor answers instead.
            if (!e.interrupted())
                qWarning("A background read of the store failed: %s", qUtf8Printable(e.message()));
            // Damaged search tables would fail every later read as well.
            if (!e.interrupted() && (!e.isPassing() || e.isOutOfMemory()) && m_onDamage)
                QMetaObject::invokeMethod(m_context, m_onDamage, Qt::QueuedConnection);
        }
        used = true;
        {
            std::lock_guard lock(m_mutex);
            m_running.reset();
            // Statements interrupted part-way may have answered short instead of failing.
            if (m_superseded)
                answer = {};
        }
        if (answer)
            QMetaObject::invokeMethod(m_context, std::move(answer), Qt::QueuedConnection);
    }
    m_reader.reset();
}

} // namespace vemba
