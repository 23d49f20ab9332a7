#pragma once

#include "desk/preferences.h"
#include "model/reminder.h"
#include "model/vemba.h"
#include "sync/supabase_auth.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vemba {

class LocalDeskRepo;
class VembaRepo;

// The controller's capture operations: the only way the shell stores anything.
// Each answers whether a new item was made; duplicates, the size cap and tagging are
// the controller's.
class CaptureSink {
  public:
    virtual ~CaptureSink() = default;
    // `sourceApp` is the source tag of the app the content came from; file paths
    // captured as text carry none.
    virtual bool captureText(const QString& text, const std::optional<QString>& sourceApp) = 0;
    virtual bool captureImage(const QByteArray& bytes, const std::optional<QString>& sourceApp) = 0;
    virtual bool captureFile(const QString& path, const QByteArray& bytes) = 0;
    // A capture was handed on and finishes later (its failure comes by captureFailed).
    virtual bool captureUnderWay() const { return false; }
};

// What save-and-annotate got back: the stored item and whether it is in the Vault.
struct AnnotateCapture {
    Vemba item;
    bool promoted = false;
    // The press put the item into the Vault; Cancel in its editor takes that back.
    bool movedIn = false;
};

// The controller's ways of reaching the shell; each is called only when set.
struct DeskCallbacks {
    std::function<void()> hotkeysChanged;
    std::function<void()> trayVisibilityChanged;
    std::function<void()> appearanceChanged;
    // Content over the size limit (the limit in MiB).
    std::function<void(int megabytes)> tooLarge;
    // Reminders that just came due, already marked fired.
    std::function<void(const QList<Reminder>& due)> remindersDue;
    // A capture the controller finished after the change that brought it failed.
    std::function<void(const QString& error)> captureFailed;
    // The check after start-up found the store damaged; nothing more is written to it.
    std::function<void(const QString& message)> storeDamaged;
};

// The face of the desk controller that the shell works with. The app adapts the
// real controller to it; tests give a fake.
class ShellDesk : public CaptureSink {
  public:
    // The repository the popup and the settings window are handed.
    virtual VembaRepo* repo() = 0;
    // The controller itself, which the settings window reads and sets; none on a fake.
    virtual LocalDeskRepo* controller() { return nullptr; }
    virtual const DeskPreferences& prefs() const = 0;
    // Installs the shell's callbacks; empty callbacks clear them.
    virtual void installCallbacks(const DeskCallbacks& callbacks) = 0;
    // Every change of the controller; answers an id for unlisten.
    virtual int listen(std::function<void()> listener) = 0;
    virtual void unlisten(int id) = 0;

    // The app in front when the window was summoned; a pick records its use there.
    virtual void setForegroundApp(const std::optional<QString>& appKey) = 0;
    // Saved at once; the first hide of the window tells the user where the app went.
    virtual void markTrayHintShown() = 0;
    // The registration names of the hotkeys that could not be registered.
    virtual void setFailedHotkeys(const QSet<QString>& names) = 0;

    // Items on the current result page (the mini picker fits its height to them).
    virtual int visibleCount() const = 0;
    // The n-th newest item (n from 1), or nothing.
    virtual std::optional<Vemba> nthMostRecent(int n) const = 0;
    virtual std::optional<Vemba> itemByUid(const QString& uid) const = 0;
    // Writes the item's text, image or file to the clipboard. Throws VembaError when
    // its content cannot be produced.
    virtual void putOnClipboard(const Vemba& item) = 0;
    // Moves the newest item into the Vault; false when there is none.
    virtual bool promoteLast() = 0;
    // Captures the image (or finds or captures the text) and puts it into the Vault;
    // nothing when nothing usable was given or the store is not open.
    virtual std::optional<AnnotateCapture> captureForAnnotate(const std::optional<QByteArray>& image,
                                                              const std::optional<QString>& sourceApp,
                                                              const std::optional<QString>& text) = 0;

    virtual bool syncEnabled() const = 0;
    // A first run: no vault key and no items of this account, or a first-run page that was
    // left without a choice (the app ended while it showed).
    virtual bool isFirstRun() const = 0;
    // Whether the first-run page waits for the user's choice; kept across starts.
    virtual void setFirstRunOpen(bool open) = 0;

    // --- the account: the root view's connect roads and banners ---
    // Each connect throws VembaError with the text to show, EmailConfirmationPending
    // while the address waits for confirmation; sync stays as it was on failure. A
    // controller without sync refuses them.
    virtual QCoro::Task<> connectSession(SupabaseSession session, QString passphrase, bool allowCreate);
    virtual QCoro::Task<> connectSessionWithKit(SupabaseSession session, QString kitText, QString newPassphrase);
    virtual QCoro::Task<> connectSessionWithMk(SupabaseSession session, QByteArray masterKey);
    // Signing in again to the account bound here: whether this device holds its vault, and
    // the connect that goes on with it (putting it back on an account found empty) with no
    // passphrase asked.
    virtual bool holdsVaultOf(const QString&) const { return false; }
    virtual QCoro::Task<> connectSessionKeepingVault(SupabaseSession session);
    virtual void disconnectSync() {}
    virtual QCoro::Task<> resendSignupConfirmation(QString email);
    // Registers this device in the device list of the server sync is connected to,
    // with that server's own credentials (never another server's).
    virtual QCoro::Task<> registerThisDevice(QString label);
    // The server refused an upload until the account e-mail is confirmed.
    virtual bool emailUnverified() const { return false; }
    virtual std::optional<QString> accountEmail() const { return std::nullopt; }
    // Sample items shown and no account bound.
    virtual bool isDemo() const { return false; }
    virtual void dismissDemoNudge() {}
    virtual void seedDemoIfEmpty() {}
    // The user leaves the demo for a vault of their own: the sample items go.
    virtual void leaveDemo() {}
    // Items held back from a previous account.
    virtual int heldCount() const { return 0; }
    // After a connect that made a new vault: its recovery kit, once (the mark is
    // cleared by the answer).
    virtual std::optional<QString> takeKitReveal() { return std::nullopt; }
};

} // namespace vemba
