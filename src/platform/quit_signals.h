#pragma once

#include <QObject>

class QSocketNotifier;

namespace vemba {

// Turns SIGTERM, SIGINT and SIGHUP into a normal quit of the event loop, so the app ends the
// way it does from the tray: the store closes and the link socket's file is removed.
// The handler only writes a byte to a pipe; the quit happens on the event loop.
class QuitSignals final : public QObject {
    Q_OBJECT
  public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    bool installed() const { return m_notifier != nullptr; }

  signals:
    void quitRequested(int signal);

  private:
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace vemba
