#pragma once

#include "core/error.h"
#include "support/sync_server/sync_test_server.h"
#include "sync/await_task.h"

#include <QString>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace vemba::testing {

// The task's failure text, or nothing when it succeeded.
template <typename T> std::optional<QString> failureOf(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
        return std::nullopt;
    }
    catch (const VembaError& e) {
        return e.message();
    }
}

// A test with its own running server.
class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server.start()) << "the test sync server did not start"; }

    SyncTestServer server;
};

} // namespace vemba::testing
