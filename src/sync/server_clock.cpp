#include "sync/server_clock.h"

#include "core/json.h"
#include "core/write_whole.h"
#include "platform/bounded_read.h"
#include "sync/http_pipeline.h"
#include "sync/sync_log.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

namespace vemba {

namespace {

// How much of each new sample goes into the offset.
constexpr double kSmoothing = 0.125;
// The kept file holds one address and one number.
constexpr qint64 kMaxKeptFileBytes = 4096;
// A clock left at its zero by a flat battery is decades off; a number far beyond that
// is no offset this file was written with.
constexpr qint64 kMaxKeptOffsetMs = 100LL * 366 * 86'400'000;

std::optional<int> digits(const QByteArray& text, qsizetype at, qsizetype count)
{
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char c = text.at(i);
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

class DateTappedNetwork final : public QNetworkAccessManager {
  public:
    explicit DateTappedNetwork(AnswerDateTap tap) : m_tap(std::move(tap))
    {
        // Requests without a body go on this manager's own connections: their answers are
        // heard there.
        HttpPipeline::of(*this).setHeadTap(m_tap);
    }

  protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override
    {
        QNetworkReply* reply = QNetworkAccessManager::createRequest(op, request, outgoingData);
        if (!reply)
            return reply;
        auto sent = std::make_shared<QElapsedTimer>();
        sent->start();
        // The head of the answer carries the date: the body may take long to arrive.
        connect(reply, &QNetworkReply::metaDataChanged, reply, [tap = m_tap, reply, sent, url = request.url()] {
            if (!sent->isValid())
                return;
            const qint64 elapsed = sent->elapsed();
            sent->invalidate();
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
                tap(url, reply->rawHeader("Date"), elapsed);
        });
        return reply;
    }

  private:
    AnswerDateTap m_tap;
};

} // namespace

qint64 ServerClock::nowMs() const
{
    // A device clock set right after a flat battery makes a decades-long offset wrong.
    return followsServer() ? m_local.nowMs() + *offsetMs() : m_local.nowMs();
}

bool ServerClock::followsServer() const
{
    const std::optional<qint64> offset = offsetMs();
    return offset && trusted(*offset);
}

qint64 ServerClock::expiryMs() const
{
    return std::min(m_local.nowMs(), nowMs());
}

std::optional<qint64> ServerClock::offsetMs() const
{
    if (!m_offsetMs)
        return std::nullopt;
    return qint64(std::llround(*m_offsetMs));
}

bool ServerClock::trusted(qint64 offsetMs) const
{
    const qint64 local = m_local.nowMs();
    const qint64 server = local + offsetMs;
    if (server < m_builtAtMs)
        return false;
    // A stamp the server dates a century ahead would top every list and win every merge for good.
    return std::abs(offsetMs) <= kTrustedMs || (local < m_builtAtMs && server <= m_builtAtMs + kInUseMs);
}

void ServerClock::reset()
{
    m_offsetMs.reset();
    m_stepMs.reset();
    m_bootedAtMs.reset();
    m_untrustedLogged = false;
}

void ServerClock::forget()
{
    reset();
    m_server.clear();
    m_keptMs.reset();
    m_keptBootedAtMs.reset();
    if (!m_keepPath.isEmpty())
        QFile::remove(m_keepPath);
}

QString ServerClock::originOf(const QUrl& url)
{
    const bool secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    return url.scheme().toLower() + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(url.port(secure ? 443 : 80));
}

void ServerClock::keepIn(const QString& path)
{
    m_keepPath = path;
}

void ServerClock::resumeFor(const QString& server)
{
    if (m_keepPath.isEmpty() || server.isEmpty())
        return;
    // Read at start: whatever stands under the name (a pipe, a device) must not hold it up.
    const std::optional<Json> kept = readJsonObjectBounded(m_keepPath, kMaxKeptFileBytes);
    if (!kept || jsonString(*kept, "server") != server)
        return;
    const std::optional<qint64> offset = jsonInt(*kept, "offset_ms");
    if (!offset || std::abs(*offset) > kMaxKeptOffsetMs || !trusted(*offset))
        return;
    // An offset holds only for the device's clock it was measured with: one set since (or
    // a file that does not say) leaves the device's own clock until the server answers.
    const std::optional<qint64> keptBoot = jsonInt(*kept, "booted_at_ms");
    const std::optional<qint64> boot = m_local.bootedAtMs();
    if (!keptBoot || !boot || std::abs(*boot - *keptBoot) > kSameBootMs)
        return;
    reset();
    m_server = server;
    m_offsetMs = double(*offset);
    m_bootedAtMs = boot;
    m_keptMs = *offset;
    m_keptBootedAtMs = *keptBoot;
}

bool ServerClock::observe(const QString& server, const QByteArray& date, qint64 elapsedMs)
{
    if (server != m_server) {
        forget();
        m_server = server;
    }
    if (!observe(date, elapsedMs))
        return false;
    const qint64 now = *offsetMs();
    const bool bootMoved =
        m_bootedAtMs && (!m_keptBootedAtMs || std::abs(*m_bootedAtMs - *m_keptBootedAtMs) > kSameBootMs);
    if (!m_keptMs || std::abs(now - *m_keptMs) >= kKeepStepMs || bootMoved)
        keep();
    return true;
}

void ServerClock::keep()
{
    if (m_keepPath.isEmpty() || !m_offsetMs)
        return;
    const qint64 offset = *offsetMs();
    Json kept{{"server", toStd(m_server)}, {"offset_ms", offset}};
    if (m_bootedAtMs)
        kept["booted_at_ms"] = *m_bootedAtMs;
    const QByteArray bytes = dumpJsonBytes(kept);
    // A failed write is tried again with the next sample.
    if (saveWhole(m_keepPath, bytes)) {
        m_keptMs = offset;
        m_keptBootedAtMs = m_bootedAtMs;
    }
}

void ServerClock::take(qint64 offsetMs, std::optional<qint64> bootedAtMs)
{
    m_offsetMs = double(offsetMs);
    m_bootedAtMs = bootedAtMs;
    m_stepMs.reset();
    syncLog(
        QStringLiteral("server clock: stamps follow the server's time, %1 ms from this device's clock").arg(offsetMs));
}

bool ServerClock::observe(const QByteArray& date, qint64 elapsedMs)
{
    if (elapsedMs < 0 || elapsedMs > kSlowAnswerMs)
        return false;
    const std::optional<qint64> serverMs = parseHttpDate(date);
    if (!serverMs)
        return false;
    const qint64 local = m_local.nowMs();
    // The answer was made somewhere in the date's second, while the request was out.
    const qint64 sample = *serverMs + 500 - (local - elapsedMs / 2);
    if (!trusted(sample)) {
        if (!m_untrustedLogged)
            syncLog(QStringLiteral("server clock: a date %1 s from this device's clock is not used (at most %2 s "
                                   "is, and never a time before this build or ten years after it)")
                        .arg(sample / 1000)
                        .arg(kTrustedMs / 1000));
        m_untrustedLogged = true;
        return false;
    }
    const std::optional<qint64> booted = m_local.bootedAtMs();
    if (!m_offsetMs) {
        take(sample, booted);
        return true;
    }
    if (std::abs(double(sample) - *m_offsetMs) > double(kStepMs)) {
        if (!m_stepMs || std::abs(sample - *m_stepMs) > kStepMs) {
            m_stepMs = sample;
            m_stepSinceMs = local;
            return false;
        }
        // The device's clock was set by as much as the offset moved: its boot moved the
        // other way.
        const bool clockWasSet =
            booted && m_bootedAtMs &&
            std::abs(double(*booted - *m_bootedAtMs) + double(sample) - *m_offsetMs) <= double(kStepMs);
        if (!clockWasSet && local - m_stepSinceMs < kStepSettleMs)
            return false;
        take(sample, booted);
        return true;
    }
    m_stepMs.reset();
    m_bootedAtMs = booted;
    *m_offsetMs += (double(sample) - *m_offsetMs) * kSmoothing;
    return true;
}

std::optional<qint64> ServerClock::parseHttpDate(const QByteArray& raw)
{
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    const QByteArray date = raw.trimmed();
    if (date.size() != 29 || date.at(3) != ',' || date.at(4) != ' ' || date.at(7) != ' ' || date.at(11) != ' ' ||
        date.at(16) != ' ' || date.at(19) != ':' || date.at(22) != ':' || date.mid(25) != " GMT")
        return std::nullopt;
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int month = 0;
    for (int i = 0; i < 12; ++i)
        if (date.mid(8, 3) == kMonths[i])
            month = i + 1;
    const auto day = digits(date, 5, 2);
    const auto year = digits(date, 12, 4);
    const auto hour = digits(date, 17, 2);
    const auto minute = digits(date, 20, 2);
    const auto second = digits(date, 23, 2);
    if (!month || !day || !year || !hour || !minute || !second)
        return std::nullopt;
    const QDate d(*year, month, *day);
    const QTime t(*hour, *minute, *second);
    if (!d.isValid() || !t.isValid())
        return std::nullopt;
    return QDateTime(d, t, QTimeZone::utc()).toMSecsSinceEpoch();
}

std::unique_ptr<QNetworkAccessManager> networkWithDateTap(AnswerDateTap tap)
{
    return std::make_unique<DateTappedNetwork>(std::move(tap));
}

} // namespace vemba
