// SPDX-License-Identifier: GPL-3.0-or-later
// A switch plugged into one dummy USB bus of the test VM for the life of the object: a
// pellora_gadget process. Every step waits until the host has seen it and throws
// std::runtime_error when it fails.
#pragma once

#include "tests/support/program_runner.h"

namespace pellora {

class EmulatedSwitch {
public:
    // options: those of pellora_gadget (--serial, --type, --firmware, --name, --on, --ids).
    EmulatedSwitch(int bus, const std::vector<std::string>& options);

    void Unplug() { Expect("unplug", "unplugged"); }
    void Plug() { Expect("plug", "plugged"); }

private:
    void Expect(const std::string& command, const std::string& reply);

    ChildProcess Emulator;
};

} // namespace pellora
