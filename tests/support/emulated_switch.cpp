// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/emulated_switch.h"

#include <stdexcept>

namespace pellora {

namespace {

// For example, bus 3 gives "--udc dummy_udc.3" followed by the options as given.
std::vector<std::string> EmulatorCommandLine(int bus, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {GADGET_EMULATOR, "--udc", "dummy_udc." + std::to_string(bus)};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

} // namespace

// The emulator prints "plugged" unasked once the host has configured the switch, so the object
// exists only after the switch is on the bus.
EmulatedSwitch::EmulatedSwitch(int bus, const std::vector<std::string>& options)
    : Emulator(EmulatorCommandLine(bus, options)) {
    if (Emulator.ReadLine() != "plugged")
        throw std::runtime_error("the switch on bus " + std::to_string(bus) + " did not plug in");
}

// Each command is answered by exactly one line. Anything other than the expected reply throws,
// with the command and the answer in the message.
void EmulatedSwitch::Expect(const std::string& command, const std::string& reply) {
    Emulator.WriteLine(command);
    const std::string answer = Emulator.ReadLine();
    if (answer != reply)
        throw std::runtime_error("'" + command + "' answered '" + answer + "'");
}

} // namespace pellora
