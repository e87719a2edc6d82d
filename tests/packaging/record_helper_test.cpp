// SPDX-License-Identifier: GPL-3.0-or-later
// The udev rule's record helper as udev runs it, in a private mount namespace: devices in a
// sysfs folder of the test's own, an empty /var/lib, and a syslog socket that the test reads.
// Mounting needs root; without it the test is skipped.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace pellora {

namespace {

const char* const DeviceFolder = "/sys/devices/virtual";
const std::string RecordFolder = "/var/lib/pellora/installed";
const char* const MountPoints[] = {DeviceFolder, "/var/lib", "/dev"};

class RecordHelper : public testing::Test {
protected:
    void SetUp() override {
        if (unshare(CLONE_NEWNS) != 0)
            GTEST_SKIP() << "no private mount namespace: " << strerror(errno);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
        for (const char* folder : MountPoints)
            ASSERT_EQ(mount("tmpfs", folder, "tmpfs", 0, "mode=0755"), 0)
                << folder << ": " << strerror(errno);
        LogSocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        strcpy(address.sun_path, "/dev/log");
        ASSERT_EQ(bind(LogSocket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << strerror(errno);
    }

    void TearDown() override {
        if (LogSocket >= 0)
            close(LogSocket);
        for (const char* folder : MountPoints)
            umount2(folder, MNT_DETACH);
    }

    // Runs the helper for a new device with this serial number, as the rule does; its exit code.
    int Plug(const std::string& serialNumber) {
        const std::string device =
            std::string(DeviceFolder) + "/pellora" + std::to_string(++Devices);
        mkdir(device.c_str(), 0755);
        std::ofstream(device + "/serial") << serialNumber << "\n";
        const pid_t pid = fork();
        if (pid == 0) {
            execl(RECORD_HELPER, RECORD_HELPER, device.c_str() + strlen("/sys"), nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The messages logged since the last call.
    std::vector<std::string> Logged() {
        std::vector<std::string> messages;
        char message[2048];
        for (ssize_t size; (size = recv(LogSocket, message, sizeof message, 0)) > 0;)
            messages.emplace_back(message, static_cast<size_t>(size));
        return messages;
    }

    static bool IsRecorded(const std::string& serialNumber) {
        struct stat record;
        return stat((RecordFolder + "/" + serialNumber).c_str(), &record) == 0;
    }

    static size_t RecordCount() {
        size_t count = 0;
        if (DIR* dir = opendir(RecordFolder.c_str())) {
            while (const dirent* entry = readdir(dir))
                count += strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0;
            closedir(dir);
        }
        return count;
    }

private:
    int LogSocket = -1;
    int Devices = 0;
};

TEST_F(RecordHelper, RecordsAThousandSwitchesAndLogsOnceWhenFull) {
    ASSERT_EQ(Plug("KV000000"), 0);
    ASSERT_TRUE(IsRecorded("KV000000"));
    for (int i = 1; i < 999; ++i)
        std::ofstream(RecordFolder + "/R" + std::to_string(i));
    const struct {
        const char* action; // a serial number plugged in, or "-" + a record deleted
        bool recorded;
        size_t logged;
    } steps[] = {
        {"KV000001", true, 0},                         // the thousandth record
        {"KV000002", false, 1},                        // the folder is full: logged
        {"KV000003", false, 0},                        // once
        {"KV000001", true, 0},                         // known switches stay recorded
        {"-R1", false, 0},      {"KV000003", true, 0}, // room for one more
        {"KV000004", false, 1},                        // full again: logged again
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.action);
        if (step.action[0] == '-') {
            ASSERT_EQ(unlink((RecordFolder + "/" + (step.action + 1)).c_str()), 0);
        } else {
            EXPECT_EQ(Plug(step.action), 0);
            EXPECT_EQ(IsRecorded(step.action), step.recorded);
        }
        const std::vector<std::string> logged = Logged();
        ASSERT_EQ(logged.size(), step.logged);
        for (const std::string& message : logged)
            EXPECT_NE(message.find("/var/lib/pellora/installed holds 1000 records"),
                      std::string::npos)
                << message;
        EXPECT_LE(RecordCount(), 1000u);
    }
}

} // namespace

} // namespace pellora
