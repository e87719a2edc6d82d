// SPDX-License-Identifier: GPL-3.0-or-later
// The installed-switch list over a record folder and a fake sysfs tree.
#include "devlib/installed_switches.h"
#include "tests/support/simulated_bus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace pellora {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// A record folder and an empty sysfs tree of their own, named in the environment.
class InstalledSwitchesTest : public ::testing::Test {
protected:
    std::unique_ptr<SimulatedBus> Bus = std::make_unique<SimulatedBus>();

    // The old bus goes first: its end clears the environment that the new one sets.
    void Fresh() {
        Bus.reset();
        Bus = std::make_unique<SimulatedBus>();
    }
    void Record(const std::string& name) { Bus->Install(name); }
    void Attach(const std::string& port, const std::string& vendor, const std::string& product,
                const std::string& serial) {
        Bus->ShowInSysfs(port, serial, vendor, product);
    }
};

TEST_F(InstalledSwitchesTest, MissingFolderGivesAnEmptyList) {
    ASSERT_EQ(rmdir(Bus->InstalledFolder.c_str()), 0);
    EXPECT_THAT(ReadInstalledSwitches(), IsEmpty());
}

TEST_F(InstalledSwitchesTest, EmptyFolderGivesAnEmptyList) {
    Attach("1-1", "", "", ""); // a port with no device data
    EXPECT_THAT(ReadInstalledSwitches(), IsEmpty());
}

TEST_F(InstalledSwitchesTest, NamesAreListedInCaseFoldedOrder) {
    for (const char* name : {"KV000003", "kv000002", "KV000001", "5&2c1b3e&0&1", "KV0000010"})
        Record(name);
    EXPECT_THAT(ReadInstalledSwitches(),
                ElementsAre("5&2c1b3e&0&1", "KV000001", "KV0000010", "kv000002", "KV000003"));
}

TEST_F(InstalledSwitchesTest, AttachedSwitchesJoinTheRecordsOnce) {
    Record("KV000002");
    Record("KV000001");
    Attach("1-1", "16c0", "2823", "KV000002");
    Attach("1-2", "16c0", "2823", "KV000004");
    Attach("1-3", "046d", "2823", "KV000005"); // another maker
    Attach("1-4", "16c0", "2824", "KV000006"); // another product
    Attach("1-1:1.0", "", "", "");             // an interface, not a device
    Attach("1-6", "16c0", "2823", "AB12    "); // blanks are part of the serial number
    // A control character could be neither stored in a settings file nor typed.
    Record("KV\t000008");
    EXPECT_THAT(ReadInstalledSwitches(),
                ElementsAre("AB12    ", "KV000001", "KV000002", "KV000004"));
}

TEST_F(InstalledSwitchesTest, SwitchesWithoutAUsableSerialNumberGetAMadeUpName) {
    struct Case {
        const char* what;
        std::string serial;
    };
    const Case cases[] = {
        {"no serial number", ""},
        {"a control character", "KV\r000007"},
        {"a slash, as every made-up name has", "usb/1-9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        Record("KV000001");
        Attach("1-5", "16c0", "2823", c.serial);
        EXPECT_THAT(ReadInstalledSwitches(), ElementsAre("KV000001", "usb/1-5"));
    }
}

// As many records as the record helper keeps at most are read; the attached switches join them.
TEST_F(InstalledSwitchesTest, AFloodedRecordFolderIsReadUpToTheLimit) {
    for (int i = 0; i < 1500; ++i)
        Record("R" + std::to_string(i));
    Attach("1-1", "16c0", "2823", "KV000001");
    const std::vector<std::string> installed = ReadInstalledSwitches();
    EXPECT_EQ(installed.size(), 1001u);
    EXPECT_EQ(installed.front(), "KV000001");
}

TEST_F(InstalledSwitchesTest, ReadingAgainReplacesTheList) {
    Record("KV000001");
    Record("KV000002");
    ASSERT_THAT(ReadInstalledSwitches(), ElementsAre("KV000001", "KV000002"));
    ASSERT_EQ(remove((Bus->InstalledFolder + "/KV000001").c_str()), 0);
    EXPECT_THAT(ReadInstalledSwitches(), ElementsAre("KV000002"));
}

} // namespace

} // namespace pellora
