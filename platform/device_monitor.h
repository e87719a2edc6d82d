// What each platform provides to DeviceListener: a subscription to hot-plug events of one
// USB vendor and product id, cancelled when the monitor is destroyed. The Linux one is
// device_monitor_linux.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class DeviceMonitor {
public:
    virtual ~DeviceMonitor() = default;
};

// Null when no monitor can be made. onChange(added) runs in the Qt event loop of the
// calling thread.
std::unique_ptr<DeviceMonitor> OpenDeviceMonitor(uint16_t vendorId, uint16_t productId,
                                                 std::function<void(bool added)> onChange);

// Whether a kernel PRODUCT value ("vvvv/pppp/bcd", hexadecimal without leading zeros)
// names this vendor and product.
bool UsbProductMatches(const char* product, uint16_t vendorId, uint16_t productId);
