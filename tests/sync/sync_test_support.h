#pragma once

#include "support/await_task.h"
#include "support/sync_server/sync_test_server.h"

#include <QString>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace vemba::testing {

// A test with its own running server.
class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server.start()) << "the test sync server did not start"; }

    SyncTestServer server;
};

// A port on this machine that nothing listens on: a connection there is refused.
inline quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace vemba::testing
