// SPDX-License-Identifier: GPL-3.0-or-later
// The tray application holding a switch on the real kernel USB stack, PLW switching it through
// the tray's session-bus service, and Open finding a switch by the serial number sysfs shows.
// Runs inside the test VM only (run-vm.sh), where the dummy USB buses 0 to 3 exist.
#include "access/owner_bus.h"
#include "tests/support/emulated_switch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pellora {

namespace {

const std::string NotAvailable = "Error: Switch not installed or not available!\n\n";

// A scratch folder with a settings file of one used switch, KV000001, and a private runtime
// folder.
class SessionFolder {
public:
    SessionFolder() {
        char pattern[] = "/tmp/pellora-session.XXXXXX";
        Location = mkdtemp(pattern);
        mkdir((Location + "/runtime").c_str(), 0700);
        std::ofstream(Location + "/Pellora.ini")
            << "[Main]\r\ninfo=0\r\n[Switch]\r\nn=1\r\n1=KV000001\r\n";
        mkdir((Location + "/installed").c_str(), 0755);
    }
    ~SessionFolder() { (void)system(("rm -rf '" + Location + "'").c_str()); }
    const std::string& Path() const { return Location; }

private:
    std::string Location;
};

bool Eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 600; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(RealUsbService, PlwSwitchesTheTraysSwitchThroughIt) {
    EmulatedSwitch lamp(0, {"--serial", "KV000001", "--name", "Desk lamp"});
    const SessionFolder folder;
    ChildProcess bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
    const std::string address = "DBUS_SESSION_BUS_ADDRESS=" + bus.ReadLine();
    ChildProcess tray({PELLORA_PROGRAM},
                      {address, "XDG_CONFIG_HOME=" + folder.Path(),
                       "XDG_RUNTIME_DIR=" + folder.Path() + "/runtime", "QT_QPA_PLATFORM=offscreen",
                       "PELLORA_INSTALLED_DIR=" + folder.Path() + "/installed"});
    const auto busctl = [&](const std::vector<std::string>& call) {
        std::vector<std::string> argv = {"/usr/bin/busctl", "--user",       "call",
                                         OwnerBus::Name,    OwnerBus::Path, OwnerBus::Interface};
        argv.insert(argv.end(), call.begin(), call.end());
        return RunProgram(argv, {address}).Output;
    };
    ASSERT_TRUE(Eventually([&] {
        return busctl({OwnerBus::Holds, "s", "KV000001"}) == "b true\n";
    }));

    const auto plw = [&](const std::vector<std::string>& parameters, const std::string& bus) {
        std::vector<std::string> argv = {PLW_PROGRAM};
        argv.insert(argv.end(), parameters.begin(), parameters.end());
        return RunProgram(argv, {"DBUS_SESSION_BUS_ADDRESS=" + bus,
                                 "PELLORA_INSTALLED_DIR=" + folder.Path() + "/installed"});
    };
    const std::string busAddress = address.substr(address.find('=') + 1);
    struct Case {
        std::vector<std::string> Parameters;
        std::string Bus;
        int ExitCode;
        std::string Output;
        std::string StateSeenByTheTray;
    };
    const Case cases[] = {
        {{"/N=KV000001", "/S=on"}, busAddress, 0, "Desk lamp turned on\n", "b true\n"},
        {{"/N=KV000001"}, busAddress, 0, "Desk lamp is turned on\n", "b true\n"},
        {{"/N=KV000001", "/S=off"}, busAddress, 0, "Desk lamp turned off\n", "b false\n"},
        // Without the bus the tray cannot be asked, and it holds the switch.
        {{"/N=KV000001", "/S=on"},
         "disabled:",
         3,
         "Changing switch with serial number KV000001 failed!\n" + NotAvailable,
         "b false\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Parameters.back() + " " + c.Bus);
        const ProgramResult result = plw(c.Parameters, c.Bus);
        EXPECT_EQ(result.ExitCode, c.ExitCode);
        EXPECT_EQ(result.Output, c.Output);
        EXPECT_EQ(busctl({OwnerBus::GetState, "s", "KV000001"}), c.StateSeenByTheTray);
    }
}

// The device nodes a run of PLW opened for reading and writing, from strace; output gets what
// PLW printed.
int OpenedDeviceNodes(const std::vector<std::string>& parameters, const std::string& sysfsRoot,
                      const std::string& records, std::string& output) {
    char pattern[] = "/tmp/pellora-strace.XXXXXX";
    const int file = mkstemp(pattern);
    close(file);
    std::vector<std::string> argv = {"/usr/bin/strace", "-f", "-qq",   "-e",
                                     "trace=openat",    "-o", pattern, PLW_PROGRAM};
    argv.insert(argv.end(), parameters.begin(), parameters.end());
    output =
        RunProgram(argv, {"PELLORA_SYSFS_ROOT=" + sysfsRoot, "PELLORA_INSTALLED_DIR=" + records,
                          "DBUS_SESSION_BUS_ADDRESS=disabled:",
                          // The leak checker cannot work under a tracer.
                          "ASAN_OPTIONS=detect_leaks=0"})
            .Output;
    std::ifstream trace(pattern);
    int opened = 0;
    for (std::string line; std::getline(trace, line);)
        if (line.find("\"/dev/bus/usb/") != std::string::npos &&
            line.find("O_RDWR") != std::string::npos && line.find("= -1") == std::string::npos)
            ++opened;
    unlink(pattern);
    return opened;
}

TEST(RealUsbSysfs, OpenTakesOnlyTheSwitchWhoseSerialNumberSysfsShows) {
    EmulatedSwitch first(0, {"--serial", "KV000001"});
    EmulatedSwitch second(1, {"--serial", "KV000002"});
    EmulatedSwitch third(2, {"--serial", "KV000003", "--name", "Heater"});
    const SessionFolder folder;
    const std::string records = folder.Path() + "/installed";
    for (const char* serial : {"KV000001", "KV000002", "KV000003"})
        std::ofstream(records + "/" + serial);
    // Each Open opens the node of every device as the bus is enumerated, and the scan also
    // opens the switches before the wanted one, in whatever order the buses come: 0 + 1 + 2
    // more nodes for the list of three, which the serial numbers in sysfs spare.
    std::string bySysfs, byScan;
    const int sysfsOpens = OpenedDeviceNodes({"/A"}, "/sys", records, bySysfs);
    const int scanOpens = OpenedDeviceNodes({"/A"}, "/nonexistent", records, byScan);
    EXPECT_EQ(scanOpens - sysfsOpens, 3);
    EXPECT_EQ(bySysfs, "\nAvailable switches:\n[KV000001]: \n[KV000002]: \n[KV000003]: Heater\n\n");
    EXPECT_EQ(byScan, bySysfs);
}

} // namespace

} // namespace pellora
