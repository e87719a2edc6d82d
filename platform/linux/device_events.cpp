// SPDX-License-Identifier: GPL-3.0-or-later
// libudev monitor of the "usb" subsystem. Events come from udevd rather than the kernel, so
// the permissions that the udev rules give a device are in place when the program hears
// of it.
#include "platform/device_events.h"

#include <libudev.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace pellora {

namespace {

// Reads one hexadecimal field of PRODUCT; advances text past it and the following "/".
bool ReadHexField(const char*& text, unsigned long& value) {
    char* end = nullptr;
    // The digit check rejects input that strtoul would skip or accept, such as leading spaces, a
    // sign, or an empty field.
    if (!std::isxdigit(static_cast<unsigned char>(*text)))
        return false;
    value = std::strtoul(text, &end, 16);
    // Each field must end in "/". For PRODUCT "1234/abcd/100", the first call reads 0x1234 and the
    // second reads 0xabcd; the third field is never read.
    if (*end != '/')
        return false;
    text = end + 1;
    return true;
}

class UdevEventSource : public DeviceEventSource {
public:
    // Takes over one reference each to the context and monitor from OpenDeviceEventSource; the
    // destructor releases both.
    UdevEventSource(udev* context, udev_monitor* monitor, uint16_t vendorId, uint16_t productId)
        : Context(context), Monitor(monitor), VendorId(vendorId), ProductId(productId) {}

    ~UdevEventSource() override {
        // The monitor is released before the context it was created from.
        udev_monitor_unref(Monitor);
        udev_unref(Context);
    }

    // The monitor's socket, for the caller's poll; it becomes readable when events are queued.
    int Descriptor() const override { return udev_monitor_get_fd(Monitor); }

    void ReadEvents(const std::function<void(bool added)>& onChange) override {
        // Drains all queued events; receive returns null once none is left.
        while (udev_device* device = udev_monitor_receive_device(Monitor)) {
            const char* action = udev_device_get_action(device);
            const char* product = udev_device_get_property_value(device, "PRODUCT");
            // Only "add" and "remove" of the configured device reach onChange. Other actions, such
            // as "change" or "bind", and other devices are dropped.
            const bool matches =
                action != nullptr && product != nullptr &&
                UsbProductMatches(product, VendorId, ProductId) &&
                (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0);
            const bool added = matches && std::strcmp(action, "add") == 0;
            // The device is released before the callback runs; everything the callback needs is
            // already in added.
            udev_device_unref(device);
            if (matches)
                onChange(added);
        }
    }

private:
    udev* Context;
    udev_monitor* Monitor;
    uint16_t VendorId;
    uint16_t ProductId;
};

} // namespace

bool UsbProductMatches(const char* product, uint16_t vendorId, uint16_t productId) {
    unsigned long vendor = 0;
    unsigned long productNumber = 0;
    // A field wider than 16 bits can never equal the ids, so it fails the match.
    return ReadHexField(product, vendor) && ReadHexField(product, productNumber) &&
           vendor == vendorId && productNumber == productId;
}

std::unique_ptr<DeviceEventSource> OpenDeviceEventSource(uint16_t vendorId, uint16_t productId) {
    udev* context = udev_new();
    if (context == nullptr)
        return nullptr;
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    // The "usb_device" devtype leaves out the device's interfaces, so plugging the device in once
    // gives one add event.
    if (monitor == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        // On failure both references are released and the caller gets no source.
        udev_monitor_unref(monitor);
        udev_unref(context);
        return nullptr;
    }
    return std::make_unique<UdevEventSource>(context, monitor, vendorId, productId);
}

} // namespace pellora
