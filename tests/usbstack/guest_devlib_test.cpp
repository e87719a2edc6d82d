// SPDX-License-Identifier: GPL-3.0-or-later
// The device library against the real libusb 0.1 and the kernel's USB stack. Runs inside the
// test VM only (run-vm.sh), where the dummy USB buses 0 to 3 exist.
#include "devlib/switch_connection.h"
#include "tests/support/emulated_switch.h"

#include <gtest/gtest.h>

namespace pellora {

namespace {

const std::string Name32 = "Thirty-two characters, no less.."; // exactly 32 bytes

// A connection that opens by serial number, as the tray application and PLW make them.
struct Connection : SwitchConnection {
    Connection() { CheckSerialNumber = true; }
    ~Connection() { Close(); }
};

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
        Connection connection;
        EXPECT_EQ(connection.Open(c.serial), c.opens);
        EXPECT_EQ(connection.IsOpen, c.opens);
        EXPECT_EQ(connection.GetSwitchName(), c.name);
        EXPECT_EQ(connection.GetSerialString(), c.opens ? c.serial : "");
    }
}

TEST(RealUsb, ReadsTheStringDescriptorsOfTheDevice) {
    EmulatedSwitch device(0, {"--serial", "KV000001"});
    Connection connection;
    ASSERT_TRUE(connection.Open("KV000001"));
    EXPECT_EQ(connection.GetVendorString(), "Pellora");
    EXPECT_EQ(connection.GetProductString(), "Pellora Switch");
    EXPECT_EQ(connection.GetUsbString(4), "");
}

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
        SwitchConnection connection; // takes the first device, whatever its serial number
        EXPECT_EQ(connection.Open("any"), c.opens);
        const FirmwareVersion version = connection.GetFirmwareVersion();
        EXPECT_EQ(version.Major, c.version.Major);
        EXPECT_EQ(version.Minor, c.version.Minor);
        EXPECT_EQ(version.Revision, c.version.Revision);
        EXPECT_EQ(connection.GetSwitchType(), c.opens ? atoi(c.type) : 0);
        connection.Close();
    }
}

TEST(RealUsb, SwitchesOnAndOffAndAppliesStartAndEndState) {
    EmulatedSwitch device(0, {"--serial", "KV000001"});
    {
        Connection connection;
        connection.StartState = PresetState::On;
        ASSERT_TRUE(connection.Open("KV000001"));
        EXPECT_TRUE(connection.GetState());
        connection.SetState(false);
        EXPECT_FALSE(connection.GetState());
        connection.SetState(true);
        EXPECT_TRUE(connection.GetState());
        connection.EndState = PresetState::Off;
    }
    Connection again;
    ASSERT_TRUE(again.Open("KV000001"));
    EXPECT_FALSE(again.GetState());
}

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
    Connection connection;
    ASSERT_TRUE(connection.Open("KV000001"));
    EXPECT_EQ(connection.GetSwitchName(), "Old name");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        connection.SetSwitchName(c.written);
        EXPECT_EQ(connection.GetSwitchName(), c.read);
    }
}

TEST(RealUsb, TypeOneSwitchHasNoName) {
    EmulatedSwitch device(0, {"--serial", "KV000001", "--type", "1", "--name", "Hidden"});
    Connection connection;
    ASSERT_TRUE(connection.Open("KV000001"));
    connection.SetSwitchName("Refused"); // the device stalls it
    EXPECT_EQ(connection.GetSwitchName(), "");
    EXPECT_EQ(connection.GetSwitchType(), 1);
}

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
            Connection connection;
            ASSERT_TRUE(connection.Open(current));
            connection.SetSerialNumber(c.written);
            EXPECT_EQ(connection.GetSerialString(), current); // held under its old number
            EXPECT_EQ(connection.SerialNumber, current);
        }
        device.Unplug();
        device.Plug();
        Connection connection;
        EXPECT_FALSE(connection.Open(current));
        ASSERT_TRUE(connection.Open(c.announced));
        EXPECT_EQ(connection.GetSerialString(), c.announced);
        current = c.announced;
    }
}

TEST(RealUsb, UnpluggedSwitchFailsCleanlyAndOpensAgainAfterReplug) {
    EmulatedSwitch device(0, {"--serial", "KV000001", "--name", "Lamp", "--on"});
    EmulatedSwitch other(1, {"--serial", "KV000002"});
    Connection connection;
    connection.EndState = PresetState::Off;
    ASSERT_TRUE(connection.Open("KV000001"));
    ASSERT_TRUE(connection.GetState());

    device.Unplug();
    // The library does not notice: every request fails and leaves its cleared reply.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        uint8_t reply[8];
        EXPECT_LT(connection.ControlIn(RequestGetState, 0, 0, reply, sizeof reply), 0);
        EXPECT_FALSE(connection.GetState());
        EXPECT_EQ(connection.GetSwitchType(), 0);
        EXPECT_EQ(connection.GetSwitchName(), "");
        EXPECT_EQ(connection.GetFirmwareVersion().Major, 0);
        EXPECT_EQ(connection.GetSerialString(), "");
        connection.SetState(true);
        connection.SetSwitchName("Gone");
    }
    connection.Close(); // EndState goes nowhere
    EXPECT_FALSE(connection.IsOpen);
    EXPECT_FALSE(connection.Open(""));
    EXPECT_EQ(connection.SerialNumber, "KV000001");

    Connection neighbour; // the other bus is untouched
    ASSERT_TRUE(neighbour.Open("KV000002"));
    EXPECT_EQ(neighbour.GetSwitchType(), 2);

    device.Plug();
    ASSERT_TRUE(connection.Open("")); // the stored serial number
    EXPECT_EQ(connection.GetSwitchName(), "Lamp");
    connection.SetState(false);
    EXPECT_FALSE(connection.GetState());
    connection.SetState(true);
    EXPECT_TRUE(connection.GetState());
}

} // namespace

} // namespace pellora
