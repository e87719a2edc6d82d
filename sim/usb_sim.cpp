// SPDX-License-Identifier: GPL-3.0-or-later
// A drop-in libusb 0.1 whose bus is the state file named by PELLORA_SIM_BUS. Every call reads
// the file afresh under its lock, so devices may come, go or change between any two calls;
// every call is appended to the traffic record beside it. Errors are the negative errno values
// that libusb 0.1 on Linux returns.
#include "sim/bus_state.h"

#include <usb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <signal.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

// C linkage and default visibility let programs built against libusb 0.1 bind to these functions
// in place of the real library.
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

__attribute__((visibility("default"))) struct usb_bus* usb_busses = nullptr;

// The handle type that usb.h declares without a body; Device is the usb_device the program opened.
struct usb_dev_handle {
    int Number; // unique in this process
    int DeviceId;
    int Generation;
    struct usb_device* Device;
    bool Claimed;
};

namespace {

using pellora::sim::BusDevice;
using pellora::sim::LockedBus;

// Enumerated devices carry their bus state identity; they are never freed, so a pointer a
// program still holds after a rescan stays valid (it simply no longer opens).
struct DeviceSlot {
    // usb_open relies on this layout to recover the bus state id and plug-in generation from the
    // pointer the program passes.
    struct usb_device Device; // first member: a usb_device* is a DeviceSlot*
    int Id;
    int Generation;
};

// Entries are never erased, so every usb_bus and usb_device pointer handed out stays valid for the
// life of the process.
std::map<int, std::unique_ptr<struct usb_bus>> Busses;
// Keyed by id and generation, so a device that is plugged in again gets a new usb_device while the
// old one keeps its old generation and no longer opens.
std::map<std::pair<int, int>, std::unique_ptr<DeviceSlot>> Slots;
// Numbers of handles opened and not yet closed in this process; HeldByOther uses them to tell live
// claims from stale ones.
std::set<int> OpenHandles;
int NextHandleNumber = 1;
// Text of the last failure, as usb_strerror returns it.
char ErrorText[256] = "";

// Each character becomes two bytes after a 2-byte header: 2 + 2 * 126 = 254, which still fits the
// one-byte length field.
constexpr size_t MaxStringCharacters = 126; // a string descriptor is at most 255 bytes
constexpr int BabbleExtra = 16;             // bytes a babbling device sends beyond what was asked

struct usb_endpoint_descriptor NoEndpoints[1] = {};
struct usb_interface_descriptor InterfaceZero = {
    USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 0, 0xFF, 0, 0, 0, NoEndpoints, nullptr, 0};
struct usb_interface Interfaces[1] = {{&InterfaceZero, 1}};
// One configuration whose total length 18 covers its own 9-byte descriptor and the single 9-byte
// interface descriptor.
struct usb_config_descriptor ConfigurationOne = {
    USB_DT_CONFIG_SIZE, USB_DT_CONFIG, 18, 1, 1, 0, 0x80, 50, Interfaces, nullptr, 0};

// Returns the negative errno as libusb 0.1 does: Fail(ENODEV, "open") returns -19 on Linux.
int Fail(int error, const char* what) {
    snprintf(ErrorText, sizeof ErrorText, "%s: %s", what, strerror(error));
    return -error;
}

std::string DeviceText(const usb_dev_handle* handle) {
    return "dev=" + std::to_string(handle ? handle->DeviceId : 0);
}

std::string Result(int result) {
    return " -> " + std::to_string(result);
}

std::string Hex(const unsigned char* data, size_t length) {
    std::string text;
    char pair[4];
    for (size_t i = 0; i < length; ++i) {
        snprintf(pair, sizeof pair, "%02x", data[i]);
        text += pair;
    }
    return text;
}

// Restarts with the remaining time when a signal interrupts the sleep; 1500 ms becomes 1 s and
// 500000000 ns.
void SleepMs(int ms) {
    if (ms <= 0)
        return;
    timespec delay = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

// A claim is recorded as process id and handle number, for example "4242/3".
std::string HolderText(const usb_dev_handle* handle) {
    return std::to_string(getpid()) + "/" + std::to_string(handle->Number);
}

// A process that has ended holds nothing, even before it is reaped: the kernel lets go of
// its claims as it exits.
bool Alive(pid_t pid) {
    // kill with signal 0 only tests existence; EPERM still means the process exists.
    if (kill(pid, 0) != 0 && errno != EPERM)
        return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
    FILE* stat = std::fopen(path, "r");
    // Without a readable stat file the process is taken as alive.
    if (!stat)
        return true;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    // The state follows the command's closing parenthesis.
    const char* end = read ? std::strrchr(line, ')') : nullptr;
    return !(end && end[1] == ' ' && end[2] == 'Z');
}

// Another open handle, in this process or a living one, has interface 0.
bool HeldByOther(const BusDevice& device, const usb_dev_handle* handle) {
    // The caller's own claim and a free device count as not held; a holder text that does not
    // parse is treated as free.
    if (device.Holder.empty() || device.Holder == HolderText(handle))
        return false;
    long pid = 0, number = 0;
    if (sscanf(device.Holder.c_str(), "%ld/%ld", &pid, &number) != 2)
        return false;
    // In this process a claim counts only while the handle that made it is still open.
    if (pid == getpid())
        return OpenHandles.count(static_cast<int>(number)) != 0;
    return Alive(static_cast<pid_t>(pid));
}

// The device a handle refers to, if it is still there; counts the operation towards a
// planned disappearance.
BusDevice* Reach(LockedBus& bus, int id, int generation) {
    // Fails for a device that is gone, unplugged or plugged in again since the handle was made.
    BusDevice* device = bus.State.Find(id);
    if (!device || !device->Plugged || device->Generation != generation)
        return nullptr;
    // With VanishAfter 2 the next two operations succeed and count it down to 0; the third unplugs
    // the device and fails. Changed is set so the countdown carries over to other processes.
    if (device->VanishAfter == 0) {
        device->Unplug();
        device->VanishAfter = -1;
        bus.Changed = true;
        return nullptr;
    }
    if (device->VanishAfter > 0) {
        --device->VanishAfter;
        bus.Changed = true;
    }
    return device;
}

// A null handle reaches nothing, so callers report ENODEV for it.
BusDevice* Reach(LockedBus& bus, const usb_dev_handle* handle) {
    return handle ? Reach(bus, handle->DeviceId, handle->Generation) : nullptr;
}

// Descriptor text as libusb's simple form gives it: one byte per UTF-16 unit.
std::string DescriptorText(const BusDevice& device, int index, bool& exists) {
    const std::string* text = device.Model.String(static_cast<uint8_t>(index));
    exists = text != nullptr || index == 0; // 0 is the table of languages
    if (!text)
        return std::string();
    return text->substr(0, MaxStringCharacters);
}

// Checks run in order: the device must be reachable, then answer normally (a slow timeout first
// sleeps the full timeout), then have the requested string; a missing string stalls with EPIPE.
// Index 0 yields empty text for the language table.
int StringDescriptor(LockedBus& bus, usb_dev_handle* handle, int index, std::string& text,
                     int timeout) {
    BusDevice* device = Reach(bus, handle);
    if (!device)
        return Fail(ENODEV, "get string");
    if (device->Answer != pellora::sim::AnswerMode::Ok) {
        if (device->Answer == pellora::sim::AnswerMode::SlowTimeout)
            SleepMs(timeout);
        return Fail(ETIMEDOUT, "get string");
    }
    bool exists = false;
    text = DescriptorText(*device, index, exists);
    if (!exists)
        return Fail(EPIPE, "get string");
    return 0;
}

// Builds length, type and UTF-16LE characters with zero high bytes: "Pellora" gives a length byte
// of 16. Returns the bytes copied, which is less than the descriptor's length when the buffer is
// small.
int RawStringDescriptor(int index, const std::string& text, char* buffer, size_t size) {
    std::vector<unsigned char> raw = {static_cast<unsigned char>(2 + 2 * text.size()),
                                      USB_DT_STRING};
    for (unsigned char c : text) {
        raw.push_back(c);
        raw.push_back(0);
    }
    if (index == 0)
        raw = {4, USB_DT_STRING, 0x09, 0x04}; // U.S. English only
    const size_t count = std::min(size, raw.size());
    memcpy(buffer, raw.data(), count);
    return static_cast<int>(count);
}

// bcdDevice packs major and minor firmware: 1.2 gives 0x0102; string indexes 1 to 3 are those
// SwitchModel::String answers.
void FillDeviceDescriptor(struct usb_device_descriptor& d, const BusDevice& device) {
    d.bLength = USB_DT_DEVICE_SIZE;
    d.bDescriptorType = USB_DT_DEVICE;
    d.bcdUSB = 0x0110;
    d.bDeviceClass = device.IsSwitch ? USB_CLASS_VENDOR_SPEC : USB_CLASS_PER_INTERFACE;
    d.bDeviceSubClass = 0;
    d.bDeviceProtocol = 0;
    d.bMaxPacketSize0 = 8;
    d.idVendor = device.VendorId;
    d.idProduct = device.ProductId;
    d.bcdDevice =
        static_cast<uint16_t>(device.Model.FirmwareMajor << 8 | device.Model.FirmwareMinor);
    d.iManufacturer = 1;
    d.iProduct = 2;
    d.iSerialNumber = 3;
    d.bNumConfigurations = 1;
}

// Calls on handles that this simulated bus gives no meaning to: logged, and they fail as on a
// device without such endpoints or drivers.
int Unsupported(usb_dev_handle* handle, const char* call, const std::string& arguments, int error) {
    // Reach still counts the call towards VanishAfter, so these calls advance a planned
    // disappearance like any other.
    LockedBus bus(pellora::sim::BusPathFromEnvironment());
    const int result = Reach(bus, handle) ? Fail(error, call) : Fail(ENODEV, call);
    bus.Log(std::string(call) + " " + DeviceText(handle) + (arguments.empty() ? "" : " ") +
            arguments + Result(result));
    return result;
}

} // namespace

// Has no effect on the bus; the call is only recorded.
SIM_EXPORT void usb_init(void) {
    LockedBus bus(pellora::sim::BusPathFromEnvironment());
    bus.Log("usb_init");
}

SIM_EXPORT void usb_set_debug(int level) {
    LockedBus bus(pellora::sim::BusPathFromEnvironment());
    bus.Log("usb_set_debug level=" + std::to_string(level));
}

// Returns the text of the last Fail in this process, without taking the lock.
SIM_EXPORT char* usb_strerror(void) {
    return ErrorText;
}

// Bus numbers come from every device, plugged in or not. The result counts busses gone from the
// previous list plus busses never listed before; the list is rebuilt in ascending order.
SIM_EXPORT int usb_find_busses(void) {
    LockedBus bus(pellora::sim::BusPathFromEnvironment());
    std::set<int> numbers;
    for (const BusDevice& device : bus.State.Devices)
        numbers.insert(device.Bus);
    int changes = 0;
    for (struct usb_bus* b = usb_busses; b; b = b->next)
        changes += numbers.count(static_cast<int>(b->location)) ? 0 : 1;
    struct usb_bus* previous = nullptr;
    usb_busses = nullptr;
    for (int number : numbers) {
        std::unique_ptr<struct usb_bus>& slot = Busses[number];
        if (!slot) {
            slot = std::make_unique<struct usb_bus>();
            // Bus 1 gets the directory name "001".
            snprintf(slot->dirname, sizeof slot->dirname, "%03d", number);
            slot->location = static_cast<uint32_t>(number);
            ++changes;
        }
        slot->prev = previous;
        slot->next = nullptr;
        (previous ? previous->next : usb_busses) = slot.get();
        previous = slot.get();
    }
    bus.Log("usb_find_busses" + Result(changes));
    return changes;
}

// Lists only busses found by the last usb_find_busses. Each list is rebuilt from plugged-in
// devices in state order; the result counts newly listed devices plus those no longer listed.
SIM_EXPORT int usb_find_devices(void) {
    LockedBus bus(pellora::sim::BusPathFromEnvironment());
    int changes = 0;
    for (struct usb_bus* b = usb_busses; b; b = b->next) {
        std::set<struct usb_device*> before;
        for (struct usb_device* d = b->devices; d; d = d->next)
            before.insert(d);
        struct usb_device* previous = nullptr;
        b->devices = nullptr;
        for (const BusDevice& device : bus.State.Devices) {
            if (!device.Plugged || device.Bus != static_cast<int>(b->location))
                continue;
            std::unique_ptr<DeviceSlot>& slot = Slots[{device.Id, device.Generation}];
            if (!slot) {
                slot = std::make_unique<DeviceSlot>();
                slot->Id = device.Id;
                slot->Generation = device.Generation;
            }
            struct usb_device& d = slot->Device;
            d.bus = b;
            // Keeps devnum in 1 to 127: id 1 gives 2 and id 127 gives 1, so two ids can share a
            // number.
            d.devnum = static_cast<uint8_t>(device.Id % 127 + 1);
            snprintf(d.filename, sizeof d.filename, "%03d", d.devnum);
            FillDeviceDescriptor(d.descriptor, device);
            d.config = &ConfigurationOne;
            changes += before.erase(&d) ? 0 : 1;
            d.prev = previous;
            d.next = nullptr;
            (previous ? previous->next : b->devices) = &d;
            previous = &d;
        }
        changes += static_cast<int>(before.size());
    }
    bus.Log("usb_find_devices" + Result(changes));
    return changes;
}

// Returns the list as the last usb_find_busses left it; it does not rescan.
SIM_EXPORT struct usb_bus* usb_get_busses(void) {
    LockedBus bus(pellora::sim::BusPathFromEnvironment());
    bus.Log("usb_get_busses");
    return usb_busses;
}

SIM_EXPORT struct usb_device* usb_device(usb_dev_handle* handle) {
    return handle ? handle->Device : nullptr;
}

// A device that is gone or plugged in again since the scan fails with ENODEV; RefuseOpen fails
// with EACCES.
SIM_EXPORT usb_dev_handle* usb_open(struct usb_device* dev) {
    LockedBus bus(pellora::sim::BusPathFromEnvironment());
    if (!dev) {
        bus.Log("usb_open dev=none -> refused");
        return nullptr;
    }
    const DeviceSlot* slot = reinterpret_cast<const DeviceSlot*>(dev);
    const std::string call = "usb_open dev=" + std::to_string(slot->Id);
    BusDevice* device = Reach(bus, slot->Id, slot->Generation);
    if (!device) {
        Fail(ENODEV, "open");
        bus.Log(call + " -> gone");
        return nullptr;
    }
    if (device->RefuseOpen) {
        Fail(EACCES, "open");
        bus.Log(call + " -> refused");
        return nullptr;
    }
    // Handle numbers are never reused within the process, so a stale Holder cannot match a newer
    // handle.
    usb_dev_handle* handle =
        new usb_dev_handle{NextHandleNumber++, slot->Id, slot->Generation, dev, false};
    OpenHandles.insert(handle->Number);
    bus.Log(call + " -> ok");
    return handle;
}

// Uses Find instead of Reach, so closing works on an unplugged or replugged device and does not
// count towards VanishAfter. The claim is dropped only if the file still names this handle.
SIM_EXPORT int usb_close(usb_dev_handle* handle) {
    if (!handle)
        return Fail(EINVAL, "close");
    LockedBus bus(pellora::sim::BusPathFromEnvironment());
    BusDevice* device = bus.State.Find(handle->DeviceId);
    if (device && handle->Claimed && device->Holder == HolderText(handle)) {
        device->Holder.clear();
        bus.Changed = true;
    }
    bus.Log("usb_close " + DeviceText(handle) + Result(0));
    OpenHandles.erase(handle->Number);
    delete handle;
    return 0;
}

// Only configuration 1 exists; RefuseConfiguration fails with EIO even for a wrong number.
SIM_EXPORT int usb_set_configuration(usb_dev_handle* handle, int configuration) {
    LockedBus bus(pellora::sim::BusPathFromEnvironment());
    BusDevice* device = Reach(bus, handle);
    int result = 0;
    if (!device)
        result = Fail(ENODEV, "set configuration");
    else if (device->RefuseConfiguration || configuration != 1)
        result = Fail(device->RefuseConfiguration ? EIO : EINVAL, "set configuration");
    bus.Log("usb_set_configuration " + DeviceText(handle) +
            " configuration=" + std::to_string(configuration) + Result(result));
    return result;
}

// Checks run in order: reachable, interface 0, Claim mode, then another holder. A second claim
// through the same handle succeeds because the holder text matches.
SIM_EXPORT int usb_claim_interface(usb_dev_handle* handle, int interface) {
    LockedBus bus(pellora::sim::BusPathFromEnvironment());
    BusDevice* device = Reach(bus, handle);
    int result = 0;
    if (!device)
        result = Fail(ENODEV, "claim interface");
    else if (interface != 0)
        result = Fail(EINVAL, "claim interface");
    else if (device->Claim == pellora::sim::ClaimMode::Refuse)
        result = Fail(EIO, "claim interface");
    else if (device->Claim == pellora::sim::ClaimMode::Busy || HeldByOther(*device, handle))
        result = Fail(EBUSY, "claim interface");
    else {
        // Written to the file so that claims made in other processes see it.
        device->Holder = HolderText(handle);
        handle->Claimed = true;
        bus.Changed = true;
    }
    bus.Log("usb_claim_interface " + DeviceText(handle) +
            " interface=" + std::to_string(interface) + Result(result));
    return result;
}

// Fails with EINVAL unless this handle claimed; the holder is cleared only if it still names this
// handle.
SIM_EXPORT int usb_release_interface(usb_dev_handle* handle, int interface) {
    LockedBus bus(pellora::sim::BusPathFromEnvironment());
    BusDevice* device = Reach(bus, handle);
    int result = 0;
    if (!device)
        result = Fail(ENODEV, "release interface");
    else if (interface != 0 || !handle->Claimed)
        result = Fail(EINVAL, "release interface");
    else {
        if (device->Holder == HolderText(handle))
            device->Holder.clear();
        handle->Claimed = false;
        bus.Changed = true;
    }
    bus.Log("usb_release_interface " + DeviceText(handle) +
            " interface=" + std::to_string(interface) + Result(result));
    return result;
}

SIM_EXPORT int usb_get_string_simple(usb_dev_handle* handle, int index, char* buf, size_t buflen) {
    LockedBus bus(pellora::sim::BusPathFromEnvironment());
    std::string text;
    // The fixed 1000 ms is how long a slow-timeout device keeps the caller waiting.
    int result = StringDescriptor(bus, handle, index, text, 1000);
    if (result == 0 && buflen == 0)
        result = Fail(EINVAL, "get string");
    if (result == 0) {
        // Leaves room for the terminating zero: text of 14 characters in a 10-byte buffer yields 9
        // characters and returns 9.
        const size_t count = std::min(text.size(), buflen - 1);
        memcpy(buf, text.data(), count);
        buf[count] = 0;
        result = static_cast<int>(count);
    }
    bus.Log("usb_get_string_simple " + DeviceText(handle) + " index=" + std::to_string(index) +
            " buflen=" + std::to_string(buflen) + Result(result));
    return result;
}

// langid is recorded but every string is served in the one language.
SIM_EXPORT int usb_get_string(usb_dev_handle* handle, int index, int langid, char* buf,
                              size_t buflen) {
    LockedBus bus(pellora::sim::BusPathFromEnvironment());
    std::string text;
    int result = StringDescriptor(bus, handle, index, text, 1000);
    if (result == 0)
        result = RawStringDescriptor(index, text, buf, buflen);
    bus.Log("usb_get_string " + DeviceText(handle) + " index=" + std::to_string(index) +
            " langid=" + std::to_string(langid) + " buflen=" + std::to_string(buflen) +
            Result(result));
    return result;
}

// String descriptors go through StringDescriptor, so timeouts apply to them; the device descriptor
// is served even by a device set to time out, and any other type stalls with EPIPE.
SIM_EXPORT int usb_get_descriptor(usb_dev_handle* handle, unsigned char type, unsigned char index,
                                  void* buf, int size) {
    LockedBus bus(pellora::sim::BusPathFromEnvironment());
    int result = 0;
    if (size < 0) {
        result = Fail(EINVAL, "get descriptor");
    } else if (type == USB_DT_STRING) {
        std::string text;
        result = StringDescriptor(bus, handle, index, text, 1000);
        if (result == 0)
            result = RawStringDescriptor(index, text, static_cast<char*>(buf),
                                         static_cast<size_t>(size));
    } else if (BusDevice* device = Reach(bus, handle)) {
        if (type == USB_DT_DEVICE) {
            struct usb_device_descriptor d;
            FillDeviceDescriptor(d, *device);
            result = std::min(size, static_cast<int>(sizeof d));
            memcpy(buf, &d, static_cast<size_t>(result));
        } else {
            result = Fail(EPIPE, "get descriptor");
        }
    } else {
        result = Fail(ENODEV, "get descriptor");
    }
    bus.Log("usb_get_descriptor " + DeviceText(handle) + " type=" + std::to_string(type) +
            " index=" + std::to_string(index) + " size=" + std::to_string(size) + Result(result));
    return result;
}

// The endpoint is ignored; the request is answered as by usb_get_descriptor.
SIM_EXPORT int usb_get_descriptor_by_endpoint(usb_dev_handle* handle, int, unsigned char type,
                                              unsigned char index, void* buf, int size) {
    return usb_get_descriptor(handle, type, index, buf, size);
}

// The record line is built before any check, so failed calls are recorded with their arguments and
// any OUT data.
SIM_EXPORT int usb_control_msg(usb_dev_handle* handle, int requesttype, int request, int value,
                               int index, char* bytes, int size, int timeout) {
    LockedBus bus(pellora::sim::BusPathFromEnvironment());
    const bool in = (requesttype & USB_ENDPOINT_IN) != 0;
    std::string call = "usb_control_msg " + DeviceText(handle);
    char fields[160];
    snprintf(fields, sizeof fields,
             " type=0x%02x request=%d value=%d index=%d length=%d timeout=%d", requesttype & 0xFF,
             request, value, index, size, timeout);
    call += fields;
    if (!in && size > 0 && bytes)
        call += " data=" + Hex(reinterpret_cast<unsigned char*>(bytes), static_cast<size_t>(size));

    int result = 0;
    BusDevice* device = Reach(bus, handle);
    if (!device) {
        result = Fail(ENODEV, "control");
    } else if (size < 0 || size > 0xFFFF || (size > 0 && !bytes)) {
        result = Fail(EINVAL, "control");
    } else if (device->Answer != pellora::sim::AnswerMode::Ok) {
        if (device->Answer == pellora::sim::AnswerMode::SlowTimeout)
            SleepMs(timeout);
        result = Fail(ETIMEDOUT, "control");
    } else if (!device->IsSwitch || (requesttype & USB_TYPE_RESERVED) != USB_TYPE_VENDOR) {
        result = Fail(EPIPE, "control");
    } else {
        // A babbling device is given room for 16 extra bytes; with size 8, GetState gets a 24-byte
        // buffer.
        const int asked = device->Babble && in ? std::min(size + BabbleExtra, 0xFFFF) : size;
        // A copy for comparison: the file is rewritten only when a request changed On, Name or
        // StoredSerial.
        const pellora::sim::SwitchModel before = device->Model;
        std::vector<uint8_t> data(static_cast<size_t>(asked), 0);
        if (!in && size > 0)
            memcpy(data.data(), bytes, static_cast<size_t>(size));
        int count =
            device->Model.Control(static_cast<uint8_t>(requesttype), static_cast<uint8_t>(request),
                                  static_cast<uint16_t>(value), static_cast<uint16_t>(index),
                                  data.data(), static_cast<uint16_t>(asked));
        if (device->Model.On != before.On || device->Model.Name != before.Name ||
            device->Model.StoredSerial != before.StoredSerial)
            bus.Changed = true;
        if (count < 0) {
            result = Fail(EPIPE, "control");
        } else if (in && device->Babble) {
            // Bytes past the reply are filled with 0xA5, the caller still receives only size
            // bytes, and the call fails with EOVERFLOW as when the device sent more than asked.
            std::fill(data.begin() + count, data.end(), 0xA5);
            memcpy(bytes, data.data(), static_cast<size_t>(size));
            result = Fail(EOVERFLOW, "control");
        } else {
            // IN data is copied back only up to the reply length; an OUT request returns the
            // length the model consumed.
            if (in)
                memcpy(bytes, data.data(), static_cast<size_t>(count));
            result = count;
        }
    }
    bus.Log(call + Result(result));
    return result;
}

// The single interface has no endpoints, so bulk and interrupt transfers stall with EPIPE.
SIM_EXPORT int usb_bulk_write(usb_dev_handle* handle, int ep, const char*, int size, int) {
    return Unsupported(handle, "usb_bulk_write",
                       "ep=" + std::to_string(ep) + " size=" + std::to_string(size), EPIPE);
}

SIM_EXPORT int usb_bulk_read(usb_dev_handle* handle, int ep, char*, int size, int) {
    return Unsupported(handle, "usb_bulk_read",
                       "ep=" + std::to_string(ep) + " size=" + std::to_string(size), EPIPE);
}

SIM_EXPORT int usb_interrupt_write(usb_dev_handle* handle, int ep, const char*, int size, int) {
    return Unsupported(handle, "usb_interrupt_write",
                       "ep=" + std::to_string(ep) + " size=" + std::to_string(size), EPIPE);
}

SIM_EXPORT int usb_interrupt_read(usb_dev_handle* handle, int ep, char*, int size, int) {
    return Unsupported(handle, "usb_interrupt_read",
                       "ep=" + std::to_string(ep) + " size=" + std::to_string(size), EPIPE);
}

// No alternate settings or endpoints exist to select or reset, so these fail with EINVAL.
SIM_EXPORT int usb_set_altinterface(usb_dev_handle* handle, int alternate) {
    return Unsupported(handle, "usb_set_altinterface", "alternate=" + std::to_string(alternate),
                       EINVAL);
}

SIM_EXPORT int usb_resetep(usb_dev_handle* handle, unsigned int ep) {
    return Unsupported(handle, "usb_resetep", "ep=" + std::to_string(ep), EINVAL);
}

SIM_EXPORT int usb_clear_halt(usb_dev_handle* handle, unsigned int ep) {
    return Unsupported(handle, "usb_clear_halt", "ep=" + std::to_string(ep), EINVAL);
}

// A reset is not simulated at all and fails with ENOSYS.
SIM_EXPORT int usb_reset(usb_dev_handle* handle) {
    return Unsupported(handle, "usb_reset", "", ENOSYS);
}

// No kernel driver is ever bound to the device, so both driver calls report ENODATA.
SIM_EXPORT int usb_get_driver_np(usb_dev_handle* handle, int interface, char*, unsigned int) {
    return Unsupported(handle, "usb_get_driver_np", "interface=" + std::to_string(interface),
                       ENODATA);
}

SIM_EXPORT int usb_detach_kernel_driver_np(usb_dev_handle* handle, int interface) {
    return Unsupported(handle, "usb_detach_kernel_driver_np",
                       "interface=" + std::to_string(interface), ENODATA);
}
