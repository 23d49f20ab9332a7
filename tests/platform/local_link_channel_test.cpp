#include "platform/session/local_link_channel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace vemba;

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

    LocalLinkChannel second(path);
    EXPECT_EQ(second.start({"vemba://open", "vemba://selfhost?url=https%3A%2F%2Fa.example", "vemba://two\nlines"}),
              LocalLinkChannel::Start::handedOver);
    LocalLinkChannel third(path);
    EXPECT_EQ(third.start({}), LocalLinkChannel::Start::handedOver);
    LocalLinkChannel fourth(path);
    EXPECT_EQ(fourth.start({"https://example.org"}), LocalLinkChannel::Start::handedOver);

    ASSERT_TRUE(QTest::qWaitFor([&] { return received.links.size() == 3; }, 5000));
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
    LocalLinkChannel second(path);
    ASSERT_EQ(second.start({"vemba://open"}), LocalLinkChannel::Start::handedOver);
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.links.size() == 1; }, 5000));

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
