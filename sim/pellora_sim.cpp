// SPDX-License-Identifier: GPL-3.0-or-later
// pellora-sim: creates and changes the simulated USB bus that the drop-in libusb serves, and
// shows what programs did on it. For tests and the demo; never installed.
#include "sim/bus_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace pellora {

namespace {

// Exit status 2 goes with this text, status 1 with the errors reported through Error.
const char* const Usage =
    "usage: pellora-sim [--bus FILE] COMMAND [ARGUMENTS]\n"
    "The bus file is FILE, else $PELLORA_SIM_BUS.\n"
    "  create                         an empty bus and an empty traffic record\n"
    "  add-switch [FIELD=VALUE...]    plug in a switch; prints its id\n"
    "  add-device [FIELD=VALUE...]    plug in a foreign device (kind=other); prints its id\n"
    "  set ID FIELD=VALUE...          change a device\n"
    "  get ID FIELD                   print one field of a device\n"
    "  remove ID                      take a device off the bus for good\n"
    "  unplug ID                      unplug a device; it keeps its state\n"
    "  plug ID                        plug a device in again (announces a written serial)\n"
    "  show                           print the bus file\n"
    "  log                            print the traffic record\n"
    "  clear-log                      empty the traffic record\n";

// Returns 1 so callers can return it as the exit status.
int Error(const std::string& text) {
    std::cerr << "pellora-sim: " << text << "\n";
    return 1;
}

// The whole text must be digits and the value at least 1: "0", "7a" and "" are rejected.
bool ParseId(const char* text, int& id) {
    char* end = nullptr;
    const long value = strtol(text, &end, 10);
    id = static_cast<int>(value);
    return *text && *end == 0 && value > 0;
}

// Fields are checked on a private copy before the lock is taken, so a bad field fails without
// touching the bus file; the id comes from NextId and is printed for the test to use.
int Add(const std::string& path, bool isSwitch, char** fields, int count) {
    sim::BusDevice device = sim::NewDevice(isSwitch);
    const std::string error =
        sim::SetFields(device, std::vector<std::string>(fields, fields + count));
    if (!error.empty())
        return Error(error);
    sim::LockedBus bus(path);
    std::cout << bus.State.Add(device) << "\n";
    bus.Changed = true;
    return 0;
}

// Copies the file's bytes to standard output without taking the lock.
int Print(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::cout << file.rdbuf();
    return 0;
}

} // namespace

} // namespace pellora

int main(int argc, char** argv) {
    using namespace pellora;
    int first = 1;
    std::string path = sim::BusPathFromEnvironment();
    // --bus is recognised only as the first argument and overrides PELLORA_SIM_BUS.
    if (argc > 2 && strcmp(argv[1], "--bus") == 0) {
        path = argv[2];
        first = 3;
    }
    if (argc <= first) {
        std::cerr << Usage;
        return 2;
    }
    if (path.empty())
        return Error("no bus: give --bus FILE or set PELLORA_SIM_BUS");
    const std::string command = argv[first];
    char** rest = argv + first + 1;
    const int restCount = argc - first - 1;

    if (command == "create") {
        // Taking the lock first means no simulated call is in the middle of a write; the parsed
        // state is then replaced by an empty bus and written by the destructor.
        sim::LockedBus bus(path);
        bus.State = sim::BusState();
        bus.Changed = true;
        // Truncated while the lock is still held, so no call's record lines fall between creation
        // and the empty record.
        std::ofstream(sim::LogPath(path), std::ios::trunc);
        return 0;
    }
    if (command == "add-switch" || command == "add-device")
        return Add(path, command == "add-switch", rest, restCount);
    if (command == "show")
        return Print(path);
    if (command == "log") {
        // Holding the lock while printing keeps a call from appending half-way through the output.
        sim::LockedBus bus(path);
        return Print(sim::LogPath(path));
    }
    if (command == "clear-log") {
        sim::LockedBus bus(path);
        std::ofstream(sim::LogPath(path), std::ios::trunc);
        return 0;
    }

    // Every remaining command starts with a device id.
    int id = 0;
    if (restCount < 1 || !ParseId(rest[0], id)) {
        std::cerr << Usage;
        return 2;
    }
    sim::LockedBus bus(path);
    sim::BusDevice* device = bus.State.Find(id);
    if (!device)
        return Error("no device " + std::to_string(id));
    if (command == "set") {
        const std::string error =
            sim::SetFields(*device, std::vector<std::string>(rest + 1, rest + restCount));
        if (!error.empty())
            return Error(error);
    } else if (command == "get" && restCount == 2) {
        std::string value;
        const std::string error = sim::GetField(*device, rest[1], value);
        if (!error.empty())
            return Error(error);
        std::cout << value << "\n";
        return 0;
    } else if (command == "remove") {
        // The index is found from the element's position in the vector; the erase invalidates
        // device, which is not used again.
        bus.State.Devices.erase(bus.State.Devices.begin() + (device - bus.State.Devices.data()));
    } else if (command == "unplug") {
        device->Unplug();
    } else if (command == "plug") {
        device->PlugIn();
    } else {
        std::cerr << Usage;
        return 2;
    }
    // Reached by set, remove, unplug and plug; get returns early and leaves the file untouched.
    bus.Changed = true;
    return 0;
}
