// SPDX-License-Identifier: GPL-3.0-or-later
// A private simulated bus for one test: its own state file, record folder and empty sysfs,
// named in the environment for the code under test and for the programs the test starts.
// The test itself must run with the simulated libusb first on LD_LIBRARY_PATH.
#pragma once

#include "tests/support/scratch_folder.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace pellora {

class SimulatedBus {
public:
    SimulatedBus();
    ~SimulatedBus();
    SimulatedBus(const SimulatedBus&) = delete;
    SimulatedBus& operator=(const SimulatedBus&) = delete;

    // Fields as pellora-sim takes them, "serial=KV000001". Each returns the device id.
    int AddSwitch(std::initializer_list<std::string> fields = {});
    int AddDevice(std::initializer_list<std::string> fields = {});
    void Set(int id, std::initializer_list<std::string> fields);
    std::string Get(int id, const std::string& field);
    void Plug(int id);

    // Records a serial number in the installed-switch folder.
    void Install(const std::string& serialNumber);
    // A USB device on a port as sysfs shows it; empty attributes are left out.
    void ShowInSysfs(const std::string& port, const std::string& serial,
                     const std::string& vendor = "16c0", const std::string& product = "2823");

    // The traffic recorded since the last call, one call per line; empties the record.
    std::vector<std::string> Traffic();
    // Only the control requests of Traffic().
    std::vector<std::string> Requests();

private:
    const ScratchFolder Scratch;

public:
    const std::string Folder;
    const std::string StatePath;
    const std::string InstalledFolder;
    const std::string SysfsRoot;

private:
    int Add(bool isSwitch, std::initializer_list<std::string> fields);
};

// The record lines of the switch's answered requests, as the simulated libusb writes them.
std::string RequestIn(int device, int request, int value = 0, int length = 8);
std::string RequestOut(int device, int request, const std::string& data);
// A record line with another result than the full length.
std::string WithResult(const std::string& line, int result);

} // namespace pellora
