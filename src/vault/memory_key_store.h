#pragma once

#include "vault/secure_key_store.h"

#include <QHash>

namespace vemba {

// Slots in a hash, for tests and for runs that must not touch the user's keychain.
// setFailure makes every call fail as a locked or missing keychain would.
class MemoryKeyStore : public SecureKeyStore {
  public:
    KeychainResult<QString> readSlot(const QString& slot) override;
    KeychainStatus writeSlot(const QString& slot, const QString& value) override;
    KeychainStatus deleteSlot(const QString& slot) override;

    void setFailure(std::optional<QString> error) { m_failure = std::move(error); }
    QStringList slotNames() const { return m_slots.keys(); }

  private:
    QHash<QString, QString> m_slots;
    std::optional<QString> m_failure;
};

} // namespace vemba
