#pragma once

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace vemba {

// An application as the host reports it: an identifier that stays the same across
// runs (on Linux the window's WM_CLASS) and its display name.
struct AppIdentity {
    QString bundleId;
    QString name;
    bool operator==(const AppIdentity&) const = default;
};

// The picture types the clipboard is searched for, in this order; the first one
// offered is the picture of a change.
const QStringList& clipboardPictureTypes();

// What a capture takes of one clipboard change: the first kind offered of files,
// a PNG or JPEG picture, text, any other image (as PNG), read with a size cap.
struct ClipboardContent {
    // Marked sensitive, or written by this process itself: not to be captured.
    bool ignore = false;
    QStringList filePaths;
    // The picture type offered first ("image/png", "image/jpeg") and its bytes as read
    // (possibly empty).
    QString pictureType;
    std::optional<QByteArray> picture;
    std::optional<QString> text;
    std::optional<QByteArray> otherImageAsPng;
    // The kind offered first was over the size cap and was not read whole.
    bool tooLarge = false;
};


// The operating-system services the toolkit does not offer: the clipboard's change
// counter and sensitive writes, synthesized keystrokes, the frontmost app, window
// activation, the login item, the promote sound and the gem toast.
//
// Every call answers at once and never throws: a failed call answers its fallback
// (false, 0, nothing or an empty list) as documented per method.
class PlatformBridge {
  public:
    virtual ~PlatformBridge() = default;

    // --- clipboard ---
    // A number that changes whenever the clipboard's content changes; 0 on failure.
    virtual qint64 clipboardSequence() = 0;
    // Paths of the file references on the clipboard; empty on failure.
    virtual QStringList clipboardFilePaths() = 0;
    // True when the current content must not be captured (marked sensitive, or
    // written by this process itself).
    virtual bool clipboardShouldBeIgnored() = 0;
    // Any image on the clipboard, re-encoded as PNG; nothing when there is none.
    virtual std::optional<QByteArray> clipboardImageAsPng() = 0;
    // Content of exactly this MIME type (for example "image/png"); nothing when absent.
    virtual std::optional<QByteArray> clipboardData(const QString& mimeType) = 0;
    // Plain text; nothing when the clipboard holds none.
    virtual std::optional<QString> clipboardText() = 0;
    virtual bool clearClipboard() = 0;
    virtual bool writeTextToClipboard(const QString& text) = 0;
    // The text marked as sensitive so clipboard managers skip it.
    virtual bool writeSensitiveTextToClipboard(const QString& text) = 0;
    // The bytes under the given MIME type (an image, say).
    virtual bool writeDataToClipboard(const QString& mimeType, const QByteArray& bytes) = 0;
    // A reference to the file.
    virtual bool writeFileToClipboard(const QString& path) = 0;
    virtual bool markClipboardSensitive() = 0;
    // Reads what a capture needs of the current clipboard; `done` runs on the calling
    // thread, at once or later. A host whose reads can block (an owner that stalls) reads
    // off the calling thread with a time limit, and stops at `maxBytes` of one kind
    // (tooLarge); what did not come in time is absent. This default reads through the
    // calls above, whole.
    virtual void readClipboardForCapture(qint64 maxBytes, std::function<void(ClipboardContent)> done);
    // The same read for the user's own request to save what is on the clipboard: with
    // the same limits, but content this process wrote or marked sensitive is read too
    // (`ignore` still tells), and the read is never dropped for a newer one.
    virtual void readClipboardForSave(qint64 maxBytes, std::function<void(ClipboardContent)> done);

    // --- input ---
    // Whether keystrokes may be sent to other applications. `prompt` asks the user
    // where the platform has such a prompt.
    virtual bool inputInjectionAvailable(bool prompt = false) = 0;
    virtual void sendPaste() = 0;
    // For use right after a global hotkey whose modifiers may still be held.
    virtual void sendPasteChordSafe() = 0;
    virtual void sendCopyChordSafe() = 0;
    virtual void openInputPermissionSettings() = 0;

    // --- activation ---
    // True when the host brought the window forward itself; false means the caller
    // falls back to the window manager.
    virtual bool presentWindow(bool activate) = 0;
    virtual bool dismissWindow() = 0;
    virtual void activateApp() = 0;

    // --- frontmost ---
    // The application in front; nothing for this app itself or when unknown.
    virtual std::optional<AppIdentity> frontmostApp() = 0;
    // The text caret of the frontmost app in global screen coordinates; nothing when unknown.
    virtual std::optional<QPointF> caretScreenPoint() = 0;
    virtual QList<AppIdentity> runningApps() = 0;

    // --- login item ---
    virtual bool isLaunchAtStartupEnabled() = 0;
    // True when the registration now matches the request; otherwise the cause goes to
    // `why` when given (the user is told it).
    virtual bool setLaunchAtStartup(bool enable, QString* why = nullptr) = 0;

    // --- feedback ---
    virtual bool playPromotionSound() = 0;
    // A failed call answers false (the caller then posts a notification instead).
    virtual bool showNativeGemToast() = 0;
    // Shows a path in the file manager; errors are ignored.
    virtual void revealInFileManager(const QString& path) = 0;
};

// What readClipboardForCapture answers from the host's direct calls (all read whole);
// `evenIgnored` reads content that is to be ignored as well.
ClipboardContent clipboardContentThrough(PlatformBridge& platform, bool evenIgnored);

} // namespace vemba
