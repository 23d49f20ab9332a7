/*
 * Presents one LocalDeskRepo to the shell through the ShellDesk interface. Most calls go straight
 * to the repo or to its sync part, which is fetched anew for each call, so the adapter keeps no
 * copy of items, preferences or account state. Its own state is the reference to the repo and the
 * table of listener connections. Calls that need several steps, such as the first-run test, device
 * registration and the kit reveal, are defined out of line.
 */
#pragma once

#include "desk/local_desk_repo.h"
#include "shell/shell_desk.h"

#include <QHash>
#include <QMetaObject>

namespace vemba {

// The desk controller as the shell sees it.
class DeskShellAdapter final : public ShellDesk {
  public:
    // The repo is borrowed, not owned, and has to outlive the adapter because the forwarded calls
    // use it without a check.
    explicit DeskShellAdapter(LocalDeskRepo& repo) : m_repo(repo) {}
    ~DeskShellAdapter() override;

    // This and controller() return the same object under two types, so a change made through one
    // is seen through the other.
    VembaRepo* repo() override { return &m_repo; }
    LocalDeskRepo* controller() override { return &m_repo; }
    const DeskPreferences& prefs() const override { return m_repo.prefs(); }
    void installCallbacks(const DeskCallbacks& callbacks) override;
    int listen(std::function<void()> listener) override;
    void unlisten(int id) override;

    // An empty value is assigned too, so it replaces the app key set before.
    void setForegroundApp(const std::optional<QString>& appKey) override { m_repo.frontmostAppKey = appKey; }
    void markTrayHintShown() override { m_repo.markTrayHintShown(); }
    void setFailedHotkeys(const QSet<QString>& names) override { m_repo.setFailedHotkeys(names); }
    int visibleCount() const override { return int(m_repo.visible().size()); }
    std::optional<Vemba> nthMostRecent(int n) const override { return m_repo.nthMostRecent(n); }
    std::optional<Vemba> itemByUid(const QString& uid) const override { return m_repo.getByUid(uid); }
    void putOnClipboard(const Vemba& item) override { m_repo.putOnClipboard(item); }
    bool promoteLast() override { return m_repo.promoteLast(); }
    std::optional<AnnotateCapture> captureForAnnotate(const std::optional<QByteArray>& image,
                                                      const std::optional<QString>& sourceApp,
                                                      const std::optional<QString>& text) override;
    bool syncEnabled() const override { return m_repo.syncEnabled(); }
    // No vault key, no stored connection and nothing stored but items held back from a
    // previous account. The stored connection counts because the key comes back only
    // once its resume has run, after the root view has decided what to show.
    bool isFirstRun() const override;
    void setFirstRunOpen(bool open) override;

    bool captureText(const QString& text, const std::optional<QString>& sourceApp) override
    {
        // Text arriving this way is recorded with the clipboard as its source; the caller supplies
        // only the app it came from.
        return m_repo.captureText(text, Source::clipboard, sourceApp);
    }
    bool captureImage(const QByteArray& bytes, const std::optional<QString>& sourceApp) override
    {
        return m_repo.captureImage(bytes, sourceApp);
    }
    bool captureFile(const QString& path, const QByteArray& bytes) override { return m_repo.captureFile(path, bytes); }
    bool captureUnderWay() const override { return m_repo.captureUnderWay(); }

    QCoro::Task<> connectSession(SupabaseSession session, QString passphrase, bool allowCreate) override
    {
        // The task is handed back without being awaited here, so the caller must await it to learn
        // the outcome, and an error thrown inside it surfaces there. The session and the
        // passphrase are moved on, leaving no second copy in this call.
        return m_repo.syncPart().connectSupabaseSession(std::move(session), std::move(passphrase), allowCreate);
    }
    QCoro::Task<> connectSessionWithKit(SupabaseSession session, QString kitText, QString newPassphrase) override
    {
        return m_repo.syncPart().connectSupabaseSessionWithKit(std::move(session), std::move(kitText),
                                                               std::move(newPassphrase));
    }
    QCoro::Task<> connectSessionWithMk(SupabaseSession session, QByteArray masterKey) override
    {
        return m_repo.syncPart().connectSupabaseSessionWithMk(std::move(session), std::move(masterKey));
    }
    bool holdsVaultOf(const QString& email) const override { return m_repo.syncPart().holdsVaultOf(email); }
    QCoro::Task<> connectSessionKeepingVault(SupabaseSession session) override
    {
        return m_repo.syncPart().connectSupabaseSessionKeepingVault(std::move(session));
    }
    void disconnectSync() override { m_repo.syncPart().disconnectSync(); }
    QCoro::Task<> resendSignupConfirmation(QString email) override;
    QCoro::Task<> registerThisDevice(QString label) override;
    bool emailUnverified() const override { return m_repo.syncPart().emailUnverified(); }
    std::optional<QString> accountEmail() const override { return m_repo.syncPart().email(); }
    bool isDemo() const override { return m_repo.isDemo(); }
    void dismissDemoNudge() override { m_repo.dismissDemoNudge(); }
    void seedDemoIfEmpty() override { m_repo.seedDemoIfEmpty(); }
    void leaveDemo() override { m_repo.leaveDemo(); }
    int heldCount() const override { return m_repo.syncPart().heldCount(); }
    std::optional<QString> takeKitReveal() override;

  private:
    LocalDeskRepo& m_repo;
    // Connects the ids given out by listen() with their Qt connections, so that unlisten() can cut
    // exactly one and the destructor can cut the rest.
    QHash<int, QMetaObject::Connection> m_listeners;
    // The last id given out. It only rises, so an id kept after unlisten() does not come to mean a
    // newer listener, and 0 stands for no listener.
    int m_lastListener = 0;
};

} // namespace vemba
