#include "device_listener.h"

#include "device_monitor.h"

DeviceListener::DeviceListener(uint16_t vendorId, uint16_t productId, QObject* parent)
    : QObject(parent), monitor(OpenDeviceMonitor(vendorId, productId, [this](bool added) {
          emit DeviceChanged(added);
      })) {}

DeviceListener::~DeviceListener() = default;

bool DeviceListener::IsListening() const {
    return monitor != nullptr;
}
