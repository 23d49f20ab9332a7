/*
 * Queues posted jobs in memory and runs them one at a time, oldest first, inside the test's own
 * call to runNext(), so a test can check the state between a post and its completion.
 */
#pragma once

#include "desk/store_worker.h"
#include "store/vemba_db.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace vemba::testing {

// Jobs wait until the test runs them, on a connection of their own to the store file.
class HeldStoreWorker final : public StoreWorker {
  public:
    explicit HeldStoreWorker(QString dbPath) : m_path(std::move(dbPath)) {}

    void post(std::function<void(VembaDb&)> job, Done done) override
    {
        m_jobs.push_back({std::move(job), std::move(done)});
    }

    int pending() const { return int(m_jobs.size()); }
    void runNext()
    {
        ASSERT_FALSE(m_jobs.empty());
        // The job is off the queue before it runs, so the job or its done callback may post
        // another without disturbing this one.
        auto [job, done] = std::move(m_jobs.front());
        m_jobs.erase(m_jobs.begin());
        std::optional<QString> error;
        try {
            // Opened on the first job and inside the try, so a failed open reaches done as an
            // error, like a failing job.
            if (!m_db)
                m_db = VembaDb::open(m_path);
            job(*m_db);
        }
        catch (const VembaError& e) {
            error = e.message();
        }
        done(error);
    }

  private:
    QString m_path;
    std::unique_ptr<VembaDb> m_db;
    std::vector<std::pair<std::function<void(VembaDb&)>, Done>> m_jobs;
};

} // namespace vemba::testing
