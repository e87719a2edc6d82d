// The installed-switch list over a record folder and a fake sysfs tree.
#include "pellora.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class InstalledSwitchesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pellora-installed-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Folder = pattern;
        Records = Folder + "/installed";
        Sysfs = Folder + "/sys";
        setenv("PELLORA_INSTALLED_DIR", Records.c_str(), 1);
        setenv("PELLORA_SYSFS_ROOT", Sysfs.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("PELLORA_INSTALLED_DIR");
        unsetenv("PELLORA_SYSFS_ROOT");
        EXPECT_EQ(system(("rm -rf '" + Folder + "'").c_str()), 0);
    }

    void Record(const std::string& name) {
        mkdir(Records.c_str(), 0755);
        std::ofstream(Records + "/" + name);
    }

    // A USB device as sysfs shows it; empty attributes are left out.
    void Attach(const std::string& port, const std::string& vendor, const std::string& product,
                const std::string& serial) {
        std::string path = Sysfs;
        mkdir(path.c_str(), 0755);
        for (const char* part : {"/bus", "/usb", "/devices"}) {
            path += part;
            mkdir(path.c_str(), 0755);
        }
        path += "/" + port;
        mkdir(path.c_str(), 0755);
        const std::pair<const char*, std::string> attributes[] = {
            {"idVendor", vendor}, {"idProduct", product}, {"serial", serial}};
        for (const auto& [name, value] : attributes)
            if (!value.empty())
                std::ofstream(path + "/" + name) << value << "\n";
    }

    std::string Folder, Records, Sysfs;
};

TEST_F(InstalledSwitchesTest, MissingFolderGivesAnEmptyList) {
    ReadInstalledSwitches();
    EXPECT_THAT(InstalledSwitches, IsEmpty());
}

TEST_F(InstalledSwitchesTest, EmptyFolderGivesAnEmptyList) {
    mkdir(Records.c_str(), 0755);
    Attach("1-1", "", "", ""); // a port with no device data
    ReadInstalledSwitches();
    EXPECT_THAT(InstalledSwitches, IsEmpty());
}

TEST_F(InstalledSwitchesTest, NamesAreListedInRegistryOrder) {
    for (const char* name : {"KV000003", "kv000002", "KV000001", "5&2c1b3e&0&1", "KV0000010"})
        Record(name);
    ReadInstalledSwitches();
    EXPECT_THAT(InstalledSwitches,
                ElementsAre("5&2c1b3e&0&1", "KV000001", "KV0000010", "kv000002", "KV000003"));
}

TEST_F(InstalledSwitchesTest, AttachedSwitchesJoinTheRecordsOnce) {
    Record("KV000002");
    Record("KV000001");
    Attach("1-1", "16c0", "2823", "KV000002");
    Attach("1-2", "16c0", "2823", "KV000004");
    Attach("1-3", "046d", "2823", "KV000005"); // another maker
    Attach("1-4", "16c0", "2824", "KV000006"); // another product
    Attach("1-5", "16c0", "2823", "");         // no serial number
    Attach("1-1:1.0", "", "", "");             // an interface, not a device
    Attach("1-6", "16c0", "2823", "AB12    "); // blanks are part of the serial number
    // A control character could be neither stored in a settings file nor typed.
    Attach("1-7", "16c0", "2823", "KV\r000007");
    Record("KV\t000008");
    ReadInstalledSwitches();
    EXPECT_THAT(InstalledSwitches, ElementsAre("AB12    ", "KV000001", "KV000002", "KV000004"));
}

// As many records as the record helper keeps at most are read; the attached switches join them.
TEST_F(InstalledSwitchesTest, AFloodedRecordFolderIsReadUpToTheLimit) {
    for (int i = 0; i < 1500; ++i)
        Record("R" + std::to_string(i));
    Attach("1-1", "16c0", "2823", "KV000001");
    ReadInstalledSwitches();
    EXPECT_EQ(InstalledSwitches.size(), 1001u);
    EXPECT_EQ(InstalledSwitches.front(), "KV000001");
}

TEST_F(InstalledSwitchesTest, ReadingAgainReplacesTheList) {
    Record("KV000001");
    Record("KV000002");
    ReadInstalledSwitches();
    ASSERT_EQ(remove((Records + "/KV000001").c_str()), 0);
    ReadInstalledSwitches();
    EXPECT_THAT(InstalledSwitches, ElementsAre("KV000002"));
}

} // namespace
