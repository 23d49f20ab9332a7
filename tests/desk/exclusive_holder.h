/*
 * Locks a database file through its own SQLite connection, from construction until release or
 * destruction, with `held` recording whether a COMMIT is still due.
 */
#pragma once

#include <QFile>
#include <QString>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <utility>

namespace vemba::testing {

// Another process's connection holding the write lock until released.
class ExclusiveHolder {
  public:
    explicit ExclusiveHolder(const QString& path)
    {
        sqlite3_open(QFile::encodeName(path).constData(), &m_db);
        // No busy timeout is set, so a lock already taken elsewhere fails at once and leaves
        // `held` false; check it before relying on the lock.
        held = sqlite3_exec(m_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~ExclusiveHolder()
    {
        release();
        sqlite3_close(m_db);
    }
    ExclusiveHolder(const ExclusiveHolder&) = delete;
    ExclusiveHolder& operator=(const ExclusiveHolder&) = delete;
    void release()
    {
        // Clearing the flag as it is read lets the destructor follow an explicit release without a
        // second COMMIT, which would fail outside a transaction.
        if (std::exchange(held, false))
            EXPECT_EQ(sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    bool held = false;

  private:
    sqlite3* m_db = nullptr;
};

} // namespace vemba::testing
