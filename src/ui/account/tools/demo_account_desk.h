/*
 * Plays the account side of the app from memory, so that screens can be driven with no server
 * behind them. A caller fills the public fields, by hand or with the static connect helpers, and
 * the screens read them back through the AccountDesk interface. The synchronous operations log
 * themselves, change fields and then call changed(), which runs the listeners. Most coroutine
 * operations only go through record(), which logs the call and can throw a prepared failure.
 * Whoever writes fields directly must call changed() for a listener to hear of it.
 */
#pragma once

#include "core/error.h"
#include "ui/account/logic/account_desk.h"

#include <QNetworkAccessManager>
#include <QStringList>

namespace vemba {

// A controller's account state held in plain fields, for the screenshots, the design
// gallery and the screens' tests: every read answers its field, every operation is
// recorded in `calls` and changes the fields as the controller would, without a server.
class DemoAccountDesk : public AccountDesk {
  public:
    std::optional<QByteArray> key;
    bool ownServer = false;
    bool session = false;
    std::optional<QString> mail;
    std::optional<QString> user;
    std::optional<QString> base;
    std::optional<QString> token;
    // Seconds since the epoch, as the screenshot tool fills it; empty means no time is known.
    std::optional<qint64> lastPull;
    int held = 0;
    bool dismissed = false;
    QString name;
    std::optional<QString> device = QStringLiteral("demo-device");
    // The failure text of the next connect or sync, when set.
    std::optional<QString> failNext;
    // One entry per operation, in call order: the method's name, then any logged arguments after a
    // space. The passphrases given to changePassphrase and checkPassphrase are left out.
    QStringList calls;

    // A connected hosted account, a self-hosted connection, or nothing.
    static void connectHosted(DemoAccountDesk& d)
    {
        d.key = QByteArray(32, '\x42');
        d.session = true;
        d.mail = QStringLiteral("ann@example.org");
        d.user = QStringLiteral("user-ann");
        d.base = QStringLiteral("https://api.vemba.app");
        d.token = QStringLiteral("token");
        d.ownServer = false;
    }
    // Drops the session, mail and user, so a desk that was hosted before does not keep half of its
    // account. Like connectHosted it tells no listener.
    static void connectOwn(DemoAccountDesk& d, const QString& url)
    {
        d.key = QByteArray(32, '\x43');
        d.session = false;
        d.mail.reset();
        d.user.reset();
        d.base = url;
        d.token = QStringLiteral("token");
        d.ownServer = true;
    }

    std::optional<QByteArray> masterKey() const override { return key; }
    bool selfHost() const override { return ownServer; }
    bool accountSession() const override { return session; }
    std::optional<QString> email() const override { return mail; }
    std::optional<QString> userId() const override { return user; }
    std::optional<QString> baseUrl() const override { return base; }
    std::optional<QString> accessToken() const override { return token; }
    std::optional<qint64> lastSyncedAt() const override { return lastPull; }
    int heldCount() const override { return held; }
    bool mergeOfferDismissed() const override { return dismissed; }
    QString deviceName() const override { return name; }
    std::optional<QString> deviceId() override { return device; }
    QNetworkAccessManager& network() override { return m_nam; }

    QCoro::Task<> syncNow() override { return record(QStringLiteral("syncNow")); }
    // The arguments are taken by value, so the coroutine owns them for as long as it runs. Without
    // a secret the log entry ends in "-".
    QCoro::Task<> connectSelfHost(QString serverUrl, QString passphrase, std::optional<QString> secret) override
    {
        calls << QStringLiteral("connectSelfHost ") + serverUrl + QLatin1Char(' ') + passphrase +
                     QLatin1Char(' ') + secret.value_or(QStringLiteral("-"));
        if (failNext) {
            // Copied and cleared before the throw, so the failure strikes once and the next
            // attempt succeeds. The exception stays in the task and reaches whoever awaits it.
            const QString text = *failNext;
            failNext.reset();
            throw VembaError(text);
        }
        connectOwn(*this, serverUrl);
        // Comes after all the fields are set, so listeners never read a half-made connection.
        changed();
        co_return;
    }
    void disconnectSync() override
    {
        calls << QStringLiteral("disconnectSync");
        key.reset();
        session = false;
        ownServer = false;
        mail.reset();
        changed();
    }
    void acceptMergeOffer() override
    {
        calls << QStringLiteral("acceptMergeOffer");
        held = 0;
        changed();
    }
    void deleteMergeOffer() override
    {
        calls << QStringLiteral("deleteMergeOffer");
        held = 0;
        changed();
    }
    void dismissMergeOffer() override
    {
        calls << QStringLiteral("dismissMergeOffer");
        dismissed = true;
        changed();
    }
    void setDeviceName(const QString& n) override
    {
        // The log keeps the text as given while the field is trimmed: " desk " is logged with its
        // blanks and stored as "desk".
        calls << QStringLiteral("setDeviceName ") + n;
        name = n.trimmed();
        changed();
    }
    QCoro::Task<> changePassphrase(QString) override { return record(QStringLiteral("changePassphrase")); }
    QCoro::Task<> changeEmail(QString e) override { return record(QStringLiteral("changeEmail ") + e); }
    QCoro::Task<> signOutEverywhere() override { return record(QStringLiteral("signOutEverywhere")); }
    QCoro::Task<> deleteAccount() override { return record(QStringLiteral("deleteAccount")); }
    // Accepts any passphrase; to show a refusal, set failNext first.
    QCoro::Task<> checkPassphrase(QString) override { return record(QStringLiteral("checkPassphrase")); }

    // The id is the listener's position plus one, so the first gets 1 and 0 never stands for a
    // listener.
    int listen(std::function<void()> listener) override
    {
        m_listeners.append(std::move(listener));
        return int(m_listeners.size());
    }
    void unlisten(int id) override
    {
        // Empties the slot instead of removing it: removal would shift the later listeners and
        // make their ids point at the wrong ones. Ids outside the list are ignored.
        if (id > 0 && id <= m_listeners.size())
            m_listeners[id - 1] = {};
    }
    void changed()
    {
        for (const auto& l : std::as_const(m_listeners))
            if (l)
                l();
    }

  private:
    // A QCoro task starts running when it is called, so the entry is in the log even before the
    // caller awaits the result.
    QCoro::Task<> record(QString call)
    {
        calls << call;
        if (failNext) {
            const QString text = *failNext;
            failNext.reset();
            throw VembaError(text);
        }
        co_return;
    }

    QNetworkAccessManager m_nam;
    QList<std::function<void()>> m_listeners;
};

} // namespace vemba
