#pragma once

#include "vault/secure_key_store.h"

namespace vemba {

// The installation's stable random id (a UUID v4), kept in the keychain slot
// "vemba.device.id" and sent to the sync server, the pairing relay and the device
// directory. Read once per process: later changes to the slot are not seen.
class DeviceId {
  public:
    DeviceId() = delete;

    // Creates and stores the id when the slot is absent or empty. A keychain failure is
    // passed on and leaves the cache empty, so a later call tries again.
    static KeychainResult<QString> get(SecureKeyStore& store);

    // Tests start each case from an empty process-wide cache.
    static void forgetCachedForTests();
};

} // namespace vemba
