#include "vault/keychain_key_store.h"

#include "vault/crypto_labels.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <memory>
#include <qt6keychain/keychain.h>

namespace vemba {

namespace {

// What one job answered, filled in on the keychain's thread and read by the caller.
struct JobAnswer {
    QMutex lock;
    bool done = false;
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
    // The caller's wait while it waits; cleared under the lock when it stops waiting.
    QPointer<QEventLoop> waiter;
};

// The one thread every keychain job of the process runs on, with its own event loop. A
// Secret Service that never answers (a collection that waits for a prompt no one can
// show, a service that hangs) holds up this thread only: the caller gives up after its
// deadline, and the job ends whenever the service answers. Jobs run one after the other,
// so while one outlives its caller's deadline the next would only wait behind it.
class KeychainThread {
  public:
    static KeychainThread& instance()
    {
        // Never destroyed: a job stuck in the service must not keep the process from ending.
        static KeychainThread* thread = new KeychainThread;
        return *thread;
    }

    QObject* context() { return &m_context; }

    // A job started and not finished yet, though its caller has stopped waiting.
    bool stuck()
    {
        QMutexLocker locked(&m_lock);
        return m_unanswered > 0;
    }
    void noteGivenUp()
    {
        QMutexLocker locked(&m_lock);
        ++m_unanswered;
    }
    void noteLateAnswer()
    {
        QMutexLocker locked(&m_lock);
        --m_unanswered;
    }

  private:
    KeychainThread()
    {
        m_thread.setObjectName(QStringLiteral("keychain"));
        m_context.moveToThread(&m_thread);
        m_thread.start();
    }

    QThread m_thread;
    QObject m_context;
    QMutex m_lock;
    int m_unanswered = 0;
};

QString describe(QKeychain::Error error, const QString& detail)
{
    return detail.isEmpty() ? QStringLiteral("Keychain error %1").arg(static_cast<int>(error))
                            : QStringLiteral("Keychain error: %1").arg(detail);
}

enum class Op { read, write, remove };

// Runs the job on the keychain's thread and waits for it in an event loop of the calling
// thread, at most `deadlineMs`; a quit of the application ends the wait too. A wait that
// ends without the job's answer is a failure ("did not answer"), never an empty slot.
std::shared_ptr<JobAnswer> runJob(const QString& service, Op op, const QString& slot, const QString& value,
                                  int deadlineMs)
{
    auto answer = std::make_shared<JobAnswer>();
    KeychainThread& keychain = KeychainThread::instance();
    if (keychain.stuck()) {
        answer->done = true;
        answer->error = QKeychain::OtherError;
        answer->errorString = QString::fromLatin1(KeychainKeyStore::kNoAnswer);
        return answer;
    }
    QEventLoop loop;
    {
        QMutexLocker locked(&answer->lock);
        answer->waiter = &loop;
    }
    QMetaObject::invokeMethod(
        keychain.context(),
        [service, op, slot, value, answer] {
            QKeychain::Job* job = nullptr;
            if (op == Op::read)
                job = new QKeychain::ReadPasswordJob(service);
            else if (op == Op::write) {
                auto* write = new QKeychain::WritePasswordJob(service);
                write->setTextData(value);
                job = write;
            }
            else
                job = new QKeychain::DeletePasswordJob(service);
            job->setAutoDelete(true);
            job->setInsecureFallback(false);
            job->setKey(slot);
            QObject::connect(job, &QKeychain::Job::finished, job, [answer](QKeychain::Job* finished) {
                QMutexLocker locked(&answer->lock);
                answer->done = true;
                answer->error = finished->error();
                answer->errorString = finished->errorString();
                if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
                    answer->text = read->textData();
                if (answer->waiter)
                    QMetaObject::invokeMethod(answer->waiter.data(), &QEventLoop::quit, Qt::QueuedConnection);
                else
                    KeychainThread::instance().noteLateAnswer();
            });
            job->start();
        },
        Qt::QueuedConnection);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(deadlineMs);
    // User input waits: a click must not start a second keychain call inside this one.
    // A quit of the application ends this loop at once (QCoreApplication::exit ends every loop).
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    QMutexLocker locked(&answer->lock);
    answer->waiter.clear();
    if (!answer->done) {
        keychain.noteGivenUp();
        auto failed = std::make_shared<JobAnswer>();
        failed->done = true;
        failed->error = QKeychain::OtherError;
        failed->errorString = QString::fromLatin1(KeychainKeyStore::kNoAnswer);
        return failed;
    }
    return answer;
}

} // namespace

KeychainKeyStore::KeychainKeyStore(QString service, int answerWithinMs)
    : m_service(service.isEmpty() ? QString::fromLatin1(labels::kKeychainService) : std::move(service)),
      m_answerWithinMs(answerWithinMs)
{
}

KeychainResult<QString> KeychainKeyStore::readSlot(const QString& slot)
{
    const auto job = runJob(m_service, Op::read, slot, QString(), m_answerWithinMs);
    if (job->error == QKeychain::EntryNotFound)
        return {};
    if (job->error != QKeychain::NoError)
        return KeychainResult<QString>::failure(describe(job->error, job->errorString));
    return {job->text, std::nullopt};
}

KeychainStatus KeychainKeyStore::writeSlot(const QString& slot, const QString& value)
{
    const auto job = runJob(m_service, Op::write, slot, value, m_answerWithinMs);
    if (job->error != QKeychain::NoError)
        return {describe(job->error, job->errorString)};
    return {};
}

KeychainStatus KeychainKeyStore::deleteSlot(const QString& slot)
{
    const auto job = runJob(m_service, Op::remove, slot, QString(), m_answerWithinMs);
    if (job->error != QKeychain::NoError && job->error != QKeychain::EntryNotFound)
        return {describe(job->error, job->errorString)};
    return {};
}

} // namespace vemba
