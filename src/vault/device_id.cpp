/*
 * Answers the installation id from a process-wide cache, falling back to the keychain slot and
 * then to a newly written UUID.
 */
#include "vault/device_id.h"

#include "core/uuid.h"
#include "vault/crypto_labels.h"

namespace vemba {

namespace {

std::optional<QString>& cached()
{
    static std::optional<QString> value;
    return value;
}

} // namespace

KeychainResult<QString> DeviceId::get(SecureKeyStore& store)
{
    if (cached())
        return {cached(), std::nullopt};
    const QString slot = QLatin1String(labels::kDeviceIdSlot);
    auto stored = store.readSlot(slot);
    if (stored.failed())
        return stored;
    // The keychain call waits in an event loop, in which another caller may have finished first.
    if (cached())
        return {cached(), std::nullopt};
    // An absent slot and an empty one are treated alike from here on.
    QString id = stored.value.value_or(QString());
    if (id.isEmpty()) {
        id = uuidV4();
        const auto written = store.writeSlot(slot, id);
        // Returning before the cache is filled keeps an id that was not stored from being handed
        // out.
        if (written.failed())
            return KeychainResult<QString>::failure(*written.error);
    }
    // The write can also wait in an event loop, so a nested call may have filled the cache; the id
    // already there wins.
    if (!cached())
        cached() = id;
    return {cached(), std::nullopt};
}

void DeviceId::forgetCachedForTests()
{
    cached().reset();
}

} // namespace vemba
