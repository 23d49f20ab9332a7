/*
 * Copies the account desk's state into a plain State and derives texts, rows and buttons from that
 * copy. layout() takes its wording from syncStatusLine(), selfHostHost() and groupedCount(); the
 * confirmation builders and qrPanel() are separate entry points. Nothing here keeps state or runs
 * an action: a button carries just an Action value for the caller to act on. The current time is
 * handed in, not read from a clock.
 */
#include "ui/account/logic/sync_pane_rows.h"

#include "model/display.h"
#include "sync/selfhost_link.h"
#include "ui/account/logic/account_desk.h"
#include "ui/account/logic/connect_form.h"

#include <QUrl>

namespace vemba::syncpane {

// The one place that reads the live desk. The result is a copy, so a later change of the desk
// shows only after another call. syncing is handed in because it tells of this pane's own run and
// is not read off the desk.
State State::of(const AccountDesk& desk, bool syncing)
{
    State s;
    s.connected = desk.connected();
    s.selfHost = desk.selfHost();
    s.email = desk.email();
    s.baseUrl = desk.baseUrl();
    s.lastSyncedAt = desk.lastSyncedAt();
    s.failure = desk.syncFailure();
    s.signInExpired = desk.signInExpired();
    s.heldCount = desk.heldCount();
    s.offerDismissed = desk.mergeOfferDismissed();
    s.syncing = syncing;
    return s;
}

// A negative count reads as 0. Commas go in from the right, so an insertion shifts only digits
// already dealt with and the positions still to come stay right.
QString groupedCount(qint64 n)
{
    QString digits = QString::number(n < 0 ? 0 : n);
    // 1234567 has 7 digits: i = 4 gives 1234,567, i = 1 gives 1,234,567, and i = -2 ends the loop.
    // Three digits start at i = 0, so 999 gets no comma.
    for (int i = int(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return digits;
}

QString syncStatusLine(std::optional<qint64> lastSyncedAt, qint64 nowSecs, const QTimeZone& zone)
{
    if (!lastSyncedAt)
        return QStringLiteral("This device syncs to your vault. Captures replicate within ~8s.");
    const qint64 age = nowSecs - *lastSyncedAt;
    // A sync time ahead of nowSecs, as after the clock was set back, gives a negative age and
    // lands here too. 7 s reads as just now, 8 s does not.
    if (age < 8)
        return QStringLiteral("Last synced just now · syncs automatically.");
    // 259,200 s is 3 × 86,400, three days. At 259,199 s the line still says "ago", at 259,200 s
    // the word is dropped, so this limit has to agree with what relativeAge() returns at that age.
    if (age < 259'200)
        return QStringLiteral("Last synced ") + relativeAge(*lastSyncedAt, nowSecs, zone) +
               QStringLiteral(" ago · syncs automatically.");
    return QStringLiteral("Last synced ") + relativeAge(*lastSyncedAt, nowSecs, zone) +
           QStringLiteral(" · syncs automatically.");
}

std::optional<QString> selfHostHost(const std::optional<QString>& baseUrl)
{
    if (!baseUrl || baseUrl->isEmpty())
        return std::nullopt;
    // StrictMode refuses a malformed address instead of repairing it. A bare name without a scheme
    // parses as a path with an empty host, so it gives nothing either.
    const QUrl url(*baseUrl, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    QString host = url.host();
    // port() is -1 when the address names none. Host box with port 8443 gives box:8443, without a
    // port just box.
    if (url.port() != -1)
        host += QLatin1Char(':') + QString::number(url.port());
    return host;
}

// A missing callback counts in two ways: without signInAgain or switchAccount the button is left
// out, without connect or disconnect it stays in place but disabled. Optional rows that do not
// apply stay nullopt.
Layout layout(const State& s, const Callbacks& cb, qint64 nowSecs, const QTimeZone& zone)
{
    Layout out;
    if (s.connected) {
        out.statusTitle = s.selfHost ? QStringLiteral("Connected to your own server, end-to-end encrypted")
                                     : QStringLiteral("Connected, end-to-end encrypted");
        QStringList parts;
        // A vault on one's own server is named by that server, any other by the account's e-mail.
        // With neither known, the line begins with the failure or the sync age.
        const std::optional<QString> who = s.selfHost ? selfHostHost(s.baseUrl) : s.email;
        if (who && !who->isEmpty())
            parts << *who;
        // Connected still means the vault is bound here; what keeps it from syncing comes
        // before when it last did.
        if (s.failure)
            parts << *s.failure;
        parts << syncStatusLine(s.lastSyncedAt, nowSecs, zone);
        out.statusText = parts.join(QStringLiteral(" · "));
        // A refused session comes back only by signing in again, to the same account.
        if (s.signInExpired && cb.signInAgain && !s.selfHost)
            out.statusButtons << Button{Action::signInAgain, QStringLiteral("Sign in again"), 0xE102,
                                        ButtonLook::primary};
        // During a run the button keeps its place but is relabelled and disabled, so it cannot
        // start a second one.
        out.statusButtons << Button{Action::syncNow, s.syncing ? QStringLiteral("Syncing…") : QStringLiteral("Sync now"),
                                    0xE145, ButtonLook::ghost, !s.syncing};
        if (cb.switchAccount && !s.selfHost)
            out.statusButtons << Button{Action::switchAccount, QStringLiteral("Switch account"), 0xE146};
        out.statusButtons << Button{Action::disconnect, QStringLiteral("Disconnect"), 0xE10E, ButtonLook::danger,
                                    cb.disconnect};
    }
    else {
        out.statusTitle = QStringLiteral("Not connected");
        // A stored connection that cannot resume says why (a locked keyring).
        out.statusText = s.failure ? *s.failure
                                   : QStringLiteral("Link this device to your vault to sync across computers.");
        out.statusButtons << Button{Action::connect, QStringLiteral("Connect…"), 0xE102, ButtonLook::primary,
                                    cb.connect};
    }

    // Dismissing the offer changes the wording but does not remove the row: the items can still be
    // uploaded or deleted while the count is above 0.
    if (s.connected && s.heldCount > 0) {
        const QString n = groupedCount(s.heldCount);
        Row held;
        if (!s.offerDismissed) {
            held.title = QStringLiteral("Items from before this sign-in");
            // Said of the sign-in, not of the account: the account may be the same one,
            // come back empty under a new id.
            held.subtitle = n + QStringLiteral(" items on this device are from an earlier sign-in, so they are "
                                               "tucked away and hidden from your history. Nothing has been "
                                               "uploaded here.");
        }
        else {
            held.title = QStringLiteral("Tucked-away items");
            held.subtitle = n + QStringLiteral(" items from an earlier sign-in are tucked away on this device. They "
                                               "come back on their own if you sign back into the account they "
                                               "came from.");
        }
        held.buttons << Button{Action::uploadHeld, QStringLiteral("Upload all"), 0xE19E, ButtonLook::primary};
        // After the dismissal the items are already being kept, so this choice falls away.
        if (!s.offerDismissed)
            held.buttons << Button{Action::keepHeld, QStringLiteral("Keep them tucked away"), 0xE0BB};
        held.buttons << Button{Action::deleteHeld, QStringLiteral("Delete from device"), 0xE18E, ButtonLook::danger};
        out.held = held;
    }

    out.deviceName = Row{QStringLiteral("Device name"),
                         QStringLiteral("Labels what this machine captures. Defaults to the hostname."),
                         {}};
    if (s.connected) {
        out.devices = Row{QStringLiteral("Devices"),
                          QStringLiteral("Add another device with a QR, or remove one."),
                          {Button{Action::manageDevices, QStringLiteral("Manage"), 0xE163}}};
        if (s.selfHost)
            out.addDevice = Row{QStringLiteral("Add a device"),
                                QStringLiteral("Show a QR to point another device at this server."),
                                {Button{Action::showQr, QStringLiteral("Show QR"), 0xE1DF, ButtonLook::ghost,
                                        s.baseUrl.has_value()}}};
        // A server of one's own keeps its passphrase on its side: there the page holds the kit only.
        out.security = Row{QStringLiteral("Security"),
                           s.selfHost ? QStringLiteral("View your recovery kit.")
                                      : QStringLiteral("Change your vault passphrase or view your recovery kit."),
                           {Button{Action::openSecurity, QStringLiteral("Open"), 0xE1FF}}};
    }
    return out;
}

// Text only: the caller shows it and acts on the answer. The braces fill Confirm by position, and
// its first three fields are all QString, so reordering the struct would swap texts without a
// compile error.
Confirm switchAccountConfirm()
{
    return {QStringLiteral("Switch account?"),
            QStringLiteral("Sync stops and the vault key is removed from this computer, then you sign in to another "
                           "account. To reconnect this one you will need its vault passphrase or recovery kit. Your "
                           "local history stays on this computer."),
            QStringLiteral("Switch account"), false};
}

Confirm disconnectConfirm()
{
    return {QStringLiteral("Disconnect this computer?"),
            QStringLiteral("Sync stops and the vault key is removed from this computer. To reconnect you will need "
                           "your vault passphrase or your recovery kit. Your local history stays on this computer."),
            QStringLiteral("Disconnect"), true};
}

// A count of 1234 gives "Upload 1,234 items?". A missing or empty e-mail becomes "this account",
// so the sentence never has a gap.
Confirm uploadHeldConfirm(int heldCount, const std::optional<QString>& email)
{
    const QString to = email && !email->isEmpty() ? *email : QStringLiteral("this account");
    return {QStringLiteral("Upload ") + groupedCount(heldCount) + QStringLiteral(" items?"),
            QStringLiteral("The tucked-away items come back into your history and upload to ") + to +
                QStringLiteral(", counting against its storage. If they belong to someone else's account, leave "
                               "them tucked away instead."),
            QStringLiteral("Upload"), false};
}

Confirm deleteHeldConfirm(int heldCount)
{
    return {QStringLiteral("Delete ") + groupedCount(heldCount) + QStringLiteral(" items from this device?"),
            QStringLiteral("These items are erased from this computer. They are not touched on the account they "
                           "came from, so any device still signed into that account keeps its copy. This can't be "
                           "undone here."),
            QStringLiteral("Delete"), true};
}

// Gives nothing for a missing or empty address. The one address feeds the link, the text under the
// code and the warning, so all three speak of the same server.
std::optional<QrPanel> qrPanel(const std::optional<QString>& baseUrl)
{
    if (!baseUrl || baseUrl->isEmpty())
        return std::nullopt;
    return QrPanel{SelfHostLink::build(*baseUrl), *baseUrl, connectform::insecureWarning(*baseUrl)};
}

} // namespace vemba::syncpane
