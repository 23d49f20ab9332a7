#pragma once

#include "core/scheduler.h"
#include "desk/local_desk_repo.h"
#include "platform/fake_platform_bridge.h"
#include "store/store_test_support.h"
#include "store/vemba_db.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vemba::testing {

// The controller with the re-rank held back: each request waits in `reranks` until
// the test answers it, as a slow re-rank would.
class HeldRerankDesk : public LocalDeskRepo {
  public:
    using LocalDeskRepo::LocalDeskRepo;
    struct Request {
        QString text;
        std::function<void(std::optional<QStringList>)> done;
    };
    QList<Request> reranks;

  protected:
    void hybridRanked(const QString& text, const RerankOf&, std::function<void(std::optional<QStringList>)> done) override
    {
        reranks << Request{text, std::move(done)};
    }
};

// Runs the event loop until `done` or five seconds pass: the answers of the background
// reader's thread come through it.
template <typename Pred> bool settleEvents(Pred done)
{
    QElapsedTimer limit;
    limit.start();
    while (!done() && limit.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// A text item carrying the given machine tags.
inline Vemba taggedItem(const QString& uid, qint64 createdAt, const QString& content, const QStringList& tags)
{
    Vemba v = textItem(uid, createdAt, content);
    v.tags = tags;
    return v;
}

// A controller on a fresh temporary data folder, a fake platform and virtual time.
class DeskTest : public ::testing::Test {
  protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }

    void writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    QByteArray readFile(const QString& name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A second connection to the controller's database, as another writer would be.
    std::unique_ptr<VembaDb> store() { return VembaDb::open(path(QStringLiteral("vembas.db"))); }

    void seed(const QList<Vemba>& items)
    {
        auto db = store();
        for (const Vemba& v : items)
            db->upsert(v);
    }

    HeldRerankDesk& makeDesk()
    {
        desk = std::make_unique<HeldRerankDesk>(platform, m_dir.path(), clock, &scheduler);
        QObject::connect(desk.get(), &LocalDeskRepo::changed, [this] { ++notifications; });
        return *desk;
    }

    HeldRerankDesk& loadDesk()
    {
        makeDesk().load();
        return *desk;
    }

    QTemporaryDir m_dir;
    FakePlatformBridge platform;
    ManualClock clock{1'700'000'000'000};
    ManualScheduler scheduler{clock};
    std::unique_ptr<HeldRerankDesk> desk;
    int notifications = 0;
};

} // namespace vemba::testing
