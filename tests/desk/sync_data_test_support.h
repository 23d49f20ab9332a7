#pragma once

#include "capture_test_support.h"
#include "core/uuid.h"
#include "desk/blob_folder.h"
#include "desk_sync_test_support.h"
#include "sync/sync_socket.h"
#include "vault/device_id.h"
#include "vault/vemba_crypto.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <functional>
#include <limits>

namespace vemba::testing {

// One installation: its own data folder, keychain and virtual clock, against the test
// server. Blob parts are retried without real waits.
struct SyncDevice {
    SyncDevice(const QString& apiBase, const AccountServiceConfig& config, qint64 startMs = 1'700'000'000'000)
        : clock(startMs), scheduler(clock), desk(platform, dir.path(), clock, &scheduler)
    {
        desk.load();
        sync().setHostedEndpoints(apiBase, config);
        sync().setKeyStore(&keys);
        sync().setRetryPause([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });
        QObject::connect(&desk, &LocalDeskRepo::changed, [this] { ++notifications; });
    }
    DeskSync& sync() { return desk.syncPart(); }
    QString file(const QString& name) const { return dir.filePath(name); }
    std::unique_ptr<VembaDb> store() { return VembaDb::open(file(QStringLiteral("vembas.db"))); }

    QTemporaryDir dir;
    FakePlatformBridge platform;
    ManualClock clock;
    ManualScheduler scheduler;
    MemoryKeyStore keys;
    LocalDeskRepo desk;
    int notifications = 0;
};

// The items' texts in list order.
inline QStringList contents(const QList<Vemba>& items)
{
    QStringList out;
    for (const Vemba& v : items)
        out << v.content.value_or(QString());
    return out;
}

inline Vemba remoteText(const QString& content, qint64 updatedAt, const QString& uid = uuidV4())
{
    Vemba v;
    v.uid = uid;
    v.createdAt = updatedAt;
    v.updatedAt = updatedAt;
    v.kind = Kind::string;
    v.content = content;
    v.byteSize = content.size();
    return v;
}

// Items written with their push queued, as a capture writes them, but without the
// capture's kick, so the test decides when the queue is flushed.
inline Vemba queuedText(SyncDevice& d, const QString& content)
{
    d.clock.advanceMs(1000);
    const Vemba v = remoteText(content, d.clock.nowSecs());
    d.store()->upsert(v, false, true);
    return v;
}

inline Vemba queuedPhoto(SyncDevice& d, const QByteArray& bytes)
{
    d.clock.advanceMs(1000);
    Vemba v = remoteText(QString(), d.clock.nowSecs());
    v.kind = Kind::photo;
    v.content.reset();
    v.mime = QStringLiteral("image/png");
    v.blobKey = uuidV4();
    v.byteSize = bytes.size();
    blob_folder::writeBlob(BlobFiles(d.dir.path()), *v.blobKey, bytes);
    d.store()->upsert(v, true, true);
    return v;
}

// waitFor with the devices' virtual time moving along with real time, for the timers
// (the nudge's quiet period) that a user's wait would let run.
// Moves the devices' clocks with the wall clock, but never past `clockCapMs`: what must
// happen within that much of the devices' own time still may take a busy machine longer.
inline bool waitLive(const std::vector<SyncDevice*>& devices, const std::function<bool()>& done, int limitMs = 10'000,
                     qint64 clockCapMs = std::numeric_limits<qint64>::max())
{
    QElapsedTimer t;
    t.start();
    qint64 moved = 0;
    return waitFor(
        [&] {
            const qint64 now = std::min(t.elapsed(), clockCapMs);
            for (SyncDevice* d : devices)
                d->scheduler.advance(now - moved);
            moved = now;
            return done();
        },
        limitMs);
}

class SyncDataTest : public DeskSyncTest {
  protected:
    static inline const QString kPass = QStringLiteral("correct horse battery");
    static inline const QString kEmail = QStringLiteral("sync@example.org");

    void SetUp() override
    {
        DeskSyncTest::SetUp();
        server.addUser(kEmail, QStringLiteral("password1"));
    }

    SyncDevice& device(qint64 startMs = 1'700'000'000'000)
    {
        devices.push_back(std::make_unique<SyncDevice>(server.base(), accountConfig(), startMs));
        return *devices.back();
    }

    // Binds the device to the account (the first one creates the vault) and waits until
    // its first sync and socket have settled.
    void connect(SyncDevice& d, int settleMs = 10'000)
    {
        // One process plays several installations: each reads its own id from its keychain.
        DeviceId::forgetCachedForTests();
        bind(d, signIn(kEmail), settleMs);
    }
    // A few rounds of what the devices' cycles do: pull, then push what is queued.
    void rounds(const std::vector<SyncDevice*>& ds)
    {
        for (int i = 0; i < 3; ++i)
            for (SyncDevice* d : ds) {
                pull(*d);
                flush(*d);
            }
    }
    // connect, signed in as the device itself would, on its own clock.
    void connectOnItsClock(SyncDevice& d)
    {
        DeviceId::forgetCachedForTests();
        SupabaseAuth auth(nam, accountConfig(), d.clock);
        bind(d, awaitTask(auth.signIn(kEmail, QStringLiteral("password1"))));
    }

    static void settle(SyncDevice& d, int limitMs = 10'000)
    {
        ASSERT_TRUE(waitFor(
            [&] { return !d.sync().flushing() && !d.sync().pulling() && !d.sync().firstSyncRunning(); }, limitMs));
    }

    static void flush(SyncDevice& d)
    {
        settle(d);
        awaitTask(d.sync().flushPending());
    }
    static void pull(SyncDevice& d)
    {
        settle(d);
        awaitTask(d.sync().pullRemote());
    }

    int logged(const QString& prefix)
    {
        int n = 0;
        for (const QString& l : server.log())
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }

    // PUTs a sealed envelope straight to the server, as another device would.
    void putRemote(SyncDevice& as, const Vemba& item)
    {
        const QByteArray body = dumpJsonBytes(sealItemEnvelope(*as.sync().masterKey(), item));
        const HttpAnswer a =
            awaitTask(sendRequest(nam, "PUT", QUrl(server.base() + QStringLiteral("/vemba/") + item.uid),
                                  bearerHeaders(*as.sync().accessToken(), true), body, 5000));
        ASSERT_EQ(a.status, 200) << a.body.toStdString();
    }
    void putRaw(SyncDevice& as, const QString& uid, const QByteArray& body)
    {
        const HttpAnswer a = awaitTask(sendRequest(nam, "PUT", QUrl(server.base() + QStringLiteral("/vemba/") + uid),
                                                   bearerHeaders(*as.sync().accessToken(), true), body, 5000));
        ASSERT_EQ(a.status, 200) << a.body.toStdString();
    }

    // The device's app ends and starts again on its folder with `clock`, without reaching
    // the server, and `run` is done with it. Every device goes, and the folder with them.
    void afterRestart(SyncDevice& d, ManualClock clock, const std::function<void(LocalDeskRepo&)>& run)
    {
        const QString folder = d.dir.path();
        d.dir.setAutoRemove(false);
        devices.clear();
        {
            FakePlatformBridge platform;
            ManualScheduler scheduler(clock);
            LocalDeskRepo again(platform, folder, clock, &scheduler);
            again.load();
            run(again);
        }
        QDir(folder).removeRecursively();
    }
    // afterRestart, copying a text: the copy's stamp when it was stored and is the newest item.
    std::optional<qint64> copyAfterRestart(SyncDevice& d, ManualClock clock)
    {
        std::optional<qint64> stamp;
        afterRestart(d, clock, [&](LocalDeskRepo& again) {
            const QString text = QStringLiteral("copied after the restart");
            if (again.captureText(text) && !again.all().isEmpty() && again.all().first().content == text)
                stamp = again.all().first().createdAt;
        });
        return stamp;
    }

    std::vector<std::unique_ptr<SyncDevice>> devices;

  private:
    static void bind(SyncDevice& d, const SupabaseSession& session, int settleMs = 10'000)
    {
        awaitTask(d.sync().connectSupabaseSession(session, kPass, true));
        ASSERT_TRUE(d.sync().syncEnabled());
        ASSERT_TRUE(waitFor([&] { return d.sync().socket() && d.sync().socket()->connected(); }));
        settle(d, settleMs);
    }
};

} // namespace vemba::testing
