/*
 * Fetches a JSON manifest, decides whether it names a newer version than the running one, and
 * answers upToDate, available or failed. checkForUpdate drives it: the body is collected and
 * parsed, updateFromManifest picks the entry for this platform, and an offer with a digest leads
 * to a second fetch for the signature. That signature covers the manifest's exact bytes, so the
 * body is kept as received. A signature that is absent or wrong does not fail the check; it
 * removes the digest, and installUpdate refuses to install an update without one.
 */
#include "update/update_check.h"

#include "core/error.h"
#include "core/scheduler.h"
#include "sync/sync_http.h"
#include "update/update_fetch.h"

#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <memory>
#include <sodium.h>

namespace vemba {

namespace {

// The release signing key's public half. Its private half never leaves the release
// machine; `VEMBA_UPDATE_KEY` replaces it (a self-built release line, the tests).
constexpr char kBuiltInPublicKey[] = "Bn2JVVErGz5zCVdiYDKcn/V6Il7Hm+nSjNk3CbBWd6o=";
constexpr char kBuiltInManifest[] = "https://vemba.app/latest.json";

std::optional<qint64> versionPiece(const QString& piece)
{
    bool ok = false;
    // The whole piece must be a number that fits: "12" gives 12, while "1x", an empty piece or one
    // beyond 64 bits gives nothing.
    const qint64 n = piece.trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

QList<qint64> versionPieces(const QString& version)
{
    QString head = version;
    // Everything from the first "+" or "-" is left out of the comparison: "1.4.2-beta+7" becomes
    // 1, 4, 2, so a pre-release ranks equal to its release.
    const qsizetype cut = head.indexOf(QRegularExpression(QStringLiteral("[+-]")));
    if (cut >= 0)
        head.truncate(cut);
    QList<qint64> pieces;
    for (const QString& piece : head.split(QLatin1Char('.')))
        pieces << versionPiece(piece).value_or(0);
    return pieces;
}

// A member that is present must be a string; null counts as absent.
std::optional<QString> stringMember(const Json& object, const char* key, const char* what)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw VembaError(QStringLiteral("the update file's %1 is not text").arg(QLatin1String(what)));
    return fromStd(it->get<std::string>());
}

UpdateResult failed(const QString& message)
{
    UpdateResult r;
    r.outcome = UpdateOutcome::failed;
    r.message = message;
    return r;
}

QString fetchFailure(const FetchResult& fetched, const QString& host)
{
    switch (fetched.end) {
    case FetchEnd::timedOut:
    case FetchEnd::overdue:
    case FetchEnd::stalled:
        return QStringLiteral("The update check timed out reaching ") + host + QLatin1Char('.');
    case FetchEnd::secureChannel:
        return QStringLiteral("The secure connection to ") + host + QStringLiteral(" failed.");
    case FetchEnd::tooLarge:
        return QStringLiteral("The update check failed: the update file on ") + host +
               QStringLiteral(" is larger than an update file can be.");
    case FetchEnd::refusedAddress:
        return QStringLiteral("The update check failed: updates are fetched only over https.");
    case FetchEnd::network:
    case FetchEnd::sinkFailed:
    case FetchEnd::done:
        // These share the general sentence below, which adds the fetch's own error text when there
        // is some.
        break;
    }
    const QString why = fetched.errorText.trimmed();
    return QStringLiteral("Could not reach ") + host + (why.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + why + QLatin1Char('.'));
}

} // namespace

int compareVersions(const QString& a, const QString& b)
{
    const QList<qint64> left = versionPieces(a);
    const QList<qint64> right = versionPieces(b);
    // The shorter version is filled up with zeros, so "1.2" equals "1.2.0". Pieces compare as
    // numbers, so "1.10" is newer than "1.9".
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qint64 l = i < left.size() ? left.at(i) : 0;
        const qint64 r = i < right.size() ? right.at(i) : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

std::optional<UpdateInfo> updateFromManifest(const Json& manifest, const QString& currentVersion)
{
    // Points into the manifest and stays null when there is no object for this platform. The
    // manifest must outlive it.
    const Json* entry = nullptr;
    if (const auto platforms = manifest.find("platforms"); platforms != manifest.end() && platforms->is_object()) {
        if (const auto own = platforms->find(kManifestPlatform); own != platforms->end() && own->is_object())
            entry = &*own;
    }
    std::optional<QString> version = entry ? stringMember(*entry, "version", "platform version") : std::nullopt;
    // The shared version steps in when the platform's own is absent or null. An empty string
    // counts as present, so it does not fall back and ends as no update.
    if (!version)
        version = stringMember(manifest, "version", "version");
    const QString newest = version.value_or(QString()).trimmed();
    const QString url = entry ? stringMember(*entry, "url", "address").value_or(QString()).trimmed() : QString();
    // A manifest without an address for this platform reads as no update, not as an error. The
    // same goes for an equal or older version.
    if (newest.isEmpty() || url.isEmpty() || compareVersions(newest, currentVersion) != 1)
        return std::nullopt;
    // The comparison is lenient, so this strict test follows it: against "1.0", the text "2.0
    // beta" counts as newer and is then refused for its space. A malformed version that is not
    // newer has already returned nothing.
    if (!isSafeVersion(newest))
        throw VembaError(QStringLiteral("the update file's version is not a plain version number"));
    UpdateInfo info;
    info.version = newest;
    info.url = url;
    info.notes = stringMember(manifest, "notes", "release notes").value_or(QString()).trimmed();
    const QString digest = stringMember(*entry, "sha256", "digest").value_or(QString()).trimmed();
    // Without a digest the field stays unset, which checkForUpdate takes as a reason not to fetch
    // a signature.
    if (!digest.isEmpty())
        info.sha256 = digest;
    if (const auto size = entry->find("size"); size != entry->end() && !size->is_null()) {
        const std::optional<qint64> bytes = jsonInt(*entry, "size");
        // Zero, negative and fractional sizes throw rather than being ignored, because
        // installUpdate uses the size as its download cap. An absent or null size is fine and
        // leaves the plan's own cap.
        if (!bytes || *bytes <= 0 || !size->is_number_integer())
            throw VembaError(QStringLiteral("the update file's size is not a number of bytes"));
        info.size = bytes;
    }
    return info;
}

QString manifestAddress(const QProcessEnvironment& env)
{
    // The variable counts as soon as it is set, even to nothing; an empty value does not bring
    // back the built-in address.
    return env.contains(QStringLiteral("VEMBA_UPDATE_MANIFEST")) ? env.value(QStringLiteral("VEMBA_UPDATE_MANIFEST"))
                                                                : QString::fromLatin1(kBuiltInManifest);
}

std::optional<QByteArray> updatePublicKey(const QProcessEnvironment& env)
{
    const QString text = env.contains(QStringLiteral("VEMBA_UPDATE_KEY"))
                             ? env.value(QStringLiteral("VEMBA_UPDATE_KEY")).trimmed()
                             : QString::fromLatin1(kBuiltInPublicKey);
    // Decoding is strict, so a stray character gives no key instead of a different one. The length
    // must fit as well. Without a key checkForUpdate accepts no signature, and the update is
    // offered without its digest.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || (*decoded).size() != crypto_sign_PUBLICKEYBYTES)
        return std::nullopt;
    return *decoded;
}

QUrl signatureAddress(const QUrl& manifest)
{
    QUrl sig = manifest;
    // The suffix goes on the path, so a query stays behind it: "/latest.json?x=1" becomes
    // "/latest.json.sig?x=1".
    sig.setPath(manifest.path() + QStringLiteral(".sig"));
    return sig;
}

bool verifyManifestSignature(const QByteArray& message, const QByteArray& signature, const QByteArray& key)
{
    // sodium_init answers 1 when it has already run, so just a negative result is a failure. The
    // key's length is tested because the verify call takes a bare pointer and reads a fixed number
    // of bytes.
    if (sodium_init() < 0 || key.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    QByteArray raw = signature;
    // A signature may come as 64 raw bytes or as base64 text. The two cannot be confused by
    // length, since 64 bytes make 88 characters of base64. Trimming allows for a line break at the
    // end of a text file.
    if (raw.size() != crypto_sign_BYTES) {
        const auto decoded =
            QByteArray::fromBase64Encoding(signature.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return false;
        raw = *decoded;
    }
    if (raw.size() != crypto_sign_BYTES)
        return false;
    // The call answers 0 for a valid signature. The message has to be the manifest as it was
    // received; parsing and writing it out again could change bytes and break the match.
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(raw.constData()),
                                       reinterpret_cast<const unsigned char*>(message.constData()),
                                       quint64(message.size()),
                                       reinterpret_cast<const unsigned char*>(key.constData())) == 0;
}

bool isAllowedUpdateUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    // Plain http passes just for a host that isLoopbackHost accepts; other schemes are refused.
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host()));
}

bool isSafeVersion(const QString& version)
{
    // "1.2.3" and "1.2.3-rc.1" pass; "v1.2" and "1.2/x" do not. No slash can get through, which
    // matters because installUpdate builds a file name from the version.
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+(\\.[0-9]+)*([-+][0-9A-Za-z.]+)?$"));
    return version.size() <= 64 && pattern.match(version).hasMatch();
}

UpdateCheckOptions UpdateCheckOptions::fromEnvironment(const QProcessEnvironment& env)
{
    UpdateCheckOptions options;
    options.manifestUrl = manifestAddress(env);
    options.publicKey = updatePublicKey(env);
    return options;
}

QCoro::Task<UpdateResult> checkForUpdate(QString currentVersion, UpdateCheckOptions options)
{
    // A blank version would compare as 0, and almost any release would look newer.
    if (currentVersion.trimmed().isEmpty())
        co_return failed(QStringLiteral("Vemba couldn't read its own version number."));
    const QUrl address(options.manifestUrl);
    const QString host = address.host();
    // Declared outside the try block and kept in the coroutine's frame, so the manager and
    // scheduler serve both fetches.
    FetchContext context(options.nam, options.scheduler);
    QNetworkAccessManager* nam = &context.nam();
    Scheduler* scheduler = &context.scheduler();
    try {
        QByteArray body;
        FetchLimits limits;
        limits.totalMs = options.timeoutMs;
        limits.maxBytes = options.maxManifestBytes;
        // Named operands: temporaries in a co_await's operands do not outlive the
        // suspension reliably with this compiler.
        std::function<bool(const QByteArray&)> collect = [&body](const QByteArray& chunk) {
            body += chunk;
            return true;
        };
        QCoro::Task<FetchResult> fetching = fetchUpdateFile(*nam, address, *scheduler, limits, collect);
        const FetchResult fetched = co_await std::move(fetching);
        if (fetched.end != FetchEnd::done)
            co_return failed(fetchFailure(fetched, host));
        if (fetched.status != 200)
            co_return failed(host + QStringLiteral(" answered HTTP ") + QString::number(fetched.status) +
                             QLatin1Char('.'));
        const std::optional<Json> manifest = parseJson(body);
        if (!manifest)
            co_return failed(QStringLiteral("The update file on ") + host + QStringLiteral(" couldn't be read."));
        if (!manifest->is_object())
            co_return failed(QStringLiteral("The update file on ") + host +
                             QStringLiteral(" was not in the expected format."));
        // The shared version is required even when the platform entry has its own, so a manifest
        // that lacks it fails instead of reading as up to date.
        const std::optional<QString> top = stringMember(*manifest, "version", "version");
        if (!top || top->trimmed().isEmpty())
            co_return failed(QStringLiteral("The update file on ") + host + QStringLiteral(" is missing a version."));
        std::optional<UpdateInfo> info = updateFromManifest(*manifest, currentVersion);
        if (!info) {
            UpdateResult r;
            r.outcome = UpdateOutcome::upToDate;
            co_return r;
        }
        if (info->sha256) {
            // Without a valid signature the digest is not trusted, and an update
            // without a digest does not install itself.
            QByteArray signature;
            FetchLimits sigLimits;
            // The signature fetch gets the full time limit again, so a check can take up to twice
            // options.timeoutMs.
            sigLimits.totalMs = options.timeoutMs;
            sigLimits.maxBytes = options.maxSignatureBytes;
            std::function<bool(const QByteArray&)> collectSignature = [&signature](const QByteArray& chunk) {
                signature += chunk;
                return true;
            };
            QCoro::Task<FetchResult> fetchingSignature = fetchUpdateFile(
                *nam, signatureAddress(address), *scheduler, sigLimits, collectSignature);
            const FetchResult sig = co_await std::move(fetchingSignature);
            // The order matters: the key is tested before it is dereferenced, and the signature is
            // looked at once the fetch is known to have ended well with status 200.
            const bool valid = sig.end == FetchEnd::done && sig.status == 200 && options.publicKey &&
                               verifyManifestSignature(body, signature, *options.publicKey);
            if (!valid)
                info->sha256.reset();
        }
        UpdateResult r;
        r.outcome = UpdateOutcome::available;
        r.info = std::move(info);
        co_return r;
    }
    catch (const VembaError& e) {
        // A malformed member found by stringMember or updateFromManifest arrives here, so the
        // caller gets a failed result with the reason instead of an exception.
        co_return failed(QStringLiteral("The update check failed: ") + e.message());
    }
    catch (const std::exception& e) {
        co_return failed(QStringLiteral("The update check failed: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace vemba
