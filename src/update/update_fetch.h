#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace vemba {

class Scheduler;
class QtScheduler;

// The network manager and timers an update request runs on: the caller's when given,
// else ones of its own for as long as this lives.
class FetchContext {
  public:
    FetchContext(QNetworkAccessManager* nam, Scheduler* scheduler);
    ~FetchContext();
    QNetworkAccessManager& nam() { return *m_nam; }
    Scheduler& scheduler() { return *m_scheduler; }

  private:
    std::unique_ptr<QNetworkAccessManager> m_ownNam;
    std::unique_ptr<QtScheduler> m_ownScheduler;
    QNetworkAccessManager* m_nam;
    Scheduler* m_scheduler;
};

// The limits of one update request; 0 means no such limit.
struct FetchLimits {
    qint64 totalMs = 0; // the whole request, body included
    qint64 startMs = 0; // until the response's headers arrive
    qint64 stallMs = 0; // without a byte of body
    qint64 maxBytes = 0;
};

// timedOut: no answer within startMs; overdue: the whole request ran past totalMs.
enum class FetchEnd { done, timedOut, overdue, stalled, tooLarge, network, secureChannel, refusedAddress, sinkFailed };

struct FetchResult {
    FetchEnd end = FetchEnd::network;
    int status = 0;              // 0 when no response arrived
    qint64 declaredLength = -1;  // the response's Content-Length, −1 without one
    QString errorText;           // the system's text for a network failure
};

// One GET of an update file. The body of a 200 answer goes to `onChunk` piece by
// piece as it arrives (false from it ends the request as sinkFailed); the network stack
// holds no more than a piece of it meanwhile, so a server faster than the sink waits for
// it. Other answers' bodies are dropped. Redirects are followed only to addresses
// `isAllowedUpdateUrl` accepts. Never throws.
QCoro::Task<FetchResult> fetchUpdateFile(QNetworkAccessManager& nam, QUrl url, Scheduler& scheduler,
                                         FetchLimits limits, std::function<bool(const QByteArray&)> onChunk,
                                         std::function<void(qint64 declaredLength)> onStart = {});

} // namespace vemba
