/*
 * Keeps slots in a hash and checks the simulated failure before touching it, so a failing call
 * changes nothing.
 */
#include "vault/memory_key_store.h"

namespace vemba {

KeychainResult<QString> MemoryKeyStore::readSlot(const QString& slot)
{
    if (m_failure)
        return KeychainResult<QString>::failure(*m_failure);
    const auto it = m_slots.constFind(slot);
    // An absent slot is a success without a value, distinct from a failure.
    if (it == m_slots.constEnd())
        return {};
    return {*it, std::nullopt};
}

KeychainStatus MemoryKeyStore::writeSlot(const QString& slot, const QString& value)
{
    if (m_failure)
        return {m_failure};
    m_slots.insert(slot, value);
    return {};
}

KeychainStatus MemoryKeyStore::deleteSlot(const QString& slot)
{
    if (m_failure)
        return {m_failure};
    // Removing an absent slot succeeds too.
    m_slots.remove(slot);
    return {};
}

} // namespace vemba
