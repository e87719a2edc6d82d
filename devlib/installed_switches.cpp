// SPDX-License-Identifier: GPL-3.0-or-later
#include "devlib/installed_switches.h"

#include "common/ascii.h"
#include "devlib/switch_protocol.h"
#include "platform/installed_devices.h"

#include <algorithm>

namespace pellora {

namespace {

bool FoldedLess(char x, char y) {
    return static_cast<unsigned char>(UpperAscii(x)) < static_cast<unsigned char>(UpperAscii(y));
}

// Without regard to case, as the system lists its records; ties fall back to the bytes so the
// order is total and stable. The folding is ASCII only, so every program sorts alike whatever
// its locale.
bool CaseFoldedOrder(const std::string& a, const std::string& b) {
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

std::vector<std::string> ReadInstalledSwitches() {
    std::vector<std::string> switches;
    for (const std::string& name : RecordedSwitches())
        if (IsListable(name))
            switches.push_back(name);

    for (const AttachedDevice& attached : AttachedDevices(PelloraVendorId, PelloraProductId))
        switches.push_back(IsUsableSerialNumber(attached.SerialNumber) ? attached.SerialNumber
                                                                       : MadeUpName(attached.Port));

    std::sort(switches.begin(), switches.end(), CaseFoldedOrder);
    switches.erase(std::unique(switches.begin(), switches.end()), switches.end());
    return switches;
}

} // namespace pellora
