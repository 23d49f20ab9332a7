#pragma once

#include "vault/secure_key_store.h"

namespace vemba {

// Slots as items of the freedesktop Secret Service (through qtkeychain), all under one
// service name. The plain-text fallback is never enabled: with no Secret Service every
// call fails with the keychain's error. The jobs run on a thread of their own; each call
// waits for its answer in a local event loop (so it needs a Qt application object), at
// most `answerWithinMs`, and fails at once while an earlier job is still unanswered: a
// keyring that waits for an unlock no one can give holds up neither capture nor a quit.
class KeychainKeyStore : public SecureKeyStore {
  public:
    // What a call that got no answer in time says.
    static constexpr char kNoAnswer[] = "The keyring did not answer; it may be locked.";
    static constexpr int kAnswerWithinMs = 5'000;

    explicit KeychainKeyStore(QString service = QString(), int answerWithinMs = kAnswerWithinMs);

    KeychainResult<QString> readSlot(const QString& slot) override;
    KeychainStatus writeSlot(const QString& slot, const QString& value) override;
    KeychainStatus deleteSlot(const QString& slot) override;

  private:
    QString m_service;
    int m_answerWithinMs;
};

} // namespace vemba
