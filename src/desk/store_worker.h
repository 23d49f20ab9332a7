#pragma once

#include <QString>
#include <functional>
#include <memory>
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
    // True once the worker is going: a job that waits (for a lock another process holds)
    // gives up then.
    virtual bool stopping() const { return false; }
};

// A thread of its own; the store file is opened there for each job and closed after
// it. `done` runs on `owner`'s thread and never after `owner` is gone; destroying the
// worker waits for the job under way and the jobs posted before, so a write that has
// begun or was handed over is not lost.
std::unique_ptr<StoreWorker> threadStoreWorker(const QString& dbPath, QObject* owner);

} // namespace vemba
