// SPDX-License-Identifier: GPL-3.0-or-later
// Switch on the simulated bus, with the traffic it makes.
#include "devlib/switch.h"
#include "tests/support/simulated_bus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <usb.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sys/stat.h>

namespace pellora {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Lines = std::vector<std::string>;

namespace {

// Builds the request record the bus keeps for a set-state request to device, with state as the
// request value. In these cases Off sends 0 and On sends 1.
std::string SetStateRequest(int device, int state) {
    return RequestIn(device, RequestSetState, state);
}

// Calls of the record that begin with prefix.
Lines Calls(const Lines& traffic, const std::string& prefix) {
    // rfind from position 0 can only match at the very start, so this is a starts-with filter. It
    // keeps the calls in the order the bus recorded them.
    Lines calls;
    std::copy_if(traffic.begin(), traffic.end(), std::back_inserter(calls),
                 [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    return calls;
}

// The error of a failed result, or nothing when it succeeded.
template <typename T> std::optional<SwitchError> ErrorOf(const SwitchResult<T>& result) {
    // The optional lets one EXPECT_EQ compare against std::nullopt for a success or against a
    // SwitchError for a failure.
    return result ? std::nullopt : std::optional<SwitchError>(result.Error());
}

class SwitchTest : public ::testing::Test {
protected:
    // usb_init is called directly so that the record's first entry shows the simulated library
    // answered. Reading Traffic here also empties the record, so each test starts with no entries.
    void SetUp() override {
        usb_init();
        ASSERT_THAT(Bus.Traffic(), ElementsAre("usb_init"))
            << "the simulated libusb must come first on LD_LIBRARY_PATH";
    }

    // The switch KV000001 opened with its serial number checked, or a failed test.
    Switch OpenFirstSerial() {
        // Open reads the device's serial string, unlike OpenFirst, so the returned switch reports
        // "KV000001" as its SerialNumber.
        SwitchResult<Switch> opened = Switch::Open("KV000001");
        EXPECT_TRUE(opened) << SwitchErrorText(opened.Error());
        return std::move(opened).Value(); // throws, failing the test, when it did not open
    }

    // The fixture's bus. Tests that loop over cases build a fresh SimulatedBus per case instead of
    // using this one.
    SimulatedBus Bus;
};

// An empty wanted serial fails with NotFound before any device is touched, even though a device
// with an empty serial is present.
TEST_F(SwitchTest, EmptySerialNumberIsNotFoundWithoutTraffic) {
    Bus.AddSwitch({"serial="});
    const SwitchResult<Switch> opened = Switch::Open("");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.Error(), SwitchError::NotFound);
    EXPECT_THAT(Bus.Traffic(), IsEmpty());
}

// The other switch is added first, so the wanted one has a later id. Reopening after Close must
// find KV000001 again and send only the firmware-version and switch-type requests.
TEST_F(SwitchTest, OpeningAgainAfterCloseTakesTheSameSwitch) {
    Bus.AddSwitch({"serial=KV000002"});
    const int wanted = Bus.AddSwitch({"serial=KV000001"});
    Switch first = OpenFirstSerial();
    EXPECT_TRUE(first.Close(PresetState::Unchanged));
    // Drains the first open and close from the record, so Requests below shows only the second
    // open.
    Bus.Traffic();

    SwitchResult<Switch> again = Switch::Open("KV000001");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again.Value().IsOpen());
    EXPECT_EQ(again.Value().SerialNumber(), "KV000001");
    EXPECT_THAT(Bus.Requests(), ElementsAre(RequestIn(wanted, RequestGetFirmwareVersion),
                                            RequestIn(wanted, RequestGetSwitchType)));
}

TEST_F(SwitchTest, SerialNumberMustMatchByteForByte) {
    struct Case {
        const char* deviceSerial;
        bool check; // Open; else OpenFirst
        bool opens;
    };
    // Matching is byte for byte: a changed case, an extra or missing character, or an empty serial
    // all fail. The last case uses OpenFirst, which accepts any serial and leaves SerialNumber
    // empty.
    const Case cases[] = {
        {"KV000001", true, true}, {"kv000001", true, false}, {"KV0000011", true, false},
        {"KV00000", true, false}, {"", true, false},         {"XY999999", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceSerial);
        SimulatedBus bus;
        const int id = bus.AddSwitch({std::string("serial=") + c.deviceSerial});
        SwitchResult<Switch> opened = c.check ? Switch::Open("KV000001") : Switch::OpenFirst();
        ASSERT_EQ(opened.Ok(), c.opens);
        if (opened)
            EXPECT_EQ(opened.Value().SerialNumber(), c.check ? "KV000001" : "");
        else
            EXPECT_EQ(opened.Error(), SwitchError::NotFound);
        const Lines traffic = bus.Traffic();
        // Open reads the serial string exactly once on the single device; OpenFirst never asks for
        // it.
        EXPECT_EQ(Calls(traffic, "usb_get_string_simple").size(), c.check ? 1u : 0u);
        // A device that was opened for the serial check and then rejected is closed again before
        // NotFound is reported.
        if (!c.opens) {
            EXPECT_THAT(Calls(traffic, "usb_close"),
                        ElementsAre("usb_close dev=" + std::to_string(id) + " -> 0"));
        }
    }
}

TEST_F(SwitchTest, FirmwareAndTypeBounds) {
    struct Case {
        const char* firmware;
        const char* type;
        bool opens;
        Lines requests; // with end state Off, so a rejection shows the end state applied
    };
    const int id = 1;
    const std::string version = RequestIn(id, RequestGetFirmwareVersion);
    const std::string type = RequestIn(id, RequestGetSwitchType);
    const std::string off = SetStateRequest(id, 0);
    // The cases pass with firmware major 1 and fail with majors 0 and 2, whatever the minor.
    // Firmware is checked before type, so a bad firmware never sends the type request. Only types
    // 1 and 2 pass. Either rejection sends the Off end state, then Open fails with Unsupported.
    const Case cases[] = {
        {"1.0.0", "2", true, {version, type}},       {"1.255.0", "2", true, {version, type}},
        {"2.0.0", "2", false, {version, off}},       {"0.255.0", "2", false, {version, off}},
        {"1.2.3", "1", true, {version, type}},       {"1.2.3", "0", false, {version, type, off}},
        {"1.2.3", "3", false, {version, type, off}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.firmware) + " type " + c.type);
        SimulatedBus bus;
        // Each case's bus holds a single switch, so it must get id 1, the id the expected request
        // records were built with.
        ASSERT_EQ(
            bus.AddSwitch({std::string("firmware=") + c.firmware, std::string("type=") + c.type}),
            id);
        // With start state Unchanged, a success sends only the two check requests; the end state
        // appears only when a check fails.
        const SwitchResult<Switch> opened =
            Switch::Open("KV000001", PresetState::Unchanged, PresetState::Off);
        EXPECT_EQ(opened.Ok(), c.opens);
        if (opened)
            EXPECT_TRUE(opened.Value().IsOpen());
        else
            EXPECT_EQ(opened.Error(), SwitchError::Unsupported);
        EXPECT_EQ(bus.Requests(), c.requests);
    }
}

TEST_F(SwitchTest, StartStateIsAppliedAfterOpen) {
    struct Case {
        PresetState startState;
        Lines extra;
    };
    const int id = 1;
    // The start state is sent after the two check requests. Unchanged sends nothing, and the cast
    // -1 shows that any other value is sent as state 1.
    const Case cases[] = {
        {PresetState::Off, {SetStateRequest(id, 0)}},
        {PresetState::On, {SetStateRequest(id, 1)}},
        {PresetState::Unchanged, {}},
        {static_cast<PresetState>(-1), {SetStateRequest(id, 1)}}, // neither Off nor Unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.startState));
        SimulatedBus bus;
        // The switch already reports on, yet On still sends a request: no state is read before the
        // start state is applied.
        bus.AddSwitch({"on=yes"});
        ASSERT_TRUE(Switch::Open("KV000001", c.startState));
        Lines expected = {RequestIn(id, RequestGetFirmwareVersion),
                          RequestIn(id, RequestGetSwitchType)};
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(bus.Requests(), expected);
    }
}

TEST_F(SwitchTest, CloseWithoutDeviceSendsNothing) {
    // A closed switch and a moved-from one both hold no device. With every end state they answer
    // Closed and send nothing.
    Bus.AddSwitch();
    Switch closed = OpenFirstSerial();
    EXPECT_TRUE(closed.Close(PresetState::Unchanged));
    Switch movedFrom = OpenFirstSerial();
    // movedFrom gives up its handle here. taker keeps the switch open until the test ends.
    const Switch taker = std::move(movedFrom);
    // Drains the opens and the close, so the last check covers only the Close calls in the loop.
    Bus.Traffic();
    for (Switch* empty : {&closed, &movedFrom}) {
        for (PresetState endState : {PresetState::Off, PresetState::On, PresetState::Unchanged}) {
            EXPECT_EQ(ErrorOf(empty->Close(endState)), SwitchError::Closed);
            EXPECT_FALSE(empty->IsOpen());
        }
    }
    EXPECT_THAT(Bus.Traffic(), IsEmpty());
}

TEST_F(SwitchTest, CloseAppliesTheEndStateBeforeReleasing) {
    // The held switch is on. Closing with Off must send state 0 before usb_close, and the next
    // Open starts its own scan with usb_init.
    const int first = Bus.AddSwitch({"serial=KV000001", "on=yes"});
    Bus.AddSwitch({"serial=KV000002"});
    Switch held = OpenFirstSerial();
    Bus.Traffic();

    EXPECT_TRUE(held.Close(PresetState::Off));
    ASSERT_TRUE(Switch::Open("KV000002"));
    const Lines traffic = Bus.Traffic();
    // Keeps the three indexed reads below in range.
    ASSERT_GE(traffic.size(), 3u);
    EXPECT_EQ(traffic[0], SetStateRequest(first, 0));
    EXPECT_EQ(traffic[1], "usb_close dev=" + std::to_string(first) + " -> 0");
    EXPECT_EQ(traffic[2], "usb_init");
    // The simulated device itself now reports off, not just the request record.
    EXPECT_EQ(Bus.Get(first, "on"), "no");
    // SerialNumber still answers after Close, from what Open stored.
    EXPECT_EQ(held.SerialNumber(), "KV000001");
}

TEST_F(SwitchTest, DestroyingOrReplacingAHeldSwitchReleasesItWithoutARequest) {
    // Both switches start on. Releasing a switch by assignment or by destruction only closes its
    // handle; no state request is sent, so both stay on.
    const int first = Bus.AddSwitch({"serial=KV000001", "on=yes"});
    const int second = Bus.AddSwitch({"serial=KV000002", "on=yes"});
    {
        Switch held = OpenFirstSerial();
        SwitchResult<Switch> other = Switch::Open("KV000002");
        ASSERT_TRUE(other);
        Bus.Traffic();
        // Move assignment closes the KV000001 handle that held had, and records nothing else.
        held = std::move(other).Value();
        EXPECT_THAT(Bus.Traffic(), ElementsAre("usb_close dev=" + std::to_string(first) + " -> 0"));
        EXPECT_EQ(held.SerialNumber(), "KV000002");
        EXPECT_TRUE(held.ReadState());
        // Drains the ReadState request, so only the destructor's close remains to be seen.
        Bus.Traffic();
    }
    // Leaving the block destroys held, which now owns the second switch.
    EXPECT_THAT(Bus.Traffic(), ElementsAre("usb_close dev=" + std::to_string(second) + " -> 0"));
    EXPECT_EQ(Bus.Get(first, "on"), "yes");
    EXPECT_EQ(Bus.Get(second, "on"), "yes");
    // The first switch was released by the assignment, so it can be opened again.
    EXPECT_TRUE(Switch::Open("KV000001"));
}

TEST_F(SwitchTest, SwitchNameIsCutAndPaddedToThirtyTwoBytes) {
    const std::string forty = "0123456789012345678901234567890123456789";
    struct Case {
        std::string name;
        std::string sent;
    };
    // The name is always sent as 32 bytes: cut after 32, or padded with zero bytes. For example,
    // "Lamp" sends its 4 bytes plus 28 zeros, and an empty name sends 32 zeros.
    const Case cases[] = {
        {forty, forty.substr(0, 32)},
        {"", std::string(32, '\0')},
        {forty.substr(0, 32), forty.substr(0, 32)},
        {"Lamp", "Lamp" + std::string(28, '\0')},
    };
    const int id = Bus.AddSwitch();
    // One open switch serves every case; each case drains the record before writing.
    Switch pellora = OpenFirstSerial();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bus.Traffic();
        EXPECT_TRUE(pellora.WriteName(c.name));
        EXPECT_THAT(Bus.Requests(), ElementsAre(RequestOut(id, RequestSetSwitchName, c.sent)));
        // Read back: a name of 32 bytes arrives with no zero byte and still ends there.
        const std::string stored = c.sent.substr(0, c.sent.find('\0'));
        // For "Lamp", find returns 4 and stored is "Lamp". For the cut 40-byte name, find returns
        // npos and substr keeps all 32 bytes.
        EXPECT_EQ(pellora.ReadName().ValueOr("?"), stored);
        // Reading the name first asks for the type, then asks for 32 bytes of name.
        EXPECT_THAT(Bus.Requests(), ElementsAre(RequestIn(id, RequestGetSwitchType),
                                                RequestIn(id, RequestGetSwitchName, 0, 32)));
    }
}

TEST_F(SwitchTest, SerialNumberIsWrittenAsEightBytesAndAnnouncedAtNextPlugIn) {
    struct Case {
        std::string serialNumber;
        std::string sent;
    };
    // The serial is always sent as 8 bytes, padded with spaces or cut. So "AB12" gains four
    // spaces, "ABCDEFGHIJ" loses "IJ", and "" becomes eight spaces.
    const Case cases[] = {
        {"AB12", "AB12    "},
        {"ABCDEFGHIJ", "ABCDEFGH"},
        {"", "        "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serialNumber);
        SimulatedBus bus;
        const int id = bus.AddSwitch();
        Switch pellora = OpenFirstSerial();
        bus.Traffic();
        EXPECT_TRUE(pellora.WriteSerialNumber(c.serialNumber));
        EXPECT_THAT(bus.Requests(), ElementsAre(RequestOut(id, RequestSetSerialNumber, c.sent)));
        // Until the device is plugged in again, both the stored serial and the one read from the
        // device stay KV000001.
        EXPECT_EQ(pellora.SerialNumber(), "KV000001");
        EXPECT_EQ(pellora.ReadSerialString().ValueOr("?"), "KV000001");

        // Plug announces the device anew with the written serial. Handles from the earlier plug-in
        // no longer reach it.
        bus.Plug(id);
        EXPECT_EQ(bus.Get(id, "serial"), c.sent);
        // The handle from before the plug-in is dead: failure results, no crash.
        EXPECT_EQ(ErrorOf(pellora.ReadState()), SwitchError::Gone);
        EXPECT_EQ(ErrorOf(pellora.ReadSerialString()), SwitchError::Gone);
        // Close on a handle whose device is gone still succeeds when the end state is Unchanged.
        EXPECT_TRUE(pellora.Close(PresetState::Unchanged));
        // The switch is now found under the padded form, for example eight spaces in the empty
        // case.
        EXPECT_TRUE(Switch::Open(c.sent));
    }
}

TEST_F(SwitchTest, WritesReportWhetherTheDeviceTookThem) {
    struct Case {
        const char* what;
        std::initializer_list<std::string> change; // made after the open
        bool close;
        std::optional<SwitchError> nameError;
        std::optional<SwitchError> serialError;
    };
    // Each change is made after opening. Type 1 fails only the name write, with InputOutput.
    // Unplugged, silent and closed switches fail both writes, with Gone, TimedOut and Closed
    // respectively.
    const Case cases[] = {
        {"answering", {}, false, std::nullopt, std::nullopt},
        {"type 1 stalls the name", {"type=1"}, false, SwitchError::InputOutput, std::nullopt},
        {"unplugged", {"plugged=no"}, false, SwitchError::Gone, SwitchError::Gone},
        {"not answering", {"answer=timeout"}, false, SwitchError::TimedOut, SwitchError::TimedOut},
        {"closed switch", {}, true, SwitchError::Closed, SwitchError::Closed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedBus bus;
        const int id = bus.AddSwitch();
        Switch pellora = OpenFirstSerial();
        bus.Set(id, c.change);
        if (c.close)
            pellora.Close(PresetState::Unchanged);
        EXPECT_EQ(ErrorOf(pellora.WriteName("Lamp")), c.nameError);
        EXPECT_EQ(ErrorOf(pellora.WriteSerialNumber("KV000002")), c.serialError);
    }
}

// For a type 1 switch the type request alone settles the name as empty; the stored "Hidden" is
// never asked for.
TEST_F(SwitchTest, TypeOneSwitchHasNoName) {
    const int id = Bus.AddSwitch({"type=1", "name=Hidden"});
    Switch pellora = OpenFirstSerial();
    Bus.Traffic();
    EXPECT_EQ(pellora.ReadName().ValueOr("?"), "");
    EXPECT_THAT(Bus.Requests(), ElementsAre(RequestIn(id, RequestGetSwitchType)));
}

TEST_F(SwitchTest, TypeReadAtOpenAnswersWithoutTraffic) {
    struct Case {
        const char* type;
        uint8_t code;
        bool storesName;
    };
    // Only type 2 stores a name. Type() and HasStoredName keep what open read.
    const Case cases[] = {{"type=1", 1, false}, {"type=2", 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        SimulatedBus bus;
        const int id = bus.AddSwitch({c.type});
        Switch pellora = OpenFirstSerial();
        // A type changed later does not change what the switch was opened as.
        bus.Set(id, {"type=3"});
        bus.Traffic();
        EXPECT_EQ(pellora.Type().Code(), c.code);
        EXPECT_EQ(pellora.HasStoredName(), c.storesName);
        EXPECT_EQ(pellora.Type().HasStoredName(), c.storesName);
        // Type() and HasStoredName answer from the stored type and make no calls.
        EXPECT_THAT(bus.Traffic(), IsEmpty());
        // ReadType asks the device again and sees the later type 3.
        EXPECT_EQ(pellora.ReadType().Value().Code(), 3);
    }
}

TEST_F(SwitchTest, QueriesOnAClosedSwitchSendNothing) {
    Bus.AddSwitch({"on=yes", "name=Lamp"});
    Switch pellora = OpenFirstSerial();
    pellora.Close(PresetState::Unchanged);
    Bus.Traffic();

    // Every query and write on a closed switch fails with Closed, and IsOnBus is false, with no
    // call reaching the bus.
    const std::optional<SwitchError> closed = SwitchError::Closed;
    EXPECT_EQ(ErrorOf(pellora.ReadState()), closed);
    EXPECT_EQ(ErrorOf(pellora.ReadFirmwareVersion()), closed);
    EXPECT_EQ(ErrorOf(pellora.ReadType()), closed);
    EXPECT_EQ(ErrorOf(pellora.ReadName()), closed);
    EXPECT_EQ(ErrorOf(pellora.ReadVendorString()), closed);
    EXPECT_EQ(ErrorOf(pellora.ReadProductString()), closed);
    EXPECT_EQ(ErrorOf(pellora.ReadSerialString()), closed);
    EXPECT_EQ(ErrorOf(pellora.SetState(true)), closed);
    EXPECT_EQ(ErrorOf(pellora.WriteName("Other")), closed);
    EXPECT_EQ(ErrorOf(pellora.WriteSerialNumber("KV999999")), closed);
    EXPECT_FALSE(pellora.IsOnBus());
    EXPECT_THAT(Bus.Traffic(), IsEmpty());
}

TEST_F(SwitchTest, OpenSwitchAnswersItsQueries) {
    Bus.AddSwitch(
        {"firmware=1.7.772", "on=yes", "name=Lamp", "vendor-text=Maker", "product-text=Switch"});
    Switch pellora = OpenFirstSerial();
    // The three dotted parts of "1.7.772" come back as Major 1, Minor 7 and Revision 772.
    const FirmwareVersion version = pellora.ReadFirmwareVersion().Value();
    EXPECT_EQ(version.Major, 1);
    EXPECT_EQ(version.Minor, 7);
    EXPECT_EQ(version.Revision, 772);
    EXPECT_EQ(pellora.ReadState().ValueOr(false), true);
    // The write reaches device 1, the only switch, and the next read sees it as off.
    EXPECT_TRUE(pellora.SetState(false));
    EXPECT_EQ(Bus.Get(1, "on"), "no");
    EXPECT_EQ(pellora.ReadState().ValueOr(true), false);
    EXPECT_EQ(pellora.ReadType().Value().Code(), 2);
    EXPECT_EQ(pellora.ReadName().ValueOr(""), "Lamp");
    EXPECT_EQ(pellora.ReadVendorString().ValueOr(""), "Maker");
    EXPECT_EQ(pellora.ReadProductString().ValueOr(""), "Switch");
    EXPECT_EQ(pellora.ReadSerialString().ValueOr(""), "KV000001");
}

TEST_F(SwitchTest, FirstSwitchInBusOrderWinsAndLaterOnesAreNeverOpened) {
    // The bus 2 switch is added first but is scanned after the others. AddDevice adds a non-switch
    // carrying the wanted serial, which is skipped. OpenFirst takes the KV000002 switch and opens
    // nothing after it.
    Bus.AddSwitch({"bus=2", "serial=KV000003"});
    Bus.AddDevice({"serial=KV000001"});
    const int first = Bus.AddSwitch({"serial=KV000002"});
    Bus.AddSwitch({"serial=KV000001"});
    SwitchResult<Switch> opened = Switch::OpenFirst();
    ASSERT_TRUE(opened);
    // After OpenFirst the serial is known only by reading the string.
    EXPECT_EQ(opened.Value().SerialNumber(), "");
    EXPECT_EQ(opened.Value().ReadSerialString().ValueOr(""), "KV000002");
    EXPECT_THAT(Calls(Bus.Traffic(), "usb_open"),
                ElementsAre("usb_open dev=" + std::to_string(first) + " -> ok"));
}

TEST_F(SwitchTest, FirstMatchFailingItsChecksFailsTheOpen) {
    // Both switches carry the default serial KV000001. The first one matches but fails its
    // firmware check, so Open reports Unsupported without trying the second.
    const int first = Bus.AddSwitch({"firmware=2.0.0"});
    Bus.AddSwitch();
    const SwitchResult<Switch> opened = Switch::Open("KV000001");
    EXPECT_EQ(ErrorOf(opened), SwitchError::Unsupported);
    EXPECT_THAT(Calls(Bus.Traffic(), "usb_open"),
                ElementsAre("usb_open dev=" + std::to_string(first) + " -> ok"));
}

TEST_F(SwitchTest, DeviceThatCannotBeTakenIsReleasedAndTheNextOneTried) {
    struct Case {
        const char* failure;
        Lines callsOnFirst;
        SwitchError error; // when no other switch opens
    };
    // Each failure stops the take at a different step: usb_open, set configuration 1, or claim of
    // interface 0, with the serial string read before configuring. Once usb_open has succeeded the
    // device is closed again. A claim answered with -16 gives HeldElsewhere; the other refusals
    // give Refused.
    const Case cases[] = {
        {"open=refuse", {"usb_open dev=1 -> refused"}, SwitchError::Refused},
        {"configuration=refuse",
         {"usb_open dev=1 -> ok", "usb_get_string_simple dev=1 index=3 buflen=256 -> 8",
          "usb_set_configuration dev=1 configuration=1 -> -5", "usb_close dev=1 -> 0"},
         SwitchError::Refused},
        {"claim=refuse",
         {"usb_open dev=1 -> ok", "usb_get_string_simple dev=1 index=3 buflen=256 -> 8",
          "usb_set_configuration dev=1 configuration=1 -> 0",
          "usb_claim_interface dev=1 interface=0 -> -5", "usb_close dev=1 -> 0"},
         SwitchError::Refused},
        {"claim=busy",
         {"usb_open dev=1 -> ok", "usb_get_string_simple dev=1 index=3 buflen=256 -> 8",
          "usb_set_configuration dev=1 configuration=1 -> 0",
          "usb_claim_interface dev=1 interface=0 -> -16", "usb_close dev=1 -> 0"},
         SwitchError::HeldElsewhere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        // With the second switch plugged in, Open moves on to it and succeeds; without it, the
        // first device's error is reported.
        for (bool secondPlugged : {false, true}) {
            SimulatedBus bus;
            bus.AddSwitch({c.failure});
            bus.AddSwitch({secondPlugged ? "plugged=yes" : "plugged=no"});
            const SwitchResult<Switch> opened = Switch::Open("KV000001");
            EXPECT_EQ(opened.Ok(), secondPlugged);
            if (opened)
                EXPECT_EQ(opened.Value().SerialNumber(), "KV000001");
            else
                EXPECT_EQ(opened.Error(), c.error);
            const Lines traffic = bus.Traffic();
            // Keeps only the calls made on device 1, to compare them with the expected sequence.
            Lines onFirst;
            for (const std::string& line : traffic)
                if (line.find(" dev=1 ") != std::string::npos)
                    onFirst.push_back(line);
            EXPECT_EQ(onFirst, c.callsOnFirst);
        }
    }
}

// A switch held by an open Switch cannot be taken a second time until that Switch closes.
TEST_F(SwitchTest, SwitchHeldByAnotherConnectionIsBusy) {
    Bus.AddSwitch();
    Switch other = OpenFirstSerial();
    EXPECT_EQ(ErrorOf(Switch::Open("KV000001")), SwitchError::HeldElsewhere);
    other.Close(PresetState::Unchanged);
    EXPECT_TRUE(Switch::Open("KV000001"));
}

// An empty bus, and a bus whose only match is a non-switch device, both give NotFound.
TEST_F(SwitchTest, NoSuchSwitchIsNotFound) {
    EXPECT_EQ(ErrorOf(Switch::Open("KV000001")), SwitchError::NotFound);
    EXPECT_EQ(ErrorOf(Switch::OpenFirst()), SwitchError::NotFound);
    Bus.AddSwitch({"serial=KV000002"});
    Bus.AddDevice({"serial=KV000001"});
    EXPECT_EQ(ErrorOf(Switch::Open("KV000001")), SwitchError::NotFound);
}

TEST_F(SwitchTest, SwitchThatStopsAnsweringGivesFailureResults) {
    const int id = Bus.AddSwitch({"answer=timeout"});
    EXPECT_EQ(ErrorOf(Switch::OpenFirst()), SwitchError::TimedOut);      // request 4
    EXPECT_EQ(ErrorOf(Switch::Open("KV000001")), SwitchError::TimedOut); // serial-number string

    // The switch answers again so it can be opened; it then goes silent for the queries.
    Bus.Set(id, {"answer=ok", "on=yes", "name=Lamp"});
    Switch pellora = OpenFirstSerial();
    Bus.Set(id, {"answer=timeout"});
    Bus.Traffic();
    const std::optional<SwitchError> timedOut = SwitchError::TimedOut;
    // A missing answer is told from "off".
    EXPECT_EQ(ErrorOf(pellora.ReadState()), timedOut);
    EXPECT_EQ(ErrorOf(pellora.ReadType()), timedOut);
    EXPECT_EQ(ErrorOf(pellora.ReadName()), timedOut); // the type request only
    EXPECT_EQ(ErrorOf(pellora.ReadFirmwareVersion()), timedOut);
    EXPECT_EQ(ErrorOf(pellora.SetState(true)), timedOut);
    const Lines requests = Bus.Requests();
    // Five calls give five requests, since ReadName stops after its type request. Each waits 1000
    // and ends with -110.
    EXPECT_EQ(requests.size(), 5u);
    for (const std::string& line : requests)
        EXPECT_THAT(line, ::testing::EndsWith(" timeout=1000 -> -110"));
}

TEST_F(SwitchTest, SwitchVanishingMidRunGivesFailureResults) {
    // Open takes six calls on the device: usb_open, the serial string, configuration, claim,
    // requests 4 and 5. Every later call on the handle must fail cleanly.
    for (int callsLeft = 0; callsLeft <= 11; ++callsLeft) {
        // callsLeft runs from 0 to 11, so the device vanishes at each call in turn, from usb_open
        // up to the Close's end-state request.
        SCOPED_TRACE(callsLeft);
        SimulatedBus bus;
        bus.AddSwitch({"vanish-after=" + std::to_string(callsLeft), "name=Lamp", "on=yes"});
        SwitchResult<Switch> opened =
            Switch::Open("KV000001", PresetState::On, PresetState::Off); // call 7
        // Open succeeds once its six calls pass. At callsLeft 6 the start-state request (call 7)
        // fails, yet the open still succeeds.
        EXPECT_EQ(opened.Ok(), callsLeft >= 6);
        if (opened) {
            Switch& pellora = opened.Value();
            const SwitchResult<bool> state = pellora.ReadState(); // call 8
            // The state is true only when both the start-state On and the read ran, that is when
            // callsLeft is 8 or more.
            EXPECT_EQ(state.Ok() && state.Value(), callsLeft >= 8);
            if (!state)
                EXPECT_EQ(state.Error(), SwitchError::Gone);
            // The name needs both the type request and the name request.
            EXPECT_EQ(pellora.ReadName().ValueOr(""), callsLeft >= 10 ? "Lamp" : ""); // 9, 10
            pellora.WriteName("Other");                                               // call 11
            pellora.Close(PresetState::Off);                                          // call 12
        }
        // Every case ends with the device gone; even with 11 calls left, the Close's Off request
        // is call 12.
        EXPECT_EQ(bus.Get(1, "plugged"), "no");

        const Lines traffic = bus.Traffic();
        // Finds the first record in which the device reported gone.
        const auto gone = std::find_if(traffic.begin(), traffic.end(), [](const std::string& l) {
            return l.find(" -> -19") != std::string::npos ||
                   l.find(" -> gone") != std::string::npos;
        });
        ASSERT_NE(gone, traffic.end());
        // From that record on, every call on device 1 except usb_close must also come back as
        // gone.
        for (auto line = gone; line != traffic.end(); ++line) {
            const bool onDevice = line->find(" dev=1 ") != std::string::npos;
            if (onDevice && line->rfind("usb_close", 0) != 0) {
                EXPECT_TRUE(line->find(" -> -19") != std::string::npos ||
                            line->find(" -> gone") != std::string::npos)
                    << *line;
            }
        }
    }
}

TEST_F(SwitchTest, RepliesNeverRunPastTheBuffers) {
    // A serial-number string beyond what a descriptor holds, a name with no zero byte, and a
    // device that sends more than asked for: the sanitizer build catches any overrun.
    const std::string longText(300, 'S');
    const std::string fullName(40, 'N');
    const int id = Bus.AddSwitch(
        {"serial=" + longText, "name=" + fullName, "babble=yes", "product-text=" + longText});
    SwitchResult<Switch> opened = Switch::OpenFirst();
    ASSERT_TRUE(opened);
    Switch& pellora = opened.Value();
    // The 300-character serial and product strings come back as their first 126 characters. The
    // 40-byte name comes back as its first 32.
    EXPECT_EQ(pellora.ReadSerialString().ValueOr(""), longText.substr(0, 126));
    EXPECT_EQ(pellora.ReadProductString().ValueOr(""), longText.substr(0, 126));
    EXPECT_EQ(pellora.ReadName().ValueOr(""), fullName.substr(0, 32));
    EXPECT_EQ(pellora.ReadType().Value().Code(), 2);
    Bus.Traffic();
    // Although the request is recorded with result -75, the read still gives a value, and that
    // value is off.
    EXPECT_EQ(pellora.ReadState().ValueOr(true), false);
    EXPECT_THAT(Bus.Requests(), ElementsAre(WithResult(RequestIn(id, RequestGetState), -75)));
    pellora.Close(PresetState::Unchanged);
    // No string read yields all 300 characters, so this serial can never match.
    EXPECT_EQ(ErrorOf(Switch::Open(longText)), SwitchError::NotFound);
}

// Presence comes from the bus: a read that fails or comes back empty says nothing about it.
TEST_F(SwitchTest, OnlyTheBusTellsWhetherAHeldSwitchIsGone) {
    struct Case {
        const char* what;
        std::initializer_list<std::string> change;
        bool replug;
        std::optional<SwitchError> vendorError;
        bool onBus;
    };
    // Timeouts and an empty vendor string leave the switch on the bus. Unplugging, or unplugging
    // and plugging in again, takes it off.
    const Case cases[] = {
        {"answering", {}, false, std::nullopt, true},
        {"string reads time out", {"answer=timeout"}, false, SwitchError::TimedOut, true},
        {"empty vendor string", {"vendor-text="}, false, std::nullopt, true},
        {"unplugged", {"plugged=no"}, false, SwitchError::Gone, false},
        {"unplugged and plugged in again", {}, true, SwitchError::Gone, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedBus bus;
        const int id = bus.AddSwitch({"vendor-text=Maker"});
        const int other = bus.AddSwitch({"serial=KV000002"});
        Switch pellora = OpenFirstSerial();
        bus.Set(id, c.change);
        // Plug with no other change starts a new plug-in, so the held handle becomes Gone.
        if (c.replug)
            bus.Plug(id);
        // Another switch coming and going changes nothing for this one.
        bus.Set(other, {"plugged=no"});
        EXPECT_EQ(ErrorOf(pellora.ReadVendorString()), c.vendorError);
        bus.Traffic();
        EXPECT_EQ(pellora.IsOnBus(), c.onBus);
        // IsOnBus answers from the bus, not from the device, so no request is recorded.
        EXPECT_THAT(bus.Requests(), IsEmpty());
    }
}

TEST(SwitchErrorTest, EveryErrorHasItsOwnText) {
    const SwitchError errors[] = {
        SwitchError::NotFound,    SwitchError::HeldElsewhere, SwitchError::Refused,
        SwitchError::Unsupported, SwitchError::TimedOut,      SwitchError::Gone,
        SwitchError::InputOutput, SwitchError::Closed,
    };
    // The set drops duplicates, so its size equals the eight errors only if every text differs.
    std::set<std::string> texts;
    for (SwitchError error : errors) {
        const std::string text = SwitchErrorText(error);
        EXPECT_FALSE(text.empty());
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), std::size(errors));
}

} // namespace

namespace {

// A switch as sysfs shows it, at the simulated device's place: bus and devnum (id + 1).
void ShowInSysfs(const SimulatedBus& bus, int id, const std::string& serial) {
    // Builds SysfsRoot/bus/usb/devices/1-<id>. mkdir results are ignored, so directories made by
    // earlier calls cause no harm.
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
    // A pair with an empty value writes no file; each other attribute is written as its own file,
    // one line each.
    for (const auto& [name, value] : attributes)
        if (!value.empty())
            std::ofstream(path + "/" + name) << value << "\n";
}

// The devices Open took into its hands: "usb_open dev=N" calls.
Lines OpenedDevices(const Lines& traffic) {
    // The trailing space keeps other calls that start with "usb_open" out of the list.
    return Calls(traffic, "usb_open ");
}

} // namespace

TEST(SwitchSysfsTest, SwitchesTheSystemNamesOtherwiseAreNotOpened) {
    struct Case {
        const char* wanted;
        std::vector<std::string> sysfsSerials; // of devices 1 to 3; empty: not shown
        bool opens;
        Lines opened;
    };
    // The bus holds three switches with ids 1 to 3. A device that shows a serial in sysfs
    // different from the wanted one is skipped without usb_open; devices with no sysfs entry are
    // still opened. In the last case, ids 2 and 3 both show KV000002: id 2 is opened, its string
    // read matches, and the scan stops.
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
        for (const char* serial : {"KV000001", "KV000002", "KV000003"})
            bus.AddSwitch({std::string("serial=") + serial});
        // An empty entry skips ShowInSysfs, so that device has no sysfs directory at all.
        for (int id = 1; id <= 3; ++id)
            if (!c.sysfsSerials[id - 1].empty())
                ShowInSysfs(bus, id, c.sysfsSerials[id - 1]);
        EXPECT_EQ(Switch::Open(c.wanted).Ok(), c.opens);
        // Only the usb_open calls are compared: they show which devices the scan actually took.
        EXPECT_EQ(OpenedDevices(bus.Traffic()), c.opened);
    }
}

} // namespace pellora
