// SPDX-License-Identifier: GPL-3.0-or-later
// The switch-access seam on the simulated bus with no owner on any session bus: every request
// takes the direct path, with exactly the traffic of a connection of its own.
#include "access/switch_access.h"
#include "devlib/switch_protocol.h"
#include "tests/support/simulated_bus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <usb.h>

#include <cstdlib>

namespace pellora {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// A session bus that is not there: the seam must not find an owner anywhere.
void WithoutSessionBus(const SimulatedBus& bus) {
    const std::string noBus = "unix:path=" + bus.Folder + "/no-session-bus";
    setenv("DBUS_SESSION_BUS_ADDRESS", noBus.c_str(), 1);
}

class SwitchAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        WithoutSessionBus(Bus);
        usb_init();
        ASSERT_THAT(Bus.Traffic(), ElementsAre("usb_init"))
            << "the simulated libusb must come first on LD_LIBRARY_PATH";
    }

    SimulatedBus Bus;
};

TEST_F(SwitchAccessTest, WithoutAnOwnerRequestsGoStraightToTheSwitch) {
    // The stored name is Windows-1252; the seam hands out UTF-8.
    const int id = Bus.AddSwitch({"serial=KV000001", "on=yes", "name=Caf\xE9"});
    SwitchResult<std::unique_ptr<SwitchAccess>> opened = OpenSwitch("KV000001");
    ASSERT_TRUE(opened);
    std::unique_ptr<SwitchAccess>& access = opened.Value();
    EXPECT_FALSE(access->ThroughOwner());
    // Opened with its serial number checked and its state left as it was.
    EXPECT_THAT(Bus.Requests(), ElementsAre(RequestIn(id, RequestGetFirmwareVersion),
                                            RequestIn(id, RequestGetSwitchType)));

    bool on = false;
    EXPECT_TRUE(access->GetState(on));
    EXPECT_TRUE(on);
    EXPECT_THAT(Bus.Requests(), ElementsAre(RequestIn(id, RequestGetState)));

    EXPECT_EQ(access->SetState(false), CommandOutcome::Done);
    EXPECT_EQ(Bus.Get(id, "on"), "no");
    EXPECT_THAT(Bus.Requests(), ElementsAre(RequestIn(id, RequestSetState, 0)));

    // The seam asks for the type to know whether there is a name, and the switch's name
    // request asks again, as it does on its own.
    EXPECT_EQ(access->GetSwitchName(), "Caf\xC3\xA9");
    EXPECT_THAT(Bus.Requests(), ElementsAre(RequestIn(id, RequestGetSwitchType),
                                            RequestIn(id, RequestGetSwitchType),
                                            RequestIn(id, RequestGetSwitchName, 0, 32)));

    // Closing sends no end state, and lets the switch go for the next program.
    access.reset();
    EXPECT_THAT(Bus.Requests(), IsEmpty());
    EXPECT_EQ(Bus.Get(id, "on"), "no");
    EXPECT_TRUE(OpenSwitch("KV000001"));
}

TEST_F(SwitchAccessTest, TypeOneSwitchHasNoNameAndIsNotAskedForOne) {
    const int id = Bus.AddSwitch({"serial=KV000001", "type=1", "name=Hidden"});
    SwitchResult<std::unique_ptr<SwitchAccess>> access = OpenSwitch("KV000001");
    ASSERT_TRUE(access);
    Bus.Traffic();
    EXPECT_EQ(access.Value()->GetSwitchName(), "");
    EXPECT_THAT(Bus.Requests(), ElementsAre(RequestIn(id, RequestGetSwitchType)));
}

TEST(SwitchAccessOpenTest, FailuresSayWhichFailureItWas) {
    struct Case {
        const char* wanted;
        std::initializer_list<std::string> fields;
        SwitchError why;
    };
    const Case cases[] = {
        {"KV000001", {"serial=KV000001", "claim=busy"}, SwitchError::HeldElsewhere},
        {"KV000001", {"serial=KV000001", "claim=refuse"}, SwitchError::Refused},
        {"KV000001", {"serial=KV000001", "open=refuse"}, SwitchError::Refused},
        {"KV000001", {"serial=kv000001"}, SwitchError::NotFound},
        {"KV000002", {"serial=KV000001"}, SwitchError::NotFound},
        {"", {"serial=KV000001"}, SwitchError::NotFound},
    };
    for (const Case& c : cases) {
        SimulatedBus bus;
        WithoutSessionBus(bus);
        bus.AddSwitch(c.fields);
        SCOPED_TRACE(std::string(c.wanted) + " on " + *c.fields.begin() + " " +
                     *(c.fields.end() - 1));
        const SwitchResult<std::unique_ptr<SwitchAccess>> opened = OpenSwitch(c.wanted);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.Error(), c.why);
    }
}

TEST_F(SwitchAccessTest, WithoutAnOwnerNothingIsLentWatchedOrReached) {
    Bus.AddSwitch({"serial=KV000001"});
    Bus.Traffic();
    EXPECT_EQ(SwitchOfOwner("KV000001"), nullptr);
    EXPECT_EQ(BorrowFromOwner("KV000001"), nullptr);
    EXPECT_EQ(WatchOwner(OwnerEvents{}), nullptr);
    EXPECT_THAT(Bus.Traffic(), IsEmpty());
}

} // namespace

} // namespace pellora
