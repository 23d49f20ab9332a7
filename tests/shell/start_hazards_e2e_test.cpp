// The real app's start against what may stand in its data folder and on its session bus:
// a pipe or a folder in place of any file it reads at start, and a Secret Service that takes
// calls and never answers them. The start finishes, copies made meanwhile are stored, and
// SIGTERM ends the app.
#include "app_process.h"
#include "stored_connection.h"

#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <sys/stat.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

enum class Hazard { pipe, folder };

struct StartFile {
    const char* name;
    // Under the home folder instead of the data folder.
    bool underHome = false;
};

// Every file the start reads (or appends to): settings, the sync connection and its state,
// the held queue, the legacy files, the log, the first-run mark and the login entry.
const StartFile kStartFiles[] = {
    {"prefs.json"},
    {"config.json"},
    {"server_clock.json"},
    {"cursor.txt"},
    {"uploaded.json"},
    {"held_queue.json"},
    {"vembas.json"},
    {"key.bin"},
    {"logs/vemba.log"},
    {"first-run-open"},
    {"config/autostart/vemba.desktop", true},
};

// A Secret Service that takes every call and answers none, as one waiting for an unlock
// prompt that no one can show.
class SilentSecretService : public QDBusVirtualObject {
  public:
    int calls = 0;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override
    {
        ++calls;
        return true;
    }
};

class StartHazards : public AppProcess {
  protected:
    // A connection to a self-hosted server (nothing listens there) whose secrets are in
    // the keychain: the start reads the sync files and asks the keychain.
    void writeConnection() const
    {
        writeSelfHostConfig(dataDir, QStringLiteral("http://127.0.0.1:9"), QStringLiteral("0123456789abcdef0123456789abcdef"));
    }

    QString logText() const
    {
        QFile log(dataDir + QStringLiteral("/logs/vemba.log"));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    void endWithSigterm()
    {
        app.terminate();
        ASSERT_TRUE(app.waitForFinished(kAppWaitMs)) << "SIGTERM ends the app";
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0) << appOutput().toStdString();
    }
};

class StartFileHazards : public StartHazards, public ::testing::WithParamInterface<std::tuple<StartFile, Hazard>> {};

std::string caseName(const ::testing::TestParamInfo<std::tuple<StartFile, Hazard>>& info)
{
    std::string name = std::get<0>(info.param).name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name + (std::get<1>(info.param) == Hazard::pipe ? "_pipe" : "_folder");
}

} // namespace

TEST_P(StartFileHazards, TheStartFinishesAndACopyIsStored)
{
    const auto [file, hazard] = GetParam();
    if (QString::fromLatin1(file.name) != QLatin1String("config.json"))
        ASSERT_NO_FATAL_FAILURE(writeConnection());
    const QString path = (file.underHome ? home.path() : dataDir) + QLatin1Char('/') + QString::fromLatin1(file.name);
    ASSERT_TRUE(QDir().mkpath(hazard == Hazard::pipe ? QFileInfo(path).absolutePath() : path));
    if (hazard == Hazard::pipe)
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(capture({QStringLiteral("copied past a %1 named %2")
                                         .arg(hazard == Hazard::pipe ? QStringLiteral("pipe") : QStringLiteral("folder"),
                                              QString::fromLatin1(file.name))}));
    ASSERT_NO_FATAL_FAILURE(endWithSigterm());
}

INSTANTIATE_TEST_SUITE_P(EveryFileReadAtStart, StartFileHazards,
                         ::testing::Combine(::testing::ValuesIn(kStartFiles),
                                            ::testing::Values(Hazard::pipe, Hazard::folder)),
                         caseName);

TEST_F(StartHazards, AKeyringThatNeverAnswersHoldsUpNeitherCopiesNorAQuit)
{
    // A connection of its own: the desktop's services already hold paths under "/" on the
    // shared one, where a catch-all object cannot be placed.
    SilentSecretService service;
    QDBusConnection secrets = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("silent"));
    ASSERT_TRUE(secrets.registerVirtualObject(QStringLiteral("/"), &service, QDBusConnection::SubPath));
    ASSERT_TRUE(secrets.registerService(QStringLiteral("org.freedesktop.secrets")));
    ASSERT_NO_FATAL_FAILURE(writeConnection());

    ASSERT_NO_FATAL_FAILURE(startApp());
    QStringList texts;
    for (int i = 1; i <= 5; ++i)
        texts << QStringLiteral("copied while the keyring is silent %1").arg(i);
    ASSERT_NO_FATAL_FAILURE(capture(texts));
    copyPng();
    auto pictureStored = [this] {
        for (const Row& row : rows())
            if (row.kind == QStringLiteral("photo"))
                return true;
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor(pictureStored, kAppWaitMs)) << appOutput().toStdString();
    // The app did ask the keyring, and gave up on it with a word for the user.
    EXPECT_GT(service.calls, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return logText().contains(QStringLiteral("sync waits for it to be unlocked")); },
                                kAppWaitMs))
        << logText().toStdString();
    ASSERT_NO_FATAL_FAILURE(capture({QStringLiteral("copied after the keyring was given up on")}));
    ASSERT_NO_FATAL_FAILURE(endWithSigterm());
    secrets.unregisterObject(QStringLiteral("/"));
    QDBusConnection::disconnectFromBus(QStringLiteral("silent"));
}
