// What the Sync & account pane shows for each state of the controller, without pixels.
#include "ui/account/logic/sync_pane_rows.h"

#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::syncpane;

namespace {

// Checks how the connection state is turned into the pane's titles, texts, rows and buttons. Tests
// fill a State, pass it to layout() together with the shell's callbacks, and read the returned
// Layout; the smaller text helpers are also called directly. Time and time zone are arguments, so
// the fixed values here make ages and dates come out the same on every machine. Rows that don't
// apply are unset optionals, which is why several tests assert a row before reading it.
const QTimeZone kUtc = QTimeZone::utc();
constexpr qint64 kNow = 1'741'000'000; // 2025-03-03 11:06:40 UTC

// Reduces buttons to their labels in order, so one comparison covers which buttons there are and
// how they are arranged.
QStringList labels(const QList<Button>& buttons)
{
    QStringList out;
    for (const Button& b : buttons)
        out << b.label;
    return out;
}

// Returns a pointer into the given list, so the Layout that owns the buttons must live as long as
// the result is used. It is null when no button has the action.
const Button* find(const QList<Button>& buttons, Action action)
{
    for (const Button& b : buttons)
        if (b.action == action)
            return &b;
    return nullptr;
}

// The starting point for a signed-in device. The last sync, held items and failure are left at
// their defaults, and tests set them on their own copy.
State connectedHosted()
{
    State s;
    s.connected = true;
    s.email = QStringLiteral("ann@example.org");
    s.baseUrl = QStringLiteral("https://api.example.org");
    return s;
}

// Every flag is on here. Tests that pass an empty Callbacks{} check the opposite case, a pane that
// can't act on anything.
const Callbacks kShell{true, true, true};

} // namespace

TEST(SyncPaneRows, StatusLineByAgeOfTheLastPull)
{
    // Both sides of each edge are listed where the wording changes. 7 seconds is still "just now"
    // and 8 is counted; 42 * 60 + 5 rounds down to 42m; 259199 is one second short of three days
    // and gives 2d, while 259200 is exactly three days and gives the date.
    struct Case {
        std::optional<qint64> age;
        const char* text;
    } cases[] = {
        {std::nullopt, "This device syncs to your vault. Captures replicate within ~8s."},
        {0, "Last synced just now · syncs automatically."},
        {7, "Last synced just now · syncs automatically."},
        {8, "Last synced 8s ago · syncs automatically."},
        {59, "Last synced 59s ago · syncs automatically."},
        {42 * 60 + 5, "Last synced 42m ago · syncs automatically."},
        {259'199, "Last synced 2d ago · syncs automatically."},
        {259'200, "Last synced February 28th, 2025 · syncs automatically."},
    };
    for (const Case& c : cases) {
        // A row without an age passes no last sync at all, which is not the same as an age of 0.
        const std::optional<qint64> last = c.age ? std::optional<qint64>(kNow - *c.age) : std::nullopt;
        EXPECT_EQ(syncStatusLine(last, kNow, kUtc), QString::fromUtf8(c.text)) << (c.age ? *c.age : -1);
    }
}

TEST(SyncPaneRows, SelfHostedHostNamesItsPortOnlyWhenTheAddressDoes)
{
    EXPECT_EQ(selfHostHost(QStringLiteral("http://10.0.0.5:8787")), QStringLiteral("10.0.0.5:8787"));
    EXPECT_EQ(selfHostHost(QStringLiteral("https://sync.example.org")), QStringLiteral("sync.example.org"));
    // The path is dropped, so only the host is left to show.
    EXPECT_EQ(selfHostHost(QStringLiteral("https://sync.example.org/base")), QStringLiteral("sync.example.org"));
    EXPECT_EQ(selfHostHost(std::nullopt), std::nullopt);
    // Text that gives no host is treated like a missing address.
    EXPECT_EQ(selfHostHost(QStringLiteral("not an address")), std::nullopt);
}

TEST(SyncPaneRows, NotConnectedOffersConnectOnlyWhenTheShellCanConnect)
{
    const Layout shell = layout(State{}, kShell, kNow, kUtc);
    EXPECT_EQ(shell.statusTitle, QStringLiteral("Not connected"));
    EXPECT_EQ(shell.statusText, QStringLiteral("Link this device to your vault to sync across computers."));
    // Asserted, not only expected, because the next lines index the first button.
    ASSERT_EQ(labels(shell.statusButtons), QStringList{QStringLiteral("Connect…")});
    EXPECT_EQ(shell.statusButtons[0].look, ButtonLook::primary);
    EXPECT_TRUE(shell.statusButtons[0].enabled);
    EXPECT_FALSE(shell.held || shell.devices || shell.addDevice || shell.security);
    EXPECT_EQ(shell.deviceName.title, QStringLiteral("Device name"));

    // The design gallery hands no callbacks.
    const Layout gallery = layout(State{}, Callbacks{}, kNow, kUtc);
    // The button stays in place but is disabled, so the pane keeps its shape without a callback.
    EXPECT_FALSE(gallery.statusButtons[0].enabled);
}

TEST(SyncPaneRows, ConnectedHostedAndSelfHostedDevices)
{
    State hosted = connectedHosted();
    hosted.lastSyncedAt = kNow - 42;
    const Layout h = layout(hosted, kShell, kNow, kUtc);
    EXPECT_EQ(h.statusTitle, QStringLiteral("Connected, end-to-end encrypted"));
    EXPECT_EQ(h.statusText, QStringLiteral("ann@example.org · Last synced 42s ago · syncs automatically."));
    EXPECT_EQ(labels(h.statusButtons), (QStringList{"Sync now", "Switch account", "Disconnect"}));
    // Dereferenced without a null check; the label comparison above has already looked for
    // "Disconnect".
    EXPECT_EQ(find(h.statusButtons, Action::disconnect)->look, ButtonLook::danger);
    EXPECT_TRUE(h.devices && h.security);
    EXPECT_FALSE(h.addDevice) << "the QR of a server address is for self-hosted devices";

    // No e-mail is set here, so the host from baseUrl takes its place at the front of the status
    // text.
    State own;
    own.connected = true;
    own.selfHost = true;
    own.baseUrl = QStringLiteral("http://10.0.0.5:8787");
    const Layout o = layout(own, kShell, kNow, kUtc);
    EXPECT_EQ(o.statusTitle, QStringLiteral("Connected to your own server, end-to-end encrypted"));
    EXPECT_EQ(o.statusText,
              QStringLiteral("10.0.0.5:8787 · This device syncs to your vault. Captures replicate within ~8s."));
    // Switching accounts is offered for the hosted service only, so the button is absent here even
    // though kShell has every callback.
    EXPECT_EQ(labels(o.statusButtons), (QStringList{"Sync now", "Disconnect"}));
    ASSERT_TRUE(o.addDevice);
    EXPECT_EQ(o.addDevice->buttons[0].label, QStringLiteral("Show QR"));
    // The security row words what its page holds: on one's own server, the kit only.
    ASSERT_TRUE(h.security && o.security);
    EXPECT_EQ(h.security->subtitle, QStringLiteral("Change your vault passphrase or view your recovery kit."));
    EXPECT_EQ(o.security->subtitle, QStringLiteral("View your recovery kit."));

    // No bound e-mail: the status text alone.
    State tokenOnly = connectedHosted();
    tokenOnly.email.reset();
    EXPECT_EQ(layout(tokenOnly, kShell, kNow, kUtc).statusText,
              QStringLiteral("This device syncs to your vault. Captures replicate within ~8s."));

    // A Sync now of the pane runs; the gallery has no switch and cannot disconnect.
    hosted.syncing = true;
    // Two causes meet in this layout: syncing renames and disables the first button, while the
    // empty callbacks remove "Switch account" and disable "Disconnect".
    const Layout g = layout(hosted, Callbacks{}, kNow, kUtc);
    EXPECT_EQ(labels(g.statusButtons), (QStringList{"Syncing…", "Disconnect"}));
    EXPECT_FALSE(g.statusButtons[0].enabled);
    EXPECT_FALSE(g.statusButtons[1].enabled);
}

TEST(SyncPaneRows, HeldItemsRowOpenAndDismissed)
{
    State s = connectedHosted();
    // Four digits, so that the grouping in "1,234" is checked as well.
    s.heldCount = 1234;
    const Layout open = layout(s, kShell, kNow, kUtc);
    ASSERT_TRUE(open.held);
    EXPECT_EQ(open.held->title, QStringLiteral("Items from before this sign-in"));
    EXPECT_TRUE(open.held->subtitle.startsWith(QStringLiteral("1,234 items on this device")));
    EXPECT_EQ(labels(open.held->buttons), (QStringList{"Upload all", "Keep them tucked away", "Delete from device"}));

    // Dismissing the offer keeps the row, under another title and without the button that tucks
    // the items away, since that has been done.
    s.offerDismissed = true;
    const Layout dismissed = layout(s, kShell, kNow, kUtc);
    ASSERT_TRUE(dismissed.held);
    EXPECT_EQ(dismissed.held->title, QStringLiteral("Tucked-away items"));
    EXPECT_EQ(labels(dismissed.held->buttons), (QStringList{"Upload all", "Delete from device"}));

    // offerDismissed is still true here, so the count alone decides whether there is a row.
    s.heldCount = 0;
    EXPECT_FALSE(layout(s, kShell, kNow, kUtc).held);
}

TEST(SyncPaneRows, ConfirmationTexts)
{
    EXPECT_EQ(uploadHeldConfirm(1234, QStringLiteral("ann@example.org")).title, QStringLiteral("Upload 1,234 items?"));
    // Without an e-mail the text says "this account" where the address would stand.
    EXPECT_TRUE(uploadHeldConfirm(3, std::nullopt).body.contains(QStringLiteral("upload to this account,")));
    EXPECT_EQ(deleteHeldConfirm(1000000).title, QStringLiteral("Delete 1,000,000 items from this device?"));
    EXPECT_TRUE(deleteHeldConfirm(2).destructive);
    EXPECT_TRUE(disconnectConfirm().destructive);
    EXPECT_FALSE(switchAccountConfirm().destructive);
    // 999 and 1000 are the two sides of the point where the first comma appears.
    EXPECT_EQ(groupedCount(999), QStringLiteral("999"));
    EXPECT_EQ(groupedCount(1000), QStringLiteral("1,000"));
}

TEST(SyncPaneRows, SelfHostQrCarriesTheAddressAndWarnsOfPlainHttpToAnotherHost)
{
    const auto lan = qrPanel(QStringLiteral("http://10.0.0.5:8787"));
    ASSERT_TRUE(lan);
    // Colons and slashes are percent-encoded, ":" as %3A and "/" as %2F, so the whole address
    // stays one value of the url parameter.
    EXPECT_EQ(lan->link, QStringLiteral("vemba://selfhost?url=http%3A%2F%2F10.0.0.5%3A8787"));
    EXPECT_TRUE(lan->warning) << "the key made from the passphrase would travel in the clear";

    const auto tls = qrPanel(QStringLiteral("https://sync.example.org"));
    ASSERT_TRUE(tls);
    EXPECT_FALSE(tls->warning);
    // Plain http as well, but to this same machine, so nothing crosses a network and no warning is
    // due.
    const auto loopback = qrPanel(QStringLiteral("http://127.0.0.1:8787"));
    ASSERT_TRUE(loopback);
    EXPECT_FALSE(loopback->warning);
    // Without an address there is nothing to encode, so there is no panel.
    EXPECT_FALSE(qrPanel(std::nullopt));
}

TEST(SyncPaneRows, WhySyncFailsStandsBeforeWhenItLastSynced)
{
    State s = connectedHosted();
    s.lastSyncedAt = kNow - 42;
    s.failure = QStringLiteral("Couldn't sync. Could not reach api.example.org: Connection refused.");
    EXPECT_EQ(layout(s, kShell, kNow, kUtc).statusText,
              QStringLiteral("ann@example.org · Couldn't sync. Could not reach api.example.org: Connection refused. · "
                             "Last synced 42s ago · syncs automatically."));
    // With the failure cleared, its part goes along with its separator and the other two close up.
    s.failure.reset();
    EXPECT_EQ(layout(s, kShell, kNow, kUtc).statusText,
              QStringLiteral("ann@example.org · Last synced 42s ago · syncs automatically."));
}

TEST(SyncPaneRows, AStoredConnectionThatCannotResumeSaysWhyAndStillOffersConnect)
{
    // connected stays at its default, so the failure text replaces the usual invitation instead of
    // being joined to a sync time.
    State s;
    s.failure = QStringLiteral("Unlock your keyring to sync.");
    const Layout out = layout(s, kShell, kNow, kUtc);
    EXPECT_EQ(out.statusTitle, QStringLiteral("Not connected"));
    EXPECT_EQ(out.statusText, QStringLiteral("Unlock your keyring to sync."));
    // The failure must not take away the way back: find() returns null if the button is missing.
    EXPECT_TRUE(find(out.statusButtons, Action::connect));

    s.failure.reset();
    EXPECT_EQ(layout(s, kShell, kNow, kUtc).statusText,
              QStringLiteral("Link this device to your vault to sync across computers."));
}
