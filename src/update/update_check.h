#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace vemba {

class Scheduler;

// An available update as the manifest describes it.
struct UpdateInfo {
    QString version;
    QString url;
    QString notes;
    // The release archive's SHA-256 in hexadecimal. Only a manifest whose signature
    // checked out carries one: the digest comes from the same file as the address, so
    // an unsigned digest proves nothing and the update cannot install itself.
    std::optional<QString> sha256;
    // The release archive's length in bytes, when the platform entry gives one ("size"):
    // the download stops beyond it.
    std::optional<qint64> size;
};

enum class UpdateOutcome { available, upToDate, failed };

struct UpdateResult {
    UpdateOutcome outcome = UpdateOutcome::failed;
    std::optional<UpdateInfo> info;   // only when available
    std::optional<QString> message;   // only when failed: the text the user sees
};

// The manifest's member that describes this platform's release.
inline constexpr char kManifestPlatform[] = "linux";

// −1, 0 or 1. Only the numeric pieces before the first "+" or "-" count, so
// "2.0.0-beta.1" equals "2.0.0" and "1.2" equals "1.2.0".
int compareVersions(const QString& a, const QString& b);

// The newer release for this platform, or nothing. Throws VembaError when a member that
// is used has the wrong type, and when the newer version is not a plain version number
// (`isSafeVersion`): it is shown to the user and names the downloaded file.
std::optional<UpdateInfo> updateFromManifest(const Json& manifest, const QString& currentVersion);

// `VEMBA_UPDATE_MANIFEST` when set (unchanged), else the product site's "/latest.json".
QString manifestAddress(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
// The Ed25519 public key (32 bytes) that release manifests are signed with:
// `VEMBA_UPDATE_KEY` (standard base64) when set, else the built-in key. Nothing when the
// setting does not hold a key, so no manifest verifies.
std::optional<QByteArray> updatePublicKey(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
// Where the manifest's detached signature lives: the manifest's address + ".sig".
QUrl signatureAddress(const QUrl& manifest);
// Whether `signature` (64 bytes, or their standard base64 text) signs `message` under `key`.
bool verifyManifestSignature(const QByteArray& message, const QByteArray& signature, const QByteArray& key);

// Updates travel only over https; plain http is allowed for a loopback host (tests).
bool isAllowedUpdateUrl(const QUrl& url);
// A version that may stand in a file name: digits and dots, optionally followed by
// "-" or "+" and letters, digits and dots ("1.4.2", "2.0.0-beta.1").
bool isSafeVersion(const QString& version);

struct UpdateCheckOptions {
    QString manifestUrl;
    std::optional<QByteArray> publicKey;
    Scheduler* scheduler = nullptr;       // timers; a Qt timer when none is given
    QNetworkAccessManager* nam = nullptr; // a manager of its own when none is given
    qint64 timeoutMs = 8'000;             // the whole check, bodies included
    qint64 maxManifestBytes = 1 << 20;
    qint64 maxSignatureBytes = 4 << 10;

    static UpdateCheckOptions fromEnvironment(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
};

// Fetches the manifest and its signature and compares versions. Never throws: every
// failure is a failed result with the message the user sees.
QCoro::Task<UpdateResult> checkForUpdate(QString currentVersion, UpdateCheckOptions options);

} // namespace vemba
