// The switches attached now as the system lists them (sysfs on Linux), read without a single
// transfer. Internal to the library: the installed list and Open use it.
#pragma once

#include <string>
#include <vector>

struct AttachedSwitch {
    std::string Port;         // the system's name of the port, such as 1-4
    int Bus = 0;              // busnum
    int Device = 0;           // devnum
    std::string SerialNumber; // empty when the system shows none
};

std::vector<AttachedSwitch> AttachedSwitches();
