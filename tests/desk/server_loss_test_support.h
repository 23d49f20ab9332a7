#pragma once

// A server of one's own that loses its data while devices are connected to it or away.
#include "sync/sync_log.h"
#include "sync_data_test_support.h"

namespace vemba::testing {

const QString kServerPass = QStringLiteral("our own server's passphrase");
const QString kPutBack = QStringLiteral("the sync server had lost its data: this device's copy of the key record "
                                        "is back on it, and its items go up again");

// How the first device comes back to the emptied server.
enum class Return { atItsStart, whenItsSocketIsBack, whenAPassphraseCheckFindsNoRecord };

class EmptiedServerTest : public SyncDataTest {
  protected:
    void SetUp() override
    {
        SyncDataTest::SetUp();
        allowOurToken();
        setSyncLogSink([this](const QString& message, const QString&) { logLines << message; });
    }
    void TearDown() override { setSyncLogSink({}); }

    static const QString& token()
    {
        static const QString t = VembaCrypto::deriveSelfHostToken(kServerPass);
        return t;
    }
    // A restarted server has forgotten which token its own devices use.
    void allowOurToken() { server.control(QStringLiteral("settings"), Json{{"selfhost_token", toStd(token())}}); }
    void wipeServer()
    {
        ASSERT_TRUE(server.wipe());
        allowOurToken();
    }
    QString serverRecord()
    {
        return jsonString(server.control(QStringLiteral("keyparams"), Json{{"token", toStd(token())}}), "record")
            .value_or(QString());
    }

    // The first device: the fixture's controller, whose app can end and start again.
    HeldRerankDesk& startFirst()
    {
        DeviceId::forgetCachedForTests();
        return syncDesk();
    }
    static bool idle(DeskSync& s) { return !s.firstSyncRunning() && !s.flushing() && !s.pulling(); }
    void settleFirst()
    {
        ASSERT_TRUE(waitFor([&] { return idle(desk->syncPart()) && store()->pendingCount() == 0; }));
    }
    SyncDevice& connectedDevice()
    {
        SyncDevice& d = device();
        DeviceId::forgetCachedForTests();
        awaitTask(d.sync().connectSelfHost(server.base(), kServerPass, std::nullopt));
        settle(d);
        return d;
    }
    static std::optional<Vemba> photoOn(LocalDeskRepo& d)
    {
        for (const Vemba& v : d.all())
            if (v.kind == Kind::photo)
                return v;
        return std::nullopt;
    }
    static QStringList texts(LocalDeskRepo& d)
    {
        QStringList out;
        for (const Vemba& v : d.all())
            if (v.kind != Kind::photo)
                out << v.content.value_or(QString());
        out.sort();
        return out;
    }

    QStringList logLines;
};

} // namespace vemba::testing
