// SPDX-License-Identifier: GPL-3.0-or-later
// The device library against the real libusb 0.1 and the kernel's USB stack. Runs inside the
// test VM only (run-vm.sh), where the dummy USB buses 0 to 3 exist.
#include "devlib/switch.h"
#include "tests/support/emulated_switch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace pellora {

namespace {

// Exactly 32 bytes long, the longest name the switch keeps whole; longer writes come back cut to
// this string.
const std::string Name32 = "Thirty-two characters, no less.."; // exactly 32 bytes

// The error of a failed result, or nothing when it succeeded.
template <typename T> std::optional<SwitchError> ErrorOf(const SwitchResult<T>& result) {
    // Turns a result into an optional error, so a success compares equal to std::nullopt and a
    // failure to its SwitchError.
    return result ? std::nullopt : std::optional<SwitchError>(result.Error());
}

// The switch opened by serial number, as the tray application and PLW open it; a failed open
// throws, which fails the test.
Switch OpenBySerialNumber(const std::string& serialNumber,
                          PresetState startState = PresetState::Unchanged) {
    return Switch::Open(serialNumber, startState).Value();
}

// Two emulated switches on buses 0 and 1. Open must match the serial number exactly: a lower-case,
// longer, shorter or unknown number each fails with NotFound, while each exact number finds its
// own switch and name.
TEST(RealUsb, OpensBySerialNumberAmongTwoSwitches) {
    EmulatedSwitch first(0, {"--serial", "KV000001", "--name", "First"});
    EmulatedSwitch second(1, {"--serial", "KV000002", "--name", "Second"});
    const struct {
        const char* serial;
        bool opens;
        const char* name;
    } cases[] = {
        {"KV000002", true, "Second"}, {"KV000001", true, "First"}, {"kv000001", false, ""},
        {"KV0000011", false, ""},     {"KV00000", false, ""},      {"KV000003", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        SwitchResult<Switch> opened = Switch::Open(c.serial);
        ASSERT_EQ(opened.Ok(), c.opens);
        if (!opened) {
            EXPECT_EQ(opened.Error(), SwitchError::NotFound);
            continue;
        }
        EXPECT_TRUE(opened.Value().IsOpen());
        // ValueOr turns a failed read into a visible mismatch instead of a throw.
        EXPECT_EQ(opened.Value().ReadName().ValueOr(""), c.name);
        EXPECT_EQ(opened.Value().ReadSerialString().ValueOr(""), c.serial);
    }
}

// The vendor and product strings come from the device's USB string descriptors; descriptor index 4
// has no string, so that read must fail.
TEST(RealUsb, ReadsTheStringDescriptorsOfTheDevice) {
    EmulatedSwitch device(0, {"--serial", "KV000001"});
    Switch held = OpenBySerialNumber("KV000001");
    EXPECT_EQ(held.ReadVendorString().ValueOr(""), "Pellora");
    EXPECT_EQ(held.ReadProductString().ValueOr(""), "Pellora Switch");
    EXPECT_FALSE(held.ReadString(4)); // no such string
}

// A fresh emulator per case. Firmware with major 1 and type 1 or 2 opens and reports its numbers
// back; majors 2 and 0 and types 0 and 3 are refused with Unsupported.
TEST(RealUsb, ChecksFirmwareVersionAndSwitchType) {
    const struct {
        const char* firmware;
        const char* type;
        bool opens;
        FirmwareVersion version;
    } cases[] = {
        {"1.255.513", "2", true, {1, 255, 513}},
        {"1.0.65535", "1", true, {1, 0, 65535}},
        {"2.0.0", "2", false, {}},
        {"0.255.0", "2", false, {}},
        {"1.2.3", "0", false, {}},
        {"1.2.3", "3", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("firmware ") + c.firmware + ", type " + c.type);
        EmulatedSwitch device(0, {"--firmware", c.firmware, "--type", c.type});
        SwitchResult<Switch> opened = Switch::OpenFirst(); // whatever its serial number
        ASSERT_EQ(opened.Ok(), c.opens);
        if (!opened) {
            EXPECT_EQ(opened.Error(), SwitchError::Unsupported);
            continue;
        }
        const FirmwareVersion version = opened.Value().ReadFirmwareVersion().Value();
        EXPECT_EQ(version.Major, c.version.Major);
        EXPECT_EQ(version.Minor, c.version.Minor);
        EXPECT_EQ(version.Revision, c.version.Revision);
        EXPECT_EQ(opened.Value().ReadType().Value().Code(), atoi(c.type));
        // Both the queried type and the one the open switch reports must equal the emulator's
        // --type.
        EXPECT_EQ(opened.Value().Type().Code(), atoi(c.type));
    }
}

TEST(RealUsb, SwitchesOnAndOffAndAppliesStartAndEndState) {
    EmulatedSwitch device(0, {"--serial", "KV000001"});
    {
        // PresetState::On switches the device on while it opens, so the first read already sees it
        // on.
        Switch held = OpenBySerialNumber("KV000001", PresetState::On);
        EXPECT_EQ(held.ReadState().ValueOr(false), true);
        EXPECT_TRUE(held.SetState(false));
        EXPECT_EQ(held.ReadState().ValueOr(true), false);
        EXPECT_TRUE(held.SetState(true));
        EXPECT_EQ(held.ReadState().ValueOr(false), true);
        EXPECT_TRUE(held.Close(PresetState::Off));
    }
    // Opened with the default Unchanged, so the state read here is what Close(PresetState::Off)
    // left.
    Switch again = OpenBySerialNumber("KV000001");
    EXPECT_EQ(again.ReadState().ValueOr(true), false);
}

// Names pass through byte for byte: an overlong name is cut to 32 bytes, an empty one is stored
// empty, printf-style text is kept literally, and bytes above 0x7F are unchanged.
TEST(RealUsb, StoresNamesOfUpTo32Characters) {
    EmulatedSwitch device(0, {"--serial", "KV000001", "--name", "Old name"});
    const struct {
        std::string written, read;
    } cases[] = {
        {Name32, Name32},
        {Name32 + "overflow", Name32},
        {"", ""},
        {"100% %s %n", "100% %s %n"},
        {"Caf\xe9 \x80", "Caf\xe9 \x80"}, // Windows-1252 bytes travel unchanged
    };
    Switch held = OpenBySerialNumber("KV000001");
    EXPECT_EQ(held.ReadName().ValueOr(""), "Old name");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_TRUE(held.WriteName(c.written));
        EXPECT_EQ(held.ReadName().ValueOr("?"), c.read);
    }
}

// Given a name by the emulator, a type 1 switch still refuses a write, reads back an empty name
// and reports no stored name.
TEST(RealUsb, TypeOneSwitchHasNoName) {
    EmulatedSwitch device(0, {"--serial", "KV000001", "--type", "1", "--name", "Hidden"});
    Switch held = OpenBySerialNumber("KV000001");
    EXPECT_FALSE(held.WriteName("Refused")); // the device stalls it
    EXPECT_EQ(held.ReadName().ValueOr("?"), "");
    EXPECT_EQ(held.ReadType().Value().Code(), 1);
    EXPECT_FALSE(held.HasStoredName());
}

// A written serial number shows only after a replug, padded with spaces or cut to 8 characters:
// "AB12" returns as "AB12" plus four spaces, and "ABCDEFGHIJ" returns as "ABCDEFGH". `current`
// tracks the number the device announces now.
TEST(RealUsb, NewSerialNumberShowsAfterReplug) {
    const struct {
        const char* written;
        const char* announced;
    } cases[] = {{"KV000042", "KV000042"}, {"AB12", "AB12    "}, {"ABCDEFGHIJ", "ABCDEFGH"}};
    EmulatedSwitch device(0, {"--serial", "KV000001"});
    std::string current = "KV000001";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        {
            Switch held = OpenBySerialNumber(current);
            EXPECT_TRUE(held.WriteSerialNumber(c.written));
            // held under its old number
            EXPECT_EQ(held.ReadSerialString().ValueOr(""), current);
            EXPECT_EQ(held.SerialNumber(), current);
        }
        device.Unplug();
        device.Plug();
        EXPECT_EQ(ErrorOf(Switch::Open(current)), SwitchError::NotFound);
        Switch held = OpenBySerialNumber(c.announced);
        EXPECT_EQ(held.ReadSerialString().ValueOr(""), c.announced);
        current = c.announced;
    }
}

// After an unplug every request on the held handle fails with Gone, in two rounds to show it stays
// so. The bus listing drops the switch within a time bound, the other bus keeps working, and a
// replug brings back the same stored name.
TEST(RealUsb, UnpluggedSwitchFailsCleanlyAndOpensAgainAfterReplug) {
    EmulatedSwitch device(0, {"--serial", "KV000001", "--name", "Lamp", "--on"});
    EmulatedSwitch other(1, {"--serial", "KV000002"});
    Switch held = OpenBySerialNumber("KV000001");
    ASSERT_EQ(held.ReadState().ValueOr(false), true);
    EXPECT_TRUE(held.IsOnBus());

    device.Unplug();
    // Every request fails, and says the switch is gone; the bus says so too.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::optional<SwitchError> gone = SwitchError::Gone;
        EXPECT_EQ(ErrorOf(held.ReadState()), gone);
        EXPECT_EQ(ErrorOf(held.ReadType()), gone);
        EXPECT_EQ(ErrorOf(held.ReadName()), gone);
        EXPECT_EQ(ErrorOf(held.ReadFirmwareVersion()), gone);
        EXPECT_EQ(ErrorOf(held.ReadSerialString()), gone);
        EXPECT_EQ(ErrorOf(held.SetState(true)), gone);
        EXPECT_EQ(ErrorOf(held.WriteName("Gone")), gone);
    }
    // libusb lists the device until udevd has told it about the removal.
    // A generous bound: the VM is emulated, often on a busy machine.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 10 ms up to the deadline rather than sleeping for the whole bound.
    while (held.IsOnBus() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(held.IsOnBus()) << "libusb still lists the switch 60 s after its removal";
    // Close still ends the handle, so IsOpen turns false, but the Off state has no device to reach
    // and Close reports Gone.
    EXPECT_EQ(ErrorOf(held.Close(PresetState::Off)), SwitchError::Gone); // goes nowhere
    EXPECT_FALSE(held.IsOpen());
    EXPECT_EQ(ErrorOf(Switch::Open("KV000001")), SwitchError::NotFound);

    Switch neighbour = OpenBySerialNumber("KV000002"); // the other bus is untouched
    EXPECT_EQ(neighbour.ReadType().Value().Code(), 2);
    EXPECT_TRUE(neighbour.IsOnBus());

    device.Plug();
    Switch again = OpenBySerialNumber("KV000001");
    EXPECT_EQ(again.ReadName().ValueOr(""), "Lamp");
    EXPECT_TRUE(again.SetState(false));
    EXPECT_EQ(again.ReadState().ValueOr(true), false);
    EXPECT_TRUE(again.SetState(true));
    EXPECT_EQ(again.ReadState().ValueOr(false), true);
}

} // namespace

} // namespace pellora
