#pragma once

#include <QString>
#include <stdexcept>

namespace vemba {

// A failure the user must see: its message is the exact text shown.
// Typed failures (pairing, recovery kit, backups, sharing, ...) derive from it.
class VembaError : public std::runtime_error {
public:
    explicit VembaError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// Removes the leading exception-type prefixes that forms strip before showing an error.
QString stripErrorPrefix(const QString& text);

} // namespace vemba
