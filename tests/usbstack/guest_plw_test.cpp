// SPDX-License-Identifier: GPL-3.0-or-later
// PLW as users run it, against the real libusb 0.1 and the kernel's USB stack. Runs inside the
// test VM only (run-vm.sh), where the dummy USB buses 0 to 3 exist.
#include "tests/support/emulated_switch.h"
#include "tests/support/scratch_folder.h"

#include <fstream>
#include <gtest/gtest.h>

namespace pellora {

namespace {

// The exact output for an unreachable KV000009, sent together with exit code 3.
const std::string Failed = "Changing switch with serial number KV000009 failed!\n"
                           "Error: Switch not installed or not available!\n\n";

// A record folder of installed switches, as the udev rule's helper leaves it.
class RecordFolder {
public:
    // Creates one empty file named after each serial number; an empty list leaves the folder
    // empty, meaning no recorded switches.
    explicit RecordFolder(const std::vector<std::string>& serials) {
        for (const std::string& serial : serials)
            std::ofstream(Scratch / serial);
    }
    const std::string& Path() const { return Scratch.Path(); }

private:
    ScratchFolder Scratch;
};

// Runs PLW with the given arguments, pointing PELLORA_INSTALLED_DIR at this test's record folder.
ProgramResult Plw(const std::vector<std::string>& parameters, const RecordFolder& records) {
    std::vector<std::string> argv = {PLW_PROGRAM};
    argv.insert(argv.end(), parameters.begin(), parameters.end());
    return RunProgram(argv, {"PELLORA_INSTALLED_DIR=" + records.Path()});
}

struct PlwCase {
    std::vector<std::string> Parameters;
    int ExitCode;
    std::string Output;
};

void ExpectRuns(const std::vector<PlwCase>& cases, const RecordFolder& records) {
    for (const PlwCase& c : cases) {
        std::string line;
        for (const std::string& p : c.Parameters)
            line += p + " ";
        // The joined arguments label any failure with the command line that produced it.
        SCOPED_TRACE(line);
        const ProgramResult result = Plw(c.Parameters, records);
        EXPECT_EQ(result.ExitCode, c.ExitCode);
        EXPECT_EQ(result.Output, c.Output);
    }
}

// Options accept either case and either '=' or ':' in any order; without /S, PLW reports the
// state. A type 1 switch has no name, so it is shown by serial number, and a lower-case serial
// number fails with exit code 3.
TEST(RealUsbPlw, TurnsOnAndOffAndQueriesBySerialNumber) {
    const std::string name32 = "A name of thirty-two characters.";
    EmulatedSwitch named(0, {"--serial", "KV000001", "--name", name32});
    EmulatedSwitch typeOne(1, {"--serial", "KV000002", "--type", "1", "--on"});
    const RecordFolder records({});
    ExpectRuns(
        {
            {{"/N=KV000001", "/S=on"}, 0, name32 + " turned on\n"},
            {{"/n=KV000001"}, 0, name32 + " is turned on\n"},
            {{"/S=off", "/N:KV000001"}, 0, name32 + " turned off\n"},
            {{"/N=KV000001", "/s=QUERY"}, 0, name32 + " is turned off\n"},
            {{"/N=KV000002"}, 0, "Switch with serial number KV000002 is turned on\n"},
            {{"/N=KV000002", "/S=off"}, 0, "Switch with serial number KV000002 turned off\n"},
            {{"/N=KV000002"}, 0, "Switch with serial number KV000002 is turned off\n"},
            {{"/N=kv000001", "/S=on"},
             3,
             "Changing switch with serial number kv000001 failed!\n"
             "Error: Switch not installed or not available!\n\n"},
            {{"/N=KV000009", "/S=on"}, 3, Failed},
        },
        records);
}

TEST(RealUsbPlw, ListsAnInstalledSwitchThatIsAbsent) {
    EmulatedSwitch present(0, {"--serial", "KV000001", "--name", "Desk lamp"});
    const RecordFolder records({"KV000009"}); // installed once, not plugged in now
    // The installed list holds KV000001, which is plugged in but has no record, next to the
    // recorded but absent KV000009; only KV000001 is available.
    ExpectRuns({{{"/L", "/A"},
                 0,
                 "\nInstalled switches:\nKV000001\nKV000009\n\n"
                 "\nAvailable switches:\n[KV000001]: Desk lamp\n\n"}},
               records);
    present.Unplug();
    // With /L also given, an empty available list prints no entries, whereas /A alone later prints
    // "none".
    ExpectRuns({{{"/A", "/L"}, 0, "\nInstalled switches:\nKV000009\n\n\nAvailable switches:\n\n"},
                {{"/N=KV000009"}, 3, Failed}},
               records);
}

// Switching fails with exit code 3 while the switch is unplugged and works again after a replug,
// without restarting anything.
TEST(RealUsbPlw, UnpluggedSwitchFailsAndWorksAgainAfterReplug) {
    EmulatedSwitch device(0, {"--serial", "KV000009", "--name", "Fan"});
    const RecordFolder records({});
    ExpectRuns({{{"/N=KV000009", "/S=on"}, 0, "Fan turned on\n"}}, records);
    device.Unplug();
    ExpectRuns(
        {{{"/N=KV000009", "/S=on"}, 3, Failed}, {{"/A"}, 0, "\nAvailable switches:\nnone\n\n"}},
        records);
    device.Plug();
    ExpectRuns({{{"/N=KV000009", "/S=off"}, 0, "Fan turned off\n"}}, records);
}

} // namespace

} // namespace pellora
