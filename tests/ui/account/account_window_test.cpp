// The Sync & account section in the settings window on the real controller: connecting a
// self-hosted test server through the connect dialog, the drill-in pages on the window's
// stack, and the window closing after it (the pane goes before the controller's adapter).
#include "../settings/settings_fixture.h"
#include "support/sync_server/sync_test_server.h"
#include "ui/account/connect_dialog.h"
#include "ui/account/devices_screen.h"
#include "ui/settings/sync_pane.h"
#include "vault/memory_key_store.h"
#include "vault/vemba_crypto.h"

#include <QElapsedTimer>
#include <QLineEdit>

using namespace vemba;
using namespace vemba::testing;

namespace {

class SyncSection : public SettingsFixture {
  protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        ASSERT_TRUE(server.start());
        server.control(QStringLiteral("settings"),
                       Json{{"selfhost_token", toStd(VembaCrypto::deriveSelfHostToken(QStringLiteral("pw own")))}});
        repo->syncPart().setKeyStore(&keys);
    }
    template <typename W> W* shown(const QString& name)
    {
        for (W* w : host->findChildren<W*>(name))
            if (w->isVisibleTo(host.get()))
                return w;
        return nullptr;
    }
    bool waitFor(const std::function<bool()>& done)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 15'000) {
            scheduler.advance(0);
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return done();
    }

    SyncTestServer server;
    MemoryKeyStore keys;
};

} // namespace

TEST_F(SyncSection, ConnectsAnOwnServerThroughTheDialogAndOpensItsDevices)
{
    settings::SettingsView& v = open(true, true);
    ASSERT_EQ(v.section(), settings::SettingsSection::syncAccount);
    auto* pane = shown<SyncPane>(QString());
    ASSERT_TRUE(pane);
    // The fixture hands no root-view callbacks, so Connect… is drawn disabled; its action
    // opens the dialog all the same.
    EXPECT_FALSE(shown<GhostButton>(QStringLiteral("connect"))->isActionable());
    pane->run(syncpane::Action::connect);
    settle();
    auto* dialog = shown<ConnectDialog>(QString());
    ASSERT_TRUE(dialog);
    dialog->choose(false);
    dialog->next();
    dialog->addressField()->setText(QStringLiteral("127.0.0.1:") + QString::number(server.port()));
    dialog->test();
    ASSERT_TRUE(waitFor([&] { return dialog->health() == connectform::Health::ok; }));
    dialog->passphraseField()->setText(QStringLiteral("pw own"));
    dialog->connectServer();
    ASSERT_TRUE(waitFor([&] { return repo->syncEnabled(); })) << dialog->error().value_or("").toStdString();
    EXPECT_TRUE(repo->syncPart().selfHost());
    ASSERT_TRUE(waitFor([&] { return shown<GhostButton>(QStringLiteral("manageDevices")) != nullptr; }));

    click(shown<GhostButton>(QStringLiteral("manageDevices")));
    auto* devices = shown<DevicesScreen>(QString());
    ASSERT_TRUE(devices);
    ASSERT_TRUE(waitFor([&] { return devices->model().devices().has_value(); }));
    ASSERT_EQ(devices->model().devices()->size(), 1);
    EXPECT_TRUE(devices->model().devices()->first().thisDevice);
    EXPECT_TRUE(v.popPage());

    // Closing the window with the section shown.
    view.reset();
    settle();
    EXPECT_TRUE(repo->syncEnabled());
}
