#include "shell/clipboard_kinds.h"

namespace vemba {

std::optional<OfferedPicture> offeredPicture(PlatformBridge& platform)
{
    for (const QString& type : pictureMimeTypes())
        if (auto bytes = platform.clipboardData(type))
            return OfferedPicture{type, *bytes};
    return std::nullopt;
}

bool isBlank(const std::optional<QString>& text)
{
    return !text || text->trimmed().isEmpty();
}

} // namespace vemba
