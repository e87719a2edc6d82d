// SPDX-License-Identifier: GPL-3.0-or-later
// The installed-switch list: the switches the system recorded as installed, together with the
// ones attached now, in registry order.
#include "devlib/switch_connection.h"
#include "platform/installed_devices.h"

#include <algorithm>

namespace pellora {

std::vector<std::string> InstalledSwitches;

namespace {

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

// A record's name never holds "/", and a switch whose serial number does is listed under a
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

void ReadInstalledSwitches() {
    InstalledSwitches.clear();
    for (const std::string& name : RecordedSwitches())
        if (IsListable(name))
            InstalledSwitches.push_back(name);

    for (const AttachedDevice& attached : AttachedDevices(PelloraVendorId, PelloraProductId))
        InstalledSwitches.push_back(IsUsableSerialNumber(attached.SerialNumber)
                                        ? attached.SerialNumber
                                        : MadeUpName(attached.Port));

    std::sort(InstalledSwitches.begin(), InstalledSwitches.end(), RegistryOrder);
    InstalledSwitches.erase(std::unique(InstalledSwitches.begin(), InstalledSwitches.end()),
                            InstalledSwitches.end());
}

} // namespace pellora
