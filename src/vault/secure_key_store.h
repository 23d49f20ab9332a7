#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

namespace vemba {

// What a keychain call answered. `error` is set, with a text to show or log, when the
// keychain itself failed (none available, locked, access denied); a slot that is empty,
// or holds text that does not decode, is no error: `value` is just absent.
template <typename T> struct KeychainResult {
    std::optional<T> value;
    std::optional<QString> error;

    bool failed() const { return error.has_value(); }
    static KeychainResult failure(QString message) { return KeychainResult{std::nullopt, std::move(message)}; }
};

struct KeychainStatus {
    std::optional<QString> error;

    bool failed() const { return error.has_value(); }
};

// The system keychain is the only place secrets rest. A connection's master key and refresh
// token live in slots named after its scope, so switching accounts or servers never picks
// up another connection's key. Implementations supply the three slot operations; none of
// them throws.
class SecureKeyStore {
  public:
    virtual ~SecureKeyStore() = default;

    static QString mkSlot(const QString& scope);
    static QString refreshSlot(const QString& scope);
    // First 32 lowercase hex digits of SHA-256 over first + "\n" + second.
    static QString scopeFor(const QString& first, const QString& second);
    // The Secret Service store; never a plain-text fallback.
    static std::unique_ptr<SecureKeyStore> forPlatform();

    KeychainResult<QByteArray> getMasterKey(const QString& scope);
    KeychainStatus putMasterKey(const QString& scope, const QByteArray& key);
    KeychainStatus deleteMasterKey(const QString& scope);
    KeychainResult<QString> getRefreshToken(const QString& scope);
    KeychainStatus putRefreshToken(const QString& scope, const QString& token);
    KeychainStatus deleteRefreshToken(const QString& scope);
    KeychainResult<QByteArray> getBackupKey();
    KeychainStatus putBackupKey(const QByteArray& key);

    // One keychain item per slot. Reading an absent slot answers no value and no error;
    // deleting an absent slot succeeds.
    virtual KeychainResult<QString> readSlot(const QString& slot) = 0;
    virtual KeychainStatus writeSlot(const QString& slot, const QString& value) = 0;
    virtual KeychainStatus deleteSlot(const QString& slot) = 0;

  private:
    KeychainResult<QByteArray> readKey(const QString& slot);
    KeychainStatus writeKey(const QString& slot, const QByteArray& key);
};

} // namespace vemba
