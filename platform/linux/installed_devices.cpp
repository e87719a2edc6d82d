// SPDX-License-Identifier: GPL-3.0-or-later
// The record folder that the udev rule's helper fills, and the devices that sysfs shows.
#include "platform/installed_devices.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>

namespace pellora {

namespace {

const char* const DefaultRecordFolder = "/var/lib/pellora/installed";
const char* const DefaultSysfsRoot = "/sys";
// The record helper keeps at most this many records; a folder filled by other means is read
// no further, so that it cannot stall the programs.
constexpr size_t MaxRecords = 1000;

std::string FolderFromEnvironment(const char* variable, const char* fallback) {
    const char* value = getenv(variable);
    return value ? value : fallback;
}

std::vector<std::string> FolderEntries(const std::string& folder, size_t limit = SIZE_MAX) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (names.size() < limit) {
        const dirent* entry = readdir(dir);
        if (!entry)
            break;
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

// First line of a sysfs attribute, without its line end; empty when unreadable.
std::string ReadAttribute(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

bool IsDeviceOf(const std::string& device, uint16_t vendorId, uint16_t productId) {
    char expectedVendor[8], expectedProduct[8];
    snprintf(expectedVendor, sizeof expectedVendor, "%04x", vendorId);
    snprintf(expectedProduct, sizeof expectedProduct, "%04x", productId);
    return ReadAttribute(device + "/idVendor") == expectedVendor &&
           ReadAttribute(device + "/idProduct") == expectedProduct;
}

} // namespace

std::vector<std::string> RecordedSwitches() {
    return FolderEntries(FolderFromEnvironment("PELLORA_INSTALLED_DIR", DefaultRecordFolder),
                         MaxRecords);
}

std::vector<AttachedDevice> AttachedDevices(uint16_t vendorId, uint16_t productId) {
    std::vector<AttachedDevice> attached;
    const std::string devices =
        FolderFromEnvironment("PELLORA_SYSFS_ROOT", DefaultSysfsRoot) + "/bus/usb/devices";
    for (const std::string& name : FolderEntries(devices)) {
        const std::string device = devices + "/" + name;
        if (IsDeviceOf(device, vendorId, productId))
            attached.push_back({name, atoi(ReadAttribute(device + "/busnum").c_str()),
                                atoi(ReadAttribute(device + "/devnum").c_str()),
                                ReadAttribute(device + "/serial")});
    }
    return attached;
}

} // namespace pellora
