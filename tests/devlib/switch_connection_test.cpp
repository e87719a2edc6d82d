// SPDX-License-Identifier: GPL-3.0-or-later
// SwitchConnection on the simulated bus, with the traffic it makes.
#include "devlib/switch_connection.h"
#include "tests/support/simulated_bus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <usb.h>

#include <algorithm>
#include <fstream>
#include <sys/stat.h>

namespace pellora {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Lines = std::vector<std::string>;

namespace {

// Builds the record line expected for a set-state request with value state on the given device;
// the cases below expect 0 for PresetState::Off and 1 for PresetState::On.
std::string SetStateRequest(int device, int state) {
    return RequestIn(device, RequestSetState, state);
}

// Calls of the record that begin with prefix.
Lines Calls(const Lines& traffic, const std::string& prefix) {
    // Keeps the matching lines in their recorded order. rfind with a start position of 0 can only
    // find prefix at the very beginning, so this is a starts-with test. An empty prefix matches
    // every line.
    Lines calls;
    std::copy_if(traffic.begin(), traffic.end(), std::back_inserter(calls),
                 [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    return calls;
}

// Each test gets its own simulated bus and one connection. The assertion in SetUp both proves that
// the simulated libusb answered and reads the usb_init line off the record, so every test starts
// with an empty record.
class SwitchConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        usb_init();
        ASSERT_THAT(Bus.Traffic(), ElementsAre("usb_init"))
            << "the simulated libusb must come first on LD_LIBRARY_PATH";
    }
    // Releases whatever the test left open while Bus still exists, so any end-state request and
    // usb_close reach the simulated device.
    void TearDown() override { Pellora.Close(); }

    // Declared before Pellora, so it is built first and destroyed last, outliving the connection.
    SimulatedBus Bus;
    SwitchConnection Pellora;
};

// With no serial number ever stored, Open("") has nothing to reopen. It returns true, keeps IsOpen
// as it was in both passes, takes no handle and makes no call at all, not even usb_init.
TEST_F(SwitchConnectionTest, OpenWithNoSerialNumberAtAllDoesNothing) {
    Bus.AddSwitch();
    for (bool isOpen : {false, true}) {
        Pellora.IsOpen = isOpen;
        EXPECT_TRUE(Pellora.Open(""));
        EXPECT_EQ(Pellora.IsOpen, isOpen);
        EXPECT_EQ(Pellora.Handle, nullptr);
    }
    EXPECT_THAT(Bus.Traffic(), IsEmpty());
}

// Open("") falls back to the stored SerialNumber. Traffic() here drops the record of the first
// open and close, so only the second open's two requests remain.
TEST_F(SwitchConnectionTest, OpenWithEmptyArgumentReopensTheLastSwitch) {
    Bus.AddSwitch({"serial=KV000002"});
    const int wanted = Bus.AddSwitch({"serial=KV000001"});
    Pellora.CheckSerialNumber = true;
    ASSERT_TRUE(Pellora.Open("KV000001"));
    Pellora.Close();
    Bus.Traffic();

    EXPECT_TRUE(Pellora.Open(""));
    EXPECT_TRUE(Pellora.IsOpen);
    EXPECT_EQ(Pellora.SerialNumber, "KV000001");
    EXPECT_THAT(Bus.Requests(), ElementsAre(RequestIn(wanted, RequestGetFirmwareVersion),
                                            RequestIn(wanted, RequestGetSwitchType)));
}

// With CheckSerialNumber set, the device string must equal the wanted one exactly: another case,
// one byte more or less, or an empty string fails. Without the check any serial number opens.
// SerialNumber keeps the wanted text either way.
TEST_F(SwitchConnectionTest, SerialNumberMustMatchByteForByte) {
    struct Case {
        const char* deviceSerial;
        bool check;
        bool opens;
    };
    const Case cases[] = {
        {"KV000001", true, true}, {"kv000001", true, false}, {"KV0000011", true, false},
        {"KV00000", true, false}, {"", true, false},         {"XY999999", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceSerial);
        // A bus and connection per case, so no case sees a handle or record left by another.
        SimulatedBus bus;
        const int id = bus.AddSwitch({std::string("serial=") + c.deviceSerial});
        SwitchConnection pellora;
        pellora.CheckSerialNumber = c.check;
        EXPECT_EQ(pellora.Open("KV000001"), c.opens);
        EXPECT_EQ(pellora.IsOpen, c.opens);
        EXPECT_EQ(pellora.SerialNumber, "KV000001");
        const Lines traffic = bus.Traffic();
        // The serial-number string is read once, and only when checking. A rejected device is
        // closed exactly once.
        EXPECT_EQ(Calls(traffic, "usb_get_string_simple").size(), c.check ? 1u : 0u);
        if (!c.opens) {
            EXPECT_THAT(Calls(traffic, "usb_close"),
                        ElementsAre("usb_close dev=" + std::to_string(id) + " -> 0"));
        }
        pellora.Close();
    }
}

// Only firmware major version 1 is accepted, whatever the minor, and only switch types 1 and 2. A
// bad version ends the open before the type is asked. Either rejection sends the end state, here
// off, before giving up.
TEST_F(SwitchConnectionTest, FirmwareAndTypeBounds) {
    struct Case {
        const char* firmware;
        const char* type;
        bool opens;
        Lines requests; // with EndState 0, so a rejection shows the end state applied
    };
    const int id = 1;
    const std::string version = RequestIn(id, RequestGetFirmwareVersion);
    const std::string type = RequestIn(id, RequestGetSwitchType);
    const std::string off = SetStateRequest(id, 0);
    const Case cases[] = {
        {"1.0.0", "2", true, {version, type}},       {"1.255.0", "2", true, {version, type}},
        {"2.0.0", "2", false, {version, off}},       {"0.255.0", "2", false, {version, off}},
        {"1.2.3", "1", true, {version, type}},       {"1.2.3", "0", false, {version, type, off}},
        {"1.2.3", "3", false, {version, type, off}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.firmware) + " type " + c.type);
        SimulatedBus bus;
        // The first switch on a fresh bus is device 1, which the expected request lines above are
        // built on.
        ASSERT_EQ(
            bus.AddSwitch({std::string("firmware=") + c.firmware, std::string("type=") + c.type}),
            id);
        SwitchConnection pellora;
        pellora.EndState = PresetState::Off;
        EXPECT_EQ(pellora.Open("KV000001"), c.opens);
        EXPECT_EQ(pellora.Handle != nullptr, c.opens);
        EXPECT_EQ(bus.Requests(), c.requests);
        pellora.Close();
    }
}

// The start state is sent only after the version and type requests have passed. Unchanged sends
// nothing.
TEST_F(SwitchConnectionTest, StartStateIsAppliedAfterOpen) {
    struct Case {
        PresetState startState;
        Lines extra;
    };
    const int id = 1;
    const Case cases[] = {
        {PresetState::Off, {SetStateRequest(id, 0)}},
        {PresetState::On, {SetStateRequest(id, 1)}},
        {PresetState::Unchanged, {}},
        {static_cast<PresetState>(-1), {SetStateRequest(id, 1)}}, // neither Off nor Unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.startState));
        SimulatedBus bus;
        bus.AddSwitch({"on=yes"});
        SwitchConnection pellora;
        pellora.StartState = c.startState;
        ASSERT_TRUE(pellora.Open("KV000001"));
        // Every case shares the two requests Open makes; the start state's request, if any,
        // follows them.
        Lines expected = {RequestIn(id, RequestGetFirmwareVersion),
                          RequestIn(id, RequestGetSwitchType)};
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(bus.Requests(), expected);
        pellora.Close();
    }
}

// IsOpen is forced true while no handle is held. Close still clears it and, for every end state,
// sends nothing.
TEST_F(SwitchConnectionTest, CloseWithoutDeviceSendsNothing) {
    Bus.AddSwitch();
    for (PresetState endState : {PresetState::Off, PresetState::On, PresetState::Unchanged}) {
        Pellora.EndState = endState;
        Pellora.IsOpen = true;
        Pellora.Close();
        EXPECT_FALSE(Pellora.IsOpen);
    }
    EXPECT_THAT(Bus.Traffic(), IsEmpty());
}

// Opening a second switch first puts the held one in its end state, then closes it, then starts a
// new scan with usb_init. The device's "on" turning to "no" shows the request took effect.
TEST_F(SwitchConnectionTest, ReopeningAppliesEndStateToTheHeldSwitchFirst) {
    const int first = Bus.AddSwitch({"serial=KV000001", "on=yes"});
    Bus.AddSwitch({"serial=KV000002"});
    Pellora.CheckSerialNumber = true;
    Pellora.EndState = PresetState::Off;
    ASSERT_TRUE(Pellora.Open("KV000001"));
    Bus.Traffic();

    ASSERT_TRUE(Pellora.Open("KV000002"));
    const Lines traffic = Bus.Traffic();
    // Guards the indexing below, so a short record fails here rather than reading past the end.
    ASSERT_GE(traffic.size(), 3u);
    EXPECT_EQ(traffic[0], SetStateRequest(first, 0));
    EXPECT_EQ(traffic[1], "usb_close dev=" + std::to_string(first) + " -> 0");
    EXPECT_EQ(traffic[2], "usb_init");
    EXPECT_EQ(Bus.Get(first, "on"), "no");
    EXPECT_EQ(Pellora.SerialNumber, "KV000002");
}

// SetSwitchName always sends exactly 32 bytes. Longer names are cut, and shorter ones are filled
// with zero bytes, so "Lamp" goes out as 4 letters and 28 zeros, and an empty name as 32 zeros.
TEST_F(SwitchConnectionTest, SwitchNameIsCutAndPaddedToThirtyTwoBytes) {
    const std::string forty = "0123456789012345678901234567890123456789";
    struct Case {
        std::string name;
        std::string sent;
    };
    const Case cases[] = {
        {forty, forty.substr(0, 32)},
        {"", std::string(32, '\0')},
        {forty.substr(0, 32), forty.substr(0, 32)},
        {"Lamp", "Lamp" + std::string(28, '\0')},
    };
    const int id = Bus.AddSwitch();
    ASSERT_TRUE(Pellora.Open("KV000001"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bus.Traffic();
        Pellora.SetSwitchName(c.name);
        EXPECT_THAT(Bus.Requests(), ElementsAre(RequestOut(id, RequestSetSwitchName, c.sent)));
        // Read back: a name of 32 bytes arrives with no zero byte and still ends there.
        const std::string stored = c.sent.substr(0, c.sent.find('\0'));
        EXPECT_EQ(Pellora.GetSwitchName(), stored);
        // GetSwitchName asks the switch type before it asks for the 32-byte name.
        EXPECT_THAT(Bus.Requests(), ElementsAre(RequestIn(id, RequestGetSwitchType),
                                                RequestIn(id, RequestGetSwitchName, 0, 32)));
    }
}

// SetSerialNumber sends exactly 8 bytes. Short values are filled with spaces ("AB12" becomes
// "AB12" and four spaces), and long ones are cut ("ABCDEFGHIJ" to "ABCDEFGH"). Neither
// SerialNumber nor the device's string changes until the switch is plugged in again.
TEST_F(SwitchConnectionTest, SerialNumberIsWrittenAsEightBytesAndAnnouncedAtNextPlugIn) {
    struct Case {
        std::string serialNumber;
        std::string sent;
    };
    const Case cases[] = {
        {"AB12", "AB12    "},
        {"ABCDEFGHIJ", "ABCDEFGH"},
        {"", "        "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serialNumber);
        SimulatedBus bus;
        const int id = bus.AddSwitch();
        SwitchConnection pellora;
        ASSERT_TRUE(pellora.Open("KV000001"));
        bus.Traffic();
        pellora.SetSerialNumber(c.serialNumber);
        EXPECT_THAT(bus.Requests(), ElementsAre(RequestOut(id, RequestSetSerialNumber, c.sent)));
        EXPECT_EQ(pellora.SerialNumber, "KV000001");
        EXPECT_EQ(pellora.GetSerialString(), "KV000001");

        // Plugging in again makes the device announce the written bytes, padding included.
        // Reopening with exactly that padded text then passes the serial-number check.
        bus.Plug(id);
        EXPECT_EQ(bus.Get(id, "serial"), c.sent);
        // The handle from before the plug-in is dead: failure results, no crash.
        EXPECT_FALSE(pellora.GetState());
        EXPECT_EQ(pellora.GetSerialString(), "");
        pellora.Close();
        pellora.CheckSerialNumber = true;
        EXPECT_TRUE(pellora.Open(c.sent));
        pellora.Close();
    }
}

// Set calls return whether the device took the write. A type 1 switch stalls the name but still
// takes a serial number. Unplugging, timeouts and a closed connection fail both. An empty change
// list leaves the switch as added.
TEST_F(SwitchConnectionTest, WritesReportWhetherTheDeviceTookThem) {
    struct Case {
        const char* what;
        std::initializer_list<std::string> change; // made after the open
        bool close;
        bool nameTaken;
        bool serialTaken;
    };
    const Case cases[] = {
        {"answering", {}, false, true, true},
        {"type 1 stalls the name", {"type=1"}, false, false, true},
        {"unplugged", {"plugged=no"}, false, false, false},
        {"not answering", {"answer=timeout"}, false, false, false},
        {"closed connection", {}, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedBus bus;
        const int id = bus.AddSwitch();
        SwitchConnection pellora;
        ASSERT_TRUE(pellora.Open("KV000001"));
        bus.Set(id, c.change);
        if (c.close)
            pellora.Close();
        EXPECT_EQ(pellora.SetSwitchName("Lamp"), c.nameTaken);
        EXPECT_EQ(pellora.SetSerialNumber("KV000002"), c.serialTaken);
        pellora.Close();
    }
}

// A type 1 switch gets an empty name without its name being requested, even though the device
// holds one.
TEST_F(SwitchConnectionTest, TypeOneSwitchHasNoName) {
    const int id = Bus.AddSwitch({"type=1", "name=Hidden"});
    ASSERT_TRUE(Pellora.Open("KV000001"));
    Bus.Traffic();
    EXPECT_EQ(Pellora.GetSwitchName(), "");
    EXPECT_THAT(Bus.Requests(), ElementsAre(RequestIn(id, RequestGetSwitchType)));
}

// After Close, every query gives its zero value (false, 0.0.0, type 0, empty strings), and no
// query or write reaches the bus.
TEST_F(SwitchConnectionTest, QueriesOnAClosedConnectionSendNothing) {
    Bus.AddSwitch({"on=yes", "name=Lamp"});
    ASSERT_TRUE(Pellora.Open("KV000001"));
    Pellora.Close();
    Bus.Traffic();

    EXPECT_FALSE(Pellora.GetState());
    const FirmwareVersion version = Pellora.GetFirmwareVersion();
    EXPECT_EQ(version.Major, 0);
    EXPECT_EQ(version.Minor, 0);
    EXPECT_EQ(version.Revision, 0);
    EXPECT_EQ(Pellora.GetSwitchType(), 0);
    EXPECT_EQ(Pellora.GetSwitchName(), "");
    EXPECT_EQ(Pellora.GetVendorString(), "");
    EXPECT_EQ(Pellora.GetProductString(), "");
    EXPECT_EQ(Pellora.GetSerialString(), "");
    Pellora.SetState(true);
    Pellora.SetSwitchName("Other");
    Pellora.SetSerialNumber("KV999999");
    EXPECT_THAT(Bus.Traffic(), IsEmpty());
}

// "1.7.772" parses to major 1, minor 7 and revision 772. QueryState reports success through its
// return value and the state through its argument. A switch added without a type answers type 2.
TEST_F(SwitchConnectionTest, OpenSwitchAnswersItsQueries) {
    Bus.AddSwitch(
        {"firmware=1.7.772", "on=yes", "name=Lamp", "vendor-text=Maker", "product-text=Switch"});
    ASSERT_TRUE(Pellora.Open("KV000001"));
    const FirmwareVersion version = Pellora.GetFirmwareVersion();
    EXPECT_EQ(version.Major, 1);
    EXPECT_EQ(version.Minor, 7);
    EXPECT_EQ(version.Revision, 772);
    EXPECT_TRUE(Pellora.GetState());
    bool on = false;
    EXPECT_TRUE(Pellora.QueryState(on));
    EXPECT_TRUE(on);
    EXPECT_TRUE(Pellora.SetState(false));
    EXPECT_EQ(Bus.Get(1, "on"), "no");
    EXPECT_EQ(Pellora.GetSwitchType(), 2);
    EXPECT_EQ(Pellora.GetSwitchName(), "Lamp");
    EXPECT_EQ(Pellora.GetVendorString(), "Maker");
    EXPECT_EQ(Pellora.GetProductString(), "Switch");
    EXPECT_EQ(Pellora.GetSerialString(), "KV000001");
}

// Without the serial-number check, the first switch in bus order opens whatever it announces. The
// switch on bus 2 comes after those on bus 1 although it was added first. A device that is not a
// switch is skipped even with a matching serial number. SerialNumber keeps the wanted text, not
// the device's.
TEST_F(SwitchConnectionTest, FirstMatchingDeviceInBusOrderWinsAndLaterOnesAreNeverOpened) {
    Bus.AddSwitch({"bus=2", "serial=KV000003"});
    Bus.AddDevice({"serial=KV000001"});
    const int first = Bus.AddSwitch({"serial=KV000002"});
    Bus.AddSwitch({"serial=KV000001"});
    ASSERT_TRUE(Pellora.Open("ANYTHING"));
    EXPECT_EQ(Pellora.SerialNumber, "ANYTHING");
    EXPECT_EQ(Pellora.GetSerialString(), "KV000002");
    EXPECT_THAT(Calls(Bus.Traffic(), "usb_open"),
                ElementsAre("usb_open dev=" + std::to_string(first) + " -> ok"));
}

// The first switch matches, but its firmware fails the version check. That ends the open: the
// second matching switch is never opened, unlike a device that cannot be taken.
TEST_F(SwitchConnectionTest, FirstMatchFailingItsChecksFailsTheOpen) {
    const int first = Bus.AddSwitch({"firmware=2.0.0"});
    Bus.AddSwitch();
    Pellora.CheckSerialNumber = true;
    EXPECT_FALSE(Pellora.Open("KV000001"));
    EXPECT_THAT(Calls(Bus.Traffic(), "usb_open"),
                ElementsAre("usb_open dev=" + std::to_string(first) + " -> ok"));
}

// Each way of failing to take the first device, tried with the second switch absent and present. A
// refused usb_open leaves nothing to close. The other failures close the handle after the serial
// string, configuration 1 and interface 0 calls. Only a busy claim marks HeldElsewhere, and only
// when no later switch opens.
TEST_F(SwitchConnectionTest, DeviceThatCannotBeTakenIsReleasedAndTheNextOneTried) {
    struct Case {
        const char* failure;
        Lines callsOnFirst;
        bool heldElsewhere;
    };
    const Case cases[] = {
        {"open=refuse", {"usb_open dev=1 -> refused"}, false},
        {"configuration=refuse",
         {"usb_open dev=1 -> ok", "usb_get_string_simple dev=1 index=3 buflen=256 -> 8",
          "usb_set_configuration dev=1 configuration=1 -> -5", "usb_close dev=1 -> 0"},
         false},
        {"claim=refuse",
         {"usb_open dev=1 -> ok", "usb_get_string_simple dev=1 index=3 buflen=256 -> 8",
          "usb_set_configuration dev=1 configuration=1 -> 0",
          "usb_claim_interface dev=1 interface=0 -> -5", "usb_close dev=1 -> 0"},
         false},
        {"claim=busy",
         {"usb_open dev=1 -> ok", "usb_get_string_simple dev=1 index=3 buflen=256 -> 8",
          "usb_set_configuration dev=1 configuration=1 -> 0",
          "usb_claim_interface dev=1 interface=0 -> -16", "usb_close dev=1 -> 0"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        for (bool secondPlugged : {false, true}) {
            SimulatedBus bus;
            bus.AddSwitch({c.failure});
            bus.AddSwitch({secondPlugged ? "plugged=yes" : "plugged=no"});
            SwitchConnection pellora;
            pellora.CheckSerialNumber = true;
            EXPECT_EQ(pellora.Open("KV000001"), secondPlugged);
            EXPECT_EQ(pellora.SerialNumber, "KV000001");
            EXPECT_EQ(pellora.HeldElsewhere, c.heldElsewhere && !secondPlugged);
            const Lines traffic = bus.Traffic();
            Lines onFirst;
            // " dev=1 " includes the spaces, so lines for devices whose numbers merely start with
            // 1 stay out.
            for (const std::string& line : traffic)
                if (line.find(" dev=1 ") != std::string::npos)
                    onFirst.push_back(line);
            EXPECT_EQ(onFirst, c.callsOnFirst);
            pellora.Close();
        }
    }
}

// A claim held by another connection sets HeldElsewhere. A later successful open clears it.
TEST_F(SwitchConnectionTest, SwitchHeldByAnotherConnectionIsBusy) {
    Bus.AddSwitch();
    SwitchConnection other;
    ASSERT_TRUE(other.Open("KV000001"));
    EXPECT_FALSE(Pellora.Open("KV000001"));
    EXPECT_TRUE(Pellora.HeldElsewhere);
    other.Close();
    EXPECT_TRUE(Pellora.Open("KV000001"));
    EXPECT_FALSE(Pellora.HeldElsewhere);
}

// While the switch times out, an open without the check fails on version 0.0.0, and one with the
// check fails on the empty serial string.
TEST_F(SwitchConnectionTest, SwitchThatStopsAnsweringGivesFailureResults) {
    const int id = Bus.AddSwitch({"answer=timeout"});
    EXPECT_FALSE(Pellora.Open("KV000001")); // version 0.0.0
    Pellora.CheckSerialNumber = true;
    EXPECT_FALSE(Pellora.Open("KV000001")); // empty serial-number string

    Bus.Set(id, {"answer=ok", "on=yes", "name=Lamp"});
    ASSERT_TRUE(Pellora.Open("KV000001"));
    Bus.Set(id, {"answer=timeout"});
    Bus.Traffic();
    EXPECT_FALSE(Pellora.GetState());
    EXPECT_EQ(Pellora.GetSwitchType(), 0);
    EXPECT_EQ(Pellora.GetSwitchName(), "");
    EXPECT_EQ(Pellora.GetFirmwareVersion().Major, 0);
    // The state requests tell the missing answer from "off".
    bool on = true;
    // QueryState returns false and also sets on to false, so a missing answer is reported as a
    // failure and not just read as off.
    EXPECT_FALSE(Pellora.QueryState(on));
    EXPECT_FALSE(on);
    EXPECT_FALSE(Pellora.SetState(true));
    const Lines requests = Bus.Requests();
    // Six requests, one per call: GetSwitchName sends only the type request, because a failed type
    // answer ends it before the name is asked. Each request waited the 1000 timeout.
    EXPECT_EQ(requests.size(), 6u);
    for (const std::string& line : requests)
        EXPECT_THAT(line, ::testing::EndsWith(" timeout=1000 -> -110"));
}

TEST_F(SwitchConnectionTest, SwitchVanishingMidRunGivesFailureResults) {
    // Open takes six calls on the device: usb_open, the serial string, configuration, claim,
    // requests 4 and 5. Every later call on the handle must fail cleanly.
    for (int callsLeft = 0; callsLeft <= 11; ++callsLeft) {
        SCOPED_TRACE(callsLeft);
        SimulatedBus bus;
        bus.AddSwitch({"vanish-after=" + std::to_string(callsLeft), "name=Lamp", "on=yes"});
        SwitchConnection pellora;
        pellora.CheckSerialNumber = true;
        pellora.StartState = PresetState::On; // call 7
        pellora.EndState = PresetState::Off;
        EXPECT_EQ(pellora.Open("KV000001"), callsLeft >= 6);
        EXPECT_EQ(pellora.GetState(), callsLeft >= 8);                     // call 8
        EXPECT_EQ(pellora.GetSwitchName(), callsLeft >= 10 ? "Lamp" : ""); // calls 9 and 10
        pellora.SetSwitchName("Other");                                    // call 11
        pellora.Close();                                                   // call 12
        EXPECT_EQ(bus.Get(1, "plugged"), "no");

        const Lines traffic = bus.Traffic();
        const auto gone = std::find_if(traffic.begin(), traffic.end(), [](const std::string& l) {
            return l.find(" -> -19") != std::string::npos ||
                   l.find(" -> gone") != std::string::npos;
        });
        ASSERT_NE(gone, traffic.end());
        for (auto line = gone; line != traffic.end(); ++line) {
            const bool onDevice = line->find(" dev=1 ") != std::string::npos;
            // usb_close is exempt because releasing a dead handle may still succeed. Every other
            // call on the device after the first gone result must also report gone.
            if (onDevice && line->rfind("usb_close", 0) != 0) {
                EXPECT_TRUE(line->find(" -> -19") != std::string::npos ||
                            line->find(" -> gone") != std::string::npos)
                    << *line;
            }
        }
    }
}

// A USB string descriptor's one-byte length caps it at 255 bytes, two of them header, so at most
// 126 two-byte characters arrive. The 300-byte strings are therefore read back cut to 126.
TEST_F(SwitchConnectionTest, RepliesNeverRunPastTheBuffers) {
    // A serial-number string beyond what a descriptor holds, a name with no zero byte, and a
    // device that sends more than asked for: the sanitizer build catches any overrun.
    const std::string longText(300, 'S');
    const std::string fullName(40, 'N');
    const int id = Bus.AddSwitch(
        {"serial=" + longText, "name=" + fullName, "babble=yes", "product-text=" + longText});
    ASSERT_TRUE(Pellora.Open("KV000001"));
    EXPECT_EQ(Pellora.GetSerialString(), longText.substr(0, 126));
    EXPECT_EQ(Pellora.GetProductString(), longText.substr(0, 126));
    EXPECT_EQ(Pellora.GetSwitchName(), fullName.substr(0, 32));
    EXPECT_EQ(Pellora.GetSwitchType(), 2);
    Bus.Traffic();
    Pellora.GetState();
    // The oversized state reply is reported through the request's result rather than written past
    // the buffer.
    EXPECT_THAT(Bus.Requests(), ElementsAre(WithResult(RequestIn(id, RequestGetState), -75)));
    Pellora.Close();
    Pellora.CheckSerialNumber = true;
    // The device string arrives cut to 126 bytes, so it can never equal the 300-byte wanted one.
    EXPECT_FALSE(Pellora.Open(longText));
}

} // namespace

namespace {

// A switch as sysfs shows it, at the simulated device's place: bus and devnum (id + 1).
void ShowInSysfs(const SimulatedBus& bus, int id, const std::string& serial) {
    // Builds SysfsRoot/bus/usb/devices/1-id on bus 1. mkdir results are ignored, so directories
    // made for an earlier device are reused. Attributes with empty values are not written, so an
    // empty serial leaves the device without a serial file.
    std::string path = bus.SysfsRoot;
    for (const char* part : {"/bus", "/usb", "/devices"}) {
        path += part;
        mkdir(path.c_str(), 0755);
    }
    path += "/1-" + std::to_string(id);
    mkdir(path.c_str(), 0755);
    const std::pair<const char*, std::string> attributes[] = {{"idVendor", "16c0"},
                                                              {"idProduct", "2823"},
                                                              {"busnum", "1"},
                                                              {"devnum", std::to_string(id + 1)},
                                                              {"serial", serial}};
    for (const auto& [name, value] : attributes)
        if (!value.empty())
            std::ofstream(path + "/" + name) << value << "\n";
}

// The devices Open took into its hands: "usb_open dev=N" calls.
Lines OpenedDevices(const Lines& traffic) {
    // The trailing space limits the match to usb_open calls themselves, not longer call names that
    // begin the same way.
    return Calls(traffic, "usb_open ");
}

} // namespace

// When sysfs lists a switch's serial number and it differs from the wanted one, the scan skips
// opening it. When every switch is listed and none matches, nothing is opened and the open fails.
// A device with no listed serial, or one with a non-ASCII serial as in the fifth case, is still
// opened and read. With two devices listed under the wanted serial, the first whose read string
// matches ends the scan.
TEST(SwitchConnectionSysfsTest, SwitchesTheSystemNamesOtherwiseAreNotOpened) {
    struct Case {
        const char* wanted;
        std::vector<std::string> sysfsSerials; // of devices 1 to 3; empty: not shown
        bool opens;
        Lines opened;
    };
    const Case cases[] = {
        // Without a system list: the whole scan up to the wanted one.
        {"KV000003",
         {"", "", ""},
         true,
         {"usb_open dev=1 -> ok", "usb_open dev=2 -> ok", "usb_open dev=3 -> ok"}},
        {"KV000003", {"KV000001", "KV000002", "KV000003"}, true, {"usb_open dev=3 -> ok"}},
        {"KV000009", {"KV000001", "KV000002", "KV000003"}, false, {}},
        // Devices the system shows without a serial number, or one the scan would read
        // differently, are opened as before.
        {"KV000003",
         {"", "KV000002", "KV000003"},
         true,
         {"usb_open dev=1 -> ok", "usb_open dev=3 -> ok"}},
        {"KV000003",
         {"KV00000\xC3\xA9", "KV000002", "KV000003"},
         true,
         {"usb_open dev=1 -> ok", "usb_open dev=3 -> ok"}},
        // The system's text decides only which devices are skipped: the string read decides.
        {"KV000002", {"KV000001", "KV000002", "KV000002"}, true, {"usb_open dev=2 -> ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wanted) + " " + c.sysfsSerials[0]);
        SimulatedBus bus;
        // Devices 1 to 3 are added in this order, so each one's id is its position.
        for (const char* serial : {"KV000001", "KV000002", "KV000003"})
            bus.AddSwitch({std::string("serial=") + serial});
        for (int id = 1; id <= 3; ++id)
            if (!c.sysfsSerials[id - 1].empty())
                ShowInSysfs(bus, id, c.sysfsSerials[id - 1]);
        SwitchConnection pellora;
        pellora.CheckSerialNumber = true;
        EXPECT_EQ(pellora.Open(c.wanted), c.opens);
        EXPECT_EQ(OpenedDevices(bus.Traffic()), c.opened);
        pellora.Close();
    }
}

} // namespace pellora
