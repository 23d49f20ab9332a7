#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace vemba {

class VembaDb;

// A thread of its own with a read-only connection to the store, so that long reads (the
// popup's window query, a narrow query's re-rank, the tag counts, the lists of items whose
// text was never read) never hold up the UI
// thread. Jobs go into lanes;
// each lane keeps only its newest job waiting, and a newer job interrupts the lane's
// running one, whose answer would be dropped anyway. A job answers a continuation, which
// runs on the thread of `context`; an interrupted job's continuation never runs. A read
// the user waits for (a window page, a re-rank) also interrupts a running job of the
// lanes read in the background (the tag counts, the tag lists, the text backlog, each of
// which may read every row), which then runs again behind it.
class StoreReader {
  public:
    // In the order in which waiting jobs run. `rerankAhead` is the re-rank of the query
    // the typing pause will send, read while the pause runs; `prepare` readies the
    // connections for the first search.
    enum class Lane { window, ahead, rerank, rerankAhead, counts, tags, backlog, enrich, prepare };
    // What a job hands back to the UI thread; empty for nothing.
    using Continuation = std::function<void()>;
    using Job = std::function<Continuation(VembaDb& reader)>;

    // Once the reader has read nothing for this long (typing stopped, the window hidden),
    // it gives back the pages of the file its connections' maps hold and frees their page
    // caches. A map counts every page a read touched as the app's memory until it goes: a
    // few broad searches left hundreds of MiB, and the engine's reads in the background
    // kept tens. Within typing (keys 80-300 ms apart) the pages stay mapped, where reading
    // them costs nothing; mapping them again costs the first broad query after a pause
    // 10-25 ms at a million items on a virtual machine, and the first query of a summon
    // (the newest page) touches few of them.
    static constexpr std::chrono::milliseconds kIdleRelease{1'000};
    // This long after the last read for typing (a typed query's page or re-rank, read
    // while its typing pause runs), and once the maps went, it also hands the heap's free
    // pages back to the system. A broad query over a million items leaves about 40 MiB of
    // them, which the next one reuses as they are; given back, they cost that query 25-30
    // ms to fault in again on a virtual machine, which a user pausing a few seconds between
    // two searches would meet every time. After other reads (the engine's, the window's
    // after each change of the store) they go at the first pause as before, so the heap
    // is back within 15 s of the window hiding.
    static constexpr std::chrono::milliseconds kHeapRelease{10'000};
    // The connections over which a broad query's page and counts are split besides the
    // reader's own (at most one per two cores): each maps the file for itself, so each
    // holds its own copy of the pages its part reads until the idle release. At a million
    // items four read a two-word page in about 60 ms where two took 150, for about 4 MiB
    // more resident after searching; at 100,000 items the page is as quick either way.
    static constexpr int kHelpers = 4;

    // Opens the reader connection on the worker thread when the first job comes. The
    // pauses after which it gives back its maps and its heap are those above unless given.
    StoreReader(QString path, QObject* context);
    StoreReader(QString path, QObject* context, std::chrono::milliseconds mapsPause,
                std::chrono::milliseconds heapPause);
    ~StoreReader();
    StoreReader(const StoreReader&) = delete;
    StoreReader& operator=(const StoreReader&) = delete;

    // Runs on the thread of `context` after a job failed on damage the reader cannot
    // mend (a read-only connection): the owner checks and repairs the file there. Set it
    // before the first job.
    void setDamageHandler(std::function<void()> handler) { m_onDamage = std::move(handler); }

    void submit(Lane lane, Job job);
    // Drops the lane's waiting job and interrupts its running one.
    void cancel(Lane lane);

    // Hands the heap's free pages back to the system, those freed by any thread; the
    // reader calls it after its longer pause.
    static void releaseHeap();

  private:
    void loop();

    QString m_path;
    std::chrono::milliseconds m_mapsPause;
    std::chrono::milliseconds m_heapPause;
    // Outlives the thread: the owner of the reader is the context or lives inside it.
    QObject* m_context;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<Lane, Job> m_waiting;
    // The lane whose job runs now, and whether a newer one superseded it.
    std::optional<Lane> m_running;
    std::atomic<bool> m_superseded{false};
    // A background job under way, kept to run again when a read the user waits for
    // interrupts it (`m_yielded`).
    Job m_runningJob;
    bool m_yielded = false;
    bool m_stopping = false;
    std::unique_ptr<VembaDb> m_reader;
    std::function<void()> m_onDamage;
    std::thread m_thread;
};

} // namespace vemba
