#pragma once

#include "vault/secure_key_store.h"

namespace vemba {

// Slots as items of the freedesktop Secret Service (through qtkeychain), all under one
// service name. The plain-text fallback is never enabled: with no Secret Service every
// call fails with the keychain's error. Each call waits for its job in a local event loop,
// so it needs a Qt application object and runs on the thread that owns it.
class KeychainKeyStore : public SecureKeyStore {
  public:
    explicit KeychainKeyStore(QString service = QString());

    KeychainResult<QString> readSlot(const QString& slot) override;
    KeychainStatus writeSlot(const QString& slot, const QString& value) override;
    KeychainStatus deleteSlot(const QString& slot) override;

  private:
    QString m_service;
};

} // namespace vemba
