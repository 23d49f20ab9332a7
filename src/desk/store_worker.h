#pragma once

#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QObject;

namespace vemba {

class VembaDb;

// Store work too heavy for the UI thread (tagging and indexing a very large text) runs
// here, on a connection of its own to the same database file, and its answer comes
// back to the owner's thread. Jobs run one at a time, in the order they were posted.
class StoreWorker {
  public:
    // The job's failure (an error it raised, or a store that would not open), or none.
    using Done = std::function<void(const std::optional<QString>& error)>;
    virtual ~StoreWorker() = default;
    virtual void post(std::function<void(VembaDb&)> job, Done done) = 0;
    // True once the worker is going.
    virtual bool stopping() const { return false; }
    // How long a write may wait for a lock another process holds before it looks again
    // (writeOnWorker): a short turn while the worker runs; once it is going, what is left
    // of the one wait all the jobs still queued share, and none once that is spent.
    virtual int lockTurnMs() const { return 250; }
    // False when a write that met the lock gives up: the worker is going and the shared
    // wait is spent. Jobs behind it are still tried, each once without waiting.
    virtual bool mayWaitForLock() const { return true; }
    // Folds the write-ahead log into the file and cuts it back, as after a job of its own:
    // for a large write made on another connection to the file.
    virtual void foldLog() {}
};

// What the whole-file check after start-up found (true: sound), for the worker's jobs:
// each opens the file afresh, and until it knows the file sound its first write reads
// every page itself. At a million items that is seconds of a core for each job, beside the
// check itself and while the user may be searching; a job handed over while the check
// runs waits for its answer instead.
class PageVerdict {
  public:
    // The check has begun; until it answers or ends, awaitCheck() waits.
    void checking();
    // What a check found: the first answer holds.
    void give(bool sound);
    // The check ended without an answer (stopped at quit, or it could not read).
    void abandon();
    // What a check found, waiting for the one under way; nothing when none answers.
    std::optional<bool> awaitCheck();

  private:
    std::mutex m_mutex;
    std::condition_variable m_answered;
    bool m_checking = false;
    std::optional<bool> m_sound;
};

// A write on the store's worker: damaged search tables are made again from the items, and
// a write lock another process holds is waited out in short turns for as long as the
// worker allows (quitting the app never waits on it for long).
void writeOnWorker(VembaDb& db, const StoreWorker& worker, const std::function<void()>& step);

// The store's busy time-out: once the worker is going, the lock is waited for this long
// in all, counted from the first write that meets it then.
inline constexpr int kLockWaitAtStopMs = 5000;

// A thread of its own; the store file is opened there for each job and closed after
// it. `done` runs on `owner`'s thread and never after `owner` is gone; destroying the
// worker waits for the job under way and the jobs posted before, so a write that has
// begun or was handed over is not lost. What still fails then is logged, since no
// answer reaches the owner any more.
std::unique_ptr<StoreWorker> threadStoreWorker(const QString& dbPath, QObject* owner,
                                               int lockWaitAtStopMs = kLockWaitAtStopMs);

} // namespace vemba
