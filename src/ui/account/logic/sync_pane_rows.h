#pragma once

#include <QList>
#include <QString>
#include <QTimeZone>
#include <optional>

namespace vemba {

class AccountDesk;

// What the Sync & account pane shows, worked out from the controller's state alone; the
// pane draws it and wires the actions.
namespace syncpane {

enum class Action {
    syncNow,
    switchAccount,
    signInAgain,
    disconnect,
    connect,
    uploadHeld,
    keepHeld,
    deleteHeld,
    manageDevices,
    showQr,
    openSecurity,
};

enum class ButtonLook { ghost, danger, primary };

struct Button {
    Action action;
    QString label;
    char32_t glyph = 0;
    ButtonLook look = ButtonLook::ghost;
    bool enabled = true;
};

// A row with a title, a subtitle and its buttons.
struct Row {
    QString title;
    QString subtitle;
    QList<Button> buttons;
};

// Which of the shell's callbacks the pane was handed (the design gallery hands none).
struct Callbacks {
    bool connect = false;
    bool disconnect = false;
    bool switchAccount = false;
    bool signInAgain = false;
};

struct State {
    bool connected = false;
    bool selfHost = false;
    std::optional<QString> email;
    std::optional<QString> baseUrl;
    std::optional<qint64> lastSyncedAt; // epoch seconds
    std::optional<QString> failure;     // why sync does not go through now
    bool signInExpired = false;          // the account's session is no longer taken
    int heldCount = 0;
    bool offerDismissed = false;
    bool syncing = false; // a Sync now of this pane runs

    static State of(const AccountDesk& desk, bool syncing);
};

struct Layout {
    QString statusTitle;
    QString statusText;
    QList<Button> statusButtons;
    std::optional<Row> held;
    // Always shown.
    Row deviceName;
    std::optional<Row> devices;
    std::optional<Row> addDevice;
    std::optional<Row> security;
};

Layout layout(const State& state, const Callbacks& callbacks, qint64 nowSecs,
              const QTimeZone& zone = QTimeZone::systemTimeZone());

// The second status text of a connected device.
QString syncStatusLine(std::optional<qint64> lastSyncedAt, qint64 nowSecs,
                       const QTimeZone& zone = QTimeZone::systemTimeZone());
// Host, and ":" and the port when the address names one; nothing when it does not parse.
std::optional<QString> selfHostHost(const std::optional<QString>& baseUrl);
// Digits grouped in threes with ",".
QString groupedCount(qint64 n);

// A confirmation of this pane: title, body, the action's label, drawn as danger or accent.
struct Confirm {
    QString title;
    QString body;
    QString action;
    bool destructive = false;
};
Confirm switchAccountConfirm();
Confirm disconnectConfirm();
Confirm uploadHeldConfirm(int heldCount, const std::optional<QString>& email);
Confirm deleteHeldConfirm(int heldCount);

// The self-hosted "Add a device" panel.
struct QrPanel {
    QString link;      // what the code holds
    QString serverUrl; // shown under the code
    // An address without TLS: the other device's passphrase-derived key would travel in
    // the clear to it, and the panel says so.
    std::optional<QString> warning;
};
std::optional<QrPanel> qrPanel(const std::optional<QString>& baseUrl);

} // namespace syncpane
} // namespace vemba
