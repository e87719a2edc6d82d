// Helpers of the settings tests: a private scratch folder, whole-file access and child
// processes (a save that must run in its own process, or without root's privileges, and
// another program holding the lock).
#pragma once

#include "profile_file.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "settings-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~ScratchFolder() {
        std::error_code ignored;
        // Tests make folders read-only; make them removable again first.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                chmod(it->path().c_str(), 0700);
        chmod(path_.c_str(), 0700);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::optional<std::string> ReadBytes(const std::string& path) {
    if (!std::filesystem::is_regular_file(path))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The user that RunInChild drops to when the tests run as root, who ignores permissions.
constexpr uid_t UnprivilegedId = 65534;

// Hands a path to the user that the unprivileged child runs as.
inline void GiveToTestUser(const std::string& path) {
    if (geteuid() == 0 && chown(path.c_str(), UnprivilegedId, UnprivilegedId) != 0)
        std::abort();
}

// Runs body in a forked child and returns its exit code (or 128 + the signal that ended it).
inline int RunInChild(const std::function<int()>& body, bool unprivileged = false) {
    pid_t child = fork();
    if (child == 0) {
        if (unprivileged && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(UnprivilegedId) != 0 ||
             setuid(UnprivilegedId) != 0))
            _exit(125);
        // Nothing may unwind into the test that forked: it would run on in the child.
        try {
            _exit(body());
        } catch (...) {
            _exit(126);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Holds the lock of a profile file in a child process, as another program saving would, until
// Release or for holdMs.
class LockHolder {
public:
    LockHolder(const std::string& lockPath, int holdMs) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0)
            std::abort();
        child_ = fork();
        if (child_ == 0) {
            close(release_[1]);
            int fd = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
            char byte = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &byte, 1);
            if (holdMs >= 0)
                usleep(static_cast<useconds_t>(holdMs) * 1000);
            else
                (void)!read(release_[0], &byte, 1); // until the parent closes its end
            _exit(0);
        }
        close(release_[0]);
        close(ready[1]);
        char byte = 0;
        held_ = read(ready[0], &byte, 1) == 1 && byte == 'y';
        close(ready[0]);
    }
    ~LockHolder() { Release(); }
    bool Held() const { return held_; }
    void Release() {
        if (child_ <= 0)
            return;
        close(release_[1]);
        waitpid(child_, nullptr, 0);
        child_ = -1;
    }

private:
    pid_t child_ = -1;
    int release_[2] = {-1, -1};
    bool held_ = false;
};

// A test of a settings store: the configuration folder is a private one, and may not exist.
class ConfigFolderTest : public testing::Test {
protected:
    void SetUp() override { setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1); }
    std::string IniPath() const { return scratch / "config/Pellora.ini"; }
    void WriteIni(const std::string& bytes) {
        std::filesystem::create_directories(scratch / "config");
        WriteBytes(IniPath(), bytes);
    }
    std::string IniBytes() const { return ReadBytes(IniPath()).value_or("(no file)"); }

    // Runs a save while a file stands where the configuration folder was: the save must fail
    // with an error naming the file and leave it as it was. The folder is back afterwards.
    void ExpectRefusedSave(const std::function<void()>& save) {
        const std::string before = IniBytes();
        std::filesystem::rename(scratch / "config", scratch / "moved");
        WriteBytes(scratch / "config", "a file where the folder was");
        try {
            save();
            ADD_FAILURE() << "the save went through";
        } catch (const ProfileFileError& error) {
            EXPECT_NE(std::string(error.what()).find(IniPath()), std::string::npos) << error.what();
        }
        std::filesystem::remove(scratch / "config");
        std::filesystem::rename(scratch / "moved", scratch / "config");
        EXPECT_EQ(IniBytes(), before);
    }

    ScratchFolder scratch;
};
