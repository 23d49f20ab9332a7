#include "platform/session/local_link_channel.h"
#include "start_elsewhere.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace vemba;
using namespace vemba::testing;

namespace {

struct Received {
    QStringList links;
    std::function<void(const QString&)> listener()
    {
        return [this](const QString& link) { links << link; };
    }
};

} // namespace

TEST(LocalLinkChannel, ALaterStartHandsItsLinksToTheFirst)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/links.sock";
    LocalLinkChannel first(path);
    ASSERT_EQ(first.start({"vemba://first"}), LocalLinkChannel::Start::primary);
    EXPECT_EQ(first.initialLink(), QString("vemba://first"));
    Received received;
    first.onLink(received.listener());

    EXPECT_EQ(
        startElsewhere(path, {"vemba://open", "vemba://selfhost?url=https%3A%2F%2Fa.example", "vemba://two\nlines"})
            .result,
        LocalLinkChannel::Start::handedOver);
    EXPECT_EQ(startElsewhere(path, {}).result, LocalLinkChannel::Start::handedOver);
    EXPECT_EQ(startElsewhere(path, {"https://example.org"}).result, LocalLinkChannel::Start::handedOver);

    // Each start ended only once the first had its links.
    ASSERT_EQ(received.links.size(), 3);
    // A link with a line break could pose as two and is not passed on; scheme
    // filtering is the dispatcher's.
    EXPECT_EQ(received.links,
              (QStringList{"vemba://open", "vemba://selfhost?url=https%3A%2F%2Fa.example", "https://example.org"}));
}

TEST(LocalLinkChannel, WhatAnEndedInstanceLeftBehindIsTakenOver)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/links.sock";
    {
        QFile leftover(path);
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    }
    LocalLinkChannel first(path);
    ASSERT_EQ(first.start({}), LocalLinkChannel::Start::primary);
    Received received;
    first.onLink(received.listener());
    ASSERT_EQ(startElsewhere(path, {"vemba://open"}).result, LocalLinkChannel::Start::handedOver);
    ASSERT_EQ(received.links.size(), 1);

    // The socket is the user's alone.
    const QFile::Permissions perms = QFile::permissions(path);
    EXPECT_FALSE(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));
}

TEST(LocalLinkChannel, SocketPathIsPrivateAndPerDataFolder)
{
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env;
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    const QString a = LocalLinkChannel::defaultSocketPath("/data/a", env);
    EXPECT_TRUE(a.startsWith(runtime.path() + "/vemba-"));
    EXPECT_TRUE(a.endsWith(".sock"));
    EXPECT_EQ(LocalLinkChannel::defaultSocketPath("/data/a", env), a);
    EXPECT_NE(LocalLinkChannel::defaultSocketPath("/data/b", env), a);

    // A runtime folder that others may enter is not used.
    QFile::setPermissions(runtime.path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    const QString fallback = LocalLinkChannel::defaultSocketPath("/data/a", env);
    EXPECT_FALSE(fallback.startsWith(runtime.path()));
    EXPECT_TRUE(fallback.startsWith(QDir::tempPath() + "/vemba-"));
    EXPECT_EQ(QFile::permissions(QFileInfo(fallback).absolutePath()) &
                  (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther | QFile::ReadGroup | QFile::WriteGroup),
              QFile::Permissions());
}

// Connections that are held open without a word (a hung start, a stray client) take
// nobody's place: a start that comes while they are open still hands its link over.
TEST(LocalLinkChannel, ConnectionsHeldOpenDoNotKeepALaterStartOut)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/links.sock";
    LocalLinkChannel first(path, nullptr, 60'000);
    ASSERT_EQ(first.start({}), LocalLinkChannel::Start::primary);
    Received received;
    first.onLink(received.listener());
    std::vector<std::unique_ptr<QLocalSocket>> held;
    for (int i = 0; i < LocalLinkChannel::kMaxConnections; ++i) {
        held.push_back(std::make_unique<QLocalSocket>());
        held.back()->connectToServer(path);
        ASSERT_TRUE(held.back()->waitForConnected(1000));
    }
    // One of them sends half a message and stops.
    held.back()->write("vemba://half");
    held.back()->flush();

    EXPECT_EQ(startElsewhere(path, {"vemba://open"}).result, LocalLinkChannel::Start::handedOver);
    EXPECT_EQ(received.links, QStringList({"vemba://open"}));
}

// More than the channel takes is refused with a reason the later start prints, never
// dropped without a word.
TEST(LocalLinkChannel, AnOverLongLinkIsRefusedWithAReason)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/links.sock";
    LocalLinkChannel first(path);
    ASSERT_EQ(first.start({}), LocalLinkChannel::Start::primary);
    Received received;
    first.onLink(received.listener());

    const QString huge = "vemba://selfhost?url=" + QString(LocalLinkChannel::kMaxMessage, 'a');
    const LaterStart later = startElsewhere(path, {huge});
    EXPECT_EQ(later.result, LocalLinkChannel::Start::notTaken);
    EXPECT_TRUE(later.error.contains("64 KB")) << later.error.toStdString();

    // A client that sends it anyway is answered with the reason.
    QLocalSocket raw;
    raw.connectToServer(path);
    ASSERT_TRUE(raw.waitForConnected(1000));
    raw.write(huge.toUtf8() + "\n\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return raw.canReadLine(); }, 5000));
    EXPECT_TRUE(raw.readLine().startsWith("refused: "));
    EXPECT_TRUE(received.links.isEmpty());
}

// A start whose links were not taken says so: it does not end as if they had been.
TEST(LocalLinkChannel, AHandOverThatIsNotAnsweredIsNotTaken)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/links.sock";
    // Something listens there but closes every connection without reading.
    QLocalServer mute;
    ASSERT_TRUE(mute.listen(path));
    QObject::connect(&mute, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* socket = mute.nextPendingConnection())
            socket->abort();
    });
    const LaterStart later = startElsewhere(path, {"vemba://open"});
    EXPECT_EQ(later.result, LocalLinkChannel::Start::notTaken);
    EXPECT_FALSE(later.error.isEmpty());
}

// An app on its way out stops answering for the data folder: a start made meanwhile takes
// the socket over, and the app that ends later does not take it away from that start.
TEST(LocalLinkChannel, AnAppOnItsWayOutLeavesTheSocketToTheNextStart)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/links.sock";
    auto ending = std::make_unique<LocalLinkChannel>(path);
    ASSERT_EQ(ending->start({}), LocalLinkChannel::Start::primary);
    Received toTheEnding;
    ending->onLink(toTheEnding.listener());
    ending->stopListening();
    EXPECT_FALSE(QFileInfo::exists(path));

    LocalLinkChannel next(path);
    ASSERT_EQ(next.start({}), LocalLinkChannel::Start::primary);
    Received toTheNext;
    next.onLink(toTheNext.listener());
    ending.reset();
    ASSERT_EQ(startElsewhere(path, {"vemba://open"}).result, LocalLinkChannel::Start::handedOver);
    EXPECT_EQ(toTheNext.links, QStringList{"vemba://open"});
    EXPECT_TRUE(toTheEnding.links.isEmpty());
}
