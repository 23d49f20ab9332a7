#include "platform/platform_bridge.h"

namespace vemba {

const QStringList& clipboardPictureTypes()
{
    static const QStringList types = {QStringLiteral("image/png"), QStringLiteral("image/jpeg")};
    return types;
}

void PlatformBridge::readClipboardForCapture(qint64, std::function<void(ClipboardContent)> done)
{
    // Everything here is read whole already: the size checks stay with the capture.
    ClipboardContent content;
    content.ignore = clipboardShouldBeIgnored();
    if (!content.ignore)
        content.filePaths = clipboardFilePaths();
    if (content.ignore || !content.filePaths.isEmpty())
        return done(std::move(content));
    for (const QString& type : clipboardPictureTypes())
        if (std::optional<QByteArray> bytes = clipboardData(type)) {
            content.pictureType = type;
            content.picture = std::move(bytes);
            return done(std::move(content));
        }
    content.text = clipboardText();
    if (!content.text)
        content.otherImageAsPng = clipboardImageAsPng();
    done(std::move(content));
}

} // namespace vemba
