/*
 * Presents one LocalDeskRepo through the AccountDesk interface, so that the account screens need
 * not know the repository. Session and connection state is read from its sync part, while the
 * device names and the dismissed merge offer come from its preferences. Nothing is cached, so each
 * getter gives the value of the moment it is called. Operations go straight through, and the
 * asynchronous ones hand the sync part's own task back to the caller, errors included.
 */
#pragma once

#include "desk/capture_rules.h"
#include "desk/local_desk_repo.h"
#include "ui/account/logic/account_desk.h"

#include <QHash>
#include <QMetaObject>

namespace vemba {

// The desk controller as the Sync & account pane and its screens see it.
class DeskAccountAdapter final : public AccountDesk {
  public:
    // Keeps a reference only: the repository must outlive the adapter, as every call goes through
    // it.
    explicit DeskAccountAdapter(LocalDeskRepo& repo) : m_repo(repo) {}
    ~DeskAccountAdapter() override;

    // The base class derives connected() from this getter, so an absent key reads as sync being
    // off.
    std::optional<QByteArray> masterKey() const override { return sync().masterKey(); }
    bool selfHost() const override { return sync().selfHost(); }
    bool accountSession() const override { return sync().accountSession(); }
    std::optional<QString> email() const override { return sync().email(); }
    std::optional<QString> userId() const override { return sync().userId(); }
    std::optional<QString> baseUrl() const override { return sync().baseUrl(); }
    std::optional<QString> accessToken() const override { return sync().accessToken(); }
    std::optional<qint64> lastSyncedAt() const override;
    std::optional<QString> syncFailure() const override { return sync().failure(); }
    bool signInExpired() const override { return sync().signInExpired(); }
    qint64 nowSecs() const override;
    int heldCount() const override { return sync().heldCount(); }
    bool mergeOfferDismissed() const override { return m_repo.prefs().mergeOfferDismissed; }
    QString deviceName() const override { return m_repo.prefs().deviceName; }
    std::optional<QString> listedDeviceName() const override { return m_repo.prefs().listedDeviceName; }
    void deviceListed(const QString& label) override { m_repo.deviceListed(label); }
    QString defaultDeviceName() const override { return deviceLabel(QString()); }
    std::optional<QString> deviceId() override;
    QNetworkAccessManager& network() override { return m_repo.syncPart().network(); }

    QCoro::Task<> syncNow() override { return m_repo.syncPart().runSyncNow(); }
    QCoro::Task<> connectSelfHost(QString serverUrl, QString passphrase,
                                  std::optional<QString> enrollmentSecret) override;
    void disconnectSync() override { m_repo.syncPart().disconnectSync(); }
    void acceptMergeOffer() override { m_repo.syncPart().acceptMergeOffer(); }
    void deleteMergeOffer() override { m_repo.syncPart().deleteMergeOffer(); }
    void dismissMergeOffer() override { m_repo.syncPart().dismissMergeOffer(); }
    void setDeviceName(const QString& name) override { m_repo.setDeviceName(name); }
    QCoro::Task<> changePassphrase(QString newPassphrase) override;
    QCoro::Task<> changeEmail(QString newEmail) override;
    QCoro::Task<> signOutEverywhere() override { return m_repo.syncPart().signOutEverywhere(); }
    QCoro::Task<> deleteAccount() override { return m_repo.syncPart().deleteAccount(); }
    QCoro::Task<> checkPassphrase(QString passphrase) override;

    int listen(std::function<void()> listener) override;
    void unlisten(int id) override;

  private:
    // Gives the const getters a read-only view of the sync part; operations that change it call
    // m_repo.syncPart() directly.
    const DeskSync& sync() const { return const_cast<LocalDeskRepo&>(m_repo).syncPart(); }

    LocalDeskRepo& m_repo;
    // Live connections by listener id; an entry leaves in unlisten.
    QHash<int, QMetaObject::Connection> m_listeners;
    // The last id given out. It is raised before use, so the first listener gets 1, and it never
    // goes back, so unlisten cannot hit a later listener with an old id.
    int m_lastListener = 0;
};

} // namespace vemba
