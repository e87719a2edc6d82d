// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated USB bus as it lives in its state file, shared by every process that loads
// the simulated libusb and by the pellora-sim tool. Each access locks the file (flock), reads
// it, and writes it back when it changed, so a test can change the bus between any two calls.
#pragma once

#include "devlib/switch_protocol.h"
#include "sim/switch_model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pellora {

namespace sim {

enum class ClaimMode { Ok, Refuse, Busy };
enum class AnswerMode { Ok, Timeout, SlowTimeout };

struct BusDevice {
    int Id = 0;
    int Bus = 1;
    bool IsSwitch = true; // false: a foreign device that stalls every vendor request
    bool Plugged = true;
    int Generation = 1; // counts plug-ins; a handle from an earlier one is stale
    uint16_t VendorId = PelloraVendorId;
    uint16_t ProductId = PelloraProductId;
    SwitchModel Model;
    bool RefuseOpen = false;
    bool RefuseConfiguration = false;
    ClaimMode Claim = ClaimMode::Ok;
    AnswerMode Answer = AnswerMode::Ok;
    bool Babble = false;  // sends more than asked for: the transfer overflows
    int VanishAfter = -1; // device operations left before it is unplugged; -1 never
    std::string Holder;   // "pid/handle" that has claimed interface 0, empty when free

    void Unplug();
    // Enumerated anew: old handles go stale, and a serial number written since is announced.
    void PlugIn();
};

// The defaults of a switch, or of a foreign device of another maker.
BusDevice NewDevice(bool isSwitch);

struct BusState {
    int NextId = 1;
    std::vector<BusDevice> Devices; // busses ascending, then in this order

    BusDevice* Find(int id);
    // Appends the device under the next free id and returns that id.
    int Add(BusDevice device);
};

// Field names and values as they appear in the state file and on pellora-sim's command line.
// Returns an error text, empty on success.
std::string SetField(BusDevice& device, const std::string& key, const std::string& value);
// Each field as "FIELD=VALUE"; the id cannot be set this way.
std::string SetFields(BusDevice& device, const std::vector<std::string>& fields);
// The decoded value of one field; empty error on success.
std::string GetField(const BusDevice& device, const std::string& key, std::string& value);

std::string FormatState(const BusState& state);
// Lines that cannot be read are reported in errors and skipped.
BusState ParseState(const std::string& text, std::string& errors);

// Holds the state file's lock for its lifetime. Without a path (PELLORA_SIM_BUS unset) the bus
// is empty and nothing is recorded.
class LockedBus {
public:
    explicit LockedBus(const std::string& path);
    ~LockedBus();
    LockedBus(const LockedBus&) = delete;
    LockedBus& operator=(const LockedBus&) = delete;

    BusState State;
    bool Changed = false;

    void Log(const std::string& line);

private:
    std::string Path;
    int Fd = -1;
    std::string Pending;

    void Remember(const std::string& text);
    static std::string LastPath;
    static std::string LastText;
    static BusState LastState;
};

// The traffic record lives beside the state file.
std::string LogPath(const std::string& statePath);
std::string BusPathFromEnvironment();

} // namespace sim

} // namespace pellora
