// The sync server the tests run against: prints "PORT <n>" once it listens on 127.0.0.1.
#include "sync_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser args;
    args.addOptions({{"db", "SQLite file of the server's state", "path"},
                     {"port", "port to listen on (0: any free one)", "port", "0"},
                     {"control-key", "key of the /__control routes", "key"},
                     {"apikey", "the account service's public client key", "key"}});
    // Handles an unknown option by itself: it prints the error and exits, so the check below sees
    // only missing or empty values.
    args.process(app);
    if (args.value("db").isEmpty() || args.value("control-key").isEmpty() || args.value("apikey").isEmpty()) {
        std::fprintf(stderr, "usage: %s --db PATH --control-key KEY --apikey KEY [--port N]\n", argv[0]);
        return 2;
    }
    vemba::testserver::SyncServer server({args.value("db"), args.value("control-key"), args.value("apikey")});
    // Text that is not a number turns into 0 in toUInt and so also asks for any free port.
    if (!server.listen(quint16(args.value("port").toUInt()))) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    // A test that crashed must not leave its server behind.
    const pid_t parent = getppid();
    QTimer orphanCheck;
    // When the parent ends, the system gives this process another one, so a changed parent id
    // means the test is gone; this is noticed within about half a second.
    QObject::connect(&orphanCheck, &QTimer::timeout, [parent] {
        if (getppid() != parent)
            QCoreApplication::quit();
    });
    orphanCheck.start(500);
    std::printf("PORT %u\n", unsigned(server.port()));
    // Standard output to a pipe is buffered in blocks, so without the flush a test waiting for the
    // port would not see the line.
    std::fflush(stdout);
    return app.exec();
}
