#pragma once

#include "support/await_task.h"
#include "support/sync_server/sync_test_server.h"

#include <QString>
#include <gtest/gtest.h>

namespace vemba::testing {

// A test with its own running server.
class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server.start()) << "the test sync server did not start"; }

    SyncTestServer server;
};

} // namespace vemba::testing
