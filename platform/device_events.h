// SPDX-License-Identifier: GPL-3.0-or-later
// Hot-plug events of USB devices with one vendor and product id, read from a descriptor that
// any event loop can watch: DeviceListener's Qt loop or a program's own poll(). Events of other
// devices are dropped here. The Linux implementation is linux/device_events.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace pellora {

class DeviceEventSource {
public:
    virtual ~DeviceEventSource() = default;
    // Readable when events are pending.
    virtual int Descriptor() const = 0;
    // Drains every pending event; onChange(added) runs for each matching add or remove.
    virtual void ReadEvents(const std::function<void(bool added)>& onChange) = 0;
};

// Null when the system offers no monitor (no udev here, say).
std::unique_ptr<DeviceEventSource> OpenDeviceEventSource(uint16_t vendorId, uint16_t productId);

// Whether a kernel PRODUCT value ("vvvv/pppp/bcd", hexadecimal without leading zeros)
// names this vendor and product.
bool UsbProductMatches(const char* product, uint16_t vendorId, uint16_t productId);

} // namespace pellora
