#include "desk/store_reader.h"

#include "store/vemba_db.h"

#include <QMetaObject>
#include <QThread>
#include <QtDebug>
#include <malloc.h>
#include <optional>

namespace vemba {

namespace {

// Every thread allocates from the one main heap. glibc otherwise gives threads heaps
// (arenas) of their own, up to eight per core, and malloc_trim gives back only the free
// pages between the live pieces of those, never their free end: once a block of megabytes
// had been freed, the heap kept that much at the end of each arena for good (32 MiB each
// after a query over a million items), and the reader's trim after its pause returned
// none of it. The main heap gives back its end as well. Set before any thread exists:
// glibc fixes the number of arenas when a thread first asks for one.
[[maybe_unused]] const bool oneHeap = [] {
    mallopt(M_ARENA_MAX, 1);
    return true;
}();

// The lanes read while the user types: the pages and re-ranks read ahead, while each
// key's typing pause runs. The window's own page is read again after every change of the
// store as well (each batch the engine stores, every few seconds while items wait for it).
bool typing(StoreReader::Lane lane)
{
    return lane == StoreReader::Lane::ahead || lane == StoreReader::Lane::rerankAhead;
}

// Lanes whose jobs may read the whole store and that no one watches: they give way to a
// read the user waits for, and run again after it.
bool background(StoreReader::Lane lane)
{
    return lane == StoreReader::Lane::counts || lane == StoreReader::Lane::tags || lane == StoreReader::Lane::backlog ||
           lane == StoreReader::Lane::enrich || lane == StoreReader::Lane::prepare;
}

} // namespace

StoreReader::StoreReader(QString path, QObject* context)
    : StoreReader(std::move(path), context, kIdleRelease, kHeapRelease)
{
}

StoreReader::StoreReader(QString path, QObject* context, std::chrono::milliseconds mapsPause,
                         std::chrono::milliseconds heapPause)
    : m_path(std::move(path)), m_mapsPause(mapsPause), m_heapPause(heapPause), m_context(context),
      m_thread([this] { loop(); })
{
}

void StoreReader::releaseHeap()
{
    // A broad query's pages, counts and lists were freed in many small pieces, and its
    // larger blocks at the heap's end, all of which glibc keeps otherwise.
    malloc_trim(0);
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
        if (m_running == lane) {
            m_superseded = true;
            m_yielded = false;
        }
        else if (m_running && background(*m_running) && !background(lane) && !m_superseded) {
            m_superseded = true;
            m_yielded = true;
        }
    }
    m_wake.notify_all();
}

void StoreReader::cancel(Lane lane)
{
    std::lock_guard lock(m_mutex);
    m_waiting.erase(lane);
    if (m_running == lane) {
        m_superseded = true;
        m_yielded = false;
    }
}

void StoreReader::loop()
{
    // Whether the reader read since it last gave back its maps; whether the heap holds
    // what a read left, and when the last read for typing ran (none yet: the heap goes at
    // the first pause, however short the time since the machine started).
    bool used = false;
    bool heapUsed = false;
    std::optional<std::chrono::steady_clock::time_point> typed;
    for (;;) {
        Job job;
        Lane lane{};
        {
            std::unique_lock lock(m_mutex);
            auto due = [this] { return m_stopping || !m_waiting.empty(); };
            bool paused = false;
            if (used)
                paused = !m_wake.wait_for(lock, m_mapsPause, due);
            else if (heapUsed && typed)
                paused = !m_wake.wait_until(lock, *typed + m_heapPause, due);
            else
                m_wake.wait(lock, due);
            if (paused) {
                // Outside the lock, so that jobs handed in meanwhile never wait on it.
                lock.unlock();
                if (used && m_reader)
                    m_reader->releaseMemory();
                used = false;
                // Other reads (the engine's, the window's after each change of the store)
                // keep the heap flat as before; only typing holds it longer.
                if (!typed || std::chrono::steady_clock::now() >= *typed + m_heapPause) {
                    heapUsed = false;
                    releaseHeap();
                }
                continue;
            }
            if (m_stopping)
                break;
            // The window first: it is what the user waits for.
            auto next = m_waiting.begin();
            lane = next->first;
            m_running = lane;
            job = std::move(next->second);
            m_waiting.erase(next);
            m_superseded = false;
            m_yielded = false;
            if (background(lane))
                m_runningJob = job;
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
        used = heapUsed = true;
        if (typing(lane))
            typed = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(m_mutex);
            m_running.reset();
            // Statements interrupted part-way may have answered short instead of failing.
            if (m_superseded)
                answer = {};
            // Interrupted only to let a read the user waits for go first: it runs again,
            // unless a newer job of its lane came meanwhile.
            if (m_superseded && m_yielded && !m_stopping && !m_waiting.contains(lane))
                m_waiting[lane] = std::move(m_runningJob);
            m_runningJob = nullptr;
            m_yielded = false;
        }
        if (answer)
            QMetaObject::invokeMethod(m_context, std::move(answer), Qt::QueuedConnection);
    }
    m_reader.reset();
}

} // namespace vemba
