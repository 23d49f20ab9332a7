#pragma once

#include "platform/platform_bridge.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace vemba {

// The picture types the clipboard is searched for, in this order; the first one
// offered is the picture of a change.
inline const QStringList& pictureMimeTypes()
{
    static const QStringList types = {QStringLiteral("image/png"), QStringLiteral("image/jpeg")};
    return types;
}

// The first picture type the clipboard offers, with its bytes as read (possibly
// empty); nothing when it offers none.
struct OfferedPicture {
    QString mimeType;
    QByteArray bytes;
};
std::optional<OfferedPicture> offeredPicture(PlatformBridge& platform);

bool isBlank(const std::optional<QString>& text);

} // namespace vemba
