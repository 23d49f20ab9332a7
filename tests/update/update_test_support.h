/*
 * Lets a test drive an asynchronous task from outside and supplies signing keys for update
 * manifests. Running wraps the given task in a second coroutine that files its value or exception
 * in shared state, which the test polls through wait and then reads. SigningKey makes a fresh
 * libsodium key pair on construction, so a signature verifies only with the public key of the same
 * object.
 */
#pragma once

#include "support/await_task.h"

#include <QByteArray>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <sodium.h>
#include <stdexcept>

namespace vemba::testing {

// A task that runs on while the test moves virtual time; `done()` once it has ended.
template <typename T> class Running {
  public:
    // The state is declared before the task, so it is already built when run receives its copy
    // here.
    explicit Running(QCoro::Task<T> task) : m_state(std::make_shared<State>()), m_task(run(std::move(task), m_state)) {}
    bool done() const { return m_state->done; }
    const std::optional<T>& value() const { return m_state->value; }
    std::exception_ptr error() const { return m_state->error; }
    bool wait(int limitMs = 20'000) const
    {
        return waitFor([this] { return done(); }, limitMs);
    }

  private:
    struct State {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
    };
    // Static, with the state passed by value: the coroutine keeps its own share and does not rely
    // on the address of the Running object.
    static QCoro::Task<> run(QCoro::Task<T> task, std::shared_ptr<State> state)
    {
        try {
            state->value = co_await std::move(task);
        }
        catch (...) {
            state->error = std::current_exception();
        }
        // Set last, after the value or the error, so a true done means the outcome is complete.
        state->done = true;
    }
    std::shared_ptr<State> m_state;
    QCoro::Task<> m_task;
};

// A test release key: signs manifests the way the release machine does.
struct SigningKey {
    QByteArray publicKey;
    QByteArray secretKey;

    SigningKey()
    {
        // sodium_init returns 1 when the library is already running, so only a negative result is
        // a failure.
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium cannot start");
        publicKey.resize(crypto_sign_PUBLICKEYBYTES);
        secretKey.resize(crypto_sign_SECRETKEYBYTES);
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                            reinterpret_cast<unsigned char*>(secretKey.data()));
    }
    // The detached signature as the ".sig" file holds it: standard base64.
    QByteArray sign(const QByteArray& message) const
    {
        QByteArray sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(message.constData()), quint64(message.size()),
                             reinterpret_cast<const unsigned char*>(secretKey.constData()));
        return sig.toBase64();
    }
};

} // namespace vemba::testing
