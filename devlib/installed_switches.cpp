// The installed-switch list on Linux: the switches ever recorded by the udev rule's helper,
// together with the ones attached now as sysfs shows them.
#include "attached_switches.h"
#include "pellora.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>

std::vector<std::string> InstalledSwitches;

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

bool IsPelloraSysfsDevice(const std::string& device) {
    char expectedVendor[8], expectedProduct[8];
    snprintf(expectedVendor, sizeof expectedVendor, "%04x", PelloraVendorId);
    snprintf(expectedProduct, sizeof expectedProduct, "%04x", PelloraProductId);
    return ReadAttribute(device + "/idVendor") == expectedVendor &&
           ReadAttribute(device + "/idProduct") == expectedProduct;
}

unsigned char FoldCase(char c) {
    return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

bool FoldedLess(char x, char y) {
    return FoldCase(x) < FoldCase(y);
}

// Registry key names enumerate without regard to case; ties fall back to the bytes so the
// order is total and stable. The folding is ASCII only, so every program sorts alike whatever
// its locale.
bool RegistryOrder(const std::string& a, const std::string& b) {
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), FoldedLess))
        return true;
    if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), FoldedLess))
        return false;
    return a < b;
}

// A serial number with a control character could be neither stored in a settings file nor
// typed on a command line, so such a switch is not listed.
bool IsListable(const std::string& serialNumber) {
    return !serialNumber.empty() &&
           std::none_of(serialNumber.begin(), serialNumber.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A record file's name never holds "/", and a switch whose serial number does is listed under a
// made-up name, so a made-up name can never equal a serial number that is listed.
bool IsUsableSerialNumber(const std::string& serialNumber) {
    return IsListable(serialNumber) && serialNumber.find('/') == std::string::npos;
}

// The name of an attached switch without a usable serial number: its port, which stays the
// same while it is plugged in there. Open finds no switch by it.
std::string MadeUpName(const std::string& port) {
    return "usb/" + port;
}

} // namespace

std::vector<AttachedSwitch> AttachedSwitches() {
    std::vector<AttachedSwitch> attached;
    const std::string devices =
        FolderFromEnvironment("PELLORA_SYSFS_ROOT", DefaultSysfsRoot) + "/bus/usb/devices";
    for (const std::string& name : FolderEntries(devices)) {
        const std::string device = devices + "/" + name;
        if (IsPelloraSysfsDevice(device))
            attached.push_back({name, atoi(ReadAttribute(device + "/busnum").c_str()),
                                atoi(ReadAttribute(device + "/devnum").c_str()),
                                ReadAttribute(device + "/serial")});
    }
    return attached;
}

void ReadInstalledSwitches() {
    InstalledSwitches.clear();
    for (const std::string& name : FolderEntries(
             FolderFromEnvironment("PELLORA_INSTALLED_DIR", DefaultRecordFolder), MaxRecords))
        if (IsListable(name))
            InstalledSwitches.push_back(name);

    for (const AttachedSwitch& attached : AttachedSwitches())
        InstalledSwitches.push_back(IsUsableSerialNumber(attached.SerialNumber)
                                        ? attached.SerialNumber
                                        : MadeUpName(attached.Port));

    std::sort(InstalledSwitches.begin(), InstalledSwitches.end(), RegistryOrder);
    InstalledSwitches.erase(std::unique(InstalledSwitches.begin(), InstalledSwitches.end()),
                            InstalledSwitches.end());
}
