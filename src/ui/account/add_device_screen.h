#pragma once

#include "ui/account/account_kit.h"
#include "ui/account/logic/add_device_flow.h"

#include <QWidget>

class QVBoxLayout;

namespace vemba {

// The page that hands the vault key to a new device: the QR code (and for an account the
// typed code), the match code to compare, then approve or cancel.
class AddDeviceScreen : public QWidget {
    Q_OBJECT
  public:
    AddDeviceScreen(AddDeviceSetup setup, PageHost host, QWidget* parent = nullptr);
    ~AddDeviceScreen() override;

    AddDeviceFlow& flow() { return *m_flow; }

    void approve();
    void cancelPairing();
    void tryAgain();
    void closePage();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void rebuild();
    QWidget* buildBody();

    PageHost m_host;
    AddDeviceFlow* m_flow;
    QWidget* m_holder;
    QVBoxLayout* m_holderLayout;
    QWidget* m_body = nullptr;
    bool m_started = false;
};

} // namespace vemba
