// SPDX-License-Identifier: GPL-3.0-or-later
// pellora_gadget: presents one switch (the model of sim/) as a real USB device on a dummy
// USB device controller, through a configfs gadget with one FunctionFS function. The kernel
// answers the standard requests and serves the string descriptors from configfs; this
// program answers the vendor requests on ep0.
//
// usage: pellora_gadget --udc dummy_udc.N [--serial S] [--type T] [--firmware MAJOR.MINOR.REV]
//                       [--name TEXT] [--on] [--ids VENDOR:PRODUCT]
// Commands on standard input, one a line, each answered on standard output once done:
//   unplug  -> "unplugged" when the host has dropped the device
//   plug    -> "plugged" when the host has configured it (a serial number written meanwhile
//              is announced now)
//   state   -> "on" or "off": the output as the device holds it
// The first "plugged" is printed unasked. End of input or SIGTERM removes the gadget.
#include "devlib/switch_protocol.h"
#include "sim/switch_model.h"

#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <endian.h>
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pellora {

namespace {

const std::string ConfigfsGadgets = "/sys/kernel/config/usb_gadget/";
// A bound, not a wait: the VM runs under software emulation, often on a busy machine.
constexpr int HostTimeoutMs = 30000;

[[noreturn]] void Die(const std::string& what) {
    fprintf(stderr, "pellora_gadget: %s: %s\n", what.c_str(), strerror(errno));
    exit(2);
}

void WriteFile(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        Die("cannot write " + path);
    close(fd);
}

void MakeDirectory(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        Die("cannot create " + path);
}

void Reply(const char* text) {
    printf("%s\n", text);
    fflush(stdout);
}

// One vendor-class interface without endpoints, at full and high speed. Vendor requests are
// addressed to the device, so the function must see requests of every recipient.
struct __attribute__((packed)) Descriptors {
    usb_functionfs_descs_head_v2 Header;
    __le32 FullSpeedCount;
    __le32 HighSpeedCount;
    usb_interface_descriptor FullSpeed;
    usb_interface_descriptor HighSpeed;
};

usb_interface_descriptor VendorInterface() {
    usb_interface_descriptor interface = {};
    interface.bLength = USB_DT_INTERFACE_SIZE;
    interface.bDescriptorType = USB_DT_INTERFACE;
    interface.bInterfaceClass = USB_CLASS_VENDOR_SPEC;
    return interface;
}

class Gadget {
public:
    Gadget(std::string udc, uint16_t vendorId, uint16_t productId, sim::SwitchModel& model)
        : Udc(std::move(udc)), Model(model), Dir(ConfigfsGadgets + "pellora-" + Udc),
          Mount(std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/pellora-ffs-" + Udc) {
        MakeDirectory(Dir);
        WriteFile(Dir + "/idVendor", std::to_string(vendorId));
        WriteFile(Dir + "/idProduct", std::to_string(productId));
        MakeDirectory(Dir + "/strings/0x409");
        WriteFile(Dir + "/strings/0x409/manufacturer", Model.Vendor);
        WriteFile(Dir + "/strings/0x409/product", Model.Product);
        MakeDirectory(Dir + "/configs/c.1");
        MakeDirectory(Dir + "/functions/ffs." + Udc);
        if (symlink((Dir + "/functions/ffs." + Udc).c_str(),
                    (Dir + "/configs/c.1/ffs." + Udc).c_str()) != 0 &&
            errno != EEXIST)
            Die("cannot link the function");
        MakeDirectory(Mount);
        if (mount(Udc.c_str(), Mount.c_str(), "functionfs", 0, nullptr) != 0)
            Die("cannot mount functionfs");
        Endpoint0 = open((Mount + "/ep0").c_str(), O_RDWR);
        if (Endpoint0 < 0)
            Die("cannot open ep0");
        WriteFunctionDescriptors();
    }

    ~Gadget() {
        if (Bound)
            WriteFile(Dir + "/UDC", "\n");
        close(Endpoint0);
        umount(Mount.c_str());
        rmdir(Mount.c_str());
        unlink((Dir + "/configs/c.1/ffs." + Udc).c_str());
        rmdir((Dir + "/configs/c.1").c_str());
        rmdir((Dir + "/functions/ffs." + Udc).c_str());
        rmdir((Dir + "/strings/0x409").c_str());
        rmdir(Dir.c_str());
    }

    int Ep0() const { return Endpoint0; }

    // Binds the gadget and waits until the host has configured it.
    void Plug() {
        if (Bound)
            return;
        Model.PlugIn();
        WriteFile(Dir + "/strings/0x409/serialnumber", Model.Serial);
        WriteFile(Dir + "/UDC", Udc);
        Bound = true;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(HostTimeoutMs);
        Enabled = false;
        while (!Enabled) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd fd = {Endpoint0, POLLIN, 0};
            if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                errno = ETIMEDOUT;
                Die("the host did not configure the device");
            }
            HandleEvents();
        }
    }

    // Unbinds the gadget and waits until the host has removed the device.
    void Unplug() {
        if (!Bound)
            return;
        WriteFile(Dir + "/UDC", "\n");
        Bound = false;
        const std::string hostPort = "/sys/devices/platform/" + HostControllerName() + "/usb*/*-1";
        for (int waited = 0; HostSees(hostPort); waited += 10) {
            if (waited > HostTimeoutMs) {
                errno = ETIMEDOUT;
                Die("the host did not drop the device");
            }
            usleep(10000);
        }
    }

    void HandleEvents() {
        usb_functionfs_event events[4];
        const ssize_t size = read(Endpoint0, events, sizeof events);
        if (size < 0) {
            if (errno == EINTR || errno == EAGAIN)
                return;
            Die("cannot read ep0 events");
        }
        for (ssize_t i = 0; i < size / static_cast<ssize_t>(sizeof events[0]); ++i) {
            if (events[i].type == FUNCTIONFS_ENABLE)
                Enabled = true;
            else if (events[i].type == FUNCTIONFS_SETUP)
                AnswerSetup(events[i].u.setup);
        }
    }

private:
    void WriteFunctionDescriptors() {
        Descriptors descriptors = {};
        descriptors.Header.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
        descriptors.Header.length = htole32(sizeof descriptors);
        descriptors.Header.flags =
            htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP);
        descriptors.FullSpeedCount = htole32(1);
        descriptors.HighSpeedCount = htole32(1);
        descriptors.FullSpeed = VendorInterface();
        descriptors.HighSpeed = VendorInterface();
        usb_functionfs_strings_head strings = {};
        strings.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
        strings.length = htole32(sizeof strings);
        if (write(Endpoint0, &descriptors, sizeof descriptors) != sizeof descriptors ||
            write(Endpoint0, &strings, sizeof strings) != sizeof strings)
            Die("cannot write the function descriptors");
    }

    // An IN request is answered with write(); an OUT request's data is taken with read().
    // A stall is an ep0 transfer in the wrong direction, so an OUT request must be judged
    // before its data is taken: a copy of the model is asked first, since whether the device
    // stalls depends on the request and the length, not on the data.
    void AnswerSetup(const usb_ctrlrequest& setup) {
        const uint16_t value = le16toh(setup.wValue);
        const uint16_t index = le16toh(setup.wIndex);
        const uint16_t length = le16toh(setup.wLength);
        std::vector<uint8_t> data(length);
        if (setup.bRequestType & USB_DIR_IN) {
            const int count = Model.Control(setup.bRequestType, setup.bRequest, value, index,
                                            data.data(), length);
            if (count < 0)
                Stall(read(Endpoint0, nullptr, 0));
            else
                Transfer(write(Endpoint0, data.data(), count));
            return;
        }
        sim::SwitchModel trial = Model;
        if (trial.Control(setup.bRequestType, setup.bRequest, value, index, data.data(), length) <
            0) {
            Stall(write(Endpoint0, nullptr, 0));
            return;
        }
        const ssize_t got = read(Endpoint0, data.data(), length);
        Transfer(got);
        if (got == length)
            Model.Control(setup.bRequestType, setup.bRequest, value, index, data.data(), length);
    }

    // The kernel reports a stall it has made as EL2HLT. EIDRM means the host gave up on the
    // request (it timed out or the device was unplugged); the host sees that by itself.
    static void Stall(ssize_t result) {
        if (result < 0 && errno != EL2HLT && errno != EIDRM)
            perror("pellora_gadget: stall");
    }
    static void Transfer(ssize_t result) {
        if (result < 0 && errno != EIDRM)
            perror("pellora_gadget: ep0 transfer");
    }

    // The dummy controller pairs device controller dummy_udc.N with host controller
    // dummy_hcd.N; the device sits on port 1 of that host's root hub.
    std::string HostControllerName() const {
        std::string name = Udc;
        const size_t at = name.find("_udc");
        if (at != std::string::npos)
            name.replace(at, 4, "_hcd");
        return name;
    }

    static bool HostSees(const std::string& pattern) {
        glob_t found = {};
        const bool seen = glob(pattern.c_str(), 0, nullptr, &found) == 0;
        globfree(&found);
        return seen;
    }

    std::string Udc;
    sim::SwitchModel& Model;
    std::string Dir;
    std::string Mount;
    int Endpoint0 = -1;
    bool Bound = false;
    bool Enabled = false;
};

[[noreturn]] void Usage() {
    fprintf(
        stderr,
        "usage: pellora_gadget --udc NAME [--serial S] [--type T] [--firmware MAJOR.MINOR.REV]\n"
        "                      [--name TEXT] [--on] [--ids VENDOR:PRODUCT]\n");
    exit(2);
}

unsigned long Number(const char* text, int base, unsigned long max) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = strtoul(text, &end, base);
    if (errno || end == text || *end || value > max)
        Usage();
    return value;
}

} // namespace

} // namespace pellora

int main(int argc, char** argv) {
    using namespace pellora;
    sim::SwitchModel model;
    std::string udc;
    uint16_t vendorId = PelloraVendorId, productId = PelloraProductId;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--on") {
            model.On = true;
            continue;
        }
        if (i + 1 == argc)
            Usage();
        const char* value = argv[++i];
        if (option == "--udc") {
            udc = value;
        } else if (option == "--serial") {
            model.Serial = value;
        } else if (option == "--type") {
            model.Type = static_cast<uint8_t>(Number(value, 0, 255));
        } else if (option == "--name") {
            model.Name = value;
        } else if (option == "--firmware") {
            unsigned major, minor, revision;
            char end;
            if (sscanf(value, "%u.%u.%u%c", &major, &minor, &revision, &end) != 3 || major > 255 ||
                minor > 255 || revision > 65535)
                Usage();
            model.FirmwareMajor = static_cast<uint8_t>(major);
            model.FirmwareMinor = static_cast<uint8_t>(minor);
            model.FirmwareRevision = static_cast<uint16_t>(revision);
        } else if (option == "--ids") {
            const std::string ids = value;
            const size_t colon = ids.find(':');
            if (colon == std::string::npos)
                Usage();
            vendorId = static_cast<uint16_t>(Number(ids.substr(0, colon).c_str(), 16, 0xFFFF));
            productId = static_cast<uint16_t>(Number(ids.substr(colon + 1).c_str(), 16, 0xFFFF));
        } else {
            Usage();
        }
    }
    if (udc.empty())
        Usage();

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signals = signalfd(-1, &stopSignals, 0);

    Gadget gadget(udc, vendorId, productId, model);
    gadget.Plug();
    Reply("plugged");

    std::string pending;
    for (;;) {
        pollfd fds[3] = {
            {gadget.Ep0(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            Die("poll");
        }
        if (fds[2].revents)
            break;
        if (fds[0].revents & POLLIN)
            gadget.HandleEvents();
        if (fds[1].revents) {
            char buffer[256];
            const ssize_t size = read(STDIN_FILENO, buffer, sizeof buffer);
            if (size <= 0)
                break;
            pending.append(buffer, size);
            for (size_t end; (end = pending.find('\n')) != std::string::npos;
                 pending.erase(0, end + 1)) {
                const std::string command = pending.substr(0, end);
                if (command == "unplug") {
                    gadget.Unplug();
                    Reply("unplugged");
                } else if (command == "plug") {
                    gadget.Plug();
                    Reply("plugged");
                } else if (command == "state") {
                    Reply(model.On ? "on" : "off");
                } else {
                    fprintf(stderr, "pellora_gadget: unknown command '%s'\n", command.c_str());
                }
            }
        }
    }
    return 0;
}
