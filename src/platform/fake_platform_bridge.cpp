/*
 * Simulates the clipboard in memory behind one switch, clipboardWorks. The setClipboard functions
 * play another program's copy and ignore the switch; the write functions test it first and then go
 * through those same setters. Each content change ends in changed(), which moves the sequence on
 * and drops the marks of the previous content, so a mark has to be set after the content it
 * belongs to.
 */
#include "platform/fake_platform_bridge.h"

namespace vemba {

void FakePlatformBridge::changed()
{
    ++sequence;
    sensitive = false;
    ignoreCurrent = false;
}

void FakePlatformBridge::setClipboardText(const QString& text)
{
    // Both stores are emptied, since a copy replaces everything: file paths left here would be
    // reported along with the new text.
    clipboard.clear();
    filePaths.clear();
    clipboard[QStringLiteral("text/plain")] = text.toUtf8();
    changed();
}

void FakePlatformBridge::setClipboardData(const QString& mimeType, const QByteArray& bytes)
{
    clipboard.clear();
    filePaths.clear();
    clipboard[mimeType] = bytes;
    changed();
}

void FakePlatformBridge::setClipboardFiles(const QStringList& paths)
{
    clipboard.clear();
    filePaths = paths;
    changed();
}

// The count starts at 1 and changed() only adds to it, which leaves 0 to mean a clipboard that
// doesn't work.
qint64 FakePlatformBridge::clipboardSequence() { return clipboardWorks ? sequence : 0; }

QStringList FakePlatformBridge::clipboardFilePaths() { return clipboardWorks ? filePaths : QStringList(); }

bool FakePlatformBridge::clipboardShouldBeIgnored() { return clipboardWorks && (ignoreCurrent || sensitive); }

std::optional<QByteArray> FakePlatformBridge::clipboardImageAsPng()
{
    if (!clipboardWorks)
        return std::nullopt;
    auto it = clipboard.find(QStringLiteral("image/png"));
    if (it == clipboard.end())
        return std::nullopt;
    return *it;
}

std::optional<QByteArray> FakePlatformBridge::clipboardData(const QString& mimeType)
{
    if (!clipboardWorks)
        return std::nullopt;
    auto it = clipboard.find(mimeType);
    if (it == clipboard.end())
        return std::nullopt;
    return *it;
}

std::optional<QString> FakePlatformBridge::clipboardText()
{
    // clipboardData() already tests the switch. An empty text is still an entry, so it comes back
    // as an empty string, not as nothing.
    auto bytes = clipboardData(QStringLiteral("text/plain"));
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

bool FakePlatformBridge::clearClipboard()
{
    if (!clipboardWorks)
        return false;
    clipboard.clear();
    filePaths.clear();
    changed();
    return true;
}

bool FakePlatformBridge::writeTextToClipboard(const QString& text)
{
    if (!clipboardWorks)
        return false;
    setClipboardText(text);
    return true;
}

bool FakePlatformBridge::writeSensitiveTextToClipboard(const QString& text)
{
    if (!clipboardWorks)
        return false;
    setClipboardText(text);
    // Has to follow setClipboardText(), whose changed() resets this mark to false.
    sensitive = true;
    return true;
}

bool FakePlatformBridge::writeDataToClipboard(const QString& mimeType, const QByteArray& bytes)
{
    if (!clipboardWorks)
        return false;
    setClipboardData(mimeType, bytes);
    return true;
}

bool FakePlatformBridge::writeFileToClipboard(const QString& path)
{
    if (!clipboardWorks)
        return false;
    setClipboardFiles({path});
    return true;
}

bool FakePlatformBridge::markClipboardSensitive()
{
    if (!clipboardWorks)
        return false;
    // The content stays the same, so the sequence does too; the mark lasts until the next
    // changed().
    sensitive = true;
    return true;
}

bool FakePlatformBridge::setLaunchAtStartup(bool enable, QString* why)
{
    if (!loginItemSetSucceeds) {
        if (why)
            *why = loginItemFailure;
        return false;
    }
    loginItem = enable;
    return true;
}

} // namespace vemba
