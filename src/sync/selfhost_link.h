#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace vemba {

// The link another device scans to pick up a self-hosted server's address:
// "vemba://selfhost?url=" and the address as a query value. Only the address travels;
// the server's passphrase does not.
class SelfHostLink {
  public:
    SelfHostLink() = delete;

    static QString build(const QString& serverAddress);
    // The address such a link carries (the scheme and host in any case); nothing for any
    // other link or one without an address. It is shown to the user as it comes, so a
    // control or formatting character in it (U+202E would turn the text after it around
    // and make another host's address read as a known one) comes percent-encoded, as it
    // travels in an address: visible, and acting on nothing.
    static std::optional<QString> addressOf(const QUrl& link);
};

} // namespace vemba
