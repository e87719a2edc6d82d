// SPDX-License-Identifier: GPL-3.0-or-later
// Hot-plug events of USB devices with one vendor and product id, as a Qt signal. Events of
// other devices are dropped before they reach the program.
#pragma once

#include <QObject>

#include <cstdint>
#include <memory>

class QSocketNotifier;

namespace pellora {

class DeviceEventSource;

class DeviceListener : public QObject {
    Q_OBJECT
public:
    DeviceListener(uint16_t vendorId, uint16_t productId, QObject* parent = nullptr);
    ~DeviceListener() override;

    // False when the system offers no monitor (no udev here, say): no event will come.
    bool IsListening() const;

signals:
    // A matching device was added (true) or removed (false).
    void DeviceChanged(bool added);

private:
    std::unique_ptr<DeviceEventSource> Events;
    QSocketNotifier* Notifier = nullptr;
};

} // namespace pellora
