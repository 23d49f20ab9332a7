#pragma once

// A later start of the app runs in a process of its own and waits there for the running
// one to answer. In a test both are in one process: the later start runs on a thread of
// its own while this thread's event loop lets the first one read and answer.
#include "platform/session/local_link_channel.h"

#include <QTest>
#include <future>
#include <utility>

namespace vemba::testing {

struct LaterStart {
    LocalLinkChannel::Start result = LocalLinkChannel::Start::failed;
    QString error;
};

inline LaterStart startElsewhere(const QString& path, const QStringList& links)
{
    auto done = std::async(std::launch::async, [path, links] {
        LocalLinkChannel later(path);
        const LocalLinkChannel::Start result = later.start(links);
        return LaterStart{result, later.handOverError()};
    });
    QTest::qWaitFor([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                    LocalLinkChannel::kReplyMs + 10'000);
    return done.get();
}

} // namespace vemba::testing
