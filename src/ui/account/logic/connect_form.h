#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace vemba {

// The own-server form of the connect dialog, without pixels: the address rule, the
// checks before connecting, what is handed to the caller and the health test.
namespace connectform {

// bad: no answer; foreign: an answer, but not from a sync server of this app; tooLarge:
// an answer that ran past what a health check answers, so not read on.
enum class Health { unknown, checking, ok, bad, foreign, tooLarge };

// `tested`: the address the last test went to, which a foreign answer names.
QString healthText(Health health, const std::optional<QString>& tested = std::nullopt);

// The address as the controller will use it: no scheme means https (http for a loopback
// host), trailing "/" removed. Nothing for an empty or unusable address.
std::optional<QString> normalizedUrl(const QString& typed);
// For a plain-http address to a host other than this machine: the warning that the key
// derived from the passphrase travels unencrypted. Nothing otherwise.
std::optional<QString> insecureWarning(const std::optional<QString>& normalized);

// What "Connect" hands to the caller once the checks passed.
struct Submit {
    QString serverUrl;
    QString passphrase;
    std::optional<QString> enrollmentSecret;
};
// The error line when a check fails, else what to hand over.
struct Checked {
    std::optional<QString> error;
    std::optional<Submit> submit;
};
Checked check(const QString& address, const QString& passphrase, bool advanced, const QString& secret);

// The caller's answer as the form shows it: a leading "Bad state: " removed.
QString shownAnswer(const QString& answer);

// GET <address>/health without extra headers, given up after 6 s: ok on 200, foreign on
// any other answer, tooLarge on an answer past kMaxSmallAnswerBytes, bad on no answer or
// no address.
QCoro::Task<Health> testHealth(QNetworkAccessManager& nam, std::optional<QString> normalized);

} // namespace connectform
} // namespace vemba
