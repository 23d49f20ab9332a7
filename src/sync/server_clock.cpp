#include "sync/server_clock.h"

#include "core/json.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QTimeZone>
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
    explicit DateTappedNetwork(AnswerDateTap tap) : m_tap(std::move(tap)) {}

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
    const qint64 local = m_local.nowMs();
    return m_offsetMs ? local + qint64(std::llround(*m_offsetMs)) : local;
}

std::optional<qint64> ServerClock::offsetMs() const
{
    if (!m_offsetMs)
        return std::nullopt;
    return qint64(std::llround(*m_offsetMs));
}

void ServerClock::reset()
{
    m_offsetMs.reset();
    m_stepMs.reset();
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
    QFile file(m_keepPath);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxKeptFileBytes)
        return;
    const std::optional<Json> kept = parseJson(file.read(kMaxKeptFileBytes));
    if (!kept || !kept->is_object() || jsonString(*kept, "server") != server)
        return;
    const std::optional<qint64> offset = jsonInt(*kept, "offset_ms");
    if (!offset || std::abs(*offset) > kMaxKeptOffsetMs)
        return;
    reset();
    m_server = server;
    m_offsetMs = double(*offset);
    m_keptMs = *offset;
}

bool ServerClock::observe(const QString& server, const QByteArray& date, qint64 elapsedMs)
{
    if (server != m_server) {
        reset();
        m_server = server;
        m_keptMs.reset();
        if (!m_keepPath.isEmpty())
            QFile::remove(m_keepPath);
    }
    if (!observe(date, elapsedMs))
        return false;
    const qint64 now = *offsetMs();
    if (!m_keptMs || std::abs(now - *m_keptMs) >= kKeepStepMs)
        keep();
    return true;
}

void ServerClock::keep()
{
    if (m_keepPath.isEmpty() || !m_offsetMs)
        return;
    const qint64 offset = *offsetMs();
    const QByteArray bytes = dumpJsonBytes(Json{{"server", toStd(m_server)}, {"offset_ms", offset}});
    QSaveFile file(m_keepPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return;
    }
    // A failed write is tried again with the next sample.
    if (file.commit())
        m_keptMs = offset;
}

bool ServerClock::observe(const QByteArray& date, qint64 elapsedMs)
{
    if (elapsedMs < 0 || elapsedMs > kSlowAnswerMs)
        return false;
    const std::optional<qint64> serverMs = parseHttpDate(date);
    if (!serverMs)
        return false;
    // The answer was made somewhere in the date's second, while the request was out.
    const qint64 sample = *serverMs + 500 - (m_local.nowMs() - elapsedMs / 2);
    if (!m_offsetMs) {
        m_offsetMs = double(sample);
        return true;
    }
    if (std::abs(double(sample) - *m_offsetMs) > double(kStepMs)) {
        if (m_stepMs && std::abs(sample - *m_stepMs) <= kStepMs) {
            m_offsetMs = double(sample);
            m_stepMs.reset();
            return true;
        }
        m_stepMs = sample;
        return false;
    }
    m_stepMs.reset();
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
