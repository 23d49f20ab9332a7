#pragma once

#include "core/clock.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace vemba {

// The sync server's time as this device can tell it: its own clock moved by the offset
// measured from the "Date" of the server's answers. Every device of an account stamps
// its copies and edits on it, so the one whose clock is wrong neither wins every later
// edit made elsewhere nor dates its copies an hour away on the others. Until an answer
// was measured it is the device's own clock.
//
// A date has whole seconds and says when the server made its answer, somewhere between
// the request leaving and the answer arriving: each answer gives one sample, the middle
// of that span against the middle of the date's second. Answers that took long say too
// little and are passed over; the rest are smoothed, so one late or early second does not
// move the stamps.
//
// The server is trusted within a day: wrong time zones and drifting clocks are within
// that, and a server (or whatever stands between) that dates its answers years away
// moves no stamp. Only a device clock that reads earlier than this build was made is
// plainly wrong (a flat battery leaves it so), and then the server's time is taken as far
// as this build can still be in use (ten years after it was made); no time earlier than
// the build is ever taken. Samples beyond that are passed over and logged once.
//
// A sample far from the offset is taken only when the next one agrees with it and the
// device's clock was set by about that much (its boot moved), or when the server's
// answers kept to it for a minute: a date that jumps back and forth flips no stamp.
//
// The offset is kept in a small file beside the other state, with the server it was
// measured against and the time the device's boot read as then. A device that starts
// without reaching the server at once still stamps on that server's time, as long as its
// clock was not set meanwhile (the boot reads the same); an offset measured against
// another server is never used.
class ServerClock final : public Clock {
  public:
    // Answers slower than this are not measured.
    static constexpr qint64 kSlowAnswerMs = 2000;
    // A sample this far from the offset is a step of one of the clocks, not noise.
    static constexpr qint64 kStepMs = 5000;
    // A step the device's clock does not explain is taken once the answers held it this long.
    static constexpr qint64 kStepSettleMs = 60'000;
    // How far the server's time may move this device's stamps.
    static constexpr qint64 kTrustedMs = 86'400'000;
    // How long after it was made this build can still be in use: a device clock that reads
    // earlier than the build takes the server's time up to that and no later.
    static constexpr qint64 kInUseMs = 3653LL * 86'400'000;
    // Readings of the boot's time this close are the same boot on an unset clock.
    static constexpr qint64 kSameBootMs = 5000;
    // The kept offset is written again once the measured one has moved this far from it.
    static constexpr qint64 kKeepStepMs = 250;

    explicit ServerClock(const Clock& local, qint64 builtAtMs = buildTimeMs()) : m_local(local), m_builtAtMs(builtAtMs)
    {
    }

    qint64 nowMs() const override;
    // The earlier of the device's clock and the server's time.
    qint64 expiryMs() const override;
    std::optional<qint64> bootedAtMs() const override { return m_local.bootedAtMs(); }
    // One answer of the server: its "Date" header and the time from sending the request
    // to the answer's head, read on a steady timer; the device's clock is read now. True
    // when the sample was taken.
    bool observe(const QByteArray& date, qint64 elapsedMs);
    // The measured offset (server minus device), nothing before the first sample.
    std::optional<qint64> offsetMs() const;
    // Whether the server's time moves the stamps now: an offset was measured and is trusted.
    bool followsServer() const;
    // Another server: what was measured against the earlier one is dropped.
    void reset();
    // No server any more: the offset goes, and the kept file with it.
    void forget();

    // Keeps the offset in the file at `path` from now on.
    void keepIn(const QString& path);
    // At start: takes the offset kept for `server` (an origin, see originOf) when the
    // device's clock was not set since it was measured; one kept for another server, or
    // none, leaves the device's own clock.
    void resumeFor(const QString& server);
    // One answer of `server`: an answer of another server than the one measured so far
    // first drops the offset (and the kept one), then counts as the first sample.
    bool observe(const QString& server, const QByteArray& date, qint64 elapsedMs);
    // The server the offset belongs to ("" before any).
    const QString& server() const { return m_server; }
    // Scheme, host and port of an address, lower-cased, the default port written out:
    // the same server however its address is written.
    static QString originOf(const QUrl& url);

    // An HTTP date (the IMF-fixdate form servers send, "Sun, 06 Nov 1994 08:49:37 GMT") as
    // epoch milliseconds; nothing for anything else.
    static std::optional<qint64> parseHttpDate(const QByteArray& date);

  private:
    // Whether an offset may move the stamps with the device's clock where it is now.
    bool trusted(qint64 offsetMs) const;
    void take(qint64 offsetMs, std::optional<qint64> bootedAtMs);
    void keep();

    const Clock& m_local;
    qint64 m_builtAtMs;
    QString m_keepPath;
    QString m_server;
    std::optional<qint64> m_keptMs; // what the file holds
    std::optional<qint64> m_keptBootedAtMs;
    std::optional<double> m_offsetMs;
    std::optional<qint64> m_bootedAtMs; // the boot's time when the offset last held
    std::optional<qint64> m_stepMs;     // a far sample waiting for the next ones to agree
    qint64 m_stepSinceMs = 0;           // when the answers first said it, on the device's clock
    bool m_untrustedLogged = false;
};

// Hears the "Date" of each answer on a network manager: the request's address, the
// header's value (empty when there was none) and the time from the request to the
// answer's head.
using AnswerDateTap = std::function<void(const QUrl& url, const QByteArray& date, qint64 elapsedMs)>;
// A network manager that reports every answer it receives to `tap`.
std::unique_ptr<QNetworkAccessManager> networkWithDateTap(AnswerDateTap tap);

} // namespace vemba
