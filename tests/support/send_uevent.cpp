// SPDX-License-Identifier: GPL-3.0-or-later
// Test tool: announces a USB device event the way udevd does, as a message to the udev
// netlink group, so a program's own udev monitor hears it. Needs CAP_NET_ADMIN; run it
// in a private network namespace so no other listener on the machine hears it.
//
//   send_uevent add|remove VENDOR PRODUCT   (hexadecimal ids, e.g. 16c0 2823)
#include <arpa/inet.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t UdevMonitorMagic = 0xfeedcafe;
constexpr uint32_t UdevMulticastGroup = 2;

// The header libudev expects in front of the properties of every udev message.
struct UdevMessageHeader {
    char Prefix[8];
    uint32_t Magic;
    uint32_t HeaderSize;
    uint32_t PropertiesOffset;
    uint32_t PropertiesLength;
    uint32_t SubsystemHash;
    uint32_t DevtypeHash;
    uint32_t TagBloomHigh;
    uint32_t TagBloomLow;
};

// MurmurHash2 with seed 0: the hash the monitors' socket filters compare.
uint32_t FilterHash(const std::string& text) {
    const uint32_t m = 0x5bd1e995;
    size_t length = text.size();
    uint32_t h = static_cast<uint32_t>(length);
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    for (; length >= 4; data += 4, length -= 4) {
        uint32_t k = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
        k *= m;
        k ^= k >> 24;
        k *= m;
        h = h * m ^ k;
    }
    switch (length) {
    case 3:
        h ^= data[2] << 16;
        [[fallthrough]];
    case 2:
        h ^= data[1] << 8;
        [[fallthrough]];
    case 1:
        h ^= data[0];
        h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "add") != 0 && std::strcmp(argv[1], "remove") != 0)) {
        std::fprintf(stderr, "usage: send_uevent add|remove VENDOR PRODUCT\n");
        return 2;
    }
    const std::string action = argv[1];
    const unsigned long vendor = std::strtoul(argv[2], nullptr, 16);
    const unsigned long product = std::strtoul(argv[3], nullptr, 16);
    char productValue[32];
    std::snprintf(productValue, sizeof productValue, "%lx/%lx/100", vendor, product);

    const std::vector<std::string> properties = {
        "ACTION=" + action,
        "DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-9",
        "SUBSYSTEM=usb",
        "DEVTYPE=usb_device",
        std::string("PRODUCT=") + productValue,
        "SEQNUM=" + std::to_string(getpid()),
    };
    std::string body;
    for (const std::string& property : properties)
        body.append(property).push_back('\0');

    UdevMessageHeader header{};
    std::memcpy(header.Prefix, "libudev", 8);
    header.Magic = htonl(UdevMonitorMagic);
    header.HeaderSize = sizeof header;
    header.PropertiesOffset = sizeof header;
    header.PropertiesLength = static_cast<uint32_t>(body.size());
    header.SubsystemHash = htonl(FilterHash("usb"));
    header.DevtypeHash = htonl(FilterHash("usb_device"));

    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) {
        std::perror("send_uevent: socket");
        return 1;
    }
    sockaddr_nl destination{};
    destination.nl_family = AF_NETLINK;
    destination.nl_groups = UdevMulticastGroup;
    iovec parts[2] = {{&header, sizeof header}, {body.data(), body.size()}};
    msghdr message{};
    message.msg_name = &destination;
    message.msg_namelen = sizeof destination;
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    const bool sent = sendmsg(fd, &message, 0) >= 0;
    if (!sent)
        std::perror("send_uevent: sendmsg");
    close(fd);
    return sent ? 0 : 1;
}
