// SPDX-License-Identifier: GPL-3.0-or-later
// The packaged udev rule and its record helper together, run by the real udevd for switches
// on the kernel's USB stack. Runs inside the test VM only (run-vm.sh), where systemd-udevd
// runs and the host's root, /var/lib with it, is read-only.
#include "tests/support/emulated_switch.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pellora {

namespace {

const char* const Udevadm = "/bin/udevadm";
const char* const RuntimeRules = "/run/udev/rules.d";
// The packaged name, so that this copy also hides one installed on the host.
const std::string RuntimeRule = std::string(RuntimeRules) + "/70-pellora.rules";
const char* const VarLib = "/var/lib";
const std::string RecordFolder = "/var/lib/pellora/installed";

std::set<std::string> FolderEntries(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                names.insert(entry->d_name);
        closedir(dir);
    }
    return names;
}

void RunUdevadm(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {Udevadm};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // udevadm ignores requests in a chroot unless told that this one is the system.
    EXPECT_EQ(RunProgram(argv, {"SYSTEMD_IGNORE_CHROOT=1"}).ExitCode, 0)
        << "udevadm " << arguments.front();
}

// udevd runs the rule with an empty, writable /var/lib, as on an installed system. Nothing of
// it outlives the test: the other guest tests see neither the rule nor its records.
class RecordingRule : public testing::Test {
protected:
    void SetUp() override {
        RunUdevadm({"settle"}); // no earlier test's event meets the rule
        ASSERT_EQ(mount("tmpfs", VarLib, "tmpfs", 0, "mode=0755"), 0) << strerror(errno);
        Mounted = true;
        ASSERT_TRUE(mkdir(RuntimeRules, 0755) == 0 || errno == EEXIST) << strerror(errno);
        std::ifstream rule(RECORD_RULE);
        ASSERT_TRUE(rule) << RECORD_RULE;
        ASSERT_TRUE(std::ofstream(RuntimeRule) << rule.rdbuf());
        RunUdevadm({"control", "--reload"});
    }

    void TearDown() override {
        RunUdevadm({"settle"});
        unlink(RuntimeRule.c_str());
        RunUdevadm({"control", "--reload"});
        if (Mounted) {
            EXPECT_EQ(umount2(VarLib, MNT_DETACH), 0) << strerror(errno);
        }
    }

private:
    bool Mounted = false;
};

TEST_F(RecordingRule, RecordsEachPluggedSwitchByItsExactSerialNumber) {
    // The device library pads short serial numbers with blanks, and they belong to them.
    const std::set<std::string> serials = {"AB12    ", "KV000001"};
    EmulatedSwitch padded(0, {"--serial", "AB12    "});
    EmulatedSwitch plain(1, {"--serial", "KV000001"});

    RunUdevadm({"settle"});
    // settle may return before udevd has read the kernel's events; the records are the sign.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (FolderEntries(RecordFolder).size() < serials.size() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(FolderEntries(RecordFolder), serials);

    // Unplugged, the switches are known by their records alone.
    padded.Unplug();
    plain.Unplug();
    const ProgramResult listing = RunProgram({PLW_PROGRAM, "/L"});
    EXPECT_EQ(listing.ExitCode, 0);
    EXPECT_EQ(listing.Output, "\nInstalled switches:\nAB12    \nKV000001\n\n");
}

} // namespace

} // namespace pellora
