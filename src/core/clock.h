#pragma once

#include <QtGlobal>
#include <optional>

namespace vemba {

// All times of items are whole epoch seconds; reminders use milliseconds.
// Everything that reads the time takes a Clock so tests run on virtual time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual qint64 nowMs() const = 0;
    qint64 nowSecs() const { return nowMs() / 1000; }
    // What deletes or expires local things goes by: never a time moved ahead of the
    // device's own clock by anything it was told from outside.
    virtual qint64 expiryMs() const { return nowMs(); }
    qint64 expirySecs() const { return expiryMs() / 1000; }
    // When this boot began, as the clock reads it now (its time less the time since the
    // boot, suspended time included): it moves only when the clock is set. Nothing when
    // it cannot be told.
    virtual std::optional<qint64> bootedAtMs() const { return std::nullopt; }
};

class SystemClock final : public Clock {
public:
    qint64 nowMs() const override;
    std::optional<qint64> bootedAtMs() const override;
    static SystemClock& instance();
};

// A clock that only moves when told to. Advancing it is time going by; setting it is
// someone setting the clock, which moves the time its boot reads as.
class ManualClock final : public Clock {
public:
    explicit ManualClock(qint64 startMs = 1'700'000'000'000) : m_ms(startMs), m_bootedAtMs(startMs) {}
    ManualClock(qint64 startMs, qint64 bootedAtMs) : m_ms(startMs), m_bootedAtMs(bootedAtMs) {}
    qint64 nowMs() const override { return m_ms; }
    std::optional<qint64> bootedAtMs() const override { return m_bootedAtMs; }
    void setMs(qint64 ms)
    {
        m_bootedAtMs += ms - m_ms;
        m_ms = ms;
    }
    void advanceMs(qint64 ms) { m_ms += ms; }

private:
    qint64 m_ms;
    qint64 m_bootedAtMs;
};

// When the sources of this build were made (epoch milliseconds): a device clock that
// reads earlier is plainly wrong.
qint64 buildTimeMs();

} // namespace vemba
