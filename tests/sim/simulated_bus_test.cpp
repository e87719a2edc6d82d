// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated bus itself: its state file, its control tool, and the libusb it serves.
#include "sim/bus_state.h"
#include "tests/support/program_runner.h"
#include "tests/support/simulated_bus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <usb.h>

#include <algorithm>
#include <sys/wait.h>
#include <unistd.h>

namespace pellora {

using ::testing::ElementsAre;

namespace {

// Each text goes through both an escaped field and the whole state file, including the empty
// string, a percent sign, a space with an equals sign, bytes outside ASCII and a NUL with control
// characters. Formatting the parsed state must give back the same bytes as the original.
TEST(BusStateTest, FieldsSurviveTheFile) {
    const std::string awkward[] = {"", "50% off", "a=b c", "Caf\xE9\x80", std::string("\0\n\t", 3)};
    for (const std::string& text : awkward) {
        sim::BusState state;
        sim::BusDevice device = sim::NewDevice(true);
        ASSERT_EQ(sim::SetFields(device, {"name=" + text, "serial=" + text, "firmware=1.255.65535",
                                          "claim=busy", "answer=slow-timeout", "bus=3"}),
                  "");
        state.Add(device);
        std::string errors;
        sim::BusState read = sim::ParseState(sim::FormatState(state), errors);
        EXPECT_EQ(errors, "");
        ASSERT_EQ(read.Devices.size(), 1u);
        EXPECT_EQ(sim::FormatState(read), sim::FormatState(state));
        EXPECT_EQ(read.Devices[0].Model.Name, text);
        // One device added to a fresh state takes id 1, so the next id written to the file and
        // read back is 2.
        EXPECT_EQ(read.NextId, 2);
    }
}

// Only the second line forms a device. The next four lines are each rejected with one error line,
// and the comment line adds none, so four newlines in total.
TEST(BusStateTest, UnreadableLinesAreReportedAndSkipped) {
    std::string errors;
    const sim::BusState state = sim::ParseState("pellora-sim-bus 1\n"
                                                "device id=1 type=2\n"
                                                "device id=2 type=300\n"
                                                "device id=3 name=%4\n"
                                                "device type=1\n"
                                                "gadget id=4\n"
                                                "# a comment\n",
                                                errors);
    ASSERT_EQ(state.Devices.size(), 1u);
    EXPECT_EQ(state.Devices[0].Id, 1);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 4);
}

// Standard error is merged into the output, so the tool's error messages can be compared as text.
// Each run is bounded by ChildReplyTimeoutMs.
std::string Tool(std::initializer_list<std::string> arguments) {
    std::vector<std::string> argv = {PELLORA_SIM_PATH};
    argv.insert(argv.end(), arguments);
    return RunProgram(argv, {}, ChildReplyTimeoutMs, StandardError::Merged).Output;
}

// The tool and the SimulatedBus fixture work on the same state, so ids are handed out in order:
// the switch gets 1 and the plain device gets 2.
TEST(ControlToolTest, ChangesTheBusThatTheLibrarySees) {
    SimulatedBus bus;
    EXPECT_EQ(Tool({"create"}), "");
    EXPECT_EQ(Tool({"add-switch", "serial=KV000001", "name=50% off"}), "1\n");
    EXPECT_EQ(Tool({"add-device"}), "2\n");
    EXPECT_EQ(Tool({"get", "1", "name"}), "50% off\n");
    EXPECT_EQ(Tool({"get", "2", "vendor"}), "1d6b\n");
    // The stored serial is only announced at the next plug-in, and the generation counts plug-ins,
    // so one unplug and plug gives serial KV000002 and generation 2.
    EXPECT_EQ(Tool({"set", "1", "stored-serial=KV000002", "type=1"}), "");
    EXPECT_EQ(Tool({"unplug", "1"}), "");
    EXPECT_EQ(bus.Get(1, "plugged"), "no");
    EXPECT_EQ(Tool({"plug", "1"}), "");
    EXPECT_EQ(bus.Get(1, "serial"), "KV000002");
    EXPECT_EQ(bus.Get(1, "generation"), "2");
    EXPECT_EQ(Tool({"remove", "2"}), "");
    EXPECT_EQ(Tool({"get", "2", "vendor"}), "pellora-sim: no device 2\n");
    EXPECT_EQ(Tool({"set", "1", "type=x"}), "pellora-sim: bad value for type: x\n");
    EXPECT_EQ(Tool({"set", "1", "colour=red"}), "pellora-sim: unknown field: colour\n");

    // A libusb call made in this process is recorded in the bus's log, which the tool then prints
    // and clears.
    usb_init();
    EXPECT_EQ(Tool({"log"}), "usb_init\n");
    EXPECT_EQ(Tool({"clear-log"}), "");
    EXPECT_EQ(Tool({"log"}), "");
}

// Walks only the lists libusb built at the last usb_find_busses or usb_find_devices; a later
// change on the bus is not counted until the next scan.
int DevicesOnBus() {
    int count = 0;
    for (struct usb_bus* bus = usb_get_busses(); bus; bus = bus->next)
        for (struct usb_device* device = bus->devices; device; device = device->next)
            ++count;
    return count;
}

TEST(SimulatedLibusbTest, FollowsUnplugAndPlugBetweenScans) {
    SimulatedBus bus;
    const int id = bus.AddSwitch();
    // The plain device sits on bus 2 and the switch on another bus, so the first scan finds two
    // busses. The first device of the first bus is the switch.
    bus.AddDevice({"bus=2"});
    usb_init();
    EXPECT_EQ(usb_find_busses(), 2);
    EXPECT_EQ(usb_find_devices(), 2);
    ASSERT_EQ(DevicesOnBus(), 2);
    struct usb_device* device = usb_get_busses()->devices;
    usb_dev_handle* handle = usb_open(device);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(usb_device(handle), device);
    EXPECT_EQ(device->descriptor.idVendor, 0x16C0);
    EXPECT_EQ(device->descriptor.idProduct, 0x2823);

    bus.Set(id, {"plugged=no"});
    char reply[8] = {};
    // A handle to an unplugged device fails with -ENODEV (-19).
    EXPECT_EQ(usb_control_msg(handle, 0xC0, 0, 0, 0, reply, 8, 1000), -19);
    // usb_find_devices returns the number of changes since the last scan: here one removal, and
    // after plugging back in, one addition.
    EXPECT_EQ(usb_find_devices(), 1);
    EXPECT_EQ(DevicesOnBus(), 1);
    EXPECT_EQ(usb_open(device), nullptr); // the stale pointer stays valid but opens nothing

    bus.Plug(id);
    EXPECT_EQ(usb_find_devices(), 1);
    // Plugging the device back in does not revive the old handle; only a handle opened after the
    // rescan reaches it.
    EXPECT_EQ(usb_control_msg(handle, 0xC0, 0, 0, 0, reply, 8, 1000), -19);
    EXPECT_EQ(usb_close(handle), 0);
    usb_dev_handle* fresh = usb_open(usb_get_busses()->devices);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(usb_control_msg(fresh, 0xC0, 0, 0, 0, reply, 8, 1000), 8);
    EXPECT_EQ(usb_control_msg(fresh, 0xC0, 9, 0, 0, reply, 8, 1000), -32); // unknown request
    EXPECT_EQ(usb_close(fresh), 0);
}

// The kernel lets go of a process's claims as it exits, before its parent reaps it.
TEST(SimulatedLibusbTest, ClaimOfAnEndedProcessIsFreeBeforeItIsReaped) {
    // The child exits 0 only if it opened the switch and claimed interface 0. WNOWAIT leaves the
    // child unreaped while the parent claims, and waitpid reaps it at the end.
    SimulatedBus bus;
    bus.AddSwitch();
    usb_init();
    usb_find_busses();
    usb_find_devices();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        usb_dev_handle* handle = usb_open(usb_get_busses()->devices);
        _exit(handle && usb_claim_interface(handle, 0) == 0 ? 0 : 1);
    }
    siginfo_t ended{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT), 0);
    ASSERT_EQ(ended.si_status, 0);
    usb_dev_handle* handle = usb_open(usb_get_busses()->devices);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(usb_claim_interface(handle, 0), 0);
    EXPECT_EQ(usb_close(handle), 0);
    waitpid(child, nullptr, 0);
}

TEST(SimulatedLibusbTest, AnswersDescriptorRequestsLikeADevice) {
    SimulatedBus bus;
    bus.AddSwitch({"vendor-text=Ab", "firmware=1.2.3"});
    usb_init();
    usb_find_busses();
    usb_find_devices();
    usb_dev_handle* handle = usb_open(usb_get_busses()->devices);
    ASSERT_NE(handle, nullptr);
    unsigned char raw[8] = {};
    // String 0 is the language list: length 4, type 3 (string), then the language id 0x0409 in
    // little-endian order.
    EXPECT_EQ(usb_get_string(handle, 0, 0, reinterpret_cast<char*>(raw), sizeof raw), 4);
    EXPECT_THAT(std::vector<int>(raw, raw + 4), ElementsAre(4, 3, 0x09, 0x04));
    // "Ab" in UTF-16LE takes 2 + 2 × 2 = 6 bytes.
    EXPECT_EQ(usb_get_string(handle, 1, 0x0409, reinterpret_cast<char*>(raw), sizeof raw), 6);
    EXPECT_THAT(std::vector<int>(raw, raw + 6), ElementsAre(6, 3, 'A', 0, 'b', 0));
    char text[2] = {'x', 'x'};
    // A 2-byte buffer holds one character plus the terminator, so the call returns 1 and leaves
    // "A".
    EXPECT_EQ(usb_get_string_simple(handle, 1, text, sizeof text), 1); // cut, and ended
    EXPECT_EQ(std::string(text), "A");
    struct usb_device_descriptor descriptor = {};
    EXPECT_EQ(usb_get_descriptor(handle, USB_DT_DEVICE, 0, &descriptor, sizeof descriptor), 18);
    EXPECT_EQ(descriptor.idProduct, 0x2823);
    // Firmware 1.2.3 puts major and minor into bcdDevice as 0x0102; the revision is not part of
    // it.
    EXPECT_EQ(descriptor.bcdDevice, 0x0102);
    EXPECT_EQ(descriptor.iSerialNumber, 3);
    // The switch has no string 4, so the request stalls with -EPIPE (-32).
    EXPECT_EQ(usb_get_string_simple(handle, 4, text, sizeof text), -32);
    EXPECT_EQ(usb_close(handle), 0);
}

} // namespace

} // namespace pellora
