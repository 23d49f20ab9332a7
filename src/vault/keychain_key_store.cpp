#include "vault/keychain_key_store.h"

#include "vault/crypto_labels.h"

#include <QEventLoop>
#include <qt6keychain/keychain.h>

namespace vemba {

namespace {

// Starts the job and waits for its finished signal; the job is owned by the caller.
void runJob(QKeychain::Job& job, const QString& slot)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(slot);
    QEventLoop loop;
    bool done = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    job.start();
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
}

QString describe(const QKeychain::Job& job)
{
    const QString detail = job.errorString();
    return detail.isEmpty() ? QStringLiteral("Keychain error %1").arg(static_cast<int>(job.error()))
                            : QStringLiteral("Keychain error: %1").arg(detail);
}

} // namespace

KeychainKeyStore::KeychainKeyStore(QString service)
    : m_service(service.isEmpty() ? QString::fromLatin1(labels::kKeychainService) : std::move(service))
{
}

KeychainResult<QString> KeychainKeyStore::readSlot(const QString& slot)
{
    QKeychain::ReadPasswordJob job(m_service);
    runJob(job, slot);
    if (job.error() == QKeychain::EntryNotFound)
        return {};
    if (job.error() != QKeychain::NoError)
        return KeychainResult<QString>::failure(describe(job));
    return {job.textData(), std::nullopt};
}

KeychainStatus KeychainKeyStore::writeSlot(const QString& slot, const QString& value)
{
    QKeychain::WritePasswordJob job(m_service);
    job.setTextData(value);
    runJob(job, slot);
    if (job.error() != QKeychain::NoError)
        return {describe(job)};
    return {};
}

KeychainStatus KeychainKeyStore::deleteSlot(const QString& slot)
{
    QKeychain::DeletePasswordJob job(m_service);
    runJob(job, slot);
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        return {describe(job)};
    return {};
}

} // namespace vemba
