/*
 * Reads the clipboard through the host's direct calls, one kind after another, and stops at the
 * first kind found. Both default reads share this path and differ only in whether content to be
 * ignored is read. They run `done` before returning.
 */
#include "platform/platform_bridge.h"

namespace vemba {

const QStringList& clipboardPictureTypes()
{
    static const QStringList types = {QStringLiteral("image/png"), QStringLiteral("image/jpeg")};
    return types;
}

ClipboardContent clipboardContentThrough(PlatformBridge& platform, bool evenIgnored)
{
    // Everything here is read whole already: the size checks stay with the capture.
    ClipboardContent content;
    content.ignore = platform.clipboardShouldBeIgnored();
    if (content.ignore && !evenIgnored)
        return content;
    content.filePaths = platform.clipboardFilePaths();
    if (!content.filePaths.isEmpty())
        return content;
    // Empty bytes count as found: an empty PNG wins over a JPEG with content.
    for (const QString& type : clipboardPictureTypes())
        if (std::optional<QByteArray> bytes = platform.clipboardData(type)) {
            content.pictureType = type;
            content.picture = std::move(bytes);
            return content;
        }
    content.text = platform.clipboardText();
    // Text hides other images, so they are only encoded when there is none.
    if (!content.text)
        content.otherImageAsPng = platform.clipboardImageAsPng();
    return content;
}

void PlatformBridge::readClipboardForCapture(qint64, std::function<void(ClipboardContent)> done)
{
    done(clipboardContentThrough(*this, false));
}

void PlatformBridge::readClipboardForSave(qint64, std::function<void(ClipboardContent)> done)
{
    done(clipboardContentThrough(*this, true));
}

} // namespace vemba
