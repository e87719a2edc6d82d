// SPDX-License-Identifier: GPL-3.0-or-later
// A save survives a power cut: the new data reaches the disk before the rename puts it in
// place, and the rename before the save counts as done. This program defines fsync,
// fdatasync and rename itself, ahead of the C library, to record the order of the calls.
#include "settings/profile_file.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<std::string> calls;

std::string PathOf(int fd) {
    char path[PATH_MAX];
    const ssize_t size =
        readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
    return size > 0 ? std::string(path, size) : "?";
}

void RecordSync(int fd) {
    struct stat status {};
    fstat(fd, &status);
    calls.push_back((S_ISDIR(status.st_mode) ? "sync folder " : "sync file ") + PathOf(fd));
}

template <typename Function> Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int fd) {
    RecordSync(fd);
    return Next<int (*)(int)>("fsync")(fd);
}

extern "C" int fdatasync(int fd) {
    RecordSync(fd);
    return Next<int (*)(int)>("fdatasync")(fd);
}

extern "C" int rename(const char* from, const char* to) {
    // Recorded before the call: afterwards the file's name is the target's.
    calls.push_back(std::string("rename ") + from + " to " + to);
    return Next<int (*)(const char*, const char*)>("rename")(from, to);
}

namespace pellora {
namespace {

TEST(ProfileDurability, DataIsSyncedBeforeTheRenameAndTheFolderAfterIt) {
    const struct {
        const char* what;
        bool fileBefore;
    } cases[] = {{"new file", false}, {"file replaced", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch;
        // The names the calls see, as /proc/self/fd tells them: without links.
        const std::string folder = std::filesystem::canonical(scratch.Path());
        const std::string path = folder + "/Pellora.ini";
        if (c.fileBefore)
            WriteBytes(path, "[Main]\r\nx=1\r\n");
        ProfileFile file(path);
        file.WriteString("Main", "x", "2");
        calls.clear();
        file.UpdateFile();
        const std::vector<std::string> seen = calls;
        ASSERT_EQ(seen.size(), 3u) << ::testing::PrintToString(seen);
        // The temporary file that is synced is the one renamed onto the settings file.
        const std::string prefix = "sync file " + folder + "/.Pellora.ini.tmp";
        ASSERT_EQ(seen[0].rfind(prefix, 0), 0u) << seen[0];
        const std::string temporary = seen[0].substr(std::string("sync file ").size());
        EXPECT_EQ(seen[1], "rename " + temporary + " to " + path);
        EXPECT_EQ(seen[2], "sync folder " + folder);
        EXPECT_EQ(ReadBytes(path), "[Main]\r\nx=2\r\n");
    }
}

} // namespace
} // namespace pellora
