#pragma once

#include "model/display.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace vemba {

// The small pure rules that capture applies to clipboard content.

struct PngSize {
    qint64 width = 0;
    qint64 height = 0;
};

// The picture size from a PNG header chunk; nothing unless the bytes start with the
// PNG signature and a header chunk whose checksum holds and whose sides are 1 to
// 2^31 - 1.
std::optional<PngSize> pngDims(const QByteArray& bytes);

// The first non-blank line of a text, trimmed, cut to 200 UTF-16 units plus "…".
QString capturePreview(const QString& text);

// The text without its trailing white space (leading blanks stay).
QString trimmedEnd(const QString& text);
// The same, as a view of the text: nothing is copied.
QStringView trimmedEndView(QStringView text);

// What the capture dedupe keeps of the last text: a short text itself, a long one by
// its length and hash, so a huge text is not held a second time for the comparison.
class TextMark {
  public:
    static constexpr qsizetype kHashedFrom = 32 * 1024;
    explicit TextMark(QStringView text);
    bool operator==(const TextMark&) const = default;

  private:
    qsizetype m_size = 0;
    size_t m_hash = 0;
    QString m_text;
};

// The length of the text in UTF-8, counted without converting it (a lone surrogate
// counts as the three bytes of the replacement character that stands for it).
qint64 utf8Length(QStringView text);

// The blocklist's key form of an app: trimmed, lower-case, without ".exe".
QString normExe(const QString& key);

// The label that marks items made on this device: the device name setting (cleaned as
// above) when not blank, else $COMPUTERNAME when set, else the host name, else "This PC".
QString deviceLabel(const QString& deviceName);

} // namespace vemba
