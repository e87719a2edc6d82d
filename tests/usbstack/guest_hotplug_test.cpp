// SPDX-License-Identifier: GPL-3.0-or-later
// The hot-plug monitor against the real kernel and udevd. Runs inside the test VM only
// (run-vm.sh), where the dummy USB buses 0 to 3 exist and systemd-udevd runs.
#include "tests/support/emulated_switch.h"

#include <gtest/gtest.h>

namespace pellora {

namespace {

TEST(RealUsbHotplug, ReportsTheSwitchAndNoForeignDevice) {
    ChildProcess probe({HOTPLUG_PROBE});
    ASSERT_EQ(probe.ReadLine(), "listening");

    EmulatedSwitch foreign(2, {"--ids", "1d6b:0104", "--serial", "KV000001"});
    foreign.Unplug();
    foreign.Plug();
    {
        EmulatedSwitch device(0, {"--serial", "KV000001"});
        // The foreign device's events came first: a monitor that passed them on would say so
        // before the switch's own event.
        EXPECT_EQ(probe.ReadLine(), "added");
        device.Unplug();
        EXPECT_EQ(probe.ReadLine(), "removed");
        device.Plug();
        EXPECT_EQ(probe.ReadLine(), "added");
    } // the emulator removes its gadget: one more removal
    EXPECT_EQ(probe.ReadLine(), "removed");
    foreign.Unplug();
    // A type 1 switch is a switch all the same.
    EmulatedSwitch typeOne(1, {"--serial", "KV000002", "--type", "1"});
    EXPECT_EQ(probe.ReadLine(), "added");
    EXPECT_EQ(probe.Finish(), "");
    EXPECT_EQ(probe.ExitCode(), 0);
}

} // namespace

} // namespace pellora
