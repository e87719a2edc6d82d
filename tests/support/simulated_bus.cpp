// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/simulated_bus.h"

#include "sim/bus_state.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace pellora {

namespace {

// A field that SetFields rejects throws with its message and stops the test.
void Apply(sim::BusDevice& device, std::initializer_list<std::string> fields) {
    const std::string error = sim::SetFields(device, fields);
    if (!error.empty())
        throw std::invalid_argument(error);
}

// Writes two lowercase hex digits per byte, in order. The unsigned char stops bytes above 0x7f
// from sign-extending, so "\x01\xff" gives "01ff". pair holds the two digits and the terminator.
std::string Hex(const std::string& bytes) {
    std::string text;
    char pair[4];
    for (unsigned char c : bytes) {
        snprintf(pair, sizeof pair, "%02x", c);
        text += pair;
    }
    return text;
}

// Builds one record line: the type in hex, the other numbers in decimal, index 0 and timeout 1000
// fixed, and after " -> " a result equal to the length, as for a fully answered request. data
// follows the timeout directly, so it must bring its own leading blank.
std::string Request(int device, int type, int request, int value, int length,
                    const std::string& data) {
    std::ostringstream line;
    line << "usb_control_msg dev=" << device << " type=0x" << std::hex << type << std::dec
         << " request=" << request << " value=" << value << " index=0 length=" << length
         << " timeout=1000" << data << " -> " << length;
    return line.str();
}

} // namespace

// All four paths lie in this bus's own scratch folder, and the environment names them for the code
// under test and for any program it starts. The state file itself is not created here, and mkdir
// results are not checked.
SimulatedBus::SimulatedBus()
    : Folder(Scratch.Path()), StatePath(Folder + "/bus"), InstalledFolder(Folder + "/installed"),
      SysfsRoot(Folder + "/sys") {
    mkdir(InstalledFolder.c_str(), 0755);
    mkdir(SysfsRoot.c_str(), 0755);
    setenv("PELLORA_SIM_BUS", StatePath.c_str(), 1);
    setenv("PELLORA_INSTALLED_DIR", InstalledFolder.c_str(), 1);
    setenv("PELLORA_SYSFS_ROOT", SysfsRoot.c_str(), 1);
}

// Only unsets the three names. A test that makes a new bus must destroy the old one first, or this
// destructor would unset the new bus's names.
SimulatedBus::~SimulatedBus() {
    unsetenv("PELLORA_SIM_BUS");
    unsetenv("PELLORA_INSTALLED_DIR");
    unsetenv("PELLORA_SYSFS_ROOT");
}

// Fields are applied to a fresh device before the bus is locked, so a rejected field throws and
// the state file is not touched. The id is whatever State.Add hands out; the tests count on the
// first device being 1.
int SimulatedBus::Add(bool isSwitch, std::initializer_list<std::string> fields) {
    sim::BusDevice device = sim::NewDevice(isSwitch);
    Apply(device, fields);
    sim::LockedBus bus(StatePath);
    bus.Changed = true;
    return bus.State.Add(device);
}

int SimulatedBus::AddSwitch(std::initializer_list<std::string> fields) {
    return Add(true, fields);
}

int SimulatedBus::AddDevice(std::initializer_list<std::string> fields) {
    return Add(false, fields);
}

// An unknown id throws. Changed is set only after the fields applied, because a rejected field
// throws before that line.
void SimulatedBus::Set(int id, std::initializer_list<std::string> fields) {
    sim::LockedBus bus(StatePath);
    sim::BusDevice* device = bus.State.Find(id);
    if (!device)
        throw std::invalid_argument("no device " + std::to_string(id));
    Apply(*device, fields);
    bus.Changed = true;
}

// An unknown id and an unknown field give the same exception. GetField reports failure through a
// non-empty error string.
std::string SimulatedBus::Get(int id, const std::string& field) {
    sim::LockedBus bus(StatePath);
    const sim::BusDevice* device = bus.State.Find(id);
    std::string value;
    if (!device || !sim::GetField(*device, field, value).empty())
        throw std::invalid_argument("no field " + field + " of device " + std::to_string(id));
    return value;
}

// Uses the device's own PlugIn rather than a field, under the same lock and Changed rule as Set.
void SimulatedBus::Plug(int id) {
    sim::LockedBus bus(StatePath);
    sim::BusDevice* device = bus.State.Find(id);
    if (!device)
        throw std::invalid_argument("no device " + std::to_string(id));
    device->PlugIn();
    bus.Changed = true;
}

// An empty file named after the serial number is the whole record. The temporary stream creates
// the file and closes it at once, and the serial is used as the file name as it stands.
void SimulatedBus::Install(const std::string& serialNumber) {
    std::ofstream(InstalledFolder + "/" + serialNumber);
}

// Creates bus/usb/devices/<port> under the sysfs root one level at a time, ignoring folders that
// already exist. Each non-empty attribute is written as one line, so a serial of "" shows a device
// with no serial attribute.
void SimulatedBus::ShowInSysfs(const std::string& port, const std::string& serial,
                               const std::string& vendor, const std::string& product) {
    std::string path = SysfsRoot;
    for (const char* part : {"/bus", "/usb", "/devices"}) {
        path += part;
        mkdir(path.c_str(), 0755);
    }
    path += "/" + port;
    mkdir(path.c_str(), 0755);
    const std::pair<const char*, std::string> attributes[] = {
        {"idVendor", vendor}, {"idProduct", product}, {"serial", serial}};
    for (const auto& [name, value] : attributes)
        if (!value.empty())
            std::ofstream(path + "/" + name) << value << "\n";
}

// Reads the log under the bus lock and then truncates it, so each line comes back from one call
// only. A missing log gives an empty list.
std::vector<std::string> SimulatedBus::Traffic() {
    sim::LockedBus bus(StatePath);
    std::ifstream log(sim::LogPath(StatePath));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    std::ofstream(sim::LogPath(StatePath), std::ios::trunc);
    return lines;
}

// rfind from position 0 tests only the prefix. Lines of other kinds are dropped from the record
// too, because Traffic empties it.
std::vector<std::string> SimulatedBus::Requests() {
    std::vector<std::string> requests;
    for (const std::string& line : Traffic())
        if (line.rfind("usb_control_msg ", 0) == 0)
            requests.push_back(line);
    return requests;
}

// With the default length of 8, RequestIn(1, 0) gives "usb_control_msg dev=1 type=0xc0 request=0
// value=0 index=0 length=8 timeout=1000 -> 8".
std::string RequestIn(int device, int request, int value, int length) {
    return Request(device, 0xc0, request, value, length, "");
}

std::string RequestOut(int device, int request, const std::string& data) {
    // value is 0 and length is the data's size, so RequestOut(1, 1, "\x01") ends "length=1
    // timeout=1000 data=01 -> 1".
    return Request(device, 0x40, request, 0, static_cast<int>(data.size()), " data=" + Hex(data));
}

// Replaces the text after the last " -> " with the given result, so WithResult(RequestIn(1, 0), 0)
// ends "-> 0". A line without " -> " is kept whole and gets the arrow appended.
std::string WithResult(const std::string& line, int result) {
    return line.substr(0, line.rfind(" -> ")) + " -> " + std::to_string(result);
}

} // namespace pellora
