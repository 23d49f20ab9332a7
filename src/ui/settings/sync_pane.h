#pragma once

#include "ui/account/account_kit.h"
#include "ui/account/desk_account.h"
#include "ui/account/logic/sync_pane_rows.h"
#include "ui/settings/settings_pane.h"

#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class QLineEdit;
class QVBoxLayout;

namespace vemba {

class AccountDesk;

// What the root view hands the pane; the design gallery hands none of them.
struct SyncPaneCallbacks {
    // Leaves settings for the hosted sign-in.
    std::function<void()> onConnect;
    // Turns sync off (and rebuilds the tray menu).
    std::function<QCoro::Task<>()> onDisconnect;
    std::function<void()> onSwitchAccount;
    // The sign-in of the account bound here, after its session was refused; sync stays
    // bound meanwhile.
    std::function<void()> onSignInAgain;
    // The steps after a new connection.
    std::function<QCoro::Task<>()> onConnected;
    std::function<QCoro::Task<>(QString name)> onRenameDevice;
};

// The settings window's "Sync & account" section: whether this computer is linked, how
// recently it synced, the items held from another account, the device name, and the way
// into the devices, add-a-device and security screens.
class SyncPane : public QWidget {
    Q_OBJECT
  public:
    SyncPane(AccountDesk& desk, SyncPaneCallbacks callbacks, PageHost host, QWidget* parent = nullptr);
    ~SyncPane() override;

    // The confirmations this pane asks; tests answer them themselves.
    std::function<QCoro::Task<bool>(syncpane::Confirm)> confirm;
    // The clock the status line reads (epoch seconds).
    std::function<qint64()> now;

    const syncpane::Layout& shown() const { return m_layout; }
    QLineEdit* deviceField() const { return m_deviceField; }
    void run(syncpane::Action action);
    // The connect dialog on the own server's page with this address filled in.
    void connectToServer(const QString& address);
    // Rebuilds from the controller's state (every change notification does).
    void rebuild();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QCoro::Task<> syncNow();
    QCoro::Task<> confirmThen(syncpane::Confirm text, std::function<void()> action);
    QCoro::Task<> openConnect(std::optional<QString> serverAddress = std::nullopt);
    void openDevices();
    void openSecurity();
    void showSelfHostQr();
    void saveDeviceName();
    QWidget* buildBody();
    QWidget* rowWidget(const QString& title, const QString& subtitle, const QList<syncpane::Button>& buttons,
                       QWidget* trailing, QWidget* parent);

    AccountDesk& m_desk;
    SyncPaneCallbacks m_callbacks;
    PageHost m_host;
    int m_listener = 0;
    bool m_syncing = false;
    syncpane::Layout m_layout;
    QLineEdit* m_deviceField = nullptr;
    // The stored device name the field was last given.
    QString m_shownName;
    QVBoxLayout* m_column;
    QWidget* m_body = nullptr;
    // The palette the rows were drawn for: a pane made before its window was themed
    // draws itself again once shown.
    const VembaColors* m_builtFor = nullptr;
};

} // namespace vemba

namespace vemba::settings {

// The "Sync & account" section of the settings window: the pane above on the window's
// controller, with the root view's callbacks, its drill-in pages on the window's stack.
class SyncAccountPane final : public SettingsPane {
    Q_OBJECT
  public:
    explicit SyncAccountPane(SettingsView& view);
    ~SyncAccountPane() override;

    SyncPane* pane() const { return m_pane.data(); }

  protected:
    void build(QVBoxLayout* column) override;

  private:
    DeskAccountAdapter m_account;
    QPointer<SyncPane> m_pane;
};

// The settings window's pages as the account screens push and close them.
PageHost settingsPageHost(SettingsView& view);

} // namespace vemba::settings
