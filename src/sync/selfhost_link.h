#pragma once

#include <QString>

namespace vemba {

// The link another device scans to pick up a self-hosted server's address:
// "vemba://selfhost?url=" and the address as a query value. Only the address travels;
// the server's passphrase does not.
class SelfHostLink {
  public:
    SelfHostLink() = delete;

    static QString build(const QString& serverAddress);
};

} // namespace vemba
