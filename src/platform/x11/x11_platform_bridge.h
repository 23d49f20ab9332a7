#pragma once

#include "core/scheduler.h"
#include "platform/desktop_tools.h"
#include "platform/platform_bridge.h"

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <memory>

class QMimeData;

namespace vemba {

class GemToast;
namespace x11 {
class SelectionReader;
}

struct X11PlatformOptions {
    // The promote sound (a WAV file on disk).
    QString soundFile;
    // The program the login item starts.
    QString executable;
    QString autostartFile = XdgAutostart::defaultDesktopFile();
    ProgramFinder findProgram = pathFinder();
    ProcessLauncher launch = detachedLauncher();
};

// The host channels on an X11 desktop: QClipboard with a change counter, XTest
// keystrokes, EWMH for the frontmost window and activation, an XDG autostart entry,
// a sound player program and a toast window of our own. Without an X display every
// call answers its fallback.
class X11PlatformBridge final : public QObject, public PlatformBridge {
    Q_OBJECT
  public:
    // The MIME entry clipboard managers honour for content they must not keep.
    static constexpr char kPasswordHintFormat[] = "x-kde-passwordManagerHint";

    X11PlatformBridge(Scheduler& scheduler, X11PlatformOptions options, QObject* parent = nullptr);
    ~X11PlatformBridge() override;

    // The app's one window, which present and dismiss show and hide.
    void setWindow(QWindow* window);

    qint64 clipboardSequence() override;
    QStringList clipboardFilePaths() override;
    bool clipboardShouldBeIgnored() override;
    std::optional<QByteArray> clipboardImageAsPng() override;
    std::optional<QByteArray> clipboardData(const QString& mimeType) override;
    std::optional<QString> clipboardText() override;
    bool clearClipboard() override;
    bool writeTextToClipboard(const QString& text) override;
    bool writeSensitiveTextToClipboard(const QString& text) override;
    bool writeDataToClipboard(const QString& mimeType, const QByteArray& bytes) override;
    bool writeFileToClipboard(const QString& path) override;
    bool markClipboardSensitive() override;
    // Through a selection reader of our own, off the UI thread: the toolkit's reads wait
    // on the owner on the UI thread.
    void readClipboardForCapture(qint64 maxBytes, std::function<void(ClipboardContent)> done) override;
    void readClipboardForSave(qint64 maxBytes, std::function<void(ClipboardContent)> done) override;

    // XTest stands in for the Accessibility permission: keystrokes can be sent
    // exactly when the server offers it. There is nothing to prompt for.
    bool inputInjectionAvailable(bool prompt = false) override;
    void sendPaste() override;
    void sendPasteChordSafe() override;
    void sendCopyChordSafe() override;
    void openInputPermissionSettings() override {}

    bool presentWindow(bool activate) override;
    bool dismissWindow() override;
    void activateApp() override;

    std::optional<AppIdentity> frontmostApp() override;
    // X11 has no common way to find another program's text caret.
    std::optional<QPointF> caretScreenPoint() override { return std::nullopt; }
    QList<AppIdentity> runningApps() override;

    bool isLaunchAtStartupEnabled() override;
    bool setLaunchAtStartup(bool enable, QString* why = nullptr) override;

    bool playPromotionSound() override;
    bool showNativeGemToast() override;
    void revealInFileManager(const QString& path) override;

  private:
    bool setClipboard(QMimeData* data);
    void readClipboard(qint64 maxBytes, bool forSave, std::function<void(ClipboardContent)> done);
    void sendChord(unsigned long keysym, bool withShift, bool releaseHeldKeys);
    // Whether the window the keystrokes would go to now is a terminal emulator.
    bool pasteTargetIsTerminal();

    Scheduler& m_scheduler;
    X11PlatformOptions m_options;
    qint64 m_sequence = 1;
    QPointer<QWindow> m_window;
    // The window that was in front before present, to give the focus back on dismiss.
    quint32 m_previousActive = 0;
    std::unique_ptr<GemToast> m_toast;
    // Made at the first capture read.
    std::unique_ptr<x11::SelectionReader> m_selectionReader;
};

} // namespace vemba
