#pragma once

// Every fixed text that goes into a seal, a key derivation or a keychain slot name.
// Stored vaults, backups, share links and pairing peers depend on these bytes: a value
// here never changes once data exists. A new format gets new labels with a new version.
// The tests pin each value and its width with golden vectors.

namespace vemba::labels {

// Vault master key and items.
inline constexpr char kMkWrap[] = "vemba.mkwrap.v1";              // 15 bytes, associated data of the wrapped master key
inline constexpr char kItem[] = "vemba.vemba.v1:";                // 15 bytes + item uid
inline constexpr char kAnalysis[] = "vemba.ai.v1:";               // 12 bytes + item uid
inline constexpr char kBlob[] = "vemba.blob.v1:";                 // 14 bytes + blob key
inline constexpr char kFingerprint[] = "vemba.mkfp.v1";           // 13 bytes, SHA-256 prefix of the key fingerprint
inline constexpr char kSelfHostSalt[] = "vemba.selfhost.salt.v1"; // SHA-256 of it, cut to 16 bytes, salts the token
inline constexpr char kSelfHostToken[] = "vemba.selfhost.authtoken.v1"; // 27 bytes, SHA-256 prefix of the token

// Backups and share links.
inline constexpr char kBackup[] = "vemba.backup.v1:"; // 16 bytes + entry name (or the reserved word)
inline constexpr char kBackupWrapWord[] = "bkwrap";   // 6 letters; no entry is ever named so
inline constexpr char kShare[] = "vemba.share.v1:";   // 15 bytes + share id

// Device pairing.
inline constexpr char kPairKeyExchange[] = "vemba.pair.pub.v1:";  // 18 bytes + pairing id
inline constexpr char kPairDelivery[] = "vemba.mkdl.v1:";         // 14 bytes + pairing id
inline constexpr char kPairSas[] = "vemba.pair.sas.v1";           // 17 bytes
inline constexpr char kPairChannel[] = "vemba.pair.chan.v1";      // 18 bytes, HKDF info of the session key
inline constexpr char kPairAccountHint[] = "vemba.pair.hint.v1:"; // 19 bytes + user id
inline constexpr char kPairCodeSalt[] = "vemba.pair.code.v2";     // HKDF salt of the typed-code derivation
inline constexpr char kPairCodeIdInfo[] = "id";                   // HKDF info of the pairing id
inline constexpr char kPairCodeKeyInfo[] = "key";                 // HKDF info of the channel key
inline constexpr char kPairCodeChecksum[] = "vemba.pair.v2.chk:"; // + 18-symbol body, typo checksum

// The recovery kit's marker line.
inline constexpr char kRecoveryKitMarker[] = "vemba-mk-v1";

// Keychain: one service for every slot.
inline constexpr char kKeychainService[] = "vemba";
inline constexpr char kMasterKeySlotPrefix[] = "vemba.vault.mk:";
inline constexpr char kRefreshSlotPrefix[] = "vemba.session.refresh:";
inline constexpr char kBackupKeySlot[] = "vemba.backup.bk";
inline constexpr char kDeviceIdSlot[] = "vemba.device.id";

} // namespace vemba::labels
