#pragma once

#include "platform/platform_bridge.h"

#include <QMap>

namespace vemba {

// A scriptable in-memory platform for tests: a clipboard that counts its changes,
// recorded keystrokes and calls, and switchable answers.
class FakePlatformBridge : public PlatformBridge {
public:
    // The clipboard: MIME type -> bytes; text is "text/plain" in UTF-8.
    QMap<QString, QByteArray> clipboard;
    QStringList filePaths;
    qint64 sequence = 1;
    bool ignoreCurrent = false;
    bool sensitive = false;

    bool trusted = true;
    QStringList sentKeys; // "paste", "pasteChordSafe", "copyChordSafe"
    std::optional<AppIdentity> frontmost;
    std::optional<QPointF> caret;
    QList<AppIdentity> running;
    bool loginItem = false;
    bool loginItemSetSucceeds = true;
    // What a refused login-item change gives as its cause.
    QString loginItemFailure = QStringLiteral("the login entry could not be written (No space left on device)");
    bool presentAnswer = false;
    bool dismissAnswer = false;
    bool gemToastAnswer = true;
    int soundsPlayed = 0;
    int gemToastsShown = 0;
    QStringList revealed;
    // When false every clipboard call fails as a host without a handler would.
    bool clipboardWorks = true;

    // Another program put something on the clipboard.
    void setClipboardText(const QString& text);
    void setClipboardData(const QString& mimeType, const QByteArray& bytes);
    void setClipboardFiles(const QStringList& paths);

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

    bool inputInjectionAvailable(bool prompt = false) override { return trusted; }
    void sendPaste() override { sentKeys << QStringLiteral("paste"); }
    void sendPasteChordSafe() override { sentKeys << QStringLiteral("pasteChordSafe"); }
    void sendCopyChordSafe() override { sentKeys << QStringLiteral("copyChordSafe"); }
    void openInputPermissionSettings() override {}

    bool presentWindow(bool activate) override { return presentAnswer; }
    bool dismissWindow() override { return dismissAnswer; }
    void activateApp() override {}

    std::optional<AppIdentity> frontmostApp() override { return frontmost; }
    std::optional<QPointF> caretScreenPoint() override { return caret; }
    QList<AppIdentity> runningApps() override { return running; }

    bool isLaunchAtStartupEnabled() override { return loginItem; }
    bool setLaunchAtStartup(bool enable, QString* why = nullptr) override;

    bool playPromotionSound() override
    {
        ++soundsPlayed;
        return true;
    }
    bool showNativeGemToast() override
    {
        ++gemToastsShown;
        return gemToastAnswer;
    }
    void revealInFileManager(const QString& path) override { revealed << path; }

private:
    void changed();
};

} // namespace vemba
