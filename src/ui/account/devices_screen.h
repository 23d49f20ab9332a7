#pragma once

#include "ui/account/account_kit.h"
#include "ui/account/logic/add_device_flow.h"
#include "ui/account/logic/devices_model.h"

#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace vemba {

// The page listing the account's devices: this one and outdated ones marked, rename and
// remove on each row, and "Add a device" while the vault key is here.
class DevicesScreen : public QWidget {
    Q_OBJECT
  public:
    // `addDevice` is what the add-device page is made from; absent without a master key.
    DevicesScreen(DevicesSetup setup, std::optional<AddDeviceSetup> addDevice, PageHost host,
                  QWidget* parent = nullptr);

    DevicesModel& model() { return *m_model; }
    // The rename dialog's answer, asked of the user (tests answer it themselves).
    std::function<QCoro::Task<std::optional<QString>>(QString current)> askLabel;
    // "Remove" confirmed or not.
    std::function<QCoro::Task<bool>(DeviceEntry device)> askRemove;

    void renameDevice(const DeviceEntry& device);
    void removeDevice(const DeviceEntry& device);
    void openAddDevice();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QCoro::Task<> runRename(DeviceEntry device);
    QCoro::Task<> runRemove(DeviceEntry device);
    QCoro::Task<std::optional<QString>> defaultAskLabel(QString current);
    void rebuild();
    QWidget* buildBody();

    DevicesModel* m_model;
    std::optional<AddDeviceSetup> m_addDevice;
    PageHost m_host;
    QWidget* m_holder;
    QVBoxLayout* m_holderLayout;
    QWidget* m_body = nullptr;
    bool m_loaded = false;
};

} // namespace vemba
